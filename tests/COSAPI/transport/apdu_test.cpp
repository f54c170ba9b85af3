/*
 * Checks how each command set turns a composed APDU into bytes. compose() stores a four-byte
 * header, optional data and an optional Le. serialize() is called first with a null buffer to
 * learn the length, then again to write the bytes. The tests compare the short, extended,
 * two-byte, little-endian and UART forms across the four APDU cases, the Lc and Le limits of each
 * form, and the error codes for bad arguments or small buffers. They also check that the binary
 * set keeps its own copy of a caller's APDU.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CmdSet_UKey.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_UKeyEx2.h"
#include "CmdSet_UKeyEx_LittleEndian.h"
#include "CmdSet_UartUKeyEx.h"
#include "COSCommon.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two-pass helper: the size query fills len, then a buffer of exactly that size is written, and
// cap must come back equal to len. If the size query fails it returns an empty vector, so callers
// that pass rc read the refusal from rc rather than from the bytes.
Bytes serialize(const CmdSet_Apdu& set, uint32_t* rc = nullptr) {
  uint64_t len = 0;
  uint32_t r = set.serialize(nullptr, &len);
  if (rc) *rc = r;
  if (r != 0) return {};
  Bytes out(len);
  uint64_t cap = len;
  r = set.serialize(out.data(), &cap);
  if (rc) *rc = r;
  EXPECT_EQ(cap, len);
  return out;
}

// Data shared by the case 3 and case 4 requests, so every Lc field below encodes 3.
const uint8_t kData3[3] = {0xAA, 0xBB, 0xCC};

// The four cases in each length form, with the same request in every form.
TEST(Apdu, FourCasesInEveryForm) {
  CmdSet_UKey shortSet;
  CmdSet_UKeyEx ex;
  CmdSet_UKeyEx2 ex2;
  CmdSet_UKeyEx_LittleEndian le;
  CmdSet_UartUKeyEx uart;
  struct Expect {
    CmdSet_Apdu* set;
    Bytes c1, c2, c3, c4;
  };
  const Bytes h = {0x80, 0x04, 0x01, 0x02};
  // Builds an expected encoding as the common four-byte header followed by the given tail bytes.
  auto cat = [&](std::initializer_list<uint8_t> tail) {
    Bytes b = h;
    b.insert(b.end(), tail);
    return b;
  };
  // Lc 3, Le 0x0110 (short form: Le 0x10 so that it fits).
  std::vector<Expect> table = {
      {&shortSet, h, cat({0x10}), cat({0x03, 0xAA, 0xBB, 0xCC}), cat({0x03, 0xAA, 0xBB, 0xCC, 0x10})},
      {&ex, h, cat({0x00, 0x01, 0x10}), cat({0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC}),
       cat({0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x01, 0x10})},
      {&uart, h, cat({0x00, 0x01, 0x10}), cat({0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC}),
       cat({0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x01, 0x10})},
      {&ex2, h, cat({0x01, 0x10}), cat({0x00, 0x03, 0xAA, 0xBB, 0xCC}),
       cat({0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x01, 0x10})},
      {&le, h, cat({0x00, 0x10, 0x01}), cat({0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC}),
       cat({0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x10, 0x01})},
  };
  for (auto& e : table) {
    SCOPED_TRACE(e.set->getName());
    // The short form has one Le byte, so it gets 0x10. The others carry 0x0110, which exposes byte
    // order: extended and UART write 00 01 10 (a zero marker, then big-endian), the two-byte form
    // writes 01 10, and little-endian writes 00 10 01.
    const uint64_t leValue = e.set == &shortSet ? 0x10 : 0x0110;
    // Each compose replaces the previous request on the same object, so one set is reused for all
    // four cases. The overload chosen by the arguments gives case 1 (header only), 2 (Le), 3
    // (data) or 4 (data and Le).
    ASSERT_EQ(e.set->compose(0x80, 0x04, 0x01, 0x02), 0u);
    EXPECT_EQ(serialize(*e.set), e.c1);
    ASSERT_EQ(e.set->compose(0x80, 0x04, 0x01, 0x02, leValue), 0u);
    EXPECT_EQ(serialize(*e.set), e.c2);
    ASSERT_EQ(e.set->compose(0x80, 0x04, 0x01, 0x02, kData3, 3), 0u);
    EXPECT_EQ(serialize(*e.set), e.c3);
    ASSERT_EQ(e.set->compose(0x80, 0x04, 0x01, 0x02, kData3, 3, leValue), 0u);
    EXPECT_EQ(serialize(*e.set), e.c4);
  }
}

TEST(Apdu, DocumentedExamples) {
  const uint8_t mf[2] = {0x3F, 0x00};
  CmdSet_UKey select;
  select.compose(0x00, 0xA4, 0x04, 0x00, mf, 2);
  EXPECT_EQ(serialize(select), (Bytes{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}));

  // Le 256 in the extended forms.
  CmdSet_UKeyEx ex;
  // 256 does not fit in one byte: the extended form gives 00 01 00, the two-byte form 01 00, and
  // little-endian 00 00 01.
  ex.compose(0x80, 0x04, 0x00, 0x00, 256);
  EXPECT_EQ(serialize(ex), (Bytes{0x80, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00}));
  CmdSet_UKeyEx2 ex2;
  ex2.compose(0x80, 0x04, 0x00, 0x00, 256);
  EXPECT_EQ(serialize(ex2), (Bytes{0x80, 0x04, 0x00, 0x00, 0x01, 0x00}));
  CmdSet_UKeyEx_LittleEndian le;
  le.compose(0x80, 0x04, 0x00, 0x00, 256);
  EXPECT_EQ(serialize(le), (Bytes{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01}));

  // Case 4, Le 16.
  ex.compose(0x80, 0x04, 0x00, 0x00, kData3, 3, 16);
  // In case 4 the extended form writes Lc as 00 00 03 and Le as just 00 10, with no second zero
  // marker before Le.
  EXPECT_EQ(serialize(ex), (Bytes{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x00, 0x10}));

  // No data pointer with a nonzero Lc: zero bytes stand in.
  CmdSet_UKey zeros;
  zeros.compose(0x00, 0xD6, 0x00, 0x00, nullptr, 3);
  // The length still counts the missing data: 4 header + 1 Lc + 3 zero bytes = 8.
  EXPECT_EQ(serialize(zeros), (Bytes{0x00, 0xD6, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}));
}

// The largest Le each form holds is written as zeros; one more, or an Lc past
// the form's range, is refused rather than cut to its low bytes.
TEST(Apdu, LengthRangesPerForm) {
  CmdSet_UKey s;
  s.compose(0x00, 0xB0, 0x00, 0x00, 256);
  EXPECT_EQ(serialize(s), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x00}));
  CmdSet_UKeyEx e;
  // 65536 becomes the zero marker plus two zero bytes.
  e.compose(0x00, 0xB0, 0x00, 0x00, 65536);
  EXPECT_EQ(serialize(e), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}));

  std::vector<uint8_t> big(65536, 0x5A);
  uint32_t rc = 0;
  // The refusal surfaces from serialize, not compose: compose's return is ignored here, and the
  // size query reports COS_ERR_ARGUMENTBAD for Le 257 or Lc 256.
  s.compose(0x00, 0xB0, 0x00, 0x00, 257);
  serialize(s, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
  s.compose(0x00, 0xD6, 0x00, 0x00, big.data(), 256);
  serialize(s, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
  s.compose(0x00, 0xD6, 0x00, 0x00, big.data(), 255);
  // 255 data bytes fit: 4 header + 1 Lc + 255 data = 260.
  EXPECT_EQ(serialize(s, &rc).size(), 4u + 1 + 255);

  CmdSet_UKeyEx_LittleEndian l;
  l.compose(0x00, 0xB0, 0x00, 0x00, 65537);
  serialize(l, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
  l.compose(0x00, 0xD6, 0x00, 0x00, big.data(), 65536);
  serialize(l, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
  // Largest Lc together with largest Le in little-endian form gives 4 + 3 + 65535 + 2 = 65544
  // bytes. Lc 65535 shows as FF FF at indices 5 and 6 after the 00 marker, and Le 65536 shows as a
  // trailing 00 00.
  l.compose(0x00, 0xD6, 0x00, 0x00, big.data(), 65535, 65536);
  Bytes b = serialize(l, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(b.size(), 4u + 3 + 65535 + 2);
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[6], 0xFF);
  EXPECT_EQ(b[b.size() - 2], 0x00);
  EXPECT_EQ(b[b.size() - 1], 0x00);
}

TEST(Apdu, SizeQueryAndRefusals) {
  CmdSet_UKeyEx never;
  uint64_t len = 99;
  EXPECT_EQ(never.serialize(nullptr, &len), COS_ERR_CMD_TYPE_INVALID);  // never composed: case 0
  // A null length pointer is checked before the case: this never-composed set reports
  // COS_ERR_ARGUMENTBAD here, not COS_ERR_CMD_TYPE_INVALID.
  EXPECT_EQ(never.serialize(nullptr, nullptr), COS_ERR_ARGUMENTBAD);

  CmdSet_UKey c1;
  c1.compose(0x00, 0x84, 0x00, 0x00);
  ASSERT_EQ(c1.serialize(nullptr, &len), 0u);
  // Case 1 is only the four header bytes.
  EXPECT_EQ(len, 4u);

  CmdSet_UKeyEx c2;
  c2.compose(0x00, 0x84, 0x00, 0x00, 8);
  ASSERT_EQ(c2.serialize(nullptr, &len), 0u);
  // Case 2 in extended form: 4 header + 3 Le bytes = 7.
  EXPECT_EQ(len, 7u);
  uint8_t out[7];
  uint64_t cap = 6;
  // A buffer one byte short is refused, and cap stays at the caller's 6 rather than being set to
  // the needed 7.
  EXPECT_EQ(c2.serialize(out, &cap), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(cap, 6u);

  // m_case is writable from outside; 5, like 0 above, is refused by serialize.
  c2.m_case = 5;
  EXPECT_EQ(c2.serialize(nullptr, &len), COS_ERR_CMD_TYPE_INVALID);
}

TEST(Apdu, BinaryApduIsCopied) {
  uint8_t apdu[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  CmdSet_UKeyBin b;
  // A null APDU with a nonzero length is refused.
  EXPECT_EQ(b.compose(nullptr, 5), COS_ERR_ARGUMENTBAD);
  ASSERT_EQ(b.compose(apdu, 5), 0u);
  // Changing the caller's buffer after compose does not change the output, so the set holds its
  // own copy.
  apdu[1] = 0;
  uint64_t len = 0;
  ASSERT_EQ(b.serialize(nullptr, &len), 0u);
  EXPECT_EQ(len, 5u);
  uint8_t out[5];
  len = 4;
  EXPECT_EQ(b.serialize(out, &len), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4u);
  len = 5;
  ASSERT_EQ(b.serialize(out, &len), 0u);
  EXPECT_EQ(out[1], 0xA4);
  // A null length pointer is refused even when a buffer is given.
  EXPECT_EQ(b.serialize(out, nullptr), COS_ERR_ARGUMENTBAD);
  // A null APDU of length 0 is accepted and serializes to nothing.
  ASSERT_EQ(b.compose(nullptr, 0), 0u);
  ASSERT_EQ(b.serialize(nullptr, &len), 0u);
  EXPECT_EQ(len, 0u);
}

}  // namespace
