/*
 * Drives ScriptedTransport, a fake device that registers its own type in the DeviceIo dispatch and
 * answers DeviceIo_SendCmd_Ex from a script built by chained calls: expected writes, replies,
 * computed responses, injected failures and delays. A null context means write then read, mode 1
 * means write only, and mode 2 means read only. The transport records what was written, one call
 * entry per exchange, and a readable error for each step the caller breaks. Tests reach it only
 * through the public dispatch, then inspect these records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CommUtil_Time.h"
#include "DeviceIo.h"
#include "ScriptedTransport.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

// Only mode is set; the zeroed context leaves the time-out and LUN marked invalid.
_deviceContext contextWithMode(uint32_t mode) {
  _deviceContext context{};
  context.mode = mode;
  return context;
}

// One exchange through the dispatch; the reply is cut to what was received.
uint32_t exchange(void* handle, const _deviceContext* context, const Bytes& command, Bytes* reply,
                  uint32_t capacity = 256) {
  reply->assign(capacity, 0);
  uint32_t length = capacity;
  uint32_t rc = DeviceIo_SendCmd_Ex(handle, context, command.data(), static_cast<uint32_t>(command.size()),
                                    reply->data(), &length);
  // A write-only call has no reply, and a failed call leaves nothing to keep, so both leave reply
  // empty. Otherwise reply is cut to the length the call reported.
  const bool wroteOnly = context != nullptr && context->mode == 1;
  reply->resize(rc == DEVIO_OK && !wroteOnly ? length : 0);
  return rc;
}

TEST(ScriptedTransport, PlaysExchangesInEveryModeAndKeepsTheHistory) {
  ScriptedTransport dev;
  ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
  // A reply longer than one read's capacity stays queued: the 5-byte reply is drained by a 3-byte
  // read and then a read that gets the remaining 2. expectAny with respond builds the reply from
  // whatever was written, here the bytes reversed.
  dev.expect({0x01, 0x02}).reply({0x90, 0x00})   // write then read
      .expect({0x03})                            // write only
      .reply({0xA1, 0xA2, 0xA3, 0xA4, 0xA5})     // read only, split over two reads
      .expectAny()
      .respond([](const Bytes& lastWrite) { return Bytes(lastWrite.rbegin(), lastWrite.rend()); });
  ASSERT_EQ(dev.connect(), DEVIO_OK);

  Bytes reply;
  EXPECT_EQ(exchange(dev.handle(), nullptr, {0x01, 0x02}, &reply), DEVIO_OK);
  EXPECT_EQ(reply, (Bytes{0x90, 0x00}));
  const _deviceContext writeOnly = contextWithMode(1);
  const _deviceContext readOnly = contextWithMode(2);
  EXPECT_EQ(exchange(dev.handle(), &writeOnly, {0x03}, &reply), DEVIO_OK);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(exchange(dev.handle(), &readOnly, {}, &reply, 3), DEVIO_OK);
  EXPECT_EQ(reply, (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(exchange(dev.handle(), &readOnly, {}, &reply), DEVIO_OK);
  EXPECT_EQ(reply, (Bytes{0xA4, 0xA5}));
  EXPECT_EQ(exchange(dev.handle(), nullptr, {0x07, 0x08, 0x09}, &reply), DEVIO_OK);
  EXPECT_EQ(reply, (Bytes{0x09, 0x08, 0x07}));

  // sent lists only the written commands, while calls holds one entry per exchange, five here,
  // each with the capacity offered and the bytes delivered.
  EXPECT_TRUE(dev.done());
  EXPECT_THAT(dev.sent(), testing::ElementsAre(Bytes{0x01, 0x02}, Bytes{0x03}, Bytes{0x07, 0x08, 0x09}));
  const auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_TRUE(calls[1].wrote && !calls[1].read);
  EXPECT_TRUE(!calls[2].wrote && calls[2].read);
  EXPECT_EQ(calls[2].replyCapacity, 3u);
  EXPECT_EQ(calls[3].delivered, (Bytes{0xA4, 0xA5}));
}

TEST(ScriptedTransport, ScriptErrorsAreRecordedAndFailTheCall) {
  ScriptedTransport dev;
  // A predicate step accepts any write it returns true for. Its description goes into the error
  // message when a write fails it.
  auto startsWithEF = [](const Bytes& written) { return !written.empty() && written[0] == 0xEF; };
  dev.expectThat(startsWithEF, "a module frame").expectThat(startsWithEF, "a module frame");
  dev.expect({0x01}).reply({0x02});
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  Bytes reply;
  const _deviceContext writeOnly = contextWithMode(1);
  EXPECT_EQ(exchange(dev.handle(), &writeOnly, {0xEF, 0x01}, &reply), DEVIO_OK);
  EXPECT_EQ(exchange(dev.handle(), &writeOnly, {0xEE}, &reply), DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(exchange(dev.handle(), nullptr, {0x0F}, &reply), DEVIO_ERR_COMMUNICATE_FAIL);  // wrong bytes
  EXPECT_EQ(exchange(dev.handle(), &writeOnly, {0x01}, &reply), DEVIO_ERR_COMMUNICATE_FAIL);  // a read is due
  const _deviceContext readOnly = contextWithMode(2);
  EXPECT_EQ(exchange(dev.handle(), &readOnly, {}, &reply), DEVIO_OK);
  EXPECT_EQ(exchange(dev.handle(), &readOnly, {}, &reply), DEVIO_ERR_COMMUNICATE_FAIL);  // script is over
  // Four breaks are recorded: a write the predicate rejects, wrong bytes, a write where a read is
  // due, and a read after the script ended. The messages show what was expected and the bytes
  // received, in hex.
  ASSERT_EQ(dev.errors().size(), 4u);
  EXPECT_THAT(dev.errors()[0], testing::HasSubstr("a module frame, got EE"));
  EXPECT_THAT(dev.errors()[1], testing::HasSubstr("expected write 01, got 0F"));
  // done stays false once an error was recorded, even though no steps are left.
  EXPECT_FALSE(dev.done());
}

TEST(ScriptedTransport, InjectedErrorsAndDelays) {
  ScriptedTransport dev;
  // A fail placed after an expect lets that write succeed and fails the read after it. A fail with
  // no expect before it fails the next write, whatever its bytes.
  dev.expect({0x01}).fail(DEVIO_ERR_DEV_BUSY)  // the read fails after a good write
      .fail(DEVIO_ERR_PERMISSION_INVALID)      // the next write fails
      .expect({0x02}).delay(20).reply({0x03})  // a slow but timely reply
      .expect({0x04}).delay(5000).reply({0x05});  // too slow for the caller's time-out
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  Bytes reply;
  EXPECT_EQ(exchange(dev.handle(), nullptr, {0x01}, &reply), DEVIO_ERR_DEV_BUSY);
  EXPECT_EQ(exchange(dev.handle(), nullptr, {0x09}, &reply), DEVIO_ERR_PERMISSION_INVALID);

  // delay holds the reply back; the 20 is checked against the monotonic clock in milliseconds.
  const uint64_t start = CommUtil_GetMonotonicMs();
  EXPECT_EQ(exchange(dev.handle(), nullptr, {0x02}, &reply), DEVIO_OK);
  EXPECT_GE(CommUtil_GetMonotonicMs() - start, 20u);
  EXPECT_EQ(reply, (Bytes{0x03}));

  // The 5000 delay exceeds the caller's time-out of 30. The call fails with DEVIO_ERR_TIMEOUT, the
  // reply stays pending, no script error is recorded, and the call record keeps the time-out it
  // was given.
  _deviceContext context{};
  context.timeoutValid = 1;
  context.timeout = 30;
  EXPECT_EQ(exchange(dev.handle(), &context, {0x04}, &reply), DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(dev.pending(), 1u);  // the late reply is still there
  EXPECT_TRUE(dev.errors().empty());
  EXPECT_EQ(dev.calls()[3].timeout, 30u);
}

TEST(ScriptedTransport, EnumeratesItsDeviceUnderItsType) {
  ScriptedTransport first;
  // Each transport registers its own type code, and the second uses the path passed to its
  // constructor.
  ScriptedTransport second(0, "scripted:second");
  ASSERT_EQ(first.registerStatus(), DEVIO_OK);
  ASSERT_EQ(second.registerStatus(), DEVIO_OK);
  EXPECT_NE(first.code(), second.code());

  // Enumerates in two passes: a null record array asks for the count, then the records are filled.
  auto listed = [] {
    uint32_t count = 0;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_OK);
    std::vector<_DEV_ENUM_ELEMENT> records(count);
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
    std::vector<std::pair<uint32_t, std::string>> out;
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(records[i].devType, records[i].path);
    return out;
  };
  using Entry = std::pair<uint32_t, std::string>;
  EXPECT_THAT(listed(), testing::IsSupersetOf({Entry{first.code(), first.path()}, Entry{second.code(), "scripted:second"}}));
  // After failEnum, the first transport's entry drops out of the list, while the enumeration as a
  // whole still returns DEVIO_OK.
  first.failEnum(DEVIO_ERR_ENUM_FAIL);
  EXPECT_THAT(listed(), testing::Not(testing::Contains(Entry{first.code(), first.path()})));

  // A handle the fixture did not make reaches the device by its record.
  void* handle = nullptr;
  const _DEV_ENUM_ELEMENT record = second.record();
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);
  // openConnections counts handles opened through the dispatch and goes back down when they are
  // closed.
  EXPECT_EQ(second.openConnections(), 1u);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
  EXPECT_EQ(second.openConnections(), 0u);
}

TEST(ScriptedTransport, HandleOfAVanishedDeviceFailsWithoutHarm) {
  // The transport is destroyed while the handle is still open. An exchange on that handle then
  // reports a communication failure, and disconnecting it still succeeds.
  void* handle = nullptr;
  {
    ScriptedTransport dev;
    const _DEV_ENUM_ELEMENT record = dev.record();
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);
  }
  Bytes reply;
  EXPECT_EQ(exchange(handle, nullptr, {0x01}, &reply), DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
}

}  // namespace
