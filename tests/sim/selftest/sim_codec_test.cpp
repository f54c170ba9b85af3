// The simulated module's own codecs and command handling, pinned to the
// published byte examples of the module frame and the USB wrapper.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "SimCommands.h"
#include "SimCrc16.h"
#include "SimFpModule.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "SimSm4Cbc.h"
#include "TestHex.h"
#include "TestWireData.h"

namespace {
// value() throws on text that is not hex, which fails the test instead of passing empty bytes on.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

// A 16-byte SM4 key and a zero IV, shared by the enciphered cases below.
const SimSessionKey kKey{hex("0123456789ABCDEFFEDCBA9876543210"), hex("00000000000000000000000000000000")};

// Frames the body, enciphered when a key is given, then wraps it as a USB request. Both steps are
// dereferenced as if they succeed.
SimBytes wrappedRequest(const SimBytes& body, const SimSessionKey* key = nullptr) {
  return *SimKrvnWrapper::wrap(*SimModuleFrame::build(body, key));
}

// A reply that does not unwrap is reported, then parsed as empty bytes, so the caller sees a frame
// error instead of a crash.
SimModuleFrame::Parsed replyOf(const SimBytes& wire, const SimSessionKey* key = nullptr) {
  auto payload = SimKrvnWrapper::unwrap(wire);
  EXPECT_TRUE(payload.has_value()) << SimToHex(wire);
  return SimModuleFrame::parse(payload.value_or(SimBytes{}), key);
}
}  // namespace

TEST(SimCodec, Crc16KermitCheckValue) {
  const char* text = "123456789";
  // 0x2189 is the well-known CRC-16/KERMIT check value for 123456789. No bytes give 0x0000, which
  // is the CRC the empty-body frame below carries.
  EXPECT_EQ(SimCrc16Kermit(reinterpret_cast<const uint8_t*>(text), 9), 0x2189);
  EXPECT_EQ(SimCrc16Kermit(nullptr, 0), 0x0000);
}

// The plain examples show the layout: EF 01 FF FF 00, a flag at byte 5 (00 for plain), the body
// length as BE16 at 6, the body, then its CRC. A one-byte body makes an 11-byte frame.
TEST(SimCodec, PlainFramesMatchTheByteExamples) {
  struct Case {
    const char* body;
    std::string frame;
  } cases[] = {
      {"01", "EF 01 FF FF 00 00 00 01 01 11 89"},
      {"A1", spacedHex(wireData("module/a1_frame"))},
      {"00 12 34", "EF 01 FF FF 00 00 00 03 00 12 34 D1 86"},
  };
  for (const auto& c : cases) {
    auto frame = SimModuleFrame::build(hex(c.body));
    ASSERT_TRUE(frame);
    EXPECT_EQ(SimToHex(*frame), c.frame) << c.body;
    // Each built frame must also parse back to its own body with no error.
    auto back = SimModuleFrame::parse(*frame);
    EXPECT_EQ(back.error, SimModuleFrame::Error::None);
    EXPECT_EQ(back.body, hex(c.body));
  }
}

TEST(SimCodec, WrapperMatchesTheByteExamples) {
  EXPECT_EQ(SimToHex(wrappedRequest(hex("A1"))), spacedHex(wireData("module/a1_wrapped")));
  // The wrapper is four magic bytes, C0, the BE16 payload length 00 02, then the payload.
  EXPECT_EQ(SimToHex(*SimKrvnWrapper::wrap(hex("01 02"))), "4B 52 56 4E C0 00 02 01 02");
  EXPECT_EQ(*SimKrvnWrapper::unwrap(hex("4B 52 56 4E C0 00 02 01 02")), hex("01 02"));
  // Wrong magic, L past the end, L short of the end.
  for (const char* bad : {"4B 52 56 4E C1 00 02 01 02", "4B 52 56 4E C0 00 03 01 02", "4B 52 56 4E C0 00 01 01 02"})
    EXPECT_FALSE(SimKrvnWrapper::unwrap(hex(bad))) << bad;
}

TEST(SimCodec, Sm4CbcKnownAnswerAndPadding) {
  // The standard SM4 example block; CBC from a zero IV enciphers the first block like ECB.
  auto c = SimSm4Cbc::encrypt(kKey.key, kKey.iv, kKey.key);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 32u);  // a whole block of padding follows a whole block
  EXPECT_EQ(SimToHex(c->data(), 16), "68 1E DF 34 D2 06 96 5E 86 B3 E9 4F 53 6E 42 46");
  EXPECT_EQ(*SimSm4Cbc::decrypt(kKey.key, kKey.iv, *c), kKey.key);
  // 15 bytes is not a whole block, so deciphering fails.
  EXPECT_FALSE(SimSm4Cbc::decrypt(kKey.key, kKey.iv, SimBytes(15, 0)));
}

TEST(SimCodec, EncipheredFrameCarriesFlagLengthAndCrcOfTheCiphertext) {
  auto frame = SimModuleFrame::build(hex("A1"), &kKey);
  ASSERT_TRUE(frame);
  // 8 header bytes, one 16-byte block holding the one-byte body plus padding, and 2 CRC bytes make
  // 26.
  ASSERT_EQ(frame->size(), 26u);
  EXPECT_EQ((*frame)[5], 0x01);
  EXPECT_EQ(SimGetBe16(&(*frame)[6]), 0x0010);
  // The CRC is taken over the ciphertext from byte 8 on, not over the plain body.
  EXPECT_EQ(SimGetBe16(&(*frame)[24]), SimCrc16Kermit(&(*frame)[8], 16));
  auto back = SimModuleFrame::parse(*frame, &kKey);
  EXPECT_EQ(back.error, SimModuleFrame::Error::None);
  EXPECT_TRUE(back.enciphered);
  EXPECT_EQ(back.body, hex("A1"));
}

TEST(SimCodec, ParseRefusesMalformedFrames) {
  SimBytes good = *SimModuleFrame::build(hex("A1"));
  SimBytes badCrc = good;
  // Flipping a bit of the CRC's last byte leaves sync and length intact, so only the CRC check can
  // refuse the frame.
  badCrc.back() ^= 1;
  SimBytes badSync = good;
  badSync[0] = 0xEE;
  SimBytes longer = good;
  longer.push_back(0);
  SimBytes enc = *SimModuleFrame::build(hex("A1"), &kKey);
  // Length 0 with CRC 00 00, which is the CRC of no bytes, so only the empty-body rule refuses
  // this frame.
  SimBytes empty = hex("EF 01 FF FF 00 00 00 00 00 00");
  struct Case {
    SimBytes frame;
    const SimSessionKey* key;
    SimModuleFrame::Error want;
  } cases[] = {
      {hex("EF 01 FF FF 00 00 00"), nullptr, SimModuleFrame::Error::TooShort},
      {longer, nullptr, SimModuleFrame::Error::LengthMismatch},
      {badSync, nullptr, SimModuleFrame::Error::BadSync},
      {badCrc, nullptr, SimModuleFrame::Error::BadCrc},
      {enc, nullptr, SimModuleFrame::Error::NoKey},
      {empty, nullptr, SimModuleFrame::Error::EmptyBody},
  };
  for (const auto& c : cases) EXPECT_EQ(SimModuleFrame::parse(c.frame, c.key).error, c.want) << SimToHex(c.frame);
}

TEST(SimModule, AnswersA1WithVersionValuesAndSerial) {
  SimModuleConfig cfg;
  cfg.version = hex("11 22 33 44");
  cfg.value1 = 5;
  cfg.value2 = 6;
  cfg.serial = "SN-42";
  SimFpModule module(cfg);
  SimUsbAnswer a = module.onUsbRequest(wrappedRequest(hex("A1")));
  ASSERT_EQ(a.reads.size(), 1u);
  auto r = replyOf(a.reads[0]);
  ASSERT_EQ(r.error, SimModuleFrame::Error::None);
  // 1 status byte, 4 version bytes and 2 values make 7, leaving 32 bytes for the serial: the 5
  // characters of SN-42, ending in a zero.
  ASSERT_EQ(r.body.size(), 39u);
  EXPECT_EQ(r.body[0], kSimStatusOk);
  EXPECT_EQ(SimBytes(r.body.begin() + 1, r.body.begin() + 7), hex("11 22 33 44 05 06"));
  EXPECT_EQ(std::string(r.body.begin() + 7, r.body.begin() + 12), "SN-42");
  EXPECT_EQ(r.body.back(), 0);

  auto h = module.history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0].wrapperOk);
  EXPECT_TRUE(h[0].frameOk);
  EXPECT_TRUE(h[0].answered);
  EXPECT_EQ(h[0].command, 0xA1);
  EXPECT_EQ(SimToHex(h[0].wire), spacedHex(wireData("module/a1_wrapped")));
}

TEST(SimModule, StatusOfBadRequests) {
  SimFpModule module;
  SimBytes badCrc = wrappedRequest(hex("A1"));
  badCrc.back() ^= 0x01;
  struct Case {
    SimBytes wire;
    int status;  // -1: no reply
  } cases[] = {
      {wrappedRequest(hex("3C")), kSimStatusBadCommand},             // not in the table
      {badCrc, kSimStatusCrcError},                                   // module found a CRC error
      {wrappedRequest(hex("A1"), &kKey), kSimStatusBadCommand},       // enciphered, no key in force
      {hex("4B 52 56 4E C1 00 0B EF 01 FF FF 00 00 00 01 A1 B4 83"), -1},  // wrong request magic
  };
  for (const auto& c : cases) {
    SimUsbAnswer a = module.onUsbRequest(c.wire);
    if (c.status < 0) {
      // A request with the wrong magic gets no frame at all, not even a status.
      EXPECT_TRUE(a.reads.empty());
      continue;
    }
    ASSERT_EQ(a.reads.size(), 1u) << SimToHex(c.wire);
    auto r = replyOf(a.reads[0]);
    ASSERT_EQ(r.error, SimModuleFrame::Error::None);
    EXPECT_EQ(r.body, SimBytes{static_cast<uint8_t>(c.status)}) << SimToHex(c.wire);
  }
  // Only the last request, the one with the wrong magic, is checked in the history.
  EXPECT_FALSE(module.history().back().wrapperOk);
}

TEST(SimModule, EnciphersTheReplyToAnEncipheredRequest) {
  SimModuleConfig cfg;
  cfg.sessionKey = kKey.key;
  cfg.sessionIv = kKey.iv;
  SimFpModule module(cfg);
  SimUsbAnswer a = module.onUsbRequest(wrappedRequest(hex("A1"), &kKey));
  ASSERT_EQ(a.reads.size(), 1u);
  auto payload = *SimKrvnWrapper::unwrap(a.reads[0]);
  EXPECT_EQ(payload[5], 0x01);
  auto r = SimModuleFrame::parse(payload, &kKey);
  ASSERT_EQ(r.error, SimModuleFrame::Error::None);
  EXPECT_EQ(r.body.size(), 39u);
  EXPECT_TRUE(module.history()[0].enciphered);

  // A plain request is still answered in plain.
  a = module.onUsbRequest(wrappedRequest(hex("A1")));
  // Enciphering follows each request, not the key in force: the flag at byte 5 is 00 for this
  // plain request.
  EXPECT_EQ(SimKrvnWrapper::unwrap(a.reads.at(0))->at(5), 0x00);
}

TEST(SimModule, FaultSwitchesFireAsOftenAsAsked) {
  SimFpModule module;
  const SimBytes a1 = wrappedRequest(hex("A1"));
  const SimBytes good = module.onUsbRequest(a1).reads.at(0);

  module.update([](SimFpModule& m) { m.config().faults.badMagic = 1; });
  SimBytes r = module.onUsbRequest(a1).reads.at(0);
  EXPECT_FALSE(SimKrvnWrapper::unwrap(r));
  // Only the magic is spoiled; the reply keeps its size.
  EXPECT_EQ(r.size(), good.size());
  EXPECT_EQ(module.onUsbRequest(a1).reads.at(0), good);  // once only

  module.update([](SimFpModule& m) { m.config().faults.badCrc = 1; });
  EXPECT_EQ(replyOf(module.onUsbRequest(a1).reads.at(0)).error, SimModuleFrame::Error::BadCrc);

  // A count of 2 swallows two replies, and the third request is answered.
  module.update([](SimFpModule& m) { m.config().faults.noReply = 2; });
  EXPECT_TRUE(module.onUsbRequest(a1).reads.empty());
  EXPECT_TRUE(module.onUsbRequest(a1).reads.empty());
  EXPECT_FALSE(module.onUsbRequest(a1).reads.empty());

  module.update([](SimFpModule& m) {
    // A split of -1 never runs out, so both rounds come in pieces.
    m.config().faults.split = -1;
    m.config().faults.splitSize = 20;
  });
  for (int round = 0; round < 2; ++round) {
    auto reads = module.onUsbRequest(a1).reads;
    // 56 bytes in pieces of 20 gives 20, 20 and 16, and reads[2] is checked as good.size() - 40,
    // which is 16.
    ASSERT_EQ(reads.size(), 3u);  // 7 + 49 bytes in pieces of 20
    EXPECT_EQ(reads[0].size(), 20u);
    EXPECT_EQ(reads[2].size(), good.size() - 40);
    SimBytes joined;
    for (auto& p : reads) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(joined, good);
  }

  module.update([](SimFpModule& m) {
    // Resetting the faults ends the endless split before vanish and the delay are set.
    m.config().faults = SimFaults{};
    m.config().faults.vanish = 1;
    m.config().faults.replyDelayMs = 30;
  });
  SimUsbAnswer v = module.onUsbRequest(a1);
  EXPECT_TRUE(v.vanish);
  EXPECT_TRUE(v.reads.empty());
  // vanish was used up by the previous request, so this one carries only the delay.
  EXPECT_EQ(module.onUsbRequest(a1).delayMs, 30u);
}

// touch.delay_ms holds back the replies that take a touch off the script
// (on top of fault.reply_delay_ms), on the USB link and on a serial line;
// the handshake's replies and a poll that finds no touch come without it.
TEST(SimModule, OnlyTheRepliesThatTakeATouchWaitForTheTouchDelay) {
  SimModuleConfig cfg;
  std::string error;
  ASSERT_TRUE(cfg.set("touch.delay_ms", "300", &error)) << error;
  // 60001 is refused, so the delay is range-checked when it is set.
  ASSERT_FALSE(cfg.set("touch.delay_ms", "60001", &error));
  SimFpModule module(cfg);
  // One module serves both links, so touches and fingers carry from one round to the next until
  // eraseAll at the end.
  const auto serial = SimSerialPort::moduleResponder(module);
  for (const char* link : {"usb", "serial"}) {
    SCOPED_TRACE(link);
    auto delayOf = [&](const char* body) {
      const SimBytes request = hex(body);
      if (std::string(link) == "usb") return module.onUsbRequest(wrappedRequest(request)).delayMs;
      return serial(*SimModuleFrame::build(request, nullptr)).delayMs;
    };
    // Each round adds its own bad and good touches and resets the reply delay, so both links start
    // from the same state.
    module.update([](SimFpModule& m) {
      m.fingers().addTouches("bad good");
      m.config().faults.replyDelayMs = 0;
    });
    EXPECT_EQ(delayOf("A1"), 0u);
    // Starting an enrolment takes no touch off the script, so there is no touch delay.
    EXPECT_EQ(delayOf("31 00 00 01 00 00"), 0u);  // an enrolment of one touch
    EXPECT_EQ(delayOf("F1"), 300u);               // bad
    EXPECT_EQ(delayOf("F1"), 300u);               // good
    EXPECT_EQ(delayOf("F1"), 0u);                 // stored
    module.update([](SimFpModule& m) { m.config().faults.replyDelayMs = 30; });
    EXPECT_EQ(delayOf("31 00 01 01 00 00"), 30u);
    EXPECT_EQ(delayOf("F1"), 30u);  // no touch: waiting
    module.update([](SimFpModule& m) { m.fingers().addTouches("good"); });
    // 300 for the touch plus 30 of reply delay gives 330.
    EXPECT_EQ(delayOf("F1"), 330u);
    EXPECT_EQ(delayOf("F1"), 30u);
    // Clears the finger this round stored, so the next link's enrolment starts from the same
    // state.
    module.update([](SimFpModule& m) { m.fingers().eraseAll(); });
  }
}

TEST(SimModule, TestsCanReplaceACommand) {
  SimFpModule module;
  module.update([](SimFpModule& m) {
    // The replacement echoes the request data after status E4, so the body A1 09 08 is answered
    // with E4 09 08.
    m.commands().set(0xA1, [](SimFpModule&, const SimRequest& q) {
      SimReply r;
      r.status = 0xE4;
      r.data = q.data;
      return r;
    });
  });
  auto r = replyOf(module.onUsbRequest(wrappedRequest(hex("A1 09 08"))).reads.at(0));
  EXPECT_EQ(r.body, hex("E4 09 08"));
}

TEST(SimConfig, LoadsFilesAndRefusesBadValues) {
  std::string path = testing::TempDir() + "sim_config_test.conf";
  {
    std::ofstream f(path);
    // The file mixes comments, blank lines, spaces around =, and a trailing note, all of which
    // load must accept.
    f << "# a module\nusb.pid = 0F0B\nusb.address=9\n\ninfo.version = 05 06 07 08  # trailing note\n"
         "info.serial = ABC\nsession.key = 00112233445566778899AABBCCDDEEFF\nfault.split = -1\nfinger.count = 3\n";
  }
  SimModuleConfig c;
  std::string error;
  ASSERT_TRUE(c.load(path, &error)) << error;
  EXPECT_EQ(c.pid, 0x0F0B);
  EXPECT_EQ(c.address, 9);
  EXPECT_EQ(c.version, hex("05 06 07 08"));
  EXPECT_EQ(c.serial, "ABC");
  EXPECT_EQ(c.sessionKey.size(), 16u);
  EXPECT_EQ(c.faults.split, -1);
  EXPECT_EQ(c.get("finger.count"), "3");

  for (const char* bad : {"usb.vid=12345", "usb.address=0", "info.version=01 02", "session.key=0011",
                          "fault.no_reply=x", "info.serial=123456789012345678901234567890123", "novalue"}) {
    EXPECT_FALSE(c.setArgument(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  {
    std::ofstream f(path);
    // usb.bus = 300 is the file's second line, so the error must carry :2:.
    f << "usb.pid = 0F0B\nusb.bus = 300\n";
  }
  EXPECT_FALSE(c.load(path, &error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  // Removes the temporary file, so a later run starts without it.
  std::remove(path.c_str());
}
