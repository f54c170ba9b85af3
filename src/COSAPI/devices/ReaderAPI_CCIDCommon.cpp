/*
 * Gives a CCID reader's card slot its two resets, each running reset with its own context command
 * number. The power and APDU calls refuse without touching the device.
 */
#include "ReaderAPI_CCIDCommon.h"

#include <algorithm>

#include "BaseAPIEx_CCIDKey.h"
#include "COSCommon.h"

uint32_t ReaderAPI_CCIDCommon::powerOn(void*, const void*, uint64_t, uint8_t*, uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::powerOff(void*, const void*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t ReaderAPI_CCIDCommon::sendAPDU(void*, const void*, uint64_t, const uint8_t*, uint64_t, uint8_t*,
                                        uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::warmReset(void* handle, const void* context, uint64_t, uint8_t* atr,
                                         uint64_t* length) {
  return reset(handle, context, kWarmResetCommand, atr, length);
}

uint32_t ReaderAPI_CCIDCommon::coldReset(void* handle, const void* context, uint64_t, uint8_t* atr,
                                         uint64_t* length) {
  return reset(handle, context, kColdResetCommand, atr, length);
}

uint32_t ReaderAPI_CCIDCommon::reset(void* handle, const void* context, uint32_t command, uint8_t* atr,
                                     uint64_t* length) {
  // Checks come before any device call. A null atr buffer is not refused here; it is passed
  // straight to the device layer.
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!length) return COS_ERR_ARGUMENTBAD;
  _deviceContext device{};
  // The caller's context is copied into a local record and only its command field is set, so the
  // caller's own record stays as it was.
  uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(context), &device);
  if (rc != COS_OK) return rc;
  device.command = command;
  // The 64-bit length is capped for the 32-bit transport layer, so a length of 0x100000005 offers
  // 0xFFFFFFFF bytes.
  uint32_t received = static_cast<uint32_t>(std::min<uint64_t>(*length, UINT32_MAX));
  rc = DeviceIo_SendCmd_Ex(handle, &device, nullptr, 0, atr, &received);
  // On a device error *length is left unchanged; only success stores the count received.
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  *length = received;
  return COS_OK;
}
