#include "orb_service.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "COSCommon.h"
#include "ORB_CallQueue.h"
#include "ORB_StatusSignal.h"
#include "ORB_Util.h"
#include "deviceManager.h"
#include "fingerDevice.h"

GMainLoop* g_loop = nullptr;
OrbServiceFprint* g_skeleton = nullptr;
deviceManager* g_device_manager = nullptr;

namespace {

constexpr uint32_t kOk = COS_OK;
constexpr uint32_t kUnknown = COS_ERR_UNKOWN;

using DevicePtr = std::shared_ptr<fingerDevice>;

// ---------------------------------------------------------------------------
// Status callbacks: called on the worker thread that reports; they touch only
// g_skeleton and their own stack.

void emit_status(const char* step, void (*emit)(OrbServiceFprint*, const gchar*, gint, const gchar*),
                 const char* id, const ORB_StatusSignal& s) {
  ORB_LOG("enter function %s", step);
  ORB_LOG("userId: %s, code: %d, msg: %s", id, s.code, s.msg);
  if (g_skeleton != nullptr) emit(g_skeleton, id, s.code, s.msg);
  ORB_LOG("leave function %s, return code 0x%x", step, kOk);
}

int finger_enroll_callback(int code, const char* id, void* data) {
  // Progress notices carry the percentage as the pointer's value.
  ORB_StatusSignal s =
      ORB_StatusSignal_ForEnroll(static_cast<uint32_t>(code), static_cast<ssize_t>(reinterpret_cast<intptr_t>(data)));
  if (s.emit) {
    emit_status("on_emit_enroll_status_changed", orb_service_fprint_emit_enroll_status_changed, id ? id : "", s);
  }
  return 1;
}

int finger_verify_callback(int code, const char* id, void*) {
  ORB_StatusSignal s = ORB_StatusSignal_ForVerify(static_cast<uint32_t>(code));
  if (s.emit) {
    emit_status("on_emit_verify_status_changed", orb_service_fprint_emit_verify_status_changed, id ? id : "", s);
  }
  return 1;
}

int finger_reset_callback(int code, const char* id, void*) {
  ORB_StatusSignal s = ORB_StatusSignal_ForReset(static_cast<uint32_t>(code));
  emit_status("on_emit_reset_status", orb_service_fprint_emit_reset_status, id ? id : "", s);
  return 1;
}

// ---------------------------------------------------------------------------
// Handlers answered on the main-loop thread.

// Set by the stop sequence: from then on every call is refused with
// ORB_SERVICE_STOPPING_CODE and nothing new is made (no device manager, no
// device, no worker). Read and written on the main-loop thread only.
bool g_stopping = false;

deviceManager* (*g_manager_factory)(void) = nullptr;

// Refuses a call that arrives once the service is stopping (calls already
// queued when stopService came are dispatched after it). True when refused.
bool refused_while_stopping(const char* handler, GDBusMethodInvocation* invocation) {
  if (!g_stopping) return false;
  ORB_LOG("enter function %s", handler);
  ORB_LOG("service is stopping, call refused");
  orb_service_return_error(invocation, ORB_SERVICE_STOPPING_CODE);
  ORB_LOG("leave function %s, return code 0x%x", handler, ORB_SERVICE_STOPPING_CODE);
  return true;
}

// Held while the call queue's thread asks the manager for the device, and
// by the stop sequence while it deletes the manager, so that a look-up never
// meets a manager being deleted. It also covers making the manager, the only
// other write of g_device_manager.
std::mutex g_manager_mutex;

// The device of the request: the manager enumerates, connects or checks it.
uint32_t get_device(DevicePtr* device) { return orb_service_device_manager()->getDevice(device); }

// The handler pattern: log entry, get the device, run `op` on it, reply with
// `complete` on success or with the code's name, log the leave line.
template <typename Op, typename Complete>
gboolean answer_now(const char* handler, GDBusMethodInvocation* invocation, Op op, Complete complete) {
  if (refused_while_stopping(handler, invocation)) return TRUE;
  ORB_LOG("enter function %s", handler);
  DevicePtr device;
  uint32_t ret = get_device(&device);
  if (ret == kOk) ret = op(*device);
  if (ret == kOk)
    complete();
  else
    orb_service_return_error(invocation, ret);
  ORB_LOG("leave function %s, return code 0x%x", handler, ret);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Handlers whose device operation may wait until a running enrolment or
// verification has ended (release of the claim, deletion, renaming). Their
// operations run one after the other on the call queue's one thread, which
// replies when each returns, so the main loop keeps answering (stopEnroll
// among others) in the meantime. The device is also asked for on that
// thread: the look-up queries a connected device, which waits for the
// exchange a running operation holds, and the main loop must not pay that
// once for every waiting call. The calls waiting behind one operation share
// one look-up: a check that began after a call came serves it (the manager's
// check ticket), so when the operation ends the last of them is answered
// after at most one device query, not one query per call. A check no longer
// serves once the device reports itself closed or an exchange on it failed
// on a broken link (a module unplugged during the operation): the next call
// checks again and the calls after it share that check. The stop
// sequence shuts the device down first, which ends whatever they wait for,
// then closes the queue; a call that comes to its turn after that is
// answered ORB_SERVICE_STOPPING_CODE.

struct DeferredCall {
  const char* handler = nullptr;
  GDBusMethodInvocation* invocation = nullptr;  // owned until replied
  OrbServiceFprint* object = nullptr;           // a reference
  DevicePtr device;
  uint64_t ticket = 0;  // the manager's check ticket when the call came
  std::string userId;
  std::string fingerName;
  std::string newName;
  uint32_t (*run)(DeferredCall&) = nullptr;
  void (*complete)(OrbServiceFprint*, GDBusMethodInvocation*) = nullptr;

  DeferredCall() = default;
  DeferredCall(const DeferredCall&) = delete;
  DeferredCall& operator=(const DeferredCall&) = delete;
  ~DeferredCall() {
    if (object != nullptr) g_object_unref(object);
  }
};

ORB_CallQueue g_call_queue;

void run_deferred(DeferredCall& call) {
  uint32_t ret = kOk;
  {
    std::lock_guard<std::mutex> lock(g_manager_mutex);
    ret = g_device_manager != nullptr ? g_device_manager->getDevice(&call.device, call.ticket)
                                      : ORB_SERVICE_STOPPING_CODE;
  }
  if (ret == kOk) ret = call.run(call);
  if (ret == kOk)
    call.complete(call.object, call.invocation);
  else
    orb_service_return_error(call.invocation, ret);
  call.invocation = nullptr;
  ORB_LOG("leave function %s, return code 0x%x", call.handler, ret);
}

gboolean answer_later(const char* handler, OrbServiceFprint* object, GDBusMethodInvocation* invocation,
                      DeferredCall* raw) {
  std::shared_ptr<DeferredCall> call(raw);
  if (refused_while_stopping(handler, invocation)) return TRUE;
  ORB_LOG("enter function %s", handler);
  call->handler = handler;
  call->ticket = orb_service_device_manager()->checkTicket();  // made here, on the main loop's thread
  call->invocation = invocation;
  call->object = static_cast<OrbServiceFprint*>(g_object_ref(object));
  if (g_call_queue.push([call] { run_deferred(*call); })) return TRUE;  // the queue replies and logs the leave line
  ORB_LOG_ERR("cannot queue %s", handler);
  call->invocation = nullptr;
  const uint32_t ret = kUnknown;
  orb_service_return_error(invocation, ret);
  ORB_LOG("leave function %s, return code 0x%x", handler, ret);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The twelve handlers. The devIndex arguments are accepted and not used.

gboolean on_handle_open_device(OrbServiceFprint* object, GDBusMethodInvocation* invocation, gint, gpointer) {
  return answer_now(
      __func__, invocation, [](fingerDevice& d) { return d.claim(ORB_SERVICE_CLAIMER); },
      [&] { orb_service_fprint_complete_open_device(object, invocation); });
}

gboolean on_handle_release_device(OrbServiceFprint* object, GDBusMethodInvocation* invocation, gint, gpointer) {
  auto* call = new DeferredCall;
  call->run = [](DeferredCall& c) { return c.device->unclaim(ORB_SERVICE_CLAIMER); };
  call->complete = orb_service_fprint_complete_release_device;
  return answer_later(__func__, object, invocation, call);
}

gboolean on_handle_reset_device(OrbServiceFprint* object, GDBusMethodInvocation* invocation, gint, gpointer) {
  return answer_now(
      __func__, invocation,
      [](fingerDevice& d) { return d.startReset(ORB_SERVICE_CLAIMER, finger_reset_callback, nullptr); },
      [&] { orb_service_fprint_complete_reset_device(object, invocation); });
}

gboolean on_handle_enroll(OrbServiceFprint* object, GDBusMethodInvocation* invocation, const gchar* userId,
                          const gchar* fingerName, gpointer) {
  return answer_now(
      __func__, invocation,
      [&](fingerDevice& d) {
        return d.startEnroll(ORB_SERVICE_CLAIMER, userId, fingerName, finger_enroll_callback, nullptr);
      },
      [&] { orb_service_fprint_complete_enroll(object, invocation); });
}

gboolean on_handle_stop_enroll(OrbServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
  return answer_now(
      __func__, invocation, [](fingerDevice& d) { return d.stopEnroll(ORB_SERVICE_CLAIMER); },
      [&] { orb_service_fprint_complete_stop_enroll(object, invocation); });
}

gboolean on_handle_verify(OrbServiceFprint* object, GDBusMethodInvocation* invocation, const gchar* userId,
                          gint tryCount, gpointer) {
  // The count is widened with its sign: -1 allows practically unlimited
  // restarts after bad images.
  uint64_t tries = static_cast<uint64_t>(static_cast<int64_t>(tryCount));
  return answer_now(
      __func__, invocation,
      [&](fingerDevice& d) { return d.startVerify(ORB_SERVICE_CLAIMER, userId, tries, finger_verify_callback, nullptr); },
      [&] { orb_service_fprint_complete_verify(object, invocation); });
}

gboolean on_handle_verify_stop(OrbServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
  return answer_now(
      __func__, invocation, [](fingerDevice& d) { return d.stopVerify(ORB_SERVICE_CLAIMER); },
      [&] { orb_service_fprint_complete_verify_stop(object, invocation); });
}

// listfingers: the device hands out one buffer of zero-terminated names ended
// by an empty name; the reply is a string array of copies.
gboolean on_handle_listfingers(OrbServiceFprint* object, GDBusMethodInvocation* invocation, const gchar* userId,
                               gpointer) {
  if (refused_while_stopping(__func__, invocation)) return TRUE;
  ORB_LOG("enter function %s", __func__);
  DevicePtr device;
  char* names = nullptr;
  uint32_t ret = get_device(&device);
  if (ret == kOk) ret = device->listFingers(ORB_SERVICE_CLAIMER, userId, &names);
  if (ret == kOk && names != nullptr) {
    GPtrArray* array = g_ptr_array_new_with_free_func(g_free);
    // A bus string must be UTF-8: a name that is not cannot be sent and is
    // left out.
    for (const char* p = names; *p != '\0'; p += strlen(p) + 1)
      if (g_utf8_validate(p, -1, nullptr)) g_ptr_array_add(array, g_strdup(p));
    g_ptr_array_add(array, nullptr);
    fingerDevice::freeFingerNames(names);
    names = nullptr;
    orb_service_fprint_complete_listfingers(object, invocation,
                                            reinterpret_cast<const gchar* const*>(array->pdata));
    g_ptr_array_unref(array);
  } else {
    if (names != nullptr) fingerDevice::freeFingerNames(names);
    if (ret == kOk) ret = kUnknown;  // success without a buffer breaks the device's contract
    orb_service_return_error(invocation, ret);
  }
  ORB_LOG("leave function %s, return code 0x%x", __func__, ret);
  return TRUE;
}

gboolean on_handle_delete_finger_by_name(OrbServiceFprint* object, GDBusMethodInvocation* invocation,
                                         const gchar* userId, const gchar* fingerName, gpointer) {
  auto* call = new DeferredCall;
  call->userId = userId;
  call->fingerName = fingerName;
  call->run = [](DeferredCall& c) {
    return c.device->deleteFingerByName(ORB_SERVICE_CLAIMER, c.userId.c_str(), c.fingerName.c_str());
  };
  call->complete = orb_service_fprint_complete_delete_finger_by_name;
  return answer_later(__func__, object, invocation, call);
}

gboolean on_handle_delete_all_feature_by_user_id(OrbServiceFprint* object, GDBusMethodInvocation* invocation,
                                                 const gchar* userId, gpointer) {
  auto* call = new DeferredCall;
  call->userId = userId;
  call->run = [](DeferredCall& c) { return c.device->deleteAllFingersByUserId(ORB_SERVICE_CLAIMER, c.userId.c_str()); };
  call->complete = orb_service_fprint_complete_delete_all_feature_by_user_id;
  return answer_later(__func__, object, invocation, call);
}

gboolean on_handle_renamefinger_name(OrbServiceFprint* object, GDBusMethodInvocation* invocation,
                                     const gchar* userId, const gchar* fingerName, const gchar* newName, gpointer) {
  auto* call = new DeferredCall;
  call->userId = userId;
  call->fingerName = fingerName;
  call->newName = newName;
  call->run = [](DeferredCall& c) {
    return c.device->renameFinger(ORB_SERVICE_CLAIMER, c.userId.c_str(), c.fingerName.c_str(), c.newName.c_str());
  };
  call->complete = orb_service_fprint_complete_renamefinger_name;
  return answer_later(__func__, object, invocation, call);
}

// stopService: the stop sequence, then an empty reply. It never asks for the
// device. A further stopService while stopping finds everything stopped and
// is answered the same way.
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
                                        ORB_Util_GetCOSAPIRetString(ORB_Util_ReplyCode(code)));
}

void orb_service_init(void) {
  g_stopping = false;
  g_call_queue.open();
}

uint32_t orb_service_stop(void) {
  // No call is served from here on, so nothing new is made behind the stop.
  // The device manager goes first: it ends a running operation, waits for
  // its worker and disconnects the device. That also ends what the queued
  // calls wait for: the queue answers them all and its thread is joined.
  // Then the loop quits.
  g_stopping = true;
  {
    std::lock_guard<std::mutex> lock(g_manager_mutex);
    delete g_device_manager;
    g_device_manager = nullptr;
  }
  g_call_queue.close();
  if (g_loop != nullptr) g_main_loop_quit(g_loop);
  return kOk;
}

void orb_service_finish(void) {
  orb_service_stop();
  if (g_skeleton != nullptr) {
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(g_skeleton));
    g_object_unref(g_skeleton);
    g_skeleton = nullptr;
  }
}

void orb_service_set_device_manager_factory(deviceManager* (*factory)(void)) { g_manager_factory = factory; }

deviceManager* orb_service_device_manager(void) {
  if (g_device_manager == nullptr) {
    std::lock_guard<std::mutex> lock(g_manager_mutex);
    g_device_manager = g_manager_factory != nullptr ? g_manager_factory() : new deviceManager();
  }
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
