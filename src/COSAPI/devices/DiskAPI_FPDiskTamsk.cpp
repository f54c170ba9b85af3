/*
 * Runs Tamsk and tax disk operations over the inherited channel, with every exchange under
 * m_channel.own(). Each operation checks ready() first. For unlock and status, the lun value
 * itself becomes the selector. lockDisk tries the selectors in order and writes the lock block on
 * the first one found unlocked.
 */
#include "DiskAPI_FPDiskTamsk.h"

#include <new>

#include "BaseAPIEx_Plover.h"
#include "COSCommon.h"

DiskAPI_FPDiskTamsk::DiskAPI_FPDiskTamsk(BaseAPIEx_Plover* transport)
    : DiskLink(transport) {}

DiskAPI_FPDiskTamsk::~DiskAPI_FPDiskTamsk() = default;


uint32_t DiskAPI_FPDiskTamsk::readBlockData(void*, const void*, uint64_t, uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DiskAPI_FPDiskTamsk::writeBlockData(void*, const void*, uint64_t, const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DiskAPI_FPDiskTamsk::getSectorSize(void*, const void*, uint64_t* size) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (size == nullptr) return COS_ERR_ARGUMENTBAD;
  *size = FPDiskStorage::kSectorSize;
  return COS_OK;
}

uint32_t DiskAPI_FPDiskTamsk::lockDisk(void* handle, const void* context, uint64_t) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // Order matters. If selector 1 is locked and selector 2 is unlocked, two reads come before the
  // write. If both are locked, DISK_ALREADY_LOCKED follows two reads with nothing written.
  for (uint8_t selector : {1, 2}) {
    FPDiskStorage::LockPair pair;
    rc = FPDiskStorage::lockState(m_channel, handle, context, m_channel.own(), selector, pair);
    if (rc != COS_OK) return rc;
    // Returns the write's result at once, so at most one lock block is written per call.
    if (pair.unlocked())
      return FPDiskStorage::writeLockBlock(m_channel, handle, context, m_channel.own(), FPDiskStorage::kActionLock,
                                           m_pauseMs);
  }
  return COS_ERR_DISK_ALREADY_LOCKED;
}

uint32_t DiskAPI_FPDiskTamsk::unlockDisk(void* handle, const void* context, uint64_t value) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (value != 1 && value != 2) return COS_ERR_ARGUMENTBAD;
  // The check above limits value to 1 or 2, so narrowing it keeps the value.
  const uint8_t selector = static_cast<uint8_t>(value);
  // Lun 1 uses action 0x00 and lun 2 uses 0x01, the same pair of bytes Type3 uses, but on
  // different selectors.
  const uint8_t action = value == 1 ? 0x00 : 0x01;
  return FPDiskStorage::unlock(m_channel, handle, context, m_channel.own(), selector, action, m_pauseMs);
}

uint32_t DiskAPI_FPDiskTamsk::getLockStatus(void* handle, const void* context, uint64_t value, uint8_t* status) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if ((value != 1 && value != 2) || status == nullptr) return COS_ERR_ARGUMENTBAD;
  // The lun is passed straight through as the selector byte; only 1 and 2 get this far.
  return FPDiskStorage::lockStatus(m_channel, handle, context, m_channel.own(), static_cast<uint8_t>(value), status);
}

uint32_t DiskAPI_FPDiskTamsk::getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions,
                                               uint64_t* count) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // Partitions and count go to FPDiskStorage as given; this method checks only ready().
  return FPDiskStorage::getPartitionInfo(m_channel, handle, context, m_channel.own(), partitions, count);
}
