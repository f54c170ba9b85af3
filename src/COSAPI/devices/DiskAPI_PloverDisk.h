/*
 * DiskAPI_PloverDisk: lock and partition table of the Plover disks over
 * their vendor channel (BaseAPIEx_Plover, not owned); every exchange under
 * the link key. No block transfer (NOT_SUPPORTED, as getSectorSize).
 *
 *   lockDisk / unlockDisk  the lock state (3C 04 05 .. 01 .. selector 1):
 *                  AA 55 DISK_ALREADY_LOCKED / 55 AA DISK_ALREADY_UNLOCKED
 *                  with nothing sent; else FE 02 / FE 01 and 510 zeros
 *                  (3B 09 03); the partition argument is not read
 *   getPartitionInfo(_PloverUSBDevLunInfo*, count)  3C 04 02 .. 01 .. 4F:
 *                  n = byte 7, entries of 28 bytes from 8 (three big-endian
 *                  u32, 16 bytes); an n beyond the bytes received
 *                  RECEIVE_DATA_INVALID; a null array the count alone; a
 *                  short one BUFFER_TOO_SMALL; *count = n whenever the answer
 *                  was read
 *   getAllPartitionInfo  up to four entries (more: BUFFER_TOO_SMALL, count n)
 *   getPartitionInfo(_COSAPI_LunInfo*, count)  the entries of
 *                  getAllPartitionInfo as mask 0x1E, second word = the low
 *                  nibble of the third number when it is 1, 2, 4 or 8 (else
 *                  0), values = the first two numbers, sector size 512; its
 *                  error leaves *count; a short array BUFFER_TOO_SMALL with
 *                  *count = n
 * Checks: transport (BASEAPI_INVALID), token (RECVPARSER_INVALID).
 */
#ifndef COSAPI_DEVICES_DISKAPI_PLOVERDISK_H
#define COSAPI_DEVICES_DISKAPI_PLOVERDISK_H

#include "DiskAPI.h"
#include "DiskLink.h"
#include "PloverDiskRecords.h"

class BaseAPIEx_Plover;

class DiskAPI_PloverDisk : public DiskAPI, protected DiskLink {
 public:
  explicit DiskAPI_PloverDisk(BaseAPIEx_Plover* transport);
  ~DiskAPI_PloverDisk() override;

  uint32_t readBlockData(void* handle, const void* context, uint64_t blockAddress, uint8_t* buffer,
                         uint64_t length) override;
  uint32_t writeBlockData(void* handle, const void* context, uint64_t blockAddress, const uint8_t* data,
                          uint64_t length) override;
  uint32_t getSectorSize(void* handle, const void* context, uint64_t* size) override;
  uint32_t lockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t unlockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                            uint64_t* count) override;

  uint32_t getPartitionInfo(void* handle, const void* context, _PloverUSBDevLunInfo* entries, uint64_t* count);
  uint32_t getAllPartitionInfo(void* handle, const void* context, _PloverUSBDevLunInfoAll* all);

 private:
  uint32_t lockBlock(void* handle, const void* context, bool lock);
};

#endif
