/*
 * Implements block read and write for the secure disks over the vendor channel, shifting every
 * block address by the block base fixed at construction. address() validates and shifts the range,
 * blocks() builds the command, and the transfer is sent without the link's crypt record. Partition
 * info is passed to FPDiskStorage under the channel's own crypt record.
 */
#include "DiskAPI_Safe2Disk.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_SafeDisk.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "FPDiskStorage.h"

namespace {

constexpr uint64_t kWrapLimit = 1ull << 32;

// Builds the transfer command: byte 1 is 02 for reads and 05 for writes, and byte 2 is 05. The LBA
// goes in bytes 3..6 and the block count in bytes 7..10, least significant byte first, so LBA
// 0x00080000 gives 00 00 08 00.
DiskCdb::Cdb blocks(uint8_t op, uint32_t lba, uint32_t count) {
  DiskCdb::Cdb cdb{op, 0x02, 0x05};
  if (op == 0x3B) cdb[1] = 0x05;
  for (int i = 0; i < 4; ++i) {
    cdb[3 + i] = static_cast<uint8_t>(lba >> (8 * i));
    cdb[7 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  return cdb;
}

}  // namespace

DiskAPI_Safe2Disk::DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk* transport, uint64_t blockBase)
    : DiskLink(transport), m_blockBase(blockBase) {}

DiskAPI_Safe2Disk::~DiskAPI_Safe2Disk() = default;

uint32_t DiskAPI_Safe2Disk::address(uint64_t block, uint64_t count, uint32_t& lba) const {
  // Keeps base + block + count within 2^32 without overflowing: with base 0, block 0xFFFFFFFF
  // passes with count 1 and fails with count 2; with base 524288, block 0 maps to LBA 524288.
  if (count == 0 || block > kWrapLimit - m_blockBase || count > kWrapLimit - m_blockBase - block)
    return COS_ERR_ARGUMENTBAD;
  lba = static_cast<uint32_t>(m_blockBase + block);
  return COS_OK;
}

uint32_t DiskAPI_Safe2Disk::readBlockData(void* handle, const void* context, uint64_t blockAddress,
                                          uint8_t* buffer, uint64_t length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  uint32_t lba = 0;
  if ((rc = address(blockAddress, length, lba)) != COS_OK) return rc;
  // The size limit is checked only after address(), so a zero count reports ARGUMENTBAD rather
  // than a size error.
  if (length > DiskVendorChannel::kMaxReadSectors) return COS_ERR_BUFFER_TOO_SMALL;
  CmdSet_Marrow reply;
  const uint64_t bytes = length * kSectorSize;
  rc = m_channel.rawRead(handle, context, nullptr, blocks(0x3C, lba, static_cast<uint32_t>(length)), reply, bytes);
  if (rc != COS_OK) return rc;
  // The buffer is optional; without one, the read only confirms that the reply was long enough.
  if (reply.m_length < bytes) return COS_ERR_RECEIVE_DATA_INVALID;
  if (buffer != nullptr) std::memcpy(buffer, reply.m_inData, bytes);
  return COS_OK;
}

uint32_t DiskAPI_Safe2Disk::writeBlockData(void* handle, const void* context, uint64_t blockAddress,
                                           const uint8_t* data, uint64_t length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // data is checked before address(), so null data gives ARGUMENTBAD even when the range is valid.
  if (data == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t lba = 0;
  if ((rc = address(blockAddress, length, lba)) != COS_OK) return rc;
  if (length > DiskVendorChannel::kMaxWriteSectors) return COS_ERR_BUFFER_TOO_SMALL;
  return m_channel.writeSectors(handle, context, blocks(0x3B, lba, static_cast<uint32_t>(length)), data,
                                length * kSectorSize);
}

uint32_t DiskAPI_Safe2Disk::getSectorSize(void*, const void*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t DiskAPI_Safe2Disk::lockDisk(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t DiskAPI_Safe2Disk::unlockDisk(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DiskAPI_Safe2Disk::getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                                             uint64_t* count) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return FPDiskStorage::getPartitionInfo(m_channel, handle, context, m_channel.own(), partitions, count);
}
