// Disk device names: the split into parts and the comparison of two names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSAPI.h"

namespace {

// Outcome of one split: the status, the three buffers read back as strings and the number. A
// buffer the call never wrote reads "?".
struct Split {
  uint32_t rc;
  std::string first, second, tail;
  uint64_t number = 0;
};

// Each buffer holds 64 bytes but the capacities passed may be smaller, so limits can be tested
// without overflow. Every buffer starts as "?", so one left unwritten is visible.
Split split(const char* name, uint64_t firstCapacity = 64, uint64_t secondCapacity = 64, uint64_t tailCapacity = 64) {
  char first[64] = "?";
  char second[64] = "?";
  char tail[64] = "?";
  Split out;
  out.rc = COSAPI_Inner_GetDiskSeperateNames(name, first, firstCapacity, second, secondCapacity, tail, tailCapacity,
                                             &out.number);
  // The buffers are read back even on failure; the cases in this file check only rc, then.
  out.first = first;
  out.second = second;
  out.tail = tail;
  return out;
}

TEST(COSAPIDiskName, SplitsPartsNumberAndTail) {
  // The field after the first '&' is returned first and the one after the third '&' second. The
  // text between the fourth '&' and '#' is the number, and everything after that '#' is the tail.
  // The field between the second and third '&' ("x") is not returned.
  Split s = split("usb&Vendor&x&Model&12#/dev/sdb");
  EXPECT_EQ(s.rc, COS_OK);
  EXPECT_EQ(s.first, "Vendor");
  EXPECT_EQ(s.second, "Model");
  EXPECT_EQ(s.number, 12u);
  EXPECT_EQ(s.tail, "/dev/sdb");

  // Empty parts, a signed number, a '#' in the tail and '&' after the fourth.
  s = split("&&&&-5&x#a#b");
  EXPECT_EQ(s.rc, COS_OK);
  EXPECT_EQ(s.first, "");
  EXPECT_EQ(s.second, "");
  // -5 stored in a uint64_t wraps to 2^64 - 5.
  EXPECT_EQ(s.number, static_cast<uint64_t>(-5));
  // Only the first '#' after the fourth '&' separates, so the later '#' stays in the tail.
  EXPECT_EQ(s.tail, "a#b");
}

TEST(COSAPIDiskName, RefusesMalformedNamesAndShortBuffers) {
  struct Case {
    const char* name;
    uint64_t firstCapacity, secondCapacity, tailCapacity;
    uint32_t expected;
  } cases[] = {
      {"usb&Vendor", 64, 64, 64, COS_ERR_DEVNAME_PARSE_FAIL},              // no second '&'
      {"usb&Vendor&x&Model", 64, 64, 64, COS_ERR_DEVNAME_PARSE_FAIL},      // no fourth '&'
      {"usb&Vendor&x&Model&12", 64, 64, 64, COS_ERR_DEVNAME_PARSE_FAIL},   // no '#'
      {"a#b&Vendor&x&Model&12", 64, 64, 64, COS_ERR_DEVNAME_PARSE_FAIL},   // '#' only before the fourth '&'
      {"usb&Vendor&x&Model&#sdb", 64, 64, 64, COS_ERR_ARGUMENTBAD},        // no number
      {"usb&Vendor&x&Model&12#sdb", 6, 64, 64, COS_ERR_BUFFER_TOO_SMALL},  // "Vendor" needs 7
      {"usb&Vendor&x&Model&12#sdb", 7, 5, 64, COS_ERR_BUFFER_TOO_SMALL},   // "Model" needs 6
      {"usb&Vendor&x&Model&12#sdb", 7, 6, 3, COS_ERR_BUFFER_TOO_SMALL},    // "sdb" needs 4
      {"usb&Vendor&x&Model&12#sdb", 7, 6, 4, COS_OK},
  };
  // Only the status is compared; the buffers' contents are not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.name, c.firstCapacity, c.secondCapacity, c.tailCapacity).rc, c.expected);
  }

  // A name without a terminator in its 512-byte field is not read beyond it.
  std::string unterminated(COSAPI_DEVNAME_SIZE, '&');
  // One buffer serves all three outputs, since only the status is checked.
  char part[COSAPI_DEVNAME_SIZE];
  uint64_t number = 0;
  // 512 '&' bytes and no terminator: the length check fails before any splitting reads past the
  // field.
  EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames(unterminated.data(), part, sizeof(part), part, sizeof(part), part,
                                              sizeof(part), &number),
            COS_ERR_DEVNAME_TOO_LONG);
  EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&1#e", nullptr, 8, part, 8, part, 8, &number),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&1#e", part, 8, part, 8, part, 8, nullptr),
            COS_ERR_ARGUMENTBAD);
}

// same is 1 when the compared parts and tails agree. newer is 1 only when same holds and b's
// number is greater than a's.
TEST(COSAPIDiskName, ComparesTwoNamesOfOneDisk) {
  struct Case {
    const char* a;
    const char* b;
    uint8_t same, newer;
  } cases[] = {
      {"u&V&x&M&3#sdb", "u&V&x&M&5#sdb", 1, 1},
      {"u&V&x&M&5#sdb", "u&V&x&M&3#sdb", 1, 0},
      {"u&V&x&M&5#sdb", "u&V&x&M&5#sdb", 1, 0},
      {"u&V&x&M&-1#sdb", "u&V&x&M&5#sdb", 1, 0},  // the numbers compare unsigned
      {"u&V&x&M&3#sdb", "u&V&x&M&5#sdc", 0, 0},
      {"u&V&x&M&3#sdb", "u&W&x&M&5#sdb", 0, 0},
      {"u&V&x&M&3#sdb", "u&V&y&N&5#sdb", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Preset to 0xEE, so a path that never writes one of the flags fails the comparison.
    uint8_t same = 0xEE;
    uint8_t newer = 0xEE;
    EXPECT_EQ(KO_COSAPI_Inner_IsDiskNameNeedUpdate(c.a, c.b, &same, &newer), COS_OK);
    EXPECT_EQ(same, c.same);
    EXPECT_EQ(newer, c.newer);
  }
  uint8_t same = 0;
  uint8_t newer = 0;
  // Either name failing to parse fails the whole comparison; here the second name lacks '#'.
  EXPECT_EQ(KO_COSAPI_Inner_IsDiskNameNeedUpdate("u&V&x&M&3#sdb", "u&V&x&M&5", &same, &newer),
            COS_ERR_DEVNAME_PARSE_FAIL);
  // An empty number field gives ARGUMENTBAD, as the split itself does.
  EXPECT_EQ(KO_COSAPI_Inner_IsDiskNameNeedUpdate("u&V&x&M&#sdb", "u&V&x&M&5#sdb", &same, &newer),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(KO_COSAPI_Inner_IsDiskNameNeedUpdate("u&V&x&M&3#sdb", nullptr, &same, &newer), COS_ERR_ARGUMENTBAD);
}

// Sweeps every byte value. Exactly the eleven listed transport types count as disk devices, and
// every other value must answer false.
TEST(COSAPIDiskName, KnowsTheDiskTransportTypes) {
  for (uint32_t type = 0; type < 256; ++type) {
    const bool disk = type == 17 || type == 18 || type == 19 || type == 23 || type == 24 || type == 27 ||
                      type == 31 || type == 32 || type == 33 || type == 43 || type == 50;
    EXPECT_EQ(COSAPI_Inner_IsDiskDevice(static_cast<_DEV_DEVTYPE>(type)), disk) << type;
  }
}

}  // namespace
