// Framing of the WBF key link, checked against the published byte examples and
// against the simulated module's own codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSCommon.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_WBFKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_PureBinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_UKeyEx2.h"
#include "CmdSet_UartUKeyEx.h"
#include "ProtocalParam_WBFKey.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "TestHex.h"
#include "TestWireData.h"

namespace {

// Unwraps the parse result at once, because the test vectors are given as valid hex.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

// The same key and IV go to the client record and to the simulated codec, so each side can
// decipher what the other enciphers.
const SimSessionKey kSimKey{hex("0123456789ABCDEFFEDCBA9876543210"), hex("00112233445566778899AABBCCDDEEFF")};

struct Keyed {
  CmdCryptParam record;
  // The record is loaded at construction, so every fixture has a keyed record ready. The return
  // codes of setKey and setIV are not checked.
  Keyed() {
    record.setKey(kSimKey.key.data(), 16);
    record.setIV(kSimKey.iv.data(), 16);
  }
};

class WbfFraming : public testing::Test {
 protected:
  // Uses a 102400-byte output buffer. When rc is given, the result is handed back unasserted so
  // refusal tests can inspect it; on any error the returned bytes are empty.
  SimBytes wrap(const CmdSet& set, const CmdCryptParam* crypt = nullptr, uint32_t* rc = nullptr) {
    std::vector<uint8_t> out(102400);
    uint64_t len = out.size();
    uint32_t r = m_framing.wrapCmd(crypt, &m_params, &set, out.data(), &len);
    if (rc) *rc = r;
    else EXPECT_EQ(r, COS_OK);
    // On success the vector is trimmed to the length wrapCmd reports.
    out.resize(r == COS_OK ? len : 0);
    return out;
  }
  uint32_t unwrap(const SimBytes& in, CmdSet* reply, const CmdCryptParam* crypt = nullptr) {
    // The reply set's in-data is cleared first, so a set reused across calls does not keep the
    // previous reply.
    reply->resetInData();
    return m_framing.unwrapCmd(crypt, &m_params, in.data(), in.size(), reply);
  }
  // Returns the m_length data bytes the last unwrap left in the set.
  static SimBytes data(const CmdSet& set) { return SimBytes(set.m_inData, set.m_inData + set.m_length); }

  CmdProtocal_WBFKey m_framing;
  ProtocalParam_WBFKey m_params;
  Keyed m_key;
};

}  // namespace

TEST_F(WbfFraming, RequestsMatchTheByteExamples) {
  CmdSet_SModule a1;
  a1.compose(0xA1, nullptr, 0);
  EXPECT_EQ(SimToHex(wrap(a1)), spacedHex(wireData("module/a1_wrapped")));

  const uint8_t two[] = {0x01, 0x02};
  CmdSet_BinStream bin;
  bin.compose(two, 2);
  // A stream is wrapped as five fixed lead bytes, a two-byte big-endian length (00 02 here) and
  // the payload.
  EXPECT_EQ(SimToHex(wrap(bin)), "4B 52 56 4E C0 00 02 01 02");

  CmdSet_PureBinStream pure;
  pure.compose(two, 2);
  // A pure stream goes out bare, with no wrapper.
  EXPECT_EQ(SimToHex(wrap(pure)), "01 02");

  const SimBytes callerFrame = hex("EF 01 FF FF 00 00 00 03 00 12 34");
  CmdSet_SModuleBin built;
  built.compose(callerFrame.data(), callerFrame.size());
  // The caller's 11-byte frame gets a two-byte CRC, D1 86, appended, so the length field reads
  // 0x0D = 13.
  EXPECT_EQ(SimToHex(wrap(built)), "4B 52 56 4E C0 00 0D EF 01 FF FF 00 00 00 03 00 12 34 D1 86");

  // The size query and a short buffer.
  uint64_t len = 0;
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, &a1, nullptr, &len), COS_OK);
  // 7 wrapper bytes plus the 11-byte module frame for A1 give 18.
  EXPECT_EQ(len, 18u);
  uint8_t small[17];
  len = sizeof small;
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, &a1, small, &len), COS_ERR_BUFFER_TOO_SMALL);
  // After the short-buffer refusal the caller's length stays at 17.
  EXPECT_EQ(len, 17u);
}

TEST_F(WbfFraming, ApduSetsAreWrappedAsTheySerialize) {
  const uint8_t payload[] = {0xDE, 0xAD};
  CmdSet_UKeyEx ex;
  ex.compose(0x80, 0xCA, 0x01, 0x02, payload, 2, 0x10);
  CmdSet_UKeyEx2 ex2;
  ex2.compose(0x80, 0xCA, 0x01, 0x02, payload, 2, 0x10);
  CmdSet_UartUKeyEx uart;
  uart.compose(0x80, 0xCA, 0x01, 0x02, payload, 2, 0x10);
  // UKeyEx and UKeyEx2 are sized with a null serialize, then serialized. Their APDU is wrapped
  // exactly as the simulated wrapper does it, with no module frame.
  for (CmdSet_Apdu* set : {static_cast<CmdSet_Apdu*>(&ex), static_cast<CmdSet_Apdu*>(&ex2)}) {
    uint64_t n = 0;
    set->serialize(nullptr, &n);
    SimBytes apdu(n);
    set->serialize(apdu.data(), &n);
    EXPECT_EQ(wrap(*set), *SimKrvnWrapper::wrap(apdu)) << set->getName();
  }

  // The UART form puts the APDU into a module frame, in plain or enciphered.
  uint64_t n = 0;
  uart.serialize(nullptr, &n);
  SimBytes apdu(n);
  uart.serialize(apdu.data(), &n);
  // In the UART form the APDU becomes the body of a module frame, and that frame is wrapped.
  EXPECT_EQ(wrap(uart), *SimKrvnWrapper::wrap(*SimModuleFrame::build(apdu)));
  SimBytes enc = wrap(uart, &m_key.record);
  // Parsing with the simulator's key shows that the enciphered body deciphers back to the same
  // APDU.
  auto frame = SimModuleFrame::parse(*SimKrvnWrapper::unwrap(enc), &kSimKey);
  ASSERT_EQ(frame.error, SimModuleFrame::Error::None);
  EXPECT_TRUE(frame.enciphered);
  EXPECT_EQ(frame.body, apdu);
}

TEST_F(WbfFraming, EncipheredModuleFrame) {
  const uint8_t data[] = {0x10, 0x20, 0x30};
  CmdSet_SModule cmd;
  cmd.compose(0xB4, data, 3);
  SimBytes wire = wrap(cmd, &m_key.record);
  // 7 wrapper bytes, then 10 frame bytes (8 header + 2 CRC), then a 16-byte enciphered body for
  // the four-byte body B4 10 20 30.
  ASSERT_EQ(wire.size(), 7u + 10u + 16u);
  // The length field at bytes 5 and 6 counts the module frame only: 10 + 16 = 26.
  EXPECT_EQ(SimGetBe16(&wire[5]), 26);
  auto frame = SimModuleFrame::parse(*SimKrvnWrapper::unwrap(wire), &kSimKey);
  ASSERT_EQ(frame.error, SimModuleFrame::Error::None);
  EXPECT_TRUE(frame.enciphered);
  EXPECT_EQ(frame.body, hex("B4 10 20 30"));
}

TEST_F(WbfFraming, RepliesUnwrapAsEachSetSays) {
  // Module frame, plain and enciphered.
  CmdSet_SModule sm;
  SimBytes plainReply = *SimKrvnWrapper::wrap(*SimModuleFrame::build(hex("E4 01 02 03")));
  ASSERT_EQ(unwrap(plainReply, &sm), COS_OK);
  // The first body byte becomes the return byte and the rest becomes data.
  EXPECT_EQ(sm.m_returnByte, 0xE4);
  EXPECT_EQ(data(sm), hex("01 02 03"));
  SimBytes encReply = *SimKrvnWrapper::wrap(*SimModuleFrame::build(hex("00 AA"), &kSimKey));
  ASSERT_EQ(unwrap(encReply, &sm, &m_key.record), COS_OK);
  EXPECT_EQ(sm.m_returnByte, 0x00);
  EXPECT_EQ(data(sm), hex("AA"));
  EXPECT_EQ(unwrap(encReply, &sm), COS_ERR_ARGUMENTBAD);  // enciphered, no record
  ASSERT_EQ(unwrap(*SimKrvnWrapper::wrap(*SimModuleFrame::build(hex("00"))), &sm), COS_OK);
  // A body that holds only the return byte leaves zero data bytes.
  EXPECT_EQ(sm.m_length, 0u);

  // APDU replies: data then SW1 SW2.
  CmdSet_UKeyEx ex;
  // L = 4 covers data 12 34, then 90 00, which are combined into the status 0x9000.
  ASSERT_EQ(unwrap(hex("4B 52 56 4E C0 00 04 12 34 90 00"), &ex), COS_OK);
  EXPECT_EQ(ex.m_status, 0x9000);
  EXPECT_EQ(data(ex), hex("12 34"));
  CmdSet_UKeyEx2 ex2;
  ASSERT_EQ(unwrap(hex("4B 52 56 4E C0 00 02 90 00"), &ex2), COS_OK);
  EXPECT_EQ(ex2.m_status, 0x9000);
  EXPECT_EQ(ex2.m_length, 0u);

  CmdSet_BinStream bin;
  ASSERT_EQ(unwrap(hex("4B 52 56 4E C0 00 03 07 08 09"), &bin), COS_OK);
  EXPECT_EQ(data(bin), hex("07 08 09"));

  CmdSet_PureBinStream pure;
  ASSERT_EQ(unwrap(hex("01 02 03 04"), &pure), COS_OK);
  EXPECT_EQ(data(pure), hex("01 02 03 04"));

  // A caller-built frame comes back less its CRC.
  CmdSet_SModuleBin sbin;
  SimBytes f = *SimModuleFrame::build(hex("00 55 66"));
  ASSERT_EQ(unwrap(*SimKrvnWrapper::wrap(f), &sbin), COS_OK);
  // The caller's frame is returned whole, header included, minus its two CRC bytes.
  EXPECT_EQ(data(sbin), SimBytes(f.begin(), f.end() - 2));

  // The UART form: a module frame whose body is data, SW1 SW2.
  CmdSet_UartUKeyEx uart;
  ASSERT_EQ(unwrap(*SimKrvnWrapper::wrap(*SimModuleFrame::build(hex("AA BB 90 00"), &kSimKey)), &uart,
                   &m_key.record),
            COS_OK);
  EXPECT_EQ(uart.m_status, 0x9000);
  EXPECT_EQ(data(uart), hex("AA BB"));
  // A plain frame is accepted for the UART form too. A body of only SW1 SW2 gives a status and no
  // data.
  ASSERT_EQ(unwrap(*SimKrvnWrapper::wrap(*SimModuleFrame::build(hex("6A 82"))), &uart), COS_OK);
  EXPECT_EQ(uart.m_status, 0x6A82);
  EXPECT_EQ(uart.m_length, 0u);
}

TEST_F(WbfFraming, MalformedRepliesAreRefused) {
  // Builds a plain module frame around the given body.
  auto frameOf = [](const char* body) { return *SimModuleFrame::build(hex(body)); };
  SimBytes goodModule = *SimKrvnWrapper::wrap(frameOf("00 01"));
  SimBytes badCrc = goodModule;
  ASSERT_FALSE(badCrc.empty());
  badCrc.back() ^= 0x01;  // the last CRC byte
  SimBytes wrongMagic = goodModule;
  // Changes the fifth lead byte, which every reply must match.
  wrongMagic[4] = 0xC1;
  SimBytes overrun = goodModule;
  // Raising the low byte of L makes it claim one byte more than was received.
  overrun[6] += 1;  // L one past the bytes received
  // Dropping the last three bytes removes the CRC and part of the body.
  SimBytes cut(goodModule.begin(), goodModule.end() - 3);
  SimBytes padded = *SimKrvnWrapper::wrap([&] {
    SimBytes f = frameOf("00 01");
    f.push_back(0);  // L covers a byte beyond the module frame
    return f;
  }());

  CmdSet_SModule sm;
  CmdSet_SModuleBin sbin;
  CmdSet_UKeyEx ex;
  CmdSet_BinStream bin;
  CmdSet_UartUKeyEx uart;
  // Every malformed input gets COS_ERR_RECEIVE_DATA_INVALID, except a caller frame too short to
  // hold a header, which gets COS_ERR_ARGUMENTBAD.
  struct Case {
    const char* what;
    SimBytes in;
    CmdSet* set;
    uint32_t want;
  } cases[] = {
      {"module: wrong magic", wrongMagic, &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"module: damaged CRC", badCrc, &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"module: L past the end", overrun, &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"module: reply cut short", cut, &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"module: L beyond the frame", padded, &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"module: wrapper only", hex("4B 52 56 4E C0 00 00"), &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"module: L of 10", hex("4B 52 56 4E C0 00 0A EF 01 FF FF 00 00 00 00 00 00"), &sm,
       COS_ERR_RECEIVE_DATA_INVALID},
      {"module: one byte", hex("4B"), &sm, COS_ERR_RECEIVE_DATA_INVALID},
      {"caller frame: damaged CRC", badCrc, &sbin, COS_ERR_RECEIVE_DATA_INVALID},
      {"caller frame: wrong magic", wrongMagic, &sbin, COS_ERR_RECEIVE_DATA_INVALID},
      {"caller frame: too short", hex("4B 52 56 4E C0 00 03 01 02 03"), &sbin, COS_ERR_ARGUMENTBAD},
      {"apdu: payload of one byte", hex("4B 52 56 4E C0 00 01 90 00"), &ex, COS_ERR_RECEIVE_DATA_INVALID},
      {"apdu: wrong magic", hex("4B 52 56 4F C0 00 02 90 00"), &ex, COS_ERR_RECEIVE_DATA_INVALID},
      {"apdu: L past the end", hex("4B 52 56 4E C0 00 05 90 00"), &ex, COS_ERR_RECEIVE_DATA_INVALID},
      {"apdu: too short", hex("4B 52 56 4E C0 00"), &ex, COS_ERR_RECEIVE_DATA_INVALID},
      {"apdu: one byte", hex("4B"), &ex, COS_ERR_RECEIVE_DATA_INVALID},
      {"stream: wrong magic", hex("4B 52 56 4E C2 00 01 07"), &bin, COS_ERR_RECEIVE_DATA_INVALID},
      {"stream: L past the end", hex("4B 52 56 4E C0 00 02 07"), &bin, COS_ERR_RECEIVE_DATA_INVALID},
      {"uart: body of one byte", *SimKrvnWrapper::wrap(frameOf("90")), &uart, COS_ERR_RECEIVE_DATA_INVALID},
      {"uart: L beyond the frame", padded, &uart, COS_ERR_RECEIVE_DATA_INVALID},
      {"uart: damaged CRC", badCrc, &uart, COS_ERR_RECEIVE_DATA_INVALID},
  };
  // unwrap resets each set before the call, so sets shared between cases carry nothing over.
  for (auto& c : cases) EXPECT_EQ(unwrap(c.in, c.set), c.want) << c.what;
}

TEST_F(WbfFraming, DispatchAndMissingArguments) {
  CmdSet_UKeyBin ukeybin;
  uint64_t len = 64;
  uint8_t out[64];
  // UKeyBin is handled in neither direction.
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, &ukeybin, out, &len), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(m_framing.unwrapCmd(nullptr, &m_params, out, 8, &ukeybin), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, nullptr, out, &len), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_framing.unwrapCmd(nullptr, &m_params, out, 8, nullptr), COS_ERR_ARGUMENTBAD);

  CmdSet_SModule a1;
  a1.compose(0xA1, nullptr, 0);
  // Module frames need frame parameters, so a null record is refused here and in the unwrap below.
  EXPECT_EQ(m_framing.wrapCmd(nullptr, nullptr, &a1, out, &len), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, &a1, out, nullptr), COS_ERR_ARGUMENTBAD);
  SimBytes reply = *SimKrvnWrapper::wrap(*SimModuleFrame::build(hex("00")));
  EXPECT_EQ(m_framing.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &a1), COS_ERR_ARGUMENTBAD);

  // The raw stream needs no frame parameters, but data.
  const uint8_t b = 0x42;
  CmdSet_PureBinStream pure;
  pure.compose(&b, 1);
  len = sizeof out;
  // A pure stream needs no parameters, only data, and one byte wraps to a length of 1.
  EXPECT_EQ(m_framing.wrapCmd(nullptr, nullptr, &pure, out, &len), COS_OK);
  EXPECT_EQ(len, 1u);
  CmdSet_PureBinStream empty;
  EXPECT_EQ(m_framing.wrapCmd(nullptr, nullptr, &empty, out, &len), COS_ERR_ARGUMENTBAD);

  CmdSet_SModuleBin shortFrame;
  const uint8_t eight[8] = {0xEF, 0x01, 0xFF, 0xFF, 0, 0, 0, 0};
  shortFrame.compose(eight, 8);
  // Eight bytes are only a header, too short for a caller frame.
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, &shortFrame, out, &len), COS_ERR_ARGUMENTBAD);

  // A payload longer than the wrapper's length field can say.
  std::vector<uint8_t> big(70000, 0x11);
  CmdSet_BinStream huge;
  huge.compose(big.data(), big.size());
  std::vector<uint8_t> wide(102400);
  len = wide.size();
  // 70000 exceeds 65535, the largest two-byte length. The 102400-byte buffer could hold the 70007
  // bytes, so the refusal comes from the length field.
  EXPECT_EQ(m_framing.wrapCmd(nullptr, &m_params, &huge, wide.data(), &len), COS_ERR_ARGUMENTBAD);
}
