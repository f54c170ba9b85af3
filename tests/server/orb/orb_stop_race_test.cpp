// stopService racing the other calls. The service's bus side runs in this
// process as in the service (skeleton, handlers, stop sequence, the main loop
// on this thread), exported on one end of a peer-to-peer D-Bus connection,
// with the device manager on the simulated module behind an emulated USB bus.
// A client on the other end sends a call, stopService and the same call again
// back to back, so that the calls queued behind the stop are dispatched after
// it. Every round must end with everything stopped: no device manager left,
// the later call refused, every call answered; the sanitizers report any
// thread still at work on freed state.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "CommUtil_Time.h"
#include "E2eService.h"
#include "SimModuleConfig.h"
#include "SimUsbTestbed.h"
#include "deviceConfig.h"
#include "deviceManager.h"
#include "fingerDevice.h"
#include "fingerStorage.h"
#include "orb_service.h"

// Under ThreadSanitizer: umockdev, GLib and libcrypto are not instrumented;
// the worker's yield retakes a lock it gave up while holding the later ones
// (see the device tests). Unused in other builds.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libumockdev.so\n"
         "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libcrypto.so\n"
         "deadlock:fingerDevice::yieldCheck\n";
}

namespace {

constexpr uint16_t kModulePid = 0x0F09;
constexpr uint32_t kMocType = 56;
constexpr const char* kUser = "alice";
constexpr int kRounds = 200;
// The rounds stop early when this much time has gone (a busy machine, a
// sanitizer build); at least kMinRounds must have run by then.
constexpr uint64_t kBudgetMs = 150000;
constexpr int kMinRounds = 6;
constexpr int kCallTimeoutMs = 30000;
constexpr uint64_t kRoundDeadlineMs = 60000;

deviceConfig* g_config = nullptr;
std::string g_root;
deviceManager* makeManager() { return new deviceManager(g_config, g_root.c_str()); }

// One call's answer, filled in on the client's thread.
struct Answer {
  bool done = false;
  bool ok = false;
  std::string message;
};

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  answer->done = true;
  answer->ok = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    answer->message = error->message;
    g_error_free(error);
  }
}

struct RacingCall {
  const char* method;
  // Arguments (floating; a new value each time).
  GVariant* (*args)();
  // Whether the call starts an operation itself; otherwise a verification
  // that waits for a finger runs while it comes.
  bool starts;
};

const RacingCall kCalls[] = {
    {"verify", [] { return g_variant_new("(si)", kUser, -1); }, true},
    {"releaseDevice", [] { return g_variant_new("(i)", 0); }, false},
    {"deleteFingerByName", [] { return g_variant_new("(ss)", "bob", "index"); }, false},
    {"openDevice", [] { return g_variant_new("(i)", 0); }, false},
    {"resetDevice", [] { return g_variant_new("(i)", 0); }, true},
    {"enroll", [] { return g_variant_new("(ss)", "carol", "thumb"); }, true},
};

// The remote method's error text (the service's message follows the GIO
// prefix "GDBus.Error:...: ").
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class StopRace : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    std::string dir = ::testing::TempDir() + "orbrace.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    m_dir = dir;
    g_root = m_dir + "/storage/";

    SimModuleConfig c;
    c.pid = kModulePid;
    c.address = 9;
    c.serial = "SIMFP0000000077";
    c.enrollCount = 6;
    m_usb = m_bed.addModule(c);
    ASSERT_NE(m_usb, nullptr);
    m_module = m_bed.moduleOf(m_usb);

    std::string path = m_dir + "/devconf";
    const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    std::ofstream(path, std::ios::trunc) << kotest::deviceConfigJson({kMocType}, key, key);
    m_config = std::make_unique<deviceConfig>(path.c_str());
    g_config = m_config.get();
    orb_service_set_device_manager_factory(makeManager);
  }

  void TearDown() override {
    orb_service_set_device_manager_factory(nullptr);
    g_config = nullptr;
    m_config.reset();
    std::filesystem::remove_all(m_dir);
  }

  // Alice's finger in slot 0 of the module and on the host, so that a
  // verification waits for a touch (a reset removes both).
  void ensureFinger() {
    m_module->update([](SimFpModule& m) { m.fingers().enrollDirect(0); });
    fingerStorage store(g_root);
    uint64_t n = 0;
    if (store.readFingers(kUser, nullptr, &n) == 0 && n > 0) return;
    deviceManager manager(g_config, g_root.c_str());
    std::shared_ptr<fingerDevice> device;
    ASSERT_EQ(manager.getDevice(&device), 0u);
    _COSAPI_FPRecord record{};
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&record, 0), 0u);
    auto data = std::make_unique<_ko_store_data>();
    _COSAPI_DevInfo info = device->deviceInfo();
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "thumb", &record, data.get()), 0u);
    ASSERT_EQ(store.storeFinger(kUser, data.get()), 0u);
  }

  // One round; adds a failure and returns false when it went wrong.
  bool round(const RacingCall& call);

  SimUsbTestbed m_bed;
  SimUsbDevice* m_usb = nullptr;
  SimFpModule* m_module = nullptr;
  std::string m_dir;
  std::unique_ptr<deviceConfig> m_config;
};

// The client's side of a round, on its own thread and main context.
void clientRound(GDBusConnection* client, const RacingCall& call, Answer answers[3], std::atomic<bool>* finished) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto sync = [&](const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(client, nullptr, ORB_SERVICE_OBJECT_PATH,
                                                  "com.korvane.ko210.fprint", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  };
  auto async = [&](const char* method, GVariant* args, Answer* answer) {
    g_dbus_connection_call(client, nullptr, ORB_SERVICE_OBJECT_PATH, "com.korvane.ko210.fprint", method, args,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, onReply, answer);
  };
  sync("openDevice", g_variant_new("(i)", 0));
  if (!call.starts) sync("verify", g_variant_new("(si)", kUser, -1));
  // Back to back: the three are queued before the service's loop takes the
  // first, so the third is dispatched after the stop sequence.
  async(call.method, call.args(), &answers[0]);
  async("stopService", nullptr, &answers[1]);
  async(call.method, call.args(), &answers[2]);
  Deadline deadline(kRoundDeadlineMs);
  while (!(answers[0].done && answers[1].done && answers[2].done) && !deadline.expired())
    g_main_context_iteration(context, TRUE);
  *finished = true;
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

gboolean quitOnDeadline(gpointer loop) {
  ADD_FAILURE() << "the stop sequence did not end the loop";
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

bool StopRace::round(const RacingCall& call) {
  SCOPED_TRACE(call.method);
  ensureFinger();
  if (testing::Test::HasFatalFailure()) return false;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair";
    return false;
  }
  GSocket* serverSocket = g_socket_new_from_fd(fds[0], nullptr);
  GSocket* clientSocket = g_socket_new_from_fd(fds[1], nullptr);
  GSocketConnection* serverStream = g_socket_connection_factory_create_connection(serverSocket);
  GSocketConnection* clientStream = g_socket_connection_factory_create_connection(clientSocket);
  g_object_unref(serverSocket);
  g_object_unref(clientSocket);

  // The authentication handshake needs both ends at once.
  GDBusConnection* client = nullptr;
  std::thread connector([&] {
    client = g_dbus_connection_new_sync(G_IO_STREAM(clientStream), nullptr,
                                        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, nullptr);
  });
  gchar* guid = g_dbus_generate_guid();
  GDBusConnection* server = g_dbus_connection_new_sync(G_IO_STREAM(serverStream), guid,
                                                       G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER, nullptr,
                                                       nullptr, nullptr);
  g_free(guid);
  connector.join();
  g_object_unref(serverStream);
  g_object_unref(clientStream);
  if (server == nullptr || client == nullptr) {
    ADD_FAILURE() << "peer connection";
    if (server != nullptr) g_object_unref(server);
    if (client != nullptr) g_object_unref(client);
    return false;
  }

  orb_service_init();
  g_loop = g_main_loop_new(nullptr, FALSE);
  orb_bus_aquired_callback(server, ORB_SERVICE_BUS_NAME, nullptr);
  EXPECT_NE(g_skeleton, nullptr);

  Answer answers[3];
  std::atomic<bool> finished{false};
  std::thread clientThread(clientRound, client, std::cref(call), answers, &finished);
  guint guard = g_timeout_add(kRoundDeadlineMs, quitOnDeadline, g_loop);
  g_main_loop_run(g_loop);
  g_source_remove(guard);
  // Calls that arrive once the loop has quit are still answered when the
  // context is iterated (the real process ends here instead).
  Deadline drain(kRoundDeadlineMs);
  while (!finished.load() && !drain.expired()) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Nothing of the service may be left after the stop sequence.
  EXPECT_EQ(g_device_manager, nullptr) << "a call after stopService made a new device manager";
  orb_service_finish();
  clientThread.join();

  g_dbus_connection_close_sync(client, nullptr, nullptr);
  g_dbus_connection_close_sync(server, nullptr, nullptr);
  g_object_unref(client);
  g_object_unref(server);
  g_main_loop_unref(g_loop);
  g_loop = nullptr;

  EXPECT_TRUE(answers[0].done && answers[1].done && answers[2].done) << "a call was never answered";
  EXPECT_TRUE(answers[1].ok) << "stopService: " << answers[1].message;
  EXPECT_FALSE(answers[2].ok) << "a call after stopService was served";
  EXPECT_TRUE(endsWith(answers[2].message, "CONNECT_FAIL")) << answers[2].message;
  return !testing::Test::HasFailure();
}

TEST_F(StopRace, CallsQueuedBehindStopServiceAreRefusedAndNothingOutlivesTheStop) {
  uint64_t start = CommUtil_GetMonotonicMs();
  int rounds = 0;
  for (; rounds < kRounds; ++rounds) {
    if (!round(kCalls[rounds % (sizeof kCalls / sizeof kCalls[0])])) break;
    if (CommUtil_GetMonotonicMs() - start > kBudgetMs) {
      ++rounds;
      break;
    }
  }
  RecordProperty("rounds", rounds);
  if (!HasFailure()) {
    EXPECT_GE(rounds, kMinRounds) << "too few rounds in the time budget";
  }
}

}  // namespace
