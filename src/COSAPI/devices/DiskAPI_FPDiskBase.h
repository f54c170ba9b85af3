/*
 * DiskAPI_FPDiskBase: the protected partition of the fingerprint disks and
 * their partition table (FPDiskStorage) over the vendor channel
 * (BaseAPIEx_PloverKO, not owned). `crypted` makes the object's record the
 * transport's own, else plain. Block reads and writes answer NOT_SUPPORTED.
 *
 *   getSectorSize     512, no exchange
 *   lockDisk          lun not read: the state of selector 1; AA 55 (this
 *                     order) DISK_ALREADY_LOCKED with nothing written; else
 *                     the lock block FE 02 and a pause
 *   unlockDisk        unlockRule(lun) (base: lun 1 only, selector 2, FE 01);
 *                     another lun ARGUMENTBAD, nothing sent
 *   getLockStatus     statusSelector(lun) (base: lun 1 only, selector 2)
 *   getPartitionInfo  under the object's record
 *   setPartitionInfo  NOT_SUPPORTED (DiskAPI_FPDiskType2 writes the table)
 *
 * The selectors the lock and unlock checks read differ; that is the disks'
 * own convention. Lock and unlock pause pauseMs() (512 ms) after a
 * successful write. Every operation checks the transport (BASEAPI_INVALID)
 * and the opened token (RECVPARSER_INVALID) before its arguments.
 */
#ifndef COSAPI_DEVICES_DISKAPI_FPDISKBASE_H
#define COSAPI_DEVICES_DISKAPI_FPDISKBASE_H

#include "DiskAPI.h"
#include "DiskLink.h"
#include "FPDiskStorage.h"

class BaseAPIEx_PloverKO;

class DiskAPI_FPDiskBase : public DiskAPI, protected DiskLink {
 public:
  DiskAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted);
  ~DiskAPI_FPDiskBase() override;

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

  uint32_t pauseMs() const { return m_pauseMs; }
  /* Shortens the pause after a lock or unlock (tests). */
  void setPauseMs(uint32_t ms) { m_pauseMs = ms; }

 protected:
  struct UnlockRule {
    uint8_t selector;
    uint8_t action;
  };
  virtual bool unlockRule(uint64_t lun, UnlockRule& rule) const;
  virtual bool statusSelector(uint64_t lun, uint8_t& selector) const;
  /* The record of lock and unlock. */
  virtual const CmdCryptParam* lockCrypt() const { return m_crypt; }

  const CmdCryptParam* m_crypt;

 private:
  uint32_t m_pauseMs = FPDiskStorage::kLockPauseMs;
};

#endif
