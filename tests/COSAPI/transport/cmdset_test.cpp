/*
 * Tests the command-set classes on their own, with no device or framing. Each set reports a fixed
 * name, and isNamed matches it exactly. resetInData allocates the reply buffer once and stores its
 * capacity in m_length. storeReplyData writes only within that capacity, or reports just the size
 * when there is no buffer. The compose overloads under test check their pointer and length first,
 * and a refused call leaves the set's fields as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CmdSet.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_LockModule.h"
#include "CmdSet_LockModuleBin.h"
#include "CmdSet_Marrow.h"
#include "CmdSet_PureBinStream.h"
#include "CmdSet_Reader.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CmdSet_Simplest.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_UKeyEx2.h"
#include "CmdSet_UKeyEx_LittleEndian.h"
#include "CmdSet_UartUKeyEx.h"
#include "CmdSet_WexaBinCmd.h"
#include "CmdSet_WexaTextCmd.h"
#include "CmdSet_Yaxt.h"
#include "COSCommon.h"

namespace {

// Each constructed set must report exactly its own name string.
TEST(CmdSet, NamesAreTheVocabularyNames) {
  const std::pair<std::string, std::string> names[] = {
      {CmdSet_SModule().getName(), "CMDSET_SMODULE"},
      {CmdSet_SModuleBin().getName(), "CMDSET_SMODULEBIN"},
      {CmdSet_BinStream().getName(), "CMDSET_BINSTREAM"},
      {CmdSet_PureBinStream().getName(), "CMDSET_PUREBINSTREAM"},
      {CmdSet_Marrow().getName(), "CMDSET_MARROW"},
      {CmdSet_Reader().getName(), "CMDSET_READER"},
      {CmdSet_Simplest().getName(), "CMDSET_SIMPLEST"},
      {CmdSet_Yaxt().getName(), "CMDSET_YAXT"},
      {CmdSet_LockModule().getName(), "CMDSET_LOCKMODULE"},
      {CmdSet_LockModuleBin().getName(), "CMDSET_LOCKMODULEBIN"},
      {CmdSet_WexaTextCmd().getName(), "CMDSET_WEXATEXTCMD"},
      {CmdSet_WexaBinCmd().getName(), "CMDSET_WEXABINCMD"},
      {CmdSet_UKey().getName(), "CMDSET_UKEY"},
      {CmdSet_UKeyEx().getName(), "CMDSET_UKEYEX"},
      {CmdSet_UKeyEx2().getName(), "CMDSET_UKEYEX2"},
      {CmdSet_UKeyEx_LittleEndian().getName(), "CMDSET_UKEYEX_LITTLEENDIAN"},
      {CmdSet_UartUKeyEx().getName(), "CMDSET_UARTUKEYEX"},
      {CmdSet_UKeyBin().getName(), "CMDSET_UKEYBIN"},
  };
  for (const auto& [got, want] : names) {
    EXPECT_EQ(got, want);
  }
  CmdSet_SModule s;
  EXPECT_TRUE(s.isNamed("CMDSET_SMODULE"));
  EXPECT_FALSE(s.isNamed("CMDSET_SMODULEBIN"));
  // A prefix of the name does not match, and neither does a longer name or null. The comparison
  // covers the whole string.
  EXPECT_FALSE(s.isNamed("CMDSET_SMODUL"));
  EXPECT_FALSE(s.isNamed(nullptr));
}

// A new set has no buffer and length 0. The first reset allocates, and later resets keep the same
// pointer while putting m_length back to the 102400-byte capacity.
TEST(CmdSet, ResetInDataAllocatesOnceAndRestoresCapacity) {
  CmdSet_BinStream s;
  EXPECT_EQ(s.m_length, 0u);
  EXPECT_EQ(s.m_inData, nullptr);
  ASSERT_EQ(s.resetInData(), 0u);
  uint8_t* first = s.m_inData;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s.m_length, 102400u);
  s.m_length = 3;  // as after a reply
  ASSERT_EQ(s.resetInData(), 0u);
  EXPECT_EQ(s.m_inData, first);
  EXPECT_EQ(s.m_length, 102400u);
}

// Reply storage: capacity check, length only without a buffer, a reused set.
TEST(CmdSet, StoreReplyDataFollowsTheCapacity) {
  const std::vector<uint8_t> data(10, 0xAB);
  {
    CmdSet_BinStream s;
    ASSERT_EQ(s.resetInData(), 0u);
    s.m_length = 9;  // capacity below the data
    // The capacity is 9 and the data is 10 bytes, so the call is refused and m_length stays 9. The
    // capacity survives for a retry.
    EXPECT_EQ(s.storeReplyData(data.data(), data.size()), COS_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.m_length, 9u);
    s.m_length = 10;
    EXPECT_EQ(s.storeReplyData(data.data(), data.size()), 0u);
    EXPECT_EQ(s.m_length, 10u);
    EXPECT_EQ(0, std::memcmp(s.m_inData, data.data(), 10));
  }
  {
    CmdSet_BinStream s;  // no buffer, nonzero length: size only
    s.m_length = 1;
    // Length goes from 1 to 10 and nothing is copied, because there is nowhere to copy to.
    EXPECT_EQ(s.storeReplyData(data.data(), data.size()), 0u);
    EXPECT_EQ(s.m_length, 10u);
  }
  {
    CmdSet_BinStream s;  // never reset: no buffer, so the length only
    EXPECT_EQ(s.storeReplyData(data.data(), data.size()), 0u);
    EXPECT_EQ(s.m_length, 10u);
    EXPECT_EQ(s.m_inData, nullptr);
    // A null pointer with zero length is accepted and sets the length to 0.
    EXPECT_EQ(s.storeReplyData(nullptr, 0), 0u);
    EXPECT_EQ(s.m_length, 0u);
  }
  {
    CmdSet_BinStream s;  // a buffer reused without resetInData: capacity 0
    ASSERT_EQ(s.resetInData(), 0u);
    // m_length 0, as an empty reply leaves it, works as a capacity of 0. A set must be reset again
    // before it is reused for a reply.
    s.m_length = 0;
    EXPECT_EQ(s.storeReplyData(data.data(), data.size()), COS_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.m_length, 0u);
  }
  {
    // A length field raised past the buffer never lets data past it.
    CmdSet_BinStream s;
    ASSERT_EQ(s.resetInData(), 0u);
    // The stated capacity is the largest value, but 102401 bytes, one past the buffer, are still
    // refused. The real buffer size is checked, not only m_length.
    s.m_length = UINT64_MAX;
    std::vector<uint8_t> big(102401, 1);
    EXPECT_EQ(s.storeReplyData(big.data(), big.size()), COS_ERR_BUFFER_TOO_SMALL);
  }
}

// "Both or neither": exactly one of data and length given is refused and the
// set stays as it was.
TEST(CmdSet, BothOrNeitherCompose) {
  // Null with 0 and data with 5 are accepted. Null with 5 and data with 0 are refused. Each round
  // first composes command 0x11 with two bytes, so a refusal can be seen to keep them.
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  struct Case {
    const uint8_t* data;
    uint64_t len;
    uint32_t rc;
  };
  const Case cases[] = {{nullptr, 0, 0}, {data, 5, 0}, {nullptr, 5, COS_ERR_ARGUMENTBAD}, {data, 0, COS_ERR_ARGUMENTBAD}};
  for (const Case& c : cases) {
    CmdSet_SModule m;
    ASSERT_EQ(m.compose(0x11, data, 2), 0u);
    EXPECT_EQ(m.compose(0x31, c.data, c.len), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(m.m_command, 0x31);
      EXPECT_EQ(m.m_data, c.data);
      EXPECT_EQ(m.m_dataLen, c.len);
    } else {
      EXPECT_EQ(m.m_command, 0x11);
      EXPECT_EQ(m.m_data, data);
      EXPECT_EQ(m.m_dataLen, 2u);
    }
    // The same both-or-neither rule holds for the Marrow, Reader and Simplest sets. A fresh
    // Simplest set moves to m_form 1 on success and stays at 0 when refused.
    CmdSet_Marrow d;
    EXPECT_EQ(d.compose(0x52, c.data, c.len), c.rc);
    CmdSet_Reader r;
    EXPECT_EQ(r.compose(0xA4, 0, 0, c.data, c.len), c.rc);
    CmdSet_Simplest s;
    EXPECT_EQ(s.compose(0x90, c.data, c.len), c.rc);
    EXPECT_EQ(s.m_form, c.rc == 0 ? 1 : 0);
  }
}

// "Length needs data": a null pointer is fine only with length 0.
TEST(CmdSet, LengthNeedsDataCompose) {
  const uint8_t data[4] = {9, 8, 7, 6};
  // Each set runs the same four calls. The refused null-with-4 call must leave the previous data
  // and length 4 in place.
  auto check = [&](auto& set) {
    EXPECT_EQ(set.compose(nullptr, 0), 0u);
    // Data with length 0 is accepted here, unlike the both-or-neither sets above.
    EXPECT_EQ(set.compose(data, 0), 0u);
    EXPECT_EQ(set.compose(data, 4), 0u);
    EXPECT_EQ(set.compose(nullptr, 4), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(set.m_data, data);  // the refused call changed nothing
    EXPECT_EQ(set.m_dataLen, 4u);
  };
  CmdSet_BinStream a;
  CmdSet_PureBinStream b;
  CmdSet_SModuleBin c;
  CmdSet_LockModuleBin d;
  CmdSet_WexaTextCmd e;
  CmdSet_WexaBinCmd f;
  check(a);
  check(b);
  check(c);
  check(d);
  check(e);
  check(f);
}

TEST(CmdSet, SimplestForms) {
  const uint8_t data[2] = {1, 2};
  CmdSet_Simplest s;
  ASSERT_EQ(s.compose(0x10, data, 2), 0u);
  // The command-and-length overload is form 2. It sets only the command and m_dataLen and leaves
  // m_data from the earlier compose.
  EXPECT_EQ(s.compose(0x93, 64), 0u);
  EXPECT_EQ(s.m_form, 2);
  EXPECT_EQ(s.m_command, 0x93);
  EXPECT_EQ(s.m_dataLen, 64u);
  EXPECT_EQ(s.m_data, data);  // left as it was
  // The command-only overload is form 3.
  EXPECT_EQ(s.compose(0x94), 0u);
  EXPECT_EQ(s.m_form, 3);
  EXPECT_EQ(s.m_command, 0x94);
}

TEST(CmdSet, YaxtPayloadNeedsData) {
  const uint8_t p[3] = {1, 2, 3};
  CmdSet_Yaxt y;
  EXPECT_EQ(y.compose(0x01, nullptr, 7, nullptr, 0), 0u);  // parameters as they come
  EXPECT_EQ(y.m_paramsLen, 7u);
  EXPECT_EQ(y.compose(0x02, p, 3, p, 3), 0u);
  // The payload pointer is null while its length is 3, so the call is refused and the command
  // stays 0x02 from the call before.
  EXPECT_EQ(y.compose(0x03, p, 3, nullptr, 3), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(y.m_command, 0x02);
}

TEST(CmdSet, LockModulePackageCopiesItsFields) {
  uint8_t address[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  uint8_t data[3] = {0x10, 0x20, 0x30};
  CmdSet_LockModule m;
  // A null address is refused even when valid data is given.
  EXPECT_EQ(m.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, nullptr, 1, data, 3), COS_ERR_ARGUMENTBAD);
  ASSERT_EQ(m.compose_package(CmdSet_LockModule::PACKAGE_DATA, address, 0x07, data, 3), 0u);
  address[0] = 0;  // copies, not pointers
  data[0] = 0;
  EXPECT_EQ(m.m_packageType, CmdSet_LockModule::PACKAGE_DATA);
  EXPECT_EQ(m.m_address[0], 0xFF);
  EXPECT_EQ(m.m_code, 0x07);
  EXPECT_EQ(m.m_data, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  // Data with length 0 (or length without data) leaves the data empty.
  ASSERT_EQ(m.compose_package(CmdSet_LockModule::PACKAGE_ACK, address, 0, data, 0), 0u);
  EXPECT_TRUE(m.m_data.empty());
  ASSERT_EQ(m.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, address, 0, nullptr, 5), 0u);
  EXPECT_TRUE(m.m_data.empty());
  // These pin the numeric values of two package types.
  EXPECT_EQ(static_cast<uint32_t>(CmdSet_LockModule::PACKAGE_COMMAND), 1u);
  EXPECT_EQ(static_cast<uint32_t>(CmdSet_LockModule::PACKAGE_ACK), 4u);
}

}  // namespace
