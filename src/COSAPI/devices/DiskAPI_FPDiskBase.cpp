/*
 * Runs protected-partition operations over the channel inherited from a base. Each operation calls
 * ready() first, maps the lun through the virtual unlockRule or statusSelector, and then calls the
 * matching FPDiskStorage routine with the channel, a crypt record and the pause. Subclasses can
 * change the lun mapping and lockCrypt's record. getLockStatus and getPartitionInfo always use
 * m_crypt.
 */
#include "DiskAPI_FPDiskBase.h"

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"

DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted)
    : DiskLink(transport), m_crypt(crypted ? m_channel.own() : nullptr) {}

DiskAPI_FPDiskBase::~DiskAPI_FPDiskBase() = default;


bool DiskAPI_FPDiskBase::unlockRule(uint64_t lun, UnlockRule& rule) const {
  if (lun != 1) return false;
  rule = {2, 0x01};
  return true;
}

bool DiskAPI_FPDiskBase::statusSelector(uint64_t lun, uint8_t& selector) const {
  if (lun != 1) return false;
  selector = 2;
  return true;
}

uint32_t DiskAPI_FPDiskBase::readBlockData(void*, const void*, uint64_t, uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DiskAPI_FPDiskBase::writeBlockData(void*, const void*, uint64_t, const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DiskAPI_FPDiskBase::getSectorSize(void*, const void*, uint64_t* size) {
  // ready() runs before the size check, so a closed token reports its own error even when the
  // output is null.
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (size == nullptr) return COS_ERR_ARGUMENTBAD;
  *size = FPDiskStorage::kSectorSize;
  return COS_OK;
}

uint32_t DiskAPI_FPDiskBase::lockDisk(void* handle, const void* context, uint64_t) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  FPDiskStorage::LockPair pair;
  // lockCrypt() is virtual, so a subclass such as Type3 reads and writes the lock state under the
  // transport's own record instead of m_crypt.
  rc = FPDiskStorage::lockState(m_channel, handle, context, lockCrypt(), 1, pair);
  if (rc != COS_OK) return rc;
  // Returns before any write, so an already locked disk also gets no pause.
  if (pair.lockedOrder()) return COS_ERR_DISK_ALREADY_LOCKED;
  return FPDiskStorage::writeLockBlock(m_channel, handle, context, lockCrypt(), FPDiskStorage::kActionLock,
                                       m_pauseMs);
}

uint32_t DiskAPI_FPDiskBase::unlockDisk(void* handle, const void* context, uint64_t value) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  UnlockRule rule{};
  // The lun mapping is virtual: the base accepts only lun 1, while Type3 also accepts lun 2. A
  // refused lun sends nothing.
  if (!unlockRule(value, rule)) return COS_ERR_ARGUMENTBAD;
  return FPDiskStorage::unlock(m_channel, handle, context, lockCrypt(), rule.selector, rule.action, m_pauseMs);
}

uint32_t DiskAPI_FPDiskBase::getLockStatus(void* handle, const void* context, uint64_t value, uint8_t* status) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  uint8_t selector = 0;
  if (!statusSelector(value, selector) || status == nullptr) return COS_ERR_ARGUMENTBAD;
  // Uses m_crypt directly rather than lockCrypt(), so a subclass's lock record does not apply to
  // status reads.
  return FPDiskStorage::lockStatus(m_channel, handle, context, m_crypt, selector, status);
}

uint32_t DiskAPI_FPDiskBase::getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                                              uint64_t* count) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return FPDiskStorage::getPartitionInfo(m_channel, handle, context, m_crypt, partitions, count);
}
