/*
 * DiskAPI_FPDiskTamsk: storage of the Tamsk fingerprint disk and the tax
 * disk (FPDiskStorage), every exchange under the transport's own record.
 * Block reads and writes and setPartitionInfo answer NOT_SUPPORTED.
 *
 *   lockDisk       lun not read: selector 1, then selector 2; the first that
 *                  reads 55 AA gets the lock block FE 02 (and the pause); when
 *                  neither does, DISK_ALREADY_LOCKED; a failed read ends it
 *   unlockDisk     lun 1: selector 1, FE 00; lun 2: selector 2, FE 01
 *   getLockStatus  lun 1: selector 1; lun 2: selector 2
 * Other luns ARGUMENTBAD, nothing sent. Checks as DiskAPI_FPDiskBase.
 */
#ifndef COSAPI_DEVICES_DISKAPI_FPDISKTAMSK_H
#define COSAPI_DEVICES_DISKAPI_FPDISKTAMSK_H

#include "DiskAPI.h"
#include "DiskLink.h"
#include "FPDiskStorage.h"

class BaseAPIEx_Plover;

class DiskAPI_FPDiskTamsk : public DiskAPI, protected DiskLink {
 public:
  explicit DiskAPI_FPDiskTamsk(BaseAPIEx_Plover* transport);
  ~DiskAPI_FPDiskTamsk() override;

  uint32_t readBlockData(void* handle, const void* context, uint64_t blockAddress, uint8_t* buffer,
                         uint64_t length) override;
  uint32_t writeBlockData(void* handle, const void* context, uint64_t blockAddress, const uint8_t* data,
                          uint64_t length) override;
  uint32_t getSectorSize(void* handle, const void* context, uint64_t* size) override;
  uint32_t lockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t unlockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                            uint64_t* count) override;
  uint32_t getLockStatus(void* handle, const void* context, uint64_t value, uint8_t* status) override;

  /* Shortens the pause after a lock or unlock (tests). */
  void setPauseMs(uint32_t ms) { m_pauseMs = ms; }

 private:
  uint32_t m_pauseMs = FPDiskStorage::kLockPauseMs;
};

#endif
