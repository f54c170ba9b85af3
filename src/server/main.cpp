/*
 * The fingerprint service: owns com.korvane.ko210 on the system bus and runs
 * one main loop until stopService, the loss of the name or SIGTERM / SIGINT
 * stops it; then gives the name back and ends with status 0. It takes no
 * options and reads no environment of its own (GIO finds the system bus).
 */
#include <glib-unix.h>
#include <signal.h>

#include "ORB_Util.h"
#include "orb_service.h"

namespace {

// A termination signal runs the ordinary stop sequence, so the device is
// released as on stopService.
gboolean on_termination_signal(gpointer) {
  ORB_LOG("termination signal received");
  orb_service_stop();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int, char**) {
  guint owner_id = g_bus_own_name(G_BUS_TYPE_SYSTEM, ORB_SERVICE_BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                                  orb_bus_aquired_callback, orb_bus_name_aquired_callback,
                                  orb_bus_name_lost_callback, nullptr, nullptr);
  ORB_LOG("owner_id = %d", static_cast<int>(owner_id));

  orb_service_init();
  g_loop = g_main_loop_new(nullptr, FALSE);
  guint term = g_unix_signal_add(SIGTERM, on_termination_signal, nullptr);
  guint interrupt = g_unix_signal_add(SIGINT, on_termination_signal, nullptr);
  g_main_loop_run(g_loop);

  g_source_remove(term);
  g_source_remove(interrupt);
  // Every thread of the service has ended here (the stop sequence joined
  // them): nothing of it runs while the process exits.
  orb_service_finish();
  g_bus_unown_name(owner_id);
  g_main_loop_unref(g_loop);
  g_loop = nullptr;
  return 0;
}
