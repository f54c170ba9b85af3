/*
 * DiskAPI_CCoreBlockDisk: the TF-card block store. The library moves no
 * sector bytes itself: each operation fills a record of COSAPI_SDRecords.h,
 * hangs it with its command on a copy of the caller's context (the caller's
 * own is never changed; a null one becomes the defaults) and hands it to the
 * registered device layer through BaseAPIEx_CCoreCryptStore, whose result
 * is the operation's.
 *
 *   readBlockData(start, buffer, count)   command 4, {start, buffer, count x 512}
 *   writeBlockData(start, data, count)    command 3, {start, data, count x 512}
 *   getSectorSize(out)                    command 2; the layer's value is
 *                                         stored on success (reads and writes
 *                                         still use 512-byte sectors)
 *   lockDisk, unlockDisk                  NOT_SUPPORTED, no call
 *
 * Before any call: no transport gives BASEAPI_INVALID; a null buffer with a
 * nonzero count, a count whose byte count overflows 64 bits, or a null
 * getSectorSize output give ARGUMENTBAD. A count of 0 still calls the layer,
 * with a byte count of 0. Sector ranges are the layer's to check.
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_DISKAPI_CCOREBLOCKDISK_H
#define COSAPI_DEVICES_DISKAPI_CCOREBLOCKDISK_H

#include <cstdint>

#include "COSAPI_SDRecords.h"
#include "COSDeviceContext.h"
#include "DiskAPI.h"

class BaseAPIEx_CCoreCryptStore;

/* Set the context's command (2, 4 or 3) and argument to the record, and fill
 * the record. A null context or record: ARGUMENTBAD. */
uint32_t init_getsize_sd_context(_cosDeviceContext* context, _device_paramter_getsize_sd* record);
uint32_t init_read_sd_context(_cosDeviceContext* context, _device_paramter_read_sd* record, uint64_t startSector,
                              uint8_t* buffer, uint64_t length);
uint32_t init_write_sd_context(_cosDeviceContext* context, _device_paramter_write_sd* record, uint64_t startSector,
                               const uint8_t* data, uint64_t length);

class DiskAPI_CCoreBlockDisk : public DiskAPI {
 public:
  explicit DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore* transport) : m_transport(transport) {}

  uint32_t readBlockData(void* handle, const void* context, uint64_t startSector, uint8_t* buffer,
                         uint64_t count) override;
  uint32_t writeBlockData(void* handle, const void* context, uint64_t startSector, const uint8_t* data,
                          uint64_t count) override;
  uint32_t getSectorSize(void* handle, const void* context, uint64_t* size) override;
  uint32_t lockDisk(void* handle, const void* context, uint64_t value) override;
  uint32_t unlockDisk(void* handle, const void* context, uint64_t value) override;

  uint64_t sectorSize() const { return m_sectorSize; }
  BaseAPIEx_CCoreCryptStore* transport() const { return m_transport; }

 private:
  /* The byte count of `count` sectors, false when it overflows. */
  bool byteCount(uint64_t count, uint64_t* bytes) const;
  uint32_t send(void* handle, const _cosDeviceContext& local);

  uint64_t m_sectorSize = 512;
  BaseAPIEx_CCoreCryptStore* m_transport;
};

#endif
