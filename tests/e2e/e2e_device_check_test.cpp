// Calls that wait behind a running verification (release of the claim,
// deletions) share one check of the device. What they answer when the module
// is unplugged while they wait, or unplugged and plugged in again under a new
// name, and what they cost once the verification has lived through a broken
// link: the real service binary on a private system bus (shipped policy)
// against the simulated module on an emulated USB bus, the only link on which
// the module can vanish.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "E2eClient.h"
#include "E2eService.h"
#include "SimModuleConfig.h"

namespace {

using kotest::CallResult;
using kotest::E2eClient;
using kotest::E2eService;
using kotest::PrivateSystemBus;

constexpr const char* kName = "com.korvane.ko210";
constexpr uint64_t kStartMs = 30000;
constexpr uint64_t kAnswerMs = 60000;
// Calls queued behind the first one that waits.
constexpr int kWaiting = 64;
// The first waiting call deletes a finger of this name (none has it).
constexpr const char* kHeadName = "head-of-the-queue";

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class DeviceCheckEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = kotest::e2eUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_bus.start(KO_DBUS_POLICY_FILE, &error)) << error;
    m_client = std::make_unique<E2eClient>(m_bus.connection());
    m_service = std::make_unique<E2eService>();
    const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    ASSERT_TRUE(m_service->writeDeviceConfig(kotest::deviceConfigJson({kotest::kE2eModuleType}, key, key)));
    ASSERT_TRUE(m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, kotest::e2eModuleSettings()));
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
  }

  void TearDown() override {
    if (m_service && m_service->running()) {
      EXPECT_EQ(m_service->stop(*m_client), "");
    }
    m_client.reset();
  }

  // The service's log and the module's requests: the story behind an answer.
  std::string story() const {
    return "service log:\n" + m_service->log() + "module requests:\n" + m_service->history();
  }

  // Alice's finger enrolled; then a verification of her that waits for a
  // finger, and behind it the calls that must wait for it to end: first a
  // deletion, which checks the device itself (the verification's check came
  // before it) and then waits (the log says so); then kWaiting calls
  // alternating releaseDevice and deleteFingerByName (of names nobody has).
  // A list request follows them; its answer shows that the service took
  // every call before it, and its check of the device began after they
  // came. Everything the test does next happens while they all wait.
  // `whileVerifying` runs once the verification has started, before any
  // call comes.
  void queueBehindVerification(const std::function<void()>& whileVerifying = nullptr) {
    ASSERT_TRUE(m_service->setTouches("good*6"));
    auto enrol = m_client->start("enroll", g_variant_new("(ss)", "alice", "thumb"));
    ASSERT_TRUE(enrol->ok) << enrol->message;
    ASSERT_GE(m_client->waitForSignal("enrollStatusChanged", 0, kAnswerMs), 0) << story();

    ASSERT_TRUE(m_service->setTouches(""));
    auto verify = m_client->start("verify", g_variant_new("(si)", "alice", -1));
    ASSERT_TRUE(verify->ok) << verify->message;
    if (whileVerifying) {
      whileVerifying();
      if (HasFatalFailure()) return;
    }
    const size_t from = m_service->history().size();
    m_head = m_client->callAsync("deleteFingerByName", g_variant_new("(ss)", "alice", kHeadName));
    const std::string waits = std::string("userId: alice, fingerName: ") + kHeadName;
    ASSERT_TRUE(m_client->waitFor([&] { return m_service->log().find(waits) != std::string::npos; }, kAnswerMs))
        << story();
    EXPECT_EQ(occurrences(m_service->history().substr(from), " cmd=A1 "), 1u)
        << "the first waiting call was served by the verification's own check\n" << story();
    for (int i = 0; i < kWaiting; ++i) {
      const std::string name = "nobody's-" + std::to_string(i);
      m_waiting.push_back(i % 2 == 0 ? m_client->callAsync("releaseDevice", g_variant_new("(i)", 0))
                                     : m_client->callAsync("deleteFingerByName",
                                                           g_variant_new("(ss)", "alice", name.c_str())));
    }
    bool ok = false;
    std::string error;
    EXPECT_EQ(m_client->listFingers("alice", &ok, &error), std::vector<std::string>{"thumb"});
    ASSERT_TRUE(ok) << error;
    EXPECT_FALSE(m_head->done) << "the first deletion did not wait for the verification";
  }

  // Waits for every queued call's answer.
  void waitForAnswers() {
    ASSERT_TRUE(m_client->waitForReply(m_head, kAnswerMs)) << story();
    for (const auto& r : m_waiting) ASSERT_TRUE(m_client->waitForReply(r, kAnswerMs)) << story();
  }

  PrivateSystemBus m_bus;
  std::unique_ptr<E2eClient> m_client;
  std::unique_ptr<E2eService> m_service;
  std::shared_ptr<CallResult> m_head;
  std::vector<std::shared_ptr<CallResult>> m_waiting;
};

// The module vanishes during the verification: the verification loses it and
// cannot connect it again. No call that waited behind it is answered as if
// the module were still there: each finds no device, as a call sent after
// them does.
TEST_F(DeviceCheckEndToEnd, CallsWaitingWhileTheModuleIsUnpluggedFindNoDevice) {
  queueBehindVerification();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(m_service->setSettings(kotest::e2eModuleSettings({"fault.vanish = 1"})));
  waitForAnswers();
  ASSERT_FALSE(HasFatalFailure());

  // The first deletion had the device before it vanished; it cannot end well.
  EXPECT_FALSE(m_head->ok) << "a deletion on a vanished module succeeded";
  for (size_t i = 0; i < m_waiting.size(); ++i) {
    EXPECT_FALSE(m_waiting[i]->ok) << "waiting call " << i << " answered OK for a vanished module";
    EXPECT_EQ(m_waiting[i]->message, "ENUM_FAIL") << "waiting call " << i;
  }
  auto after = m_client->call("releaseDevice", g_variant_new("(i)", 0));
  EXPECT_EQ(after->message, "ENUM_FAIL");
  if (HasFailure()) ADD_FAILURE() << story();
}

// The module is unplugged and plugged in again under a new name during the
// verification: the calls that waited behind it are served on the module as
// it is now, through one new connection that they share (one signature check
// of the module, and no further query of it for the calls after the first).
TEST_F(DeviceCheckEndToEnd, CallsWaitingWhileTheModuleIsRepluggedShareOneReconnection) {
  queueBehindVerification();
  ASSERT_FALSE(HasFatalFailure());
  // What one full connection asks of the module: the first connection's
  // requests, up to the signature.
  const std::string before = m_service->history();
  const size_t queriesPerConnection = occurrences(before.substr(0, before.find(" cmd=B4 ")), " cmd=A1 ");
  ASSERT_GE(queriesPerConnection, 1u) << before;
  const size_t replugged = before.size();
  ASSERT_TRUE(m_service->setSettings(kotest::e2eModuleSettings({"usb.address = 9"})));
  waitForAnswers();
  ASSERT_FALSE(HasFatalFailure());

  for (size_t i = 0; i < m_waiting.size(); ++i)
    EXPECT_TRUE(m_waiting[i]->ok) << "waiting call " << i << ": " << m_waiting[i]->message;
  const std::string after = m_service->history().substr(replugged);
  EXPECT_EQ(occurrences(after, " cmd=B4 "), 1u) << "full connections";
  EXPECT_EQ(occurrences(after, " cmd=A1 "), queriesPerConnection) << "device queries";

  bool ok = false;
  EXPECT_EQ(m_client->listFingers("alice", &ok), std::vector<std::string>{"thumb"});
  EXPECT_TRUE(ok);
  if (HasFailure()) ADD_FAILURE() << story();
}

// The verification meets a reply of the module that never comes (a broken
// link, as far as it can tell), connects the module again itself and waits
// on. The device's
// count of link failures is raised, and the checks that the calls behind it
// then make find the module alive: they vouch for that count. So once the
// verification ends, the waiting calls are answered on their shared check,
// not with a device query each (a check that did not vouch for the count
// would be found stale by every call, and each would check again).
TEST_F(DeviceCheckEndToEnd, CallsWaitingAfterASurvivedLinkFailureShareOneCheck) {
  queueBehindVerification([&] {
    // The verification polls the module: the reply that never comes is a
    // poll's.
    ASSERT_TRUE(m_client->waitFor(
        [&] { return m_service->log().find("COSAPI_GetVerifyFPState return DEV_WAITING") != std::string::npos; },
        kAnswerMs))
        << story();
    const size_t connections = occurrences(m_service->history(), " cmd=B4 ");
    ASSERT_TRUE(m_service->setSettings(kotest::e2eModuleSettings({"fault.no_reply = 1"})));
    ASSERT_TRUE(m_client->waitFor(
        [&] { return occurrences(m_service->history(), " cmd=B4 ") > connections; }, kAnswerMs))
        << "the verification did not connect the module again\n" << story();
    ASSERT_TRUE(m_service->setSettings(kotest::e2eModuleSettings()));
  });
  ASSERT_FALSE(HasFatalFailure());
  const size_t ended = m_service->history().size();
  ASSERT_TRUE(m_service->setTouches("finger:0"));
  waitForAnswers();
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_TRUE(m_head->ok) << m_head->message;
  for (size_t i = 0; i < m_waiting.size(); ++i)
    EXPECT_TRUE(m_waiting[i]->ok) << "waiting call " << i << ": " << m_waiting[i]->message;
  EXPECT_LE(occurrences(m_service->history().substr(ended), " cmd=A1 "), 1u)
      << "device queries for " << kWaiting << " calls that waited";
  const auto verified = m_client->waitForSignal("verifyStatusChanged", 0, kAnswerMs);
  EXPECT_GE(verified, 0) << "the verification did not end";
  if (HasFailure()) ADD_FAILURE() << story();
}

}  // namespace
