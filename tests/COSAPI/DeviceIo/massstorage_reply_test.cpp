// Checks of mass-storage answers without a device: Bulk-Only status wrappers,
// alone and behind a data-in phase, and SCSI generic results.
#include <gtest/gtest.h>

#include <scsi/sg.h>

#include <cstdint>
#include <vector>

#include "DeviceIo.h"
#include "MassStorageReply.h"

namespace {

// Builds a 13-byte Bulk-Only status wrapper: the signature USBS, the tag little-endian, a zero
// residue, and the status byte.
std::vector<uint8_t> csw(uint32_t tag, uint8_t status) {
  return {'U', 'S', 'B', 'S', static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16),
          static_cast<uint8_t>(tag >> 24), 0, 0, 0, 0, status};
}

// Status 0, 1 and 2 map to success, command failure and phase error. A tag other than the expected
// one, a 12-byte wrapper, or no bytes at all count as invalid data.
TEST(MassStorageReply, StatusWrapperVerdicts) {
  std::vector<uint8_t> shortWrapper = csw(7, 0);
  shortWrapper.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t tag;
    uint32_t want;
  } cases[] = {
      {"passed", csw(7, 0), 7, DEVIO_OK},
      {"failed", csw(7, 1), 7, DEVIO_ERR_COMMAND_INVALID},
      {"phase error", csw(7, 2), 7, DEVIO_ERR_COMMUNICATE_FAIL},
      {"other tag", csw(8, 0), 7, DEVIO_ERR_RECEIVE_DATA_INVALID},
      {"one byte short", shortWrapper, 7, DEVIO_ERR_RECEIVE_DATA_INVALID},
      {"nothing", {}, 0, DEVIO_ERR_RECEIVE_DATA_INVALID},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MassStorageReply::checkStatusWrapper(c.bytes.data(), c.bytes.size(), c.tag), c.want) << c.what;
  // A null pointer is refused even when the length of 13 is right.
  EXPECT_EQ(MassStorageReply::checkStatusWrapper(nullptr, 13, 0), DEVIO_ERR_RECEIVE_DATA_INVALID);
}

// The data length says where the wrapper starts. Here 16 data bytes plus 13 wrapper bytes make 29,
// so the wrapper is read from offset 16 and its tag must match.
TEST(MassStorageReply, DataInIsJudgedByTheWrapperAfterIt) {
  std::vector<uint8_t> in(16, 0xA5);
  const auto wrapper = csw(3, 0);
  in.insert(in.end(), wrapper.begin(), wrapper.end());
  EXPECT_EQ(MassStorageReply::checkDataInWithStatus(in.data(), in.size(), 16, 3), DEVIO_OK);
  EXPECT_EQ(MassStorageReply::checkDataInWithStatus(in.data(), in.size(), 16, 4), DEVIO_ERR_RECEIVE_DATA_INVALID);
  // A data length beyond what arrived is refused without reading past the bytes.
  EXPECT_EQ(MassStorageReply::checkDataInWithStatus(in.data(), in.size(), 17, 3), DEVIO_ERR_RECEIVE_DATA_INVALID);
  // This length is so large that adding the 13 wrapper bytes to it in 32 bits would wrap around,
  // and it is still refused.
  EXPECT_EQ(MassStorageReply::checkDataInWithStatus(in.data(), in.size(), 0xFFFFFFFFu, 3),
            DEVIO_ERR_RECEIVE_DATA_INVALID);
}

TEST(MassStorageReply, ScsiGenericResult) {
  // Either a nonzero SCSI status such as 0x02 or the SG_INFO_CHECK bit in the info field makes the
  // request a failure.
  EXPECT_EQ(MassStorageReply::judgeScsiGeneric(0, 0), DEVIO_OK);
  EXPECT_EQ(MassStorageReply::judgeScsiGeneric(0x02, 0), DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(MassStorageReply::judgeScsiGeneric(0, SG_INFO_CHECK), DEVIO_ERR_COMMUNICATE_FAIL);
}

}  // namespace
