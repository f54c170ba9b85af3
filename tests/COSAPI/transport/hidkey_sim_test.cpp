// The HID key link end to end: BaseAPIEx_HIDKey over the device I/O dispatch
// and the HID transport, against a simulated module behind HID reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "CommUtil_Mutex.h"
#include "DeviceIo.h"
#include "ProtocalParam_HIDKey.h"
#include "SimHidDevice.h"
#include "SimUsbTestbed.h"
#include "TestHex.h"
#include "TestWireData.h"
#include "USBWBF_VendorId.h"

namespace {

constexpr uint32_t kHidModuleType = 42;  // a HID match-on-card module type

class HidKeySim : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    m_dev = std::make_unique<SimHidDevice>(m_bed.testbed(),
                                           SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F05, 1, 9),
                                           SimHidReportFormat{}, SimHidDevice::moduleHandler(&m_module));
    ASSERT_TRUE(m_dev->ok()) << m_dev->error();
    _DEV_ENUM_ELEMENT rec{};
    rec.devType = static_cast<_DEV_DEVTYPE>(kHidModuleType);
    std::snprintf(rec.path, sizeof rec.path, "%s", m_dev->path().c_str());
    ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &m_handle), DEVIO_OK);
    std::string name = "hid&module&" + m_dev->path();
    ASSERT_EQ(m_link.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.data()), name.size()), COS_OK);
  }
  void TearDown() override {
    if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  }
  uint32_t send(uint8_t command, CmdSet_SModule& reply) {
    CmdSet_SModule request;
    request.compose(command, nullptr, 0);
    reply.resetInData();
    ProtocalParam_HIDKey p;
    return m_link.sendCommand(m_handle, nullptr, nullptr, nullptr, &p, &request, &reply);
  }

  SimUsbTestbed m_bed;
  SimFpModule m_module;
  std::unique_ptr<SimHidDevice> m_dev;
  void* m_handle = nullptr;
  BaseAPIEx_HIDKey m_link;
};

}  // namespace

TEST_F(HidKeySim, ModuleCommandsTravelInReports) {
  SimBytes longData(150);
  for (size_t i = 0; i < longData.size(); ++i) longData[i] = static_cast<uint8_t>(i);
  m_module.update([&](SimFpModule& m) {
    m.commands().set(0x55, [&](SimFpModule&, const SimRequest&) { return SimReply{0x00, longData, false}; });
    return 0;
  });

  CmdSet_SModule reply;
  ASSERT_EQ(send(0xA1, reply), COS_OK);  // the first exchange after connect
  EXPECT_EQ(reply.m_returnByte, 0x00);
  EXPECT_EQ(reply.m_length, 38u);
  auto c = m_dev->counters();
  EXPECT_EQ(c.refusedSubmits, 1u);
  EXPECT_EQ(c.claims, 1u);
  ASSERT_EQ(m_dev->reports().size(), 1u);
  EXPECT_EQ(SimToHex(m_dev->reports()[0]).substr(0, 3 * 18 - 1),
            spacedHex(wireData("module/a1_wrapped")));

  // A reply over several reports, after chatter on another channel.
  SimHidDevice::Faults f;
  f.foreignBefore = 3;
  m_dev->setFaults(f);
  ASSERT_EQ(send(0x55, reply), COS_OK);
  ASSERT_EQ(reply.m_length, longData.size());
  EXPECT_EQ(SimBytes(reply.m_inData, reply.m_inData + reply.m_length), longData);
  // The trailing report was read too: the next exchange starts clean.
  ASSERT_EQ(send(0xA1, reply), COS_OK);
  EXPECT_EQ(reply.m_length, 38u);
}

TEST_F(HidKeySim, ASilentDeviceEndsTheExchangeAtTheDeadlineWithTheLockReleased) {
  SimHidDevice::Faults f;
  f.silent = true;
  m_dev->setFaults(f);
  m_link.setExchangeTimeoutMs(300);
  CmdSet_SModule reply;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send(0xA1, reply), COS_ERR_DEV_TIMEOUT);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));

  // The lock is free for another thread, and the device answers again.
  bool locked = false;
  std::thread other([&] {
    locked = CommUtil_Mutex_Lock(m_link.communicateMutex()) == 0;
    if (locked) CommUtil_Mutex_Unlock(m_link.communicateMutex());
  });
  other.join();
  EXPECT_TRUE(locked);
  m_dev->setFaults(SimHidDevice::Faults{});
  ASSERT_EQ(send(0xA1, reply), COS_OK);
  EXPECT_EQ(reply.m_returnByte, 0x00);
}

// A reply that comes after its exchange timed out, while the next exchange
// awaits its own: the late reply is not read as the next command's answer,
// and the exchange after that starts clean.
TEST_F(HidKeySim, AReplyThatComesAfterItsExchangeTimedOutIsNotTheNextCommandsReply) {
  m_link.setExchangeTimeoutMs(600);
  SimHidDevice::Faults f;
  f.replyDelayMs = 900;  // A1's reply comes 300 ms after its exchange gave up
  m_dev->setFaults(f);
  CmdSet_SModule reply;
  ASSERT_EQ(send(0xA1, reply), COS_ERR_DEV_TIMEOUT);
  f.replyDelayMs = 400;  // and lands while B7 awaits its own
  m_dev->setFaults(f);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(send(0xB7, reply), COS_OK);
    ASSERT_EQ(reply.m_length, 1u) << "A1's late reply read as B7's";
    EXPECT_EQ(reply.m_inData[0], 6) << "the module's enrolment count";
  }
}

// A reply still owed when the next exchange's drain ends is given up there:
// the exchanges after it do not wait for it again.
TEST_F(HidKeySim, AReplyStillOwedWhenADrainEndsIsNotWaitedForAgain) {
  // The owed reply's wait is then the longest there is.
  m_link.setExchangeTimeoutMs(BaseAPIEx_HIDKey::kMaxOwedWaitMs);
  SimHidDevice::Faults f;
  f.silent = true;  // A1 is never answered
  m_dev->setFaults(f);
  CmdSet_SModule reply;
  ASSERT_EQ(send(0xA1, reply), COS_ERR_DEV_TIMEOUT);
  m_dev->setFaults(SimHidDevice::Faults{});
  EXPECT_TRUE(m_link.replyOwed());
  // The next exchange waits for A1's reply, then gives it up.
  ASSERT_EQ(send(0xB7, reply), COS_OK);
  EXPECT_FALSE(m_link.replyOwed());

  // Waiting for A1's reply again would cost every later exchange its whole
  // wait; the fastest of them is compared, so that a stall of a loaded machine
  // in one of them does not count.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(send(0xB7, reply), COS_OK);
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    ASSERT_EQ(reply.m_length, 1u);
    EXPECT_EQ(reply.m_inData[0], 6) << "the module's enrolment count";
    EXPECT_FALSE(m_link.replyOwed());
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(BaseAPIEx_HIDKey::kMaxOwedWaitMs)) << "waited for the reply given up";
}

// A device that chatters without end (a report of another channel for every
// read): the drain of left-over reports ends at its limit all the same, and
// the exchange goes on to its own reply. Every read finds a report waiting,
// so the device is never quiet and only the limit can end the drain.
TEST_F(HidKeySim, TheDrainEndsAtItsLimitOnADeviceThatNeverFallsQuiet) {
  m_link.setExchangeTimeoutMs(300);
  SimHidDevice::Faults f;
  f.silent = true;
  m_dev->setFaults(f);
  CmdSet_SModule reply;
  ASSERT_EQ(send(0xA1, reply), COS_ERR_DEV_TIMEOUT);  // its reply is owed: the next exchange drains
  f = SimHidDevice::Faults{};
  f.chatter = true;
  m_dev->setFaults(f);
  const SimHidDevice::Counters before = m_dev->counters();
  const auto start = std::chrono::steady_clock::now();
  auto exchange = std::async(std::launch::async, [&] {
    CmdSet_SModule answer;
    const uint32_t rc = send(0xB7, answer);
    return std::make_pair(rc, SimBytes(answer.m_inData, answer.m_inData + (rc == COS_OK ? answer.m_length : 0)));
  });
  // Well above the limit, far below an unbounded drain (which never ends).
  const bool ended = exchange.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const SimHidDevice::Counters after = m_dev->counters();
  // Lets a drain without a limit end, so that this case fails instead of hanging.
  m_dev->setFaults(SimHidDevice::Faults{});
  const auto [rc, data] = exchange.get();
  ASSERT_TRUE(ended) << "no end within 10 s on a chattering device";
  EXPECT_EQ(rc, COS_OK);
  EXPECT_EQ(data, SimBytes{6}) << "B7's own reply, the module's enrolment count";
  EXPECT_EQ(after.inServed - before.inServed, after.inSubmits - before.inSubmits) << "a read found the device quiet";
  EXPECT_GT(after.chatterReports, before.chatterReports);
  EXPECT_GE(elapsed, std::chrono::milliseconds(BaseAPIEx_HIDKey::kMaxDrainMs)) << "the drain read on until its limit";
}
