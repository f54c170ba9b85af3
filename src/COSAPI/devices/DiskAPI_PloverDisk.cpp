/*
 * Implements the Plover disk API: it locks and unlocks the disk and reads the partition table over
 * the vendor channel held by DiskLink, while block transfer and sector size report not supported.
 * Every exchange first checks ready() and is sent under the channel's own crypt record. The lock
 * path reads the lock state through FPDiskStorage before it writes a two-byte lock block. The two
 * partition overloads chain: the _COSAPI_LunInfo form calls getAllPartitionInfo, which calls the
 * _PloverUSBDevLunInfo form that parses the reply.
 */
#include "DiskAPI_PloverDisk.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_Plover.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "FPDiskStorage.h"

namespace {

// Read command for the partition table, whose reply the _PloverUSBDevLunInfo overload of
// getPartitionInfo parses.
constexpr DiskCdb::Cdb kPartitions = {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr uint8_t kLockSelector = 1;
// Reply layout: byte 7 holds the entry count and entries start at byte 8, each 28 bytes long, with
// three big-endian words at 0, 4 and 8 and the extra bytes from 12.
constexpr uint64_t kCountOffset = 7, kEntriesOffset = 8, kEntryLength = 28;

// Reads a big-endian 32-bit word, so bytes 12 34 56 78 give 0x12345678.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

DiskAPI_PloverDisk::DiskAPI_PloverDisk(BaseAPIEx_Plover* transport)
    : DiskLink(transport) {}

DiskAPI_PloverDisk::~DiskAPI_PloverDisk() = default;

uint32_t DiskAPI_PloverDisk::readBlockData(void*, const void*, uint64_t, uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}
uint32_t DiskAPI_PloverDisk::writeBlockData(void*, const void*, uint64_t, const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}
uint32_t DiskAPI_PloverDisk::getSectorSize(void*, const void*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DiskAPI_PloverDisk::lockBlock(void* handle, const void* context, bool lock) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  FPDiskStorage::LockPair pair;
  rc = FPDiskStorage::lockState(m_channel, handle, context, m_channel.own(), kLockSelector, pair);
  if (rc != COS_OK) return rc;
  // A lock request on a disk that is already locked, or an unlock on one already unlocked, ends
  // here and nothing is written; any other state sends the block.
  if (lock && pair.lockedOrder()) return COS_ERR_DISK_ALREADY_LOCKED;
  if (!lock && pair.unlocked()) return COS_ERR_DISK_ALREADY_UNLOCKED;
  // The first byte is FE and the second is 02 to lock or 01 to unlock; rawWrite then fills it out
  // to a full block.
  const uint8_t block[2] = {0xFE, static_cast<uint8_t>(lock ? 0x02 : 0x01)};
  return m_channel.rawWrite(handle, context, m_channel.own(), DiskCdb::kLock, block, sizeof block);
}

// The uint64_t argument is not read; lockDisk and unlockDisk both go through lockBlock.
uint32_t DiskAPI_PloverDisk::lockDisk(void* handle, const void* context, uint64_t) {
  return lockBlock(handle, context, true);
}

uint32_t DiskAPI_PloverDisk::unlockDisk(void* handle, const void* context, uint64_t) {
  return lockBlock(handle, context, false);
}

uint32_t DiskAPI_PloverDisk::getPartitionInfo(void* handle, const void* context, _PloverUSBDevLunInfo* entries,
                                              uint64_t* count) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  rc = m_channel.rawRead(handle, context, m_channel.own(), kPartitions, reply);
  if (rc != COS_OK) return rc;
  // The reply must reach past the count byte before byte 7 is read.
  if (reply.m_length < kEntriesOffset) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint64_t n = reply.m_inData[kCountOffset];
  // n is at most 255, so the product cannot overflow; two entries need an m_length of at least 8 +
  // 56 = 64.
  if (kEntriesOffset + kEntryLength * n > reply.m_length) return COS_ERR_RECEIVE_DATA_INVALID;
  rc = COS_OK;
  if (entries != nullptr) {
    // On entry *count is the caller's capacity; if it is too small, nothing is copied, but *count
    // still receives n below so the caller can resize.
    if (*count < n) {
      rc = COS_ERR_BUFFER_TOO_SMALL;
    } else {
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* e = reply.m_inData + kEntriesOffset + kEntryLength * i;
        entries[i].number1 = be32(e);
        entries[i].number2 = be32(e + 4);
        entries[i].number3 = be32(e + 8);
        // extra is filled from byte 12 of the entry, for its own size.
        std::memcpy(entries[i].extra, e + 12, sizeof entries[i].extra);
      }
    }
  }
  *count = n;
  return rc;
}

uint32_t DiskAPI_PloverDisk::getAllPartitionInfo(void* handle, const void* context, _PloverUSBDevLunInfoAll* all) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (all == nullptr) return COS_ERR_ARGUMENTBAD;
  // count goes in as the capacity PLOVER_MAX_LUNS and comes back as the entry count the reply
  // gave.
  all->count = PLOVER_MAX_LUNS;
  return getPartitionInfo(handle, context, all->entries, &all->count);
}

uint32_t DiskAPI_PloverDisk::getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                                              uint64_t* count) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  // The cast selects the other overload, because a bare nullptr would match both pointer types;
  // that call returns only the count.
  if (partitions == nullptr) return getPartitionInfo(handle, context, static_cast<_PloverUSBDevLunInfo*>(nullptr), count);
  _PloverUSBDevLunInfoAll all{};
  rc = getAllPartitionInfo(handle, context, &all);
  if (rc != COS_OK) return rc;
  const uint64_t n = all.count;
  // Errors from getAllPartitionInfo return above without touching *count; only this short-array
  // case sets it to n.
  if (*count < n) {
    *count = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // word2 keeps the low nibble only when exactly one bit is set: 0x14 gives 4, while 0x23 gives
    // nibble 3 and so 0.
    const uint32_t nibble = all.entries[i].number3 & 0x0F;
    partitions[i].mask = 0x1E;
    partitions[i].word1 = 0;
    partitions[i].word2 = (nibble == 1 || nibble == 2 || nibble == 4 || nibble == 8) ? nibble : 0;
    partitions[i].value1 = all.entries[i].number1;
    partitions[i].value2 = all.entries[i].number2;
    partitions[i].sectorSize = 512;
  }
  *count = n;
  return COS_OK;
}
