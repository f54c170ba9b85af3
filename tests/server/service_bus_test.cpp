// The real service binary on a private system bus that includes the shipped
// policy: name, object, interface as introspected, refusals by the bus layer,
// the error path of the handlers, the stop paths and the policy itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceHarness.h"

namespace {

using kotest::PrivateSystemBus;
using kotest::ServiceProcess;

// The bus name, object path and interface that every call below targets; the introspection test
// looks kInterface up in the parsed reply.
constexpr const char* kName = "com.korvane.ko210";
constexpr const char* kPath = "/com/korvane/ko210";
constexpr const char* kInterface = "com.korvane.ko210.fprint";
// kStartMs bounds the wait for the service to own its name, kExitMs the wait for a process to end,
// and kCallMs each D-Bus call and each gdbus run.
constexpr uint64_t kStartMs = 20000;
constexpr uint64_t kExitMs = kotest::kServiceEndMs;
constexpr int kCallMs = 10000;

// GLib hands back owned GError and GVariant pointers; these deleters free them when an ErrorPtr or
// VariantPtr is reset or goes out of scope.
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Each test gets its own private bus loaded with the shipped policy and a freshly started service;
// members are destroyed in reverse order, so m_service goes before m_bus.
class ServiceOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = kotest::harnessUnavailable();
    // With no usable harness the test is skipped, not failed, and nothing is started.
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_bus.start(KO_DBUS_POLICY_FILE, &error)) << error;
    ASSERT_TRUE(m_service.start(m_bus, KO_SERVICE_BINARY));
    // The service counts as up once its name has an owner; on a time-out its output is attached to
    // the failure.
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service.output();
  }

  // Calls a method on the service as root; the reply or the error.
  VariantPtr call(const char* interface, const char* method, GVariant* parameters, ErrorPtr* error) {
    GError* e = nullptr;
    // A floating parameters variant is consumed by g_dbus_connection_call_sync, so callers pass
    // g_variant_new results without unref; null parameters mean an empty argument tuple.
    GVariant* reply = g_dbus_connection_call_sync(m_bus.connection(), kName, kPath, interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &e);
    error->reset(e);
    return VariantPtr(reply);
  }

  // Runs gdbus as the unprivileged user nobody; returns its exit status and
  // error output.
  int callAsNobody(const std::string& method, const std::vector<std::string>& args, std::string* err) {
    // setpriv sets real and effective uid and gid to 65534 and drops supplementary groups before
    // gdbus runs; gdbus wants the method as Interface.Method, hence the joined name.
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "gdbus",
                                     "call", "--system", "--dest", kName, "--object-path", kPath, "--method",
                                     std::string(kInterface) + "." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    // EXPECT instead of ASSERT lets the caller still check the status, which stays -1 when the
    // command could not be run.
    EXPECT_TRUE(kotest::runCommand(argv, {m_bus.envEntry()}, kCallMs, &status, nullptr, err));
    return status;
  }

  // An ASSERT inside this void helper returns from the helper only, so the calling test goes on
  // after a time-out; on that path the thread states, output and log of the process are dumped.
  void expectExitZero(ServiceProcess& service) {
    int status = -1;
    ASSERT_TRUE(service.waitExit(kExitMs, &status))
        << "service did not end; its threads:\n"
        << kotest::threadStates(service.pid()) << "its output:\n"
        << service.output() << "its log:\n"
        << service.log();
    // WIFEXITED tells a normal exit from death by a signal; only a normal exit with code 0 passes.
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << service.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
  }

  PrivateSystemBus m_bus;
  ServiceProcess m_service;
};

// Expected argument name and D-Bus type signature, compared position by position against the
// introspection data.
struct ArgSpec {
  const char* name;
  const char* signature;
};
struct MemberSpec {
  const char* name;
  std::vector<ArgSpec> in;
  std::vector<ArgSpec> out;
};

// args is a null-terminated array, and a null array means no arguments; pairs are compared up to
// the expected size, then the rest is only counted, e.g. 3 actual against 2 expected compares 2
// and fails with count 3 vs 2.
void expectArgs(GDBusArgInfo** args, const std::vector<ArgSpec>& expected, const std::string& where) {
  size_t count = 0;
  for (; args != nullptr && args[count] != nullptr; ++count) {
    if (count >= expected.size()) break;
    EXPECT_STREQ(args[count]->name, expected[count].name) << where;
    EXPECT_STREQ(args[count]->signature, expected[count].signature) << where;
  }
  while (args != nullptr && args[count] != nullptr) ++count;
  EXPECT_EQ(count, expected.size()) << where;
}

TEST_F(ServiceOnBus, IntrospectionShowsTheTwelveMethodsAndThreeSignals) {
  // Compared by index, so the service must list its methods in exactly this order.
  const std::vector<MemberSpec> methods = {
      {"openDevice", {{"devIndex", "i"}}, {}},
      {"releaseDevice", {{"devIndex", "i"}}, {}},
      {"resetDevice", {{"devIndex", "i"}}, {}},
      {"enroll", {{"userId", "s"}, {"fingerName", "s"}}, {}},
      {"stopEnroll", {}, {}},
      {"verify", {{"userId", "s"}, {"tryCount", "i"}}, {}},
      {"verifyStop", {}, {}},
      {"listfingers", {{"userId", "s"}}, {{"fingerName", "as"}}},
      {"deleteFingerByName", {{"userId", "s"}, {"fingerName", "s"}}, {}},
      {"deleteAllFeatureByUserId", {{"userId", "s"}}, {}},
      {"renamefingerName", {{"userId", "s"}, {"fingerName", "s"}, {"newName", "s"}}, {}},
      {"stopService", {}, {}},
  };
  // All three signals carry the same (s, i, s) argument list.
  const std::vector<ArgSpec> signalArgs = {{"id", "s"}, {"code", "i"}, {"msg", "s"}};
  const char* signals[] = {"enrollStatusChanged", "verifyStatusChanged", "resetStatus"};

  ErrorPtr error;
  VariantPtr reply = call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr, &error);
  ASSERT_TRUE(reply) << error->message;
  const gchar* xml = nullptr;
  // "&s" borrows the string inside reply, so xml stays valid only while reply is alive.
  g_variant_get(reply.get(), "(&s)", &xml);
  GError* parseError = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &parseError);
  ASSERT_NE(node, nullptr) << parseError->message;
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, kInterface);
  ASSERT_NE(info, nullptr) << xml;

  size_t methodCount = 0;
  for (; info->methods != nullptr && info->methods[methodCount] != nullptr; ++methodCount) {
    // Stops before methods[methodCount] would run past the expected list when the service exposes
    // more methods.
    ASSERT_LT(methodCount, methods.size());
    const MemberSpec& expected = methods[methodCount];
    GDBusMethodInfo* m = info->methods[methodCount];
    EXPECT_STREQ(m->name, expected.name);
    expectArgs(m->in_args, expected.in, std::string(expected.name) + " in");
    expectArgs(m->out_args, expected.out, std::string(expected.name) + " out");
  }
  EXPECT_EQ(methodCount, methods.size());

  size_t signalCount = 0;
  for (; info->signals != nullptr && info->signals[signalCount] != nullptr; ++signalCount) {
    ASSERT_LT(signalCount, std::size(signals));
    EXPECT_STREQ(info->signals[signalCount]->name, signals[signalCount]);
    expectArgs(info->signals[signalCount]->args, signalArgs, signals[signalCount]);
  }
  EXPECT_EQ(signalCount, std::size(signals));
  // The interface declares no properties at all.
  EXPECT_TRUE(info->properties == nullptr || info->properties[0] == nullptr);
  g_dbus_node_info_unref(node);
}

TEST_F(ServiceOnBus, BusLayerRefusesUndeclaredMethodsBadArgumentsAndProperties) {
  ErrorPtr error;
  // Undeclared members are refused with UnknownMethod before any handler runs.
  EXPECT_FALSE(call(kInterface, "noSuchMethod", nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) << error->message;

  // enroll expects (ss); an (i) tuple fails the signature check and comes back as InvalidArgs.
  EXPECT_FALSE(call(kInterface, "enroll", g_variant_new("(i)", 1), &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << error->message;

  // With no properties declared, GetAll still answers, with an empty a{sv} dictionary.
  VariantPtr all = call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kInterface), &error);
  ASSERT_TRUE(all) << error->message;
  ASSERT_STREQ(g_variant_get_type_string(all.get()), "(a{sv})");
  VariantPtr dict(g_variant_get_child_value(all.get(), 0));
  EXPECT_EQ(g_variant_n_children(dict.get()), 0u);

  // Get and Set of a property the interface does not have are both refused with InvalidArgs.
  EXPECT_FALSE(call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kInterface, "userId"), &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << error->message;
  EXPECT_FALSE(call("org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", kInterface, "userId", g_variant_new_string("x")), &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << error->message;
}

// Without a configuration file every device method fails on getting the
// device, and the client reads the code's name.
TEST_F(ServiceOnBus, DeviceMethodsAnswerWithTheCodeNameThroughTheErrorPath) {
  struct Case {
    const char* method;
    const char* format;
  };
  const Case cases[] = {
      {"openDevice", "(i)"},       {"releaseDevice", "(i)"},       {"resetDevice", "(i)"},
      {"enroll", "(ss)"},          {"stopEnroll", "()"},           {"verify", "(si)"},
      {"verifyStop", "()"},        {"listfingers", "(s)"},         {"deleteFingerByName", "(ss)"},
      {"deleteAllFeatureByUserId", "(s)"}, {"renamefingerName", "(sss)"},
  };
  for (const Case& c : cases) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
    // Walks the format between the parentheses: 'i' adds -1, any other type adds "alice"; "(si)"
    // gives ("alice", -1) and "()" an empty tuple.
    for (const char* t = c.format + 1; *t != ')'; ++t) {
      g_variant_builder_add_value(&builder, *t == 'i' ? g_variant_new_int32(-1) : g_variant_new_string("alice"));
    }
    ErrorPtr error;
    EXPECT_FALSE(call(kInterface, c.method, g_variant_builder_end(&builder), &error)) << c.method;
    ASSERT_TRUE(error) << c.method;
    // A remote error name GIO has no mapping for arrives as G_IO_ERROR_FAILED; stripping removes
    // the remote-error prefix so only the message text is left to compare.
    EXPECT_TRUE(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_FAILED)) << c.method << ": " << error->message;
    g_dbus_error_strip_remote_error(error.get());
    EXPECT_STREQ(error->message, "FILE_NOT_FOUND") << c.method;
  }
  // None of the failed calls took the service down.
  EXPECT_TRUE(m_bus.nameHasOwner(kName));
}

TEST_F(ServiceOnBus, StopServiceRepliesThenTheProcessEndsWithZero) {
  ErrorPtr error;
  VariantPtr reply = call(kInterface, "stopService", nullptr, &error);
  ASSERT_TRUE(reply) << error->message;
  // stopService answers with an empty tuple before the process ends.
  EXPECT_STREQ(g_variant_get_type_string(reply.get()), "()");
  expectExitZero(m_service);
  // Once the process has ended, its name has been released.
  EXPECT_FALSE(m_bus.nameHasOwner(kName));
}

TEST_F(ServiceOnBus, TerminationSignalStopsLikeStopService) {
  // SIGTERM must give the same clean exit status as stopService.
  m_service.signal(SIGTERM);
  expectExitZero(m_service);
}

TEST_F(ServiceOnBus, SecondInstanceEndsWithZeroWithoutTouchingAnyDevice) {
  uint32_t firstOwner = m_bus.ownerPid(kName);
  ASSERT_NE(firstOwner, 0u);
  kotest::TempDir traceDir;
  std::string trace = traceDir.path() + "/trace";
  ServiceProcess second;
  // The second process starts on the same bus while the first holds the name; trace names the file
  // its call trace goes to.
  ASSERT_TRUE(second.start(m_bus, KO_SERVICE_BINARY, trace));
  expectExitZero(second);
  // The first instance keeps the name.
  EXPECT_EQ(m_bus.ownerPid(kName), firstOwner);

  // Under strace (when installed) the file calls of the second instance show
  // that it opened no device node and not the configuration.
  std::string calls = kotest::readFileText(trace);
  // An empty trace means no call trace was taken; skipping keeps the device check from passing
  // silently.
  if (calls.empty()) GTEST_SKIP() << "strace not available: device access not checked";
  // Substrings that would appear in the trace had the second process opened a device node or the
  // configuration.
  for (const char* forbidden : {"/dev/bus/usb", "/dev/tty", "/dev/sg", "/dev/hidraw", "/sys/bus/usb", "devconf"}) {
    EXPECT_EQ(calls.find(forbidden), std::string::npos) << forbidden << " touched:\n" << calls;
  }
}

TEST_F(ServiceOnBus, ShippedPolicyAllowsRootAndRefusesUnprivilegedCallers) {
  std::string err;
  int status = callAsNobody("enroll", {"alice", "thumb"}, &err);
  // gdbus exits nonzero and its error text carries the AccessDenied name that the bus daemon sends
  // back.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_NE(err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << err;

  status = callAsNobody("stopService", {}, &err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_NE(err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << err;
  // The refused stopService left the service running.
  EXPECT_TRUE(m_bus.nameHasOwner(kName));

  // Nor may an unprivileged process take the name: the service started as
  // nobody is refused, ends with 0 and the name stays where it was.
  uint32_t owner = m_bus.ownerPid(kName);
  int ownStatus = -1;
  std::string ownErr;
  // The service binary itself runs as nobody on the same bus and gets the whole exit time-out to
  // give up.
  ASSERT_TRUE(kotest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KO_SERVICE_BINARY},
                                 {m_bus.envEntry()}, kExitMs, &ownStatus, nullptr, &ownErr));
  EXPECT_TRUE(WIFEXITED(ownStatus) && WEXITSTATUS(ownStatus) == 0) << ownStatus << " " << ownErr;
  EXPECT_EQ(m_bus.ownerPid(kName), owner);

  // Root reaches the handlers: the answer comes from the service, not the bus.
  ErrorPtr error;
  // As root the call passes the bus and reaches a handler, so the error is the service's
  // G_IO_ERROR_FAILED, not an access refusal.
  EXPECT_FALSE(call(kInterface, "enroll", g_variant_new("(ss)", "alice", "thumb"), &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_FAILED)) << error->message;
  VariantPtr reply = call(kInterface, "stopService", nullptr, &error);
  ASSERT_TRUE(reply) << error->message;
  expectExitZero(m_service);
}

}  // namespace
