/*
 * Turns each block-disk call into a command record for the device layer. The caller's context is
 * copied into a local one by BaseAPIEx::init_cosctx. An init_*_sd_context helper then fills a
 * record on the stack and points the local context's argument at it, and send passes the local
 * context to the transport. The record lives only for the calling method's frame, so the pointer
 * the layer receives is valid only during sendCommand. getSectorSize reads the layer's answer back
 * from that same record.
 */
#include "DiskAPI_CCoreBlockDisk.h"

#include "BaseAPIEx.h"
#include "BaseAPIEx_CCoreCryptStore.h"
#include "COSCommon.h"
#include "ProtocalParam_CCoreCryptStore.h"

uint32_t init_getsize_sd_context(_cosDeviceContext* context, _device_paramter_getsize_sd* record) {
  if (!context || !record) return COS_ERR_ARGUMENTBAD;
  // Cleared so that a layer which succeeds without writing a size yields 0 rather than an earlier
  // value.
  record->size = 0;
  context->command = COSAPI_SD_COMMAND_GETSIZE;
  context->argument = record;
  return COS_OK;
}

uint32_t init_read_sd_context(_cosDeviceContext* context, _device_paramter_read_sd* record, uint64_t startSector,
                              uint8_t* buffer, uint64_t length) {
  if (!context || !record) return COS_ERR_ARGUMENTBAD;
  *record = {startSector, buffer, length};
  context->command = COSAPI_SD_COMMAND_READ;
  context->argument = record;
  return COS_OK;
}

uint32_t init_write_sd_context(_cosDeviceContext* context, _device_paramter_write_sd* record, uint64_t startSector,
                               const uint8_t* data, uint64_t length) {
  if (!context || !record) return COS_ERR_ARGUMENTBAD;
  *record = {startSector, data, length};
  context->command = COSAPI_SD_COMMAND_WRITE;
  context->argument = record;
  return COS_OK;
}

bool DiskAPI_CCoreBlockDisk::byteCount(uint64_t count, uint64_t* bytes) const {
  // Dividing first avoids the overflow the multiplication could hit. With 512-byte sectors,
  // UINT64_MAX / 512 is 2^55 - 1, so a count of 2^55 is refused and 2^55 - 1 gives 2^64 - 512
  // bytes.
  if (count > UINT64_MAX / m_sectorSize) return false;
  *bytes = count * m_sectorSize;
  return true;
}

uint32_t DiskAPI_CCoreBlockDisk::send(void* handle, const _cosDeviceContext& local) {
  const ProtocalParam_CCoreCryptStore params;
  // Everything the layer needs travels in the local context's command and argument; the other
  // pointer slots are passed null.
  return m_transport->sendCommand(handle, &local, nullptr, nullptr, &params, nullptr, nullptr);
}

uint32_t DiskAPI_CCoreBlockDisk::readBlockData(void* handle, const void* context, uint64_t startSector,
                                               uint8_t* buffer, uint64_t count) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  uint64_t bytes = 0;
  // A null buffer is accepted only with count 0, which still reaches the layer with a length of 0.
  if ((!buffer && count) || !byteCount(count, &bytes)) return COS_ERR_ARGUMENTBAD;
  _cosDeviceContext local{};
  // Command and argument are set on this copy only, so the caller's context never changes.
  uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
  if (rc != COS_OK) return rc;
  _device_paramter_read_sd record{};
  if ((rc = init_read_sd_context(&local, &record, startSector, buffer, bytes)) != COS_OK) return rc;
  return send(handle, local);
}

uint32_t DiskAPI_CCoreBlockDisk::writeBlockData(void* handle, const void* context, uint64_t startSector,
                                                const uint8_t* data, uint64_t count) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  uint64_t bytes = 0;
  if ((!data && count) || !byteCount(count, &bytes)) return COS_ERR_ARGUMENTBAD;
  _cosDeviceContext local{};
  uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
  if (rc != COS_OK) return rc;
  _device_paramter_write_sd record{};
  if ((rc = init_write_sd_context(&local, &record, startSector, data, bytes)) != COS_OK) return rc;
  return send(handle, local);
}

uint32_t DiskAPI_CCoreBlockDisk::getSectorSize(void* handle, const void* context, uint64_t* size) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!size) return COS_ERR_ARGUMENTBAD;
  _cosDeviceContext local{};
  uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
  if (rc != COS_OK) return rc;
  _device_paramter_getsize_sd record{};
  if ((rc = init_getsize_sd_context(&local, &record)) != COS_OK) return rc;
  rc = send(handle, local);
  // The output is written only on success; after a failure the caller's value is left as it was.
  if (rc == COS_OK) *size = record.size;
  return rc;
}

uint32_t DiskAPI_CCoreBlockDisk::lockDisk(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DiskAPI_CCoreBlockDisk::unlockDisk(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
