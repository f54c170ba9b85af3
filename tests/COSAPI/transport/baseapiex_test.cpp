/*
 * Checks device-context copying and crypt records. init_devctx copies a COS context into a device
 * context field by field, or zeroes it when given null; init_cosctx copies the whole structure.
 * The base transport has no lock and no framing. CmdCryptParam bounds key and IV to 128 bytes and
 * wipes leftovers. CmdCryptSession keeps one record whose key state decides what ModuleFrame::wrap
 * is handed, and so the frame's flag byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdCryptSession.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "ModuleFrame.h"
#include "ProtocalParam.h"

namespace {

// Builds a context with each field set to a distinct value over a 0xA5 fill, so any field left
// uncopied shows in the comparisons.
_cosDeviceContext filledContext() {
  _cosDeviceContext c;
  std::memset(&c, 0xA5, sizeof(c));  // padding too, to see what a copy keeps
  // Static so that the pointer stored in argument stays valid after the function returns.
  static uint64_t idle = 500;
  c.mode = 2;
  c.command = 8;
  c.argument = &idle;
  c.reserved1 = 0x11;
  c.baudRate = 115200;
  c.flowControl = 1;
  c.dataBits = 3;
  c.parity = 2;
  c.stopBits = 1;
  c.timeoutValid = 1;
  c.timeout = 4000;
  c.reserved2 = 0x22;
  c.lunValid = 1;
  c.lun = 3;
  return c;
}

TEST(BaseAPIEx, DeviceContextCopies) {
  _deviceContext out;
  std::memset(&out, 0x5A, sizeof(out));
  // A null source zeroes every byte of the destination, padding included, as the memcmp against a
  // value-initialised struct shows.
  ASSERT_EQ(BaseAPIEx::init_devctx(nullptr, &out), 0u);
  const _deviceContext zero{};
  EXPECT_EQ(out.mode, 0u);
  EXPECT_EQ(out.argument, nullptr);
  EXPECT_EQ(out.timeoutValid, 0u);
  EXPECT_EQ(out.timeout, 0u);
  EXPECT_EQ(out.lun, 0u);
  EXPECT_EQ(0, std::memcmp(&out, &zero, sizeof(out)));

  const _cosDeviceContext in = filledContext();
  ASSERT_EQ(BaseAPIEx::init_devctx(&in, &out), 0u);
  EXPECT_EQ(out.mode, 2u);
  EXPECT_EQ(out.command, 8u);
  // argument is copied as the pointer itself, so both contexts refer to the same value.
  EXPECT_EQ(out.argument, in.argument);
  EXPECT_EQ(out.reserved1, 0x11);
  EXPECT_EQ(out.baudRate, 115200u);
  EXPECT_EQ(out.flowControl, 1);
  EXPECT_EQ(out.dataBits, 3);
  EXPECT_EQ(out.parity, 2);
  EXPECT_EQ(out.stopBits, 1);
  EXPECT_EQ(out.timeoutValid, 1);
  EXPECT_EQ(out.timeout, 4000u);
  EXPECT_EQ(out.reserved2, 0x22);
  EXPECT_EQ(out.lunValid, 1);
  EXPECT_EQ(out.lun, 3u);

  // A missing destination is refused; a missing source is not.
  EXPECT_EQ(BaseAPIEx::init_devctx(&in, nullptr), COS_ERR_ARGUMENTBAD);

  _cosDeviceContext copy;
  ASSERT_EQ(BaseAPIEx::init_cosctx(&in, &copy), 0u);
  EXPECT_EQ(0, std::memcmp(&copy, &in, sizeof(copy)));  // whole, serial settings and LUN included
  // Same null-source rule as init_devctx: the copy becomes all zero bytes.
  ASSERT_EQ(BaseAPIEx::init_cosctx(nullptr, &copy), 0u);
  const _cosDeviceContext czero{};
  EXPECT_EQ(0, std::memcmp(&copy, &czero, sizeof(copy)));
  EXPECT_EQ(BaseAPIEx::init_cosctx(&in, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(BaseAPIEx, RootHasNoLockAndNoFraming) {
  BaseAPIEx root;
  EXPECT_EQ(root.initCommunicateMutex(nullptr, 0), 0u);
  const uint8_t name[] = "1-2&3&dev";
  EXPECT_EQ(root.initCommunicateMutex(name, sizeof(name)), 0u);
  // No framing object is attached to the base transport.
  EXPECT_EQ(root.getProtocal(), nullptr);
  CmdControlParam control;
  EXPECT_EQ(control.m_keepPolling, 0);
  ProtocalParam params;  // a polymorphic base with nothing in it
  (void)params;
}

TEST(CmdCryptParam, KeyAndIvAreBoundedAndKept) {
  CmdCryptParam rec;
  // Key and IV buffers exist from construction, with the key length and algorithm starting at 0.
  ASSERT_NE(rec.m_key, nullptr);
  ASSERT_NE(rec.m_iv, nullptr);
  EXPECT_EQ(rec.m_keyLen, 0u);
  EXPECT_EQ(rec.m_algorithm, 0u);
  std::vector<uint8_t> k128(128, 0x42), k129(129, 0x43);
  ASSERT_EQ(rec.setKey(k128.data(), 128), 0u);
  EXPECT_EQ(rec.m_keyLen, 128u);
  // 128 bytes is the accepted maximum. A 129-byte key is refused and leaves the earlier 128-byte
  // key and its length intact.
  EXPECT_EQ(rec.setKey(k129.data(), 129), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(rec.m_keyLen, 128u);
  EXPECT_EQ(rec.m_key[0], 0x42);
  EXPECT_EQ(rec.setIV(k129.data(), 129), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(rec.m_ivLen, 0u);
  // A null key with a nonzero length is refused.
  EXPECT_EQ(rec.setKey(nullptr, 4), COS_ERR_ARGUMENTBAD);
  // A shorter key wipes what the longer one left behind.
  const uint8_t k16[16] = {1};
  ASSERT_EQ(rec.setKey(k16, 16), 0u);
  // After the 16-byte key, bytes 16 through 127 read zero, so nothing of the earlier 0x42 key
  // survives.
  EXPECT_EQ(rec.m_key[16], 0);
  EXPECT_EQ(rec.m_key[127], 0);
}

// The four states of a transport's key record and what the send argument is
// in each; frames follow what is in force.
TEST(CmdCryptParam, SessionStates) {
  CmdCryptSession session;
  // inForce returns the record only while a key is set; otherwise it returns null, which wrap
  // frames as plain.
  EXPECT_EQ(session.inForce(), nullptr);  // unkeyed
  EXPECT_EQ(session.record().m_algorithm, 0u);
  EXPECT_EQ(session.record().m_mode, 0u);

  uint8_t iv[16];
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0xA0 + i);
  // setIV also records the algorithm and mode: ALG_SM4 stores 3 and MODE_CBC stores 2.
  ASSERT_EQ(session.setIV(iv, 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), 0u);
  EXPECT_EQ(session.inForce(), nullptr);  // IV set, still plain
  EXPECT_EQ(session.record().m_algorithm, 3u);
  EXPECT_EQ(session.record().m_mode, 2u);
  EXPECT_EQ(session.record().m_ivLen, 16u);

  CmdSet_SModule cmd;
  cmd.compose(0x01, nullptr, 0);
  // Frames a data-less SModule set with whatever inForce currently returns, and yields byte 5 of
  // the frame: 00 when plain, 01 when keyed.
  auto frameFlag = [&]() {
    uint8_t out[64];
    uint64_t len = sizeof(out);
    EXPECT_EQ(ModuleFrame::wrap(session.inForce(), &cmd, out, &len), 0u);
    return out[5];
  };
  EXPECT_EQ(frameFlag(), 0x00);

  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(session.setKey(key, 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), 0u);
  EXPECT_EQ(session.inForce(), &session.record());  // keyed
  EXPECT_EQ(frameFlag(), 0x01);

  std::vector<uint8_t> tooLong(129, 1);
  EXPECT_EQ(session.setKey(tooLong.data(), tooLong.size(), 3, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(session.inForce(), &session.record());  // refused key changes nothing
  EXPECT_EQ(session.record().m_keyLen, 16u);

  // A null key of length 0 turns encryption off, but the stored key and IV lengths stay at 16.
  ASSERT_EQ(session.setKey(nullptr, 0, 3, 2), 0u);
  EXPECT_EQ(session.inForce(), nullptr);  // plain again; key and IV kept
  EXPECT_EQ(session.record().m_keyLen, 16u);
  EXPECT_EQ(session.record().m_ivLen, 16u);
  EXPECT_EQ(frameFlag(), 0x00);
}

}  // namespace
