// The serial module link on a pseudo-terminal, answered by the simulated
// module through its serial front end: the synchronisation hunt, the pauses
// of the generic exchange, the repeats of the module-command exchange, APDUs
// and raw streams in module frames, and the framing's own rules.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_Simplest.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "DeviceIo.h"
#include "RecvParser_SModule.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "TestHex.h"
#include "TestWireData.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) { return SimFromHex(text).value(); }

_cosDeviceContext timeoutContext(uint64_t ms) {
  _cosDeviceContext c{};
  c.timeoutValid = 1;
  c.timeout = ms;
  return c;
}

// A module on the master end of a pty, the link on its slave end.
class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
  }
  void TearDown() override {
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
    port.reset();
  }

  // One module command through the link's generic exchange.
  uint32_t generic(uint8_t command, CmdSet_SModule& reply, const _cosDeviceContext* ctx,
                   const CmdCryptParam* crypt = nullptr) {
    CmdSet_SModule request;
    EXPECT_EQ(request.compose(command, nullptr, 0), COS_OK);
    reply.resetInData();
    return link.sendCommand(dev, ctx, crypt, nullptr, nullptr, static_cast<const CmdSet*>(&request),
                            static_cast<CmdSet*>(&reply));
  }
  uint32_t moduleCommand(uint8_t command, CmdSet_SModule& reply, const _cosDeviceContext* ctx) {
    CmdSet_SModule request;
    EXPECT_EQ(request.compose(command, nullptr, 0), COS_OK);
    reply.resetInData();
    RecvParser_SModule parser;
    return link.sendCommand(dev, ctx, nullptr, nullptr, nullptr, &request, &reply, &parser);
  }
  // Drops whatever a late or misread reply left in the port.
  void drain() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Bytes scrap(4096);
    uint32_t n = 1;
    _deviceContext r{};
    r.mode = 2;
    r.timeoutValid = 1;
    r.timeout = 20;
    while (DeviceIo_SendCmd_Ex(dev, &r, nullptr, 0, scrap.data(), &n) == DEVIO_OK) n = 1;
  }
  // Answers every frame with the module frame of `body`.
  void answerWith(const Bytes& body) {
    port->setOverride([body](const SimBytes&, SimSerialAnswer& out) {
      out.writes.push_back(*SimModuleFrame::build(body));
      return true;
    });
  }

  SimFpModule module;
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  BaseAPIEx_SerialFPModule link;
};

TEST_F(SerialLink, ModuleCommandRoundTrip) {
  CmdSet_SModule reply;
  const _cosDeviceContext ctx = timeoutContext(1000);
  ASSERT_EQ(generic(0xA1, reply, &ctx), COS_OK);
  EXPECT_EQ(reply.m_returnByte, 0x00);
  EXPECT_EQ(reply.m_length, 38u);
  const auto frames = port->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(SimToHex(frames[0].bytes), spacedHex(wireData("module/a1_frame")));
}

TEST_F(SerialLink, EncipheredExchange) {
  const SimBytes key = hex("0123456789ABCDEFFEDCBA9876543210");
  const SimBytes iv = hex("000102030405060708090A0B0C0D0E0F");
  module.setSessionKey(key, iv);
  CmdCryptParam crypt;
  ASSERT_EQ(crypt.setKey(key.data(), key.size()), COS_OK);
  ASSERT_EQ(crypt.setIV(iv.data(), iv.size()), COS_OK);
  CmdSet_SModule reply;
  const _cosDeviceContext ctx = timeoutContext(1000);
  ASSERT_EQ(generic(0xA1, reply, &ctx, &crypt), COS_OK);
  EXPECT_EQ(reply.m_length, 38u);
  const auto frames = port->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes[5], 0x01);
  EXPECT_EQ(frames[0].bytes.size(), 26u);  // 16-byte enciphered body
}

TEST_F(SerialLink, SynchronisationHunt) {
  const _cosDeviceContext ctx = timeoutContext(300);
  {
    SCOPED_TRACE("stray 00 12 before the frame");
    port->setStrayPrefix({0x00, 0x12});
    CmdSet_SModule reply;
    EXPECT_EQ(generic(0xA1, reply, &ctx), COS_OK);
    EXPECT_EQ(reply.m_length, 38u);
  }
  {
    SCOPED_TRACE("stray EF before the frame: the frame is lost");
    port->setStrayPrefix({0xEF});
    CmdSet_SModule reply;
    EXPECT_EQ(generic(0xA1, reply, &ctx), COS_ERR_DEV_TIMEOUT);
  }
  {
    SCOPED_TRACE("a false start EF 01 FF broken by 00 before the frame: found");
    port->setStrayPrefix({0x55, 0xEF, 0x01, 0xFF, 0x00});
    CmdSet_SModule reply;
    EXPECT_EQ(generic(0xA1, reply, &ctx), COS_OK);
  }
}

TEST_F(SerialLink, HuntGivesUpAfter1024Mismatches) {
  const _cosDeviceContext ctx = timeoutContext(500);
  // 1024 refused bytes end the hunt; the next bytes are read as the header.
  const SimBytes frame = *SimModuleFrame::build({0x00, 0x42});
  for (const size_t junk : {size_t{1024}, size_t{1023}}) {
    SCOPED_TRACE(junk);
    port->setOverride([&, junk](const SimBytes&, SimSerialAnswer& out) {
      SimBytes bytes(junk, 0x00);
      bytes.insert(bytes.end(), frame.begin() + 4, frame.end());  // the frame without its opening
      out.writes.push_back(bytes);
      return true;
    });
    CmdSet_SModule reply;
    const uint32_t rc = generic(0xA1, reply, &ctx);
    if (junk == 1024) {
      EXPECT_EQ(rc, COS_OK);
      EXPECT_EQ(reply.m_returnByte, 0x00);
      EXPECT_EQ(reply.m_length, 1u);
      EXPECT_EQ(reply.m_inData[0], 0x42);
    } else {
      // One byte of the header goes to the hunt: the frame is read one byte
      // off and its check (or the clock) refuses it.
      EXPECT_TRUE(rc == COS_ERR_RECEIVE_DATA_INVALID || rc == COS_ERR_DEV_TIMEOUT) << std::hex << rc;
    }
    drain();
  }
}

TEST_F(SerialLink, GenericExchangePausesAroundTheRead) {
  const _cosDeviceContext ctx = timeoutContext(1000);
  CmdSet_SModule reply;
  const uint64_t start = CommUtil_GetMonotonicMs();
  ASSERT_EQ(generic(0xA1, reply, &ctx), COS_OK);
  EXPECT_GE(CommUtil_GetMonotonicMs() - start, 10u) << "5 ms after the write and 5 ms after the read";
}

TEST_F(SerialLink, FailedWriteNeitherPausesNorReads) {
  // A reply already waits in the port; an exchange whose request cannot be
  // framed must leave it there.
  ASSERT_TRUE(port->writeRaw(*SimModuleFrame::build({0x00, 0x07})));
  CmdSet_Simplest wrong;
  CmdSet_SModule reply;
  reply.resetInData();
  const _cosDeviceContext ctx = timeoutContext(500);
  EXPECT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &wrong, &reply), COS_ERR_CMDSET_NOT_SUPPORT);
  ASSERT_EQ(link.sendInput(dev, &ctx, nullptr, nullptr, nullptr, &reply), COS_OK);
  EXPECT_EQ(reply.m_length, 1u);
  EXPECT_EQ(reply.m_inData[0], 0x07);
}

// Each letter is the module's answer to one attempt: C a CRC-error reply
// (return byte FF), T silence (a time-out), O a good reply.
TEST_F(SerialLink, ModuleCommandRepeats) {
  struct Case {
    const char* script;
    size_t attempts;
    uint32_t rc;
    uint8_t returnByte;
  } cases[] = {
      {"CCCCCCCCCCCO", 11, COS_OK, 0xFF},  // 10 repeats, then the FF reply is returned
      {"TTTTTO", 5, COS_ERR_DEV_TIMEOUT, 0},
      {"TCTCO", 5, COS_OK, 0x00},
      {"TTTTCCCCCCCCCCO", 15, COS_OK, 0x00},  // both counts used to the last
      {"CCCCCCCCCCTTTTTO", 15, COS_ERR_DEV_TIMEOUT, 0},
      {"O", 1, COS_OK, 0x00},
  };
  // Long enough that a reply is never late on a heavily loaded machine (250 ms
  // was not always: a late O reads as a T and changes the attempt count).
  const _cosDeviceContext ctx = timeoutContext(750);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    drain();
    port->clearFrames();
    auto step = std::make_shared<size_t>(0);
    const std::string script = c.script;
    port->setOverride([script, step](const SimBytes&, SimSerialAnswer& out) {
      const char what = *step < script.size() ? script[(*step)++] : 'O';
      if (what == 'C') out.writes.push_back(*SimModuleFrame::build({0xFF}));
      if (what == 'O') out.writes.push_back(*SimModuleFrame::build({0x00, 0x11}));
      return true;
    });
    CmdSet_SModule reply;
    const uint32_t rc = moduleCommand(0xA1, reply, &ctx);
    EXPECT_EQ(rc, c.rc);
    if (rc == COS_OK) {
      EXPECT_EQ(reply.m_returnByte, c.returnByte);
    }
    EXPECT_EQ(port->waitForFrames(c.attempts).size(), c.attempts);
  }
  CmdSet_SModule request;
  CmdSet_SModule reply;
  EXPECT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply, nullptr), COS_ERR_ARGUMENTBAD);
}

// A reply that comes after its exchange timed out is not the answer to the
// next command: the next command gets its own reply, and the one after it too.
TEST_F(SerialLink, LateReplyIsNotTakenForTheNextCommandsReply) {
  const _cosDeviceContext ctx = timeoutContext(200);
  port->setOverride([](const SimBytes& frame, SimSerialAnswer&) {
    const auto parsed = SimModuleFrame::parse(frame);
    return !parsed.body.empty() && parsed.body[0] == 0xA1;  // A1 stays unanswered
  });
  CmdSet_SModule reply;
  ASSERT_EQ(generic(0xA1, reply, &ctx), COS_ERR_DEV_TIMEOUT);
  // The module answers A1 late.
  ASSERT_TRUE(port->writeRaw(*SimModuleFrame::build({0x00, 0x01, 0x02, 0x03, 0x04})));

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(moduleCommand(0xB7, reply, &ctx), COS_OK);
    EXPECT_EQ(reply.m_returnByte, 0x00);
    ASSERT_EQ(reply.m_length, 1u);
    EXPECT_EQ(reply.m_inData[0], 6) << "the module's enrolment count";
  }
}

// A module that answers one command after its reader gave up, then takes up
// the repeat that came meanwhile and answers it a little later: the repeat
// may take the late reply (it answers the same command), and the reply to the
// repeat, still on its way when the exchange ends, is not read as the next
// command's answer.
TEST_F(SerialLink, ReplyToARepeatThatComesAfterTheLateReplyIsNotTheNextCommandsReply) {
  const _cosDeviceContext ctx = timeoutContext(200);
  module.update([](SimFpModule& m) {
    SimFaults& f = m.config().faults;
    f.lateReply = 1;
    f.lateReplyCommand = 0xA1;
    f.lateReplyMs = 300;
    f.replyDelayMs = 40;  // every other reply: the module's own time
    return 0;
  });
  CmdSet_SModule reply;
  ASSERT_EQ(moduleCommand(0xA1, reply, &ctx), COS_OK);
  EXPECT_EQ(reply.m_length, 38u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(generic(0xB7, reply, &ctx), COS_OK);
    ASSERT_EQ(reply.m_length, 1u) << "the repeat's A1 reply read as the B7 reply";
    EXPECT_EQ(reply.m_inData[0], 6) << "the module's enrolment count";
  }
  EXPECT_EQ(link.owedReplies(), 0u);
  size_t a1 = 0;
  for (const SimSerialFrame& f : port->frames()) a1 += SimModuleFrame::parse(f.bytes).body == hex("A1");
  EXPECT_GE(a1, 2u) << "the time-out was repeated";
}

// A reply still owed when a new request's drain ends is given up there: the
// requests after it do not wait for it again.
TEST_F(SerialLink, AReplyStillOwedWhenADrainEndsIsNotWaitedForAgain) {
  // The owed reply's wait is then the longest there is.
  const _cosDeviceContext ctx = timeoutContext(BaseAPIEx_SerialFPModule::kMaxOwedWaitMs);
  port->setOverride([](const SimBytes& frame, SimSerialAnswer&) {
    const auto parsed = SimModuleFrame::parse(frame);
    return !parsed.body.empty() && parsed.body[0] == 0xA1;  // A1 is never answered
  });
  CmdSet_SModule reply;
  ASSERT_EQ(generic(0xA1, reply, &ctx), COS_ERR_DEV_TIMEOUT);
  ASSERT_EQ(link.owedReplies(), 1u);
  // The next request waits for A1's reply for its reply time, then gives it up.
  ASSERT_EQ(generic(0xB7, reply, &ctx), COS_OK);
  EXPECT_EQ(link.owedReplies(), 0u);

  // Waiting for A1's reply again would cost every later request its whole
  // wait; the fastest of them is compared, so that a stall of a loaded machine
  // in one of them does not count.
  uint64_t fastest = UINT64_MAX;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint64_t start = CommUtil_GetMonotonicMs();
    ASSERT_EQ(generic(0xB7, reply, &ctx), COS_OK);
    fastest = std::min(fastest, CommUtil_GetMonotonicMs() - start);
    ASSERT_EQ(reply.m_length, 1u);
    EXPECT_EQ(reply.m_inData[0], 6) << "the module's enrolment count";
    EXPECT_EQ(link.owedReplies(), 0u);
  }
  EXPECT_LT(fastest, BaseAPIEx_SerialFPModule::kMaxOwedWaitMs) << "waited for the reply given up";
}

// A module or a line that chatters without end: the drain before the next
// request ends at its limit all the same, and the request goes out. The
// chatter never stops, so only the limit can end the drain; it is still
// coming when the request has gone out (the reply's hunt gives up in it and
// the frame check refuses what follows).
TEST_F(SerialLink, TheDrainEndsAtItsLimitOnALineThatNeverFallsQuiet) {
  const _cosDeviceContext ctx = timeoutContext(200);
  port->setOverride([](const SimBytes&, SimSerialAnswer&) { return true; });  // the module answers nothing
  CmdSet_SModule reply;
  ASSERT_EQ(generic(0xA1, reply, &ctx), COS_ERR_DEV_TIMEOUT);  // its reply is owed: the next request drains
  port->clearFrames();
  port->startChatter(0x00);
  const uint64_t start = CommUtil_GetMonotonicMs();
  auto exchange = std::async(std::launch::async, [&] {
    CmdSet_SModule request;
    CmdSet_SModule answer;
    request.compose(0xB7, nullptr, 0);
    answer.resetInData();
    return link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, static_cast<const CmdSet*>(&request),
                            static_cast<CmdSet*>(&answer));
  });
  // Well above the limit, far below an unbounded drain (which never ends).
  const bool ended = exchange.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const uint64_t elapsed = CommUtil_GetMonotonicMs() - start;
  // Lets a drain without a limit end, so that this case fails instead of hanging.
  port->stopChatter();
  const uint32_t rc = exchange.get();
  ASSERT_TRUE(ended) << "no end within 10 s on a chattering line";
  EXPECT_GE(elapsed, BaseAPIEx_SerialFPModule::kMaxDrainMs) << "the drain read on until its limit";
  EXPECT_EQ(rc, COS_ERR_RECEIVE_DATA_INVALID) << "the line was still chattering after the drain";
  const auto frames = port->waitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(SimModuleFrame::parse(frames[0].bytes).body, hex("B7")) << "the request went out after the drain";
}

TEST_F(SerialLink, SilentModuleTimesOutOnEachOfFiveAttempts) {
  module.update([](SimFpModule& m) { return m.config().faults.noReply = -1; });
  const _cosDeviceContext ctx = timeoutContext(150);
  CmdSet_SModule reply;
  const uint64_t start = CommUtil_GetMonotonicMs();
  EXPECT_EQ(moduleCommand(0xA1, reply, &ctx), COS_ERR_DEV_TIMEOUT);
  const uint64_t elapsed = CommUtil_GetMonotonicMs() - start;
  EXPECT_GE(elapsed, 5u * 150u);
  EXPECT_LT(elapsed, 5u * 150u + 2000u);
  const auto frames = port->waitForFrames(5);
  ASSERT_EQ(frames.size(), 5u);
  // Seen from the module: a request every read time (its thread may note one
  // arrival late, so the span is checked, not each gap).
  EXPECT_GE(frames.back().arrivalMs - frames.front().arrivalMs, 4u * 150u - 100u);
  // The generic exchange never repeats.
  port->clearFrames();
  EXPECT_EQ(generic(0xA1, reply, &ctx), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(port->waitForFrames(1).size(), 1u);
}

TEST_F(SerialLink, ApduAndRawStreamsInModuleFrames) {
  const _cosDeviceContext ctx = timeoutContext(1000);
  {
    SCOPED_TRACE("UKEYEX: status word only");
    answerWith({0x90, 0x00});
    CmdSet_UKeyEx request;
    request.compose(0x80, 0x04, 0x00, 0x00, 256);
    CmdSet_UKeyEx reply;
    reply.resetInData();
    ASSERT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_OK);
    EXPECT_EQ(reply.m_length, 0u);
    EXPECT_EQ(reply.m_status, 0x9000);
    // The APDU is the body of the request frame.
    EXPECT_EQ(SimModuleFrame::parse(port->frames().back().bytes).body, hex("80 04 00 00 00 01 00"));
  }
  {
    SCOPED_TRACE("UKEYBIN: the whole body");
    answerWith({0x01, 0x02, 0x62, 0x83});
    CmdSet_UKeyBin request;
    const Bytes apdu = hex("00 A4 04 00");
    request.compose(apdu.data(), apdu.size());
    CmdSet_UKeyBin reply;
    reply.resetInData();
    ASSERT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), hex("01 02 62 83"));
  }
  {
    SCOPED_TRACE("BINSTREAM: the whole frame");
    answerWith({0x00, 0xAB, 0xCD});
    const Bytes raw = *SimModuleFrame::build({0x31});
    CmdSet_BinStream request;
    request.compose(raw.data(), raw.size());
    CmdSet_BinStream reply;
    reply.resetInData();
    ASSERT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_OK);
    EXPECT_EQ(reply.m_length, 13u);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), *SimModuleFrame::build({0x00, 0xAB, 0xCD}));
    EXPECT_EQ(port->frames().back().bytes, raw);
  }
}

TEST(SerialModuleFraming, SyncBytesAndApduFrames) {
  CmdProtocal_SerialFPModule framing;
  uint64_t n = 0;
  EXPECT_EQ(framing.getSyncByteLen(&n), COS_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(framing.getSyncByteLen(nullptr), COS_ERR_ARGUMENTBAD);
  const Bytes sync = hex("EF 01 FF FF 00");
  EXPECT_EQ(framing.checkSyncBytes(sync.data(), 5), COS_OK);
  EXPECT_EQ(framing.checkSyncBytes(sync.data(), 3), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(framing.checkSyncBytes(sync.data() + 1, 4), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(framing.checkSyncBytes(nullptr, 4), COS_ERR_ARGUMENTBAD);
  for (uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(framing.checkSyncByte(sync[i], i), COS_OK);
    EXPECT_EQ(framing.checkSyncByte(static_cast<uint8_t>(sync[i] ^ 1), i), COS_ERR_RECEIVE_DATA_INVALID);
  }
  EXPECT_EQ(framing.checkSyncByte(0xEF, 4), COS_ERR_RECEIVE_DATA_INVALID);

  // UKEYEX without a key: flag 00, the APDU as the body.
  CmdSet_UKeyEx apdu;
  apdu.compose(0x80, 0x04, 0x00, 0x00, 256);
  uint64_t length = 0;
  ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, &apdu, nullptr, &length), COS_OK);
  Bytes out(length);
  ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, &apdu, out.data(), &length), COS_OK);
  EXPECT_EQ(SimToHex(Bytes(out.begin(), out.begin() + 15)), "EF 01 FF FF 00 00 00 07 80 04 00 00 00 01 00");
  EXPECT_EQ(SimModuleFrame::parse(out).error, SimModuleFrame::Error::None);

  // Replies: too short, a body below the status word, a broken CRC.
  CmdSet_UKeyEx reply;
  reply.resetInData();
  const Bytes oneByteBody = *SimModuleFrame::build({0x90});
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, oneByteBody.data(), oneByteBody.size(), &reply),
            COS_ERR_RECEIVE_DATA_INVALID);
  Bytes good = *SimModuleFrame::build({0x12, 0x90, 0x00});
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &reply), COS_OK);
  EXPECT_EQ(reply.m_length, 1u);
  EXPECT_EQ(reply.m_status, 0x9000);
  good.back() ^= 1;
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &reply), COS_ERR_RECEIVE_DATA_INVALID);
  // Enciphered reply without a key.
  const SimSessionKey key{hex("0123456789ABCDEFFEDCBA9876543210"), SimBytes(16, 0)};
  const Bytes secret = *SimModuleFrame::build({0x90, 0x00}, &key);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, secret.data(), secret.size(), &reply), COS_ERR_ARGUMENTBAD);
  CmdCryptParam crypt;
  crypt.setKey(key.key.data(), 16);
  crypt.setIV(key.iv.data(), 16);
  EXPECT_EQ(framing.unwrapCmd(&crypt, nullptr, secret.data(), secret.size(), &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x9000);

  CmdSet_Simplest other;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &other, nullptr, &length), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &other), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, nullptr, &length), COS_ERR_ARGUMENTBAD);
}

}  // namespace
