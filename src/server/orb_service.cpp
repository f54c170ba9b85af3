#include "orb_service.h"

#include "COSCommon.h"
#include "ORB_Util.h"
#include "deviceManager.h"

GMainLoop* g_loop = nullptr;
OrbServiceFprint* g_skeleton = nullptr;
deviceManager* g_device_manager = nullptr;

namespace {

constexpr uint32_t kOk = COS_OK;
constexpr uint32_t kUnknown = COS_ERR_UNKOWN;
constexpr uint32_t kNotSupported = COS_ERR_NOT_SUPPORTED;

// The device side is not connected to the handlers yet: every device
// operation answers NOT_SUPPORTED through the ordinary error reply.
gboolean orb_reply_not_supported(const char* handler, GDBusMethodInvocation* invocation) {
  ORB_LOG("enter function %s", handler);
  uint32_t ret = kNotSupported;
  orb_service_return_error(invocation, ret);
  ORB_LOG("leave function %s, return code 0x%x", handler, ret);
  return TRUE;
}

gboolean on_handle_open_device(OrbServiceFprint*, GDBusMethodInvocation* invocation, gint, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_release_device(OrbServiceFprint*, GDBusMethodInvocation* invocation, gint, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_reset_device(OrbServiceFprint*, GDBusMethodInvocation* invocation, gint, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_enroll(OrbServiceFprint*, GDBusMethodInvocation* invocation, const gchar*, const gchar*,
                          gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_stop_enroll(OrbServiceFprint*, GDBusMethodInvocation* invocation, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_verify(OrbServiceFprint*, GDBusMethodInvocation* invocation, const gchar*, gint, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_verify_stop(OrbServiceFprint*, GDBusMethodInvocation* invocation, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_listfingers(OrbServiceFprint*, GDBusMethodInvocation* invocation, const gchar*, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_delete_finger_by_name(OrbServiceFprint*, GDBusMethodInvocation* invocation, const gchar*,
                                         const gchar*, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_delete_all_feature_by_user_id(OrbServiceFprint*, GDBusMethodInvocation* invocation,
                                                 const gchar*, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

gboolean on_handle_renamefinger_name(OrbServiceFprint*, GDBusMethodInvocation* invocation, const gchar*,
                                     const gchar*, const gchar*, gpointer) {
  return orb_reply_not_supported(__func__, invocation);
}

// stopService: the stop sequence, then an empty reply. It never asks for the
// device.
gboolean on_handle_stop_service(OrbServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
  ORB_LOG("enter function %s", __func__);
  uint32_t ret = orb_service_stop();
  orb_service_fprint_complete_stop_service(object, invocation);
  ORB_LOG("leave function %s, return code 0x%x", __func__, ret);
  return TRUE;
}

}  // namespace

void orb_service_return_error(GDBusMethodInvocation* invocation, uint32_t code) {
  g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                        ORB_Util_GetCOSAPIRetString(code));
}

uint32_t orb_service_stop(void) {
  // The device manager goes first: it waits for a running worker and
  // disconnects the device. Then the loop quits.
  delete g_device_manager;
  g_device_manager = nullptr;
  if (g_loop != nullptr) g_main_loop_quit(g_loop);
  return kOk;
}

deviceManager* orb_service_device_manager(void) {
  if (g_device_manager == nullptr) g_device_manager = new deviceManager();
  return g_device_manager;
}

void orb_bus_aquired_callback(GDBusConnection* connection, const gchar* name, gpointer) {
  ORB_LOG("enter function %s", __func__);
  ORB_LOG("name: %s", name);
  uint32_t ret = kOk;

  g_skeleton = orb_service_fprint_skeleton_new();
  g_signal_connect(g_skeleton, "handle-open-device", G_CALLBACK(on_handle_open_device), nullptr);
  g_signal_connect(g_skeleton, "handle-release-device", G_CALLBACK(on_handle_release_device), nullptr);
  g_signal_connect(g_skeleton, "handle-reset-device", G_CALLBACK(on_handle_reset_device), nullptr);
  g_signal_connect(g_skeleton, "handle-enroll", G_CALLBACK(on_handle_enroll), nullptr);
  g_signal_connect(g_skeleton, "handle-stop-enroll", G_CALLBACK(on_handle_stop_enroll), nullptr);
  g_signal_connect(g_skeleton, "handle-verify", G_CALLBACK(on_handle_verify), nullptr);
  g_signal_connect(g_skeleton, "handle-verify-stop", G_CALLBACK(on_handle_verify_stop), nullptr);
  g_signal_connect(g_skeleton, "handle-delete-finger-by-name", G_CALLBACK(on_handle_delete_finger_by_name),
                   nullptr);
  g_signal_connect(g_skeleton, "handle-delete-all-feature-by-user-id",
                   G_CALLBACK(on_handle_delete_all_feature_by_user_id), nullptr);
  g_signal_connect(g_skeleton, "handle-renamefinger-name", G_CALLBACK(on_handle_renamefinger_name), nullptr);
  g_signal_connect(g_skeleton, "handle-stop-service", G_CALLBACK(on_handle_stop_service), nullptr);
  g_signal_connect(g_skeleton, "handle-listfingers", G_CALLBACK(on_handle_listfingers), nullptr);

  GError* error = nullptr;
  if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(g_skeleton), connection,
                                        ORB_SERVICE_OBJECT_PATH, &error)) {
    COMMUTIL_LOG(ORB_LOG_TAG, ORB_LOG_LEVEL_ERROR, "Error: Failed to export object. Reason: %s",
                 error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(g_skeleton);
    g_skeleton = nullptr;
    ret = kUnknown;
  }
  ORB_LOG("leave function %s, return code 0x%x", __func__, ret);
}

void orb_bus_name_aquired_callback(GDBusConnection*, const gchar* name, gpointer) {
  ORB_LOG("enter function %s", __func__);
  ORB_LOG("name: %s", name);
  ORB_LOG("leave function %s, return code 0x%x", __func__, kOk);
}

void orb_bus_name_lost_callback(GDBusConnection*, const gchar* name, gpointer) {
  ORB_LOG("name: %s", name);
  orb_service_stop();
}
