/*
 * The service's side of the bus: the bus-name callbacks, the method handlers
 * of com.korvane.ko210.fprint and the stop sequence.
 *
 * The bus callbacks and the handlers run on the main-loop thread (the thread
 * of main, default main context). The handlers of releaseDevice,
 * deleteFingerByName, deleteAllFeatureByUserId and renamefingerName, whose
 * device operations wait until a running enrolment or verification has
 * ended, queue that operation for one helper thread, which runs the queued
 * operations in their order and replies as each returns; the main loop goes
 * on answering meanwhile. The status signals are emitted on g_skeleton from
 * the worker thread that reports.
 *
 * Once the stop sequence has begun, every call is refused with
 * ORB_SERVICE_STOPPING_CODE: calls that were already queued behind
 * stopService (or a termination signal) make no new device manager, device
 * or thread, and when the stop sequence returns no thread of the service
 * runs any more.
 */
#ifndef ORB_SERVICE_H
#define ORB_SERVICE_H

#include <gio/gio.h>
#include <stdint.h>

#include "KODevBus.h"

class deviceManager;

#define ORB_SERVICE_BUS_NAME "com.korvane.ko210"
#define ORB_SERVICE_OBJECT_PATH "/com/korvane/ko210"
/* The claimer every handler passes to the device. */
#define ORB_SERVICE_CLAIMER "fake_claimer"
/* The code of the error a call gets once the service is stopping
 * (CONNECT_FAIL: the service holds no device any more). */
#define ORB_SERVICE_STOPPING_CODE 0x8000000Au

/* The loop of main: set while it exists; the stop paths quit it when set. */
extern GMainLoop* g_loop;
/* The exported skeleton: null until the bus is acquired, and again after a
 * failed export. */
extern OrbServiceFprint* g_skeleton;

/* The service's device manager: null until the first request asks for it
 * through orb_service_device_manager(), deleted by the stop sequence. */
extern deviceManager* g_device_manager;
/* The device manager, created on first use (by the factory when one is set,
 * else on the service's configuration). */
deviceManager* orb_service_device_manager(void);
/* Makes the device managers with `factory` (null: the service's own). For
 * running the service's bus side in a test process. */
void orb_service_set_device_manager_factory(deviceManager* (*factory)(void));

/* Readies the service for serving calls: clears the stopping state of an
 * earlier run. main calls it before the loop runs. */
void orb_service_init(void);
/* The stop sequence if it has not run, then the exported skeleton is
 * withdrawn and released. main calls it after the loop has returned. */
void orb_service_finish(void);

/* Bus connection made: creates the skeleton, connects the twelve handlers and
 * exports it at ORB_SERVICE_OBJECT_PATH. A failed export is logged and leaves
 * the service running without an object. */
void orb_bus_aquired_callback(GDBusConnection* connection, const gchar* name, gpointer user_data);
/* The name is owned: logs only. */
void orb_bus_name_aquired_callback(GDBusConnection* connection, const gchar* name, gpointer user_data);
/* The name is lost or could not be owned: runs the stop sequence. */
void orb_bus_name_lost_callback(GDBusConnection* connection, const gchar* name, gpointer user_data);

/* The stop sequence shared by stopService, name loss and a termination
 * signal: refuses every later call, deletes the device manager (which ends a
 * running operation, waits for its worker and disconnects the device), lets
 * the call queue answer the calls it holds and joins its thread, then quits
 * the loop when there is one. Idempotent. Main-loop thread only. Returns 0. */
uint32_t orb_service_stop(void);

/* Replies to a method call with the service's error for `code`: domain
 * G_IO_ERROR, code G_IO_ERROR_FAILED, message the name of
 * ORB_Util_ReplyCode(code). */
void orb_service_return_error(GDBusMethodInvocation* invocation, uint32_t code);

#endif
