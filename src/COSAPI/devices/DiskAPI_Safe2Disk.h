/*
 * DiskAPI_Safe2Disk: blocks and partition table of the secure disks over
 * their vendor channel (BaseAPIEx_SafeDisk, not owned). DiskAPI_SafeDisk is
 * the same with every block moved up by its block base.
 *
 *   readBlockData   LBA = low 32 bits of base + block; 3C 02 05 [LBA][count],
 *                   count x 512 bytes, plain. More than 200 blocks
 *                   BUFFER_TOO_SMALL; an answer shorter than asked
 *                   RECEIVE_DATA_INVALID; the data copied when a buffer is
 *                   given (it must hold count x 512 bytes).
 *   writeBlockData  3B 05 05 [LBA][count], the caller's count x 512 bytes,
 *                   plain; more than 199 blocks BUFFER_TOO_SMALL; data without
 *                   a count, or a count without data, ARGUMENTBAD.
 *   Both: a count of 0, base + block + count beyond 2^32 (the address would
 *   wrap onto other sectors) or a byte count that overflows: ARGUMENTBAD,
 *   nothing sent.
 *   getPartitionInfo  FPDiskStorage under the link key.
 *   getSectorSize, lockDisk, unlockDisk  NOT_SUPPORTED.
 * Checks: transport (BASEAPI_INVALID), token (RECVPARSER_INVALID).
 */
#ifndef COSAPI_DEVICES_DISKAPI_SAFE2DISK_H
#define COSAPI_DEVICES_DISKAPI_SAFE2DISK_H

#include "DiskAPI.h"
#include "DiskLink.h"

class BaseAPIEx_SafeDisk;

class DiskAPI_Safe2Disk : public DiskAPI, protected DiskLink {
 public:
  static constexpr uint64_t kSectorSize = 512;

  explicit DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk* transport) : DiskAPI_Safe2Disk(transport, 0) {}
  ~DiskAPI_Safe2Disk() override;

  uint32_t readBlockData(void* handle, const void* context, uint64_t blockAddress, uint8_t* buffer,
                         uint64_t length) override;
  uint32_t writeBlockData(void* handle, const void* context, uint64_t blockAddress, const uint8_t* data,
                          uint64_t length) override;
  uint32_t getSectorSize(void* handle, const void* context, uint64_t* size) override;
  uint32_t lockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t unlockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                            uint64_t* count) override;

  uint64_t blockBase() const { return m_blockBase; }

 protected:
  DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk* transport, uint64_t blockBase);

 private:
  /* The LBA of a transfer, or ARGUMENTBAD. */
  uint32_t address(uint64_t block, uint64_t count, uint32_t& lba) const;

  const uint64_t m_blockBase;
};

#endif
