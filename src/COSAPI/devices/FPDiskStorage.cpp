/*
 * Carries lock and partition requests as raw 512-byte vendor reads and writes on
 * DiskVendorChannel, without Marrow framing. Reads parse the block the disk returns, using
 * rawRead's default length of 512. Writes build their block through trailerBlock, so the content
 * stops at byte 508 and the trailer follows. unlock and lockStatus both start from lockState, and
 * unlock writes only after seeing that the disk is not already unlocked. Partition entries are
 * converted with local little-endian helpers.
 */
#include "FPDiskStorage.h"

#include <vector>

#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"

namespace FPDiskStorage {

namespace {

// Partition table layout: the entry count in byte 7, entries from byte 8, each 24 bytes long (4 +
// 4 + 8 + 8).
constexpr uint64_t kCountOffset = 7;
constexpr uint64_t kEntriesOffset = 8;
constexpr uint64_t kEntryLength = 24;
constexpr uint32_t kAllFields = 0x1F;

// Lowest byte first. For example, 78 56 34 12 reads as 0x12345678.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The low 32-bit word comes first, so eight bytes 01 00 00 00 02 00 00 00 read as
// 0x0000000200000001.
uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Writes the low `bytes` bytes of value, lowest first, and drops any higher bits. For example,
// 0x0102 with 4 bytes gives 02 01 00 00.
void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint32_t lockState(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                   uint8_t selector, LockPair& pair) {
  CmdSet_Marrow reply;
  // The default 512-byte read is used, but only the first two bytes matter. On any failure pair is
  // left as it was.
  const uint32_t rc = channel.rawRead(handle, context, crypt, DiskCdb::readLockState(selector), reply);
  if (rc != COS_OK) return rc;
  if (reply.m_length < 2) return COS_ERR_RECEIVE_DATA_INVALID;
  pair.first = reply.m_inData[0];
  pair.second = reply.m_inData[1];
  return COS_OK;
}

uint32_t writeLockBlock(const DiskVendorChannel& channel, void* handle, const void* context,
                        const CmdCryptParam* crypt, uint8_t action, uint32_t pauseMs) {
  const uint8_t head[2] = {0xFE, action};
  // The two head bytes FE and action are followed by zeros up to 508 and then the trailer.
  const auto block = DiskVendorChannel::trailerBlock(head, sizeof head);
  const uint32_t rc = channel.rawWrite(handle, context, crypt, DiskCdb::kLock, block.data(), block.size());
  if (rc != COS_OK) return rc;
  // The pause happens only after a successful write; a failed write returns at once without
  // sleeping.
  CommUtil_Sleep(static_cast<int32_t>(pauseMs));
  return COS_OK;
}

uint32_t unlock(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                uint8_t selector, uint8_t action, uint32_t pauseMs) {
  LockPair pair;
  const uint32_t rc = lockState(channel, handle, context, crypt, selector, pair);
  if (rc != COS_OK) return rc;
  // Only 55 AA counts as unlocked. AA 55, or any other pair, goes on to the write.
  if (pair.unlocked()) return COS_ERR_DISK_ALREADY_UNLOCKED;
  return writeLockBlock(channel, handle, context, crypt, action, pauseMs);
}

uint32_t lockStatus(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                    uint8_t selector, uint8_t* state) {
  LockPair pair;
  const uint32_t rc = lockState(channel, handle, context, crypt, selector, pair);
  if (rc != COS_OK) return rc;
  *state = pair.unlocked() ? 0 : 1;
  return COS_OK;
}

uint32_t getPartitionInfo(const DiskVendorChannel& channel, void* handle, const void* context,
                          const CmdCryptParam* crypt, _COSAPI_LunInfo* list, uint64_t* count) {
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  const uint32_t rc = channel.rawRead(handle, context, crypt, DiskCdb::kReadPartitionTable, reply);
  if (rc != COS_OK) return rc;
  // The count byte at offset 7 must have been received before it can be read.
  if (reply.m_length < kEntriesOffset) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint64_t n = reply.m_inData[kCountOffset];
  // The entries must fit in what was received. For example, n = 3 needs 8 + 72 = 80 bytes. Because
  // n is a single byte, the largest value, 255, needs 6128 bytes, so the sum cannot overflow.
  if (kEntriesOffset + kEntryLength * n > reply.m_length) return COS_ERR_RECEIVE_DATA_INVALID;
  // With a null list the call is a size query; callers call again with a list of at least n
  // entries.
  if (list == nullptr) {
    *count = n;
    return COS_OK;
  }
  // On entry *count is the list's capacity; on exit it is the number of entries.
  if (*count < n) {
    *count = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = reply.m_inData + kEntriesOffset + kEntryLength * i;
    list[i].mask = kAllFields;
    list[i].word1 = le32(e);
    list[i].word2 = le32(e + 4);
    list[i].value1 = le64(e + 8);
    list[i].value2 = le64(e + 16);
    // The sector size is a fixed constant, not read from the disk.
    list[i].sectorSize = kSectorSize;
  }
  *count = n;
  return COS_OK;
}

uint32_t setPartitionInfo(const DiskVendorChannel& channel, void* handle, const void* context,
                          const CmdCryptParam* crypt, const _COSAPI_LunInfo* list, uint64_t count) {
  if (count == 0 || list == nullptr) return COS_ERR_ARGUMENTBAD;
  if (count > kMaxPartitions) return COS_ERR_IN_DATA_INVALID;
  // With at most 20 entries the table is at most 8 + 20 × 24 = 488 bytes, which fits in the 508
  // bytes that trailerBlock keeps. Under that same limit, the masked count byte always equals the
  // count.
  std::vector<uint8_t> table(kCountOffset, 0x00);
  table.push_back(static_cast<uint8_t>(count & 0xFF));
  for (uint64_t i = 0; i < count; ++i) {
    putLe(table, list[i].word1, 4);
    putLe(table, list[i].word2, 4);
    putLe(table, list[i].value1, 8);
    putLe(table, list[i].value2, 8);
  }
  const auto block = DiskVendorChannel::trailerBlock(table.data(), table.size());
  return channel.rawWrite(handle, context, crypt, DiskCdb::kWritePartitionTable, block.data(), block.size());
}

}  // namespace FPDiskStorage
