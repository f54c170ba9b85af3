// The CCID message codec of the reader transport, on bytes written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CCIDMessage.h"
#include "DeviceIo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 10-byte CCID header holds, in order: the message type; the length as four little-endian
// bytes (0x01020304 is written 04 03 02 01); slot 0; the sequence 0x7F; and three zero bytes.
TEST(CcidMessage, HeaderOfAnXfrBlockIsLittleEndianToSlotZero) {
  uint8_t h[10];
  CCIDMessage::writeHeader(h, CCIDMessage::kXfrBlock, 0x01020304, 0x7F);
  EXPECT_EQ(Bytes(h, h + 10), (Bytes{0x6F, 0x04, 0x03, 0x02, 0x01, 0x00, 0x7F, 0x00, 0x00, 0x00}));
}

// parseReply reads the length from bytes 1 to 4 and requires the 10-byte header plus that many
// bytes. Extra bytes are ignored, and a length of 0xFFFFFFFF with one byte received is refused. On
// success, data points into the input at offset 10, not into a copy.
TEST(CcidMessage, ReplyIsCheckedAgainstTheBytesReceived) {
  struct Case {
    std::string what;
    Bytes in;
    uint32_t code;
    uint32_t length;
  };
  const Case cases[] = {
      {"nine bytes", {0x80, 0, 0, 0, 0, 0, 1, 0, 0}, DEVIO_ERR_RECEIVE_DATA_INVALID, 0},
      {"header only", {0x80, 0, 0, 0, 0, 0, 1, 0, 0, 0}, DEVIO_OK, 0},
      {"data as claimed", {0x80, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0x90, 0x00}, DEVIO_OK, 2},
      {"trailing bytes ignored", {0x80, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0x90, 0x00}, DEVIO_OK, 1},
      {"claims one more", {0x80, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0x90, 0x00}, DEVIO_ERR_RECEIVE_DATA_INVALID, 0},
      {"claims 4 GiB", {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0x90}, DEVIO_ERR_RECEIVE_DATA_INVALID, 0},
  };
  for (const Case& c : cases) {
    CCIDMessage::Reply r;
    EXPECT_EQ(CCIDMessage::parseReply(c.in.data(), c.in.size(), &r), c.code) << c.what;
    if (c.code == DEVIO_OK) {
      EXPECT_EQ(r.length, c.length) << c.what;
      EXPECT_EQ(r.data, c.in.data() + 10) << c.what;
    }
  }
  CCIDMessage::Reply r;
  EXPECT_EQ(CCIDMessage::parseReply(nullptr, 10, &r), DEVIO_ERR_ARGUMENTBAD);
}

// judge looks at the top two bits of bStatus (0 processed, 1 failed, 2 time extension, 3 reserved)
// and at bError. The card-state bits 0x02 alone do not fail a reply, but a nonzero bError fails it
// even under a processed status.
TEST(CcidMessage, StatusAndErrorGiveTheCode) {
  struct Case {
    uint8_t status, error;
    uint32_t code;
  };
  const Case cases[] = {
      {0x00, 0x00, DEVIO_OK},                      // processed, card active
      {0x02, 0x00, DEVIO_OK},                      // card bits alone do not fail
      {0x80, 0x01, DEVIO_ERR_DEV_WAITING},         // time extension
      {0x41, 0xFE, DEVIO_ERR_DEV_COMMAND_FAIL},    // failed, ICC mute
      {0x40, 0x00, DEVIO_ERR_DEV_COMMAND_FAIL},    // failed, command not supported
      {0x00, 0xF6, DEVIO_ERR_DEV_COMMAND_FAIL},    // a nonzero bError
      {0xC0, 0x00, DEVIO_ERR_DEV_COMMAND_FAIL},    // reserved command status
  };
  for (const Case& c : cases) {
    CCIDMessage::Reply r;
    r.status = c.status;
    r.error = c.error;
    EXPECT_EQ(CCIDMessage::judge(r), c.code) << std::hex << int(c.status) << "/" << int(c.error);
  }
}

// Each bitmap byte after the 0x50 type holds four slots, two bits each from the low end: the low
// bit is presence and the high bit is change. In 0b10'00'01'11, slot 0 is 11 (present, changed),
// slot 1 is 01 (present, unchanged, skipped) and slot 3 is 10 (changed, absent). In the second
// byte, the 11 in bits 2-3 is slot 5. Only changed slots reach the callback, and the return value
// counts them.
TEST(CcidMessage, SlotChangesAreReportedPerChangedField) {
  std::vector<std::pair<uint32_t, bool>> seen;
  auto collect = [](void* a, uint32_t slot, bool present) {
    static_cast<std::vector<std::pair<uint32_t, bool>>*>(a)->emplace_back(slot, present);
  };
  // Slot 0 inserted, slot 1 unchanged but present, slot 3 removed; slot 5 inserted.
  const Bytes m{0x50, 0b10'00'01'11, 0b00'00'11'00};
  EXPECT_EQ(CCIDMessage::forEachSlotChange(m.data(), m.size(), collect, &seen), 3u);
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{{0, true}, {3, false}, {5, true}}));

  seen.clear();
  // Another message type, or a 0x50 with no bitmap, gives no call.
  const Bytes other{0x51, 0xFF};
  const Bytes alone{0x50};
  EXPECT_EQ(CCIDMessage::forEachSlotChange(other.data(), other.size(), collect, &seen), 0u);
  EXPECT_EQ(CCIDMessage::forEachSlotChange(alone.data(), alone.size(), collect, &seen), 0u);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
