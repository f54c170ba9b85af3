#include "BaseAPIEx.h"

#include <cstring>

#include "COSCommon.h"

uint32_t BaseAPIEx::initCommunicateMutex(const uint8_t*, uint64_t) {
  return COS_OK;
}

uint32_t BaseAPIEx::init_devctx(const _cosDeviceContext* in, _deviceContext* out) {
  if (out == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  std::memset(out, 0, sizeof(*out));
  if (in == nullptr) {
    return COS_OK;
  }
  out->mode = in->mode;
  out->command = in->command;
  out->argument = in->argument;
  out->reserved1 = in->reserved1;
  out->baudRate = in->baudRate;
  out->flowControl = in->flowControl;
  out->dataBits = in->dataBits;
  out->parity = in->parity;
  out->stopBits = in->stopBits;
  out->timeoutValid = in->timeoutValid;
  out->timeout = in->timeout;
  out->reserved2 = in->reserved2;
  out->lunValid = in->lunValid;
  out->lun = in->lun;
  return COS_OK;
}

uint32_t BaseAPIEx::init_cosctx(const _cosDeviceContext* in, _cosDeviceContext* out) {
  if (out == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (in == nullptr) {
    std::memset(out, 0, sizeof(*out));
  } else if (in != out) {
    std::memcpy(out, in, sizeof(*out));
  }
  return COS_OK;
}
