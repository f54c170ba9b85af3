/*
 * Exercises the byte and string helpers (hex conversion in both directions, space trimming,
 * reversal, XOR) and the time helpers (wall and monotonic clocks, sleep, Deadline, process and
 * thread IDs). The byte helpers share an in/out length convention: a null output asks for the
 * size, and the length returned on success is the bytes written. Each helper's handling of empty,
 * null and short-buffer input is checked through a table or a direct call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommUtil_Bytes.h"
#include "CommUtil_RetCode.h"
#include "CommUtil_Time.h"

namespace {

TEST(CommUtilBytes, String2Hex) {
  unsigned char out[8] = {};
  uint64_t length = sizeof(out);
  // Upper- and lower-case digits are both accepted, and the length returns as the byte count (4
  // digits give 2 bytes).
  ASSERT_EQ(CommUtil_String2Hex("0A1b", out, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x1B);

  length = 0;
  // A null output pointer only asks for the size, here 3 bytes for 6 digits.
  EXPECT_EQ(CommUtil_String2Hex("a0b1c2", nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 3u);

  struct {
    const char* text;
    uint64_t room;
    uint32_t code;
    uint64_t lengthAfter;
  } cases[] = {
      {"abc", 8, COMMUTIL_ERR_ARGUMENT, 8},           // odd length
      {"", 8, COMMUTIL_ERR_ARGUMENT, 8},              // empty
      {"0a 1", 8, COMMUTIL_ERR_ARGUMENT, 8},          // a blank is no digit
      {"0g", 8, COMMUTIL_ERR_ARGUMENT, 8},            // not a digit
      {"0A1B", 1, COMMUTIL_ERR_BUFFER_TOO_SMALL, 1},  // short output keeps the length
  };
  // Every failing case must leave the length as given. This includes the short buffer, which here
  // does not report the 2 bytes it needed.
  for (const auto& c : cases) {
    length = c.room;
    EXPECT_EQ(CommUtil_String2Hex(c.text, out, &length), c.code) << c.text;
    EXPECT_EQ(length, c.lengthAfter) << c.text;
  }
  EXPECT_EQ(CommUtil_String2Hex("00", out, nullptr), COMMUTIL_ERR_ARGUMENT);
}

TEST(CommUtilBytes, Hex2String) {
  const unsigned char data[] = {0xAB, 0x01};
  char text[8];
  uint64_t length = sizeof(text);
  // The reported length counts the terminating NUL: 2 bytes become 4 digits plus 1, which is 5.
  ASSERT_EQ(CommUtil_Hex2String(data, 2, text, &length, 0), COMMUTIL_OK);
  EXPECT_STREQ(text, "ab01");
  EXPECT_EQ(length, 5u);
  length = sizeof(text);
  // A non-zero last argument selects upper-case digits.
  ASSERT_EQ(CommUtil_Hex2String(data, 2, text, &length, 1), COMMUTIL_OK);
  EXPECT_STREQ(text, "AB01");
  length = sizeof(text);
  ASSERT_EQ(CommUtil_Hex2String(data, 2, text, &length, 0x101), COMMUTIL_OK);  // only the low byte counts
  EXPECT_STREQ(text, "AB01");

  length = 0;
  EXPECT_EQ(CommUtil_Hex2String(data, 2, nullptr, &length, 0), COMMUTIL_OK);
  EXPECT_EQ(length, 5u);
  // A room of 4 fits the digits but not the NUL, so the call fails.
  length = 4;
  EXPECT_EQ(CommUtil_Hex2String(data, 2, text, &length, 0), COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(CommUtil_Hex2String(data, 0, text, &length, 0), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Hex2String(nullptr, 2, text, &length, 0), COMMUTIL_ERR_ARGUMENT);
}

TEST(CommUtilBytes, TrimString) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{" a b ", "ab"}, {"   ", ""}, {"a\tb", "a\tb"}, {"ab", "ab"}};
  for (const auto& c : cases) {
    std::string buffer = c.in;
    ASSERT_EQ(CommUtil_TrimString(buffer.data()), COMMUTIL_OK) << c.in;
    EXPECT_STREQ(buffer.c_str(), c.out);
  }
  char empty[1] = {0};
  // An input that is already empty is refused, unlike one that becomes empty after trimming.
  EXPECT_EQ(CommUtil_TrimString(empty), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_TrimString(nullptr), COMMUTIL_ERR_ARGUMENT);
}

TEST(CommUtilBytes, ReverseAndXor) {
  unsigned char three[] = {1, 2, 3};
  // With an odd count, the middle byte stays in place.
  CommUtil_ReverseData(three, 3);
  EXPECT_EQ(std::vector<unsigned char>(three, three + 3), (std::vector<unsigned char>{3, 2, 1}));
  unsigned char four[] = {1, 2, 3, 4};
  CommUtil_ReverseData(four, 4);
  EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
  // A zero length or null pointer must simply return, since the function gives no code to check.
  CommUtil_ReverseData(four, 0);
  CommUtil_ReverseData(nullptr, 4);

  unsigned char a[] = {0xF0, 0x0F, 0xAA, 0x55};
  unsigned char b[] = {0xFF, 0xFF, 0x0F, 0x55, 0x00};
  unsigned char out[5] = {};
  uint64_t outLength = sizeof(out);
  // Inputs of different lengths (4 and 5) are refused.
  EXPECT_EQ(CommUtil_XorData(a, 4, b, 5, out, &outLength), COMMUTIL_ERR_ARGUMENT);
  outLength = 3;
  // An output room smaller than the inputs is an argument error here, not BUFFER_TOO_SMALL, and
  // the length is left unchanged.
  EXPECT_EQ(CommUtil_XorData(a, 4, b, 4, out, &outLength), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(outLength, 3u);
  outLength = 4;
  // The output may alias the first input. F0^FF=0F, 0F^FF=F0, AA^0F=A5, 55^55=00.
  ASSERT_EQ(CommUtil_XorData(a, 4, b, 4, a, &outLength), COMMUTIL_OK);  // in place
  EXPECT_EQ(std::vector<unsigned char>(a, a + 4), (std::vector<unsigned char>{0x0F, 0xF0, 0xA5, 0x00}));
  outLength = 9;
  // Zero-length inputs succeed and set the output length to 0.
  EXPECT_EQ(CommUtil_XorData(a, 0, b, 0, out, &outLength), COMMUTIL_OK);
  EXPECT_EQ(outLength, 0u);
  EXPECT_EQ(CommUtil_IsLittleEndian(), 1);
}

TEST(CommUtilTime, ClocksAndSleep) {
  uint64_t wall = CommUtil_GetTickCount();
  EXPECT_GT(wall, 1600000000000ull);  // milliseconds since the epoch
  uint64_t before = CommUtil_GetMonotonicMs();
  EXPECT_EQ(CommUtil_Sleep(30), COMMUTIL_OK);
  // The monotonic clock is used for the elapsed time, so wall-clock adjustments cannot make the
  // difference short or negative.
  EXPECT_GE(CommUtil_GetMonotonicMs() - before, 30u);

  Deadline deadline(20);
  EXPECT_FALSE(deadline.expired());
  EXPECT_LE(deadline.remainingMs(), 20u);
  // Sleeping 25 ms takes the Deadline past its 20 ms, after which the remaining time clamps to 0.
  CommUtil_Sleep(25);
  EXPECT_TRUE(deadline.expired());
  EXPECT_EQ(deadline.remainingMs(), 0u);

  EXPECT_GT(CommUtil_GetPID(), 0);
  EXPECT_GT(CommUtil_GetTID(), 0);
  int x = 0;
  // The stubs check their pointer arguments: this combination with a null third pointer succeeds,
  // while the exit stub with a null second pointer is refused.
  EXPECT_EQ(CommUtil_Inner_EntryStub(&x, &x, nullptr), COMMUTIL_OK);
  EXPECT_EQ(CommUtil_Inner_ExitStub(&x, nullptr, &x), COMMUTIL_ERR_ARGUMENT);
}

}  // namespace
