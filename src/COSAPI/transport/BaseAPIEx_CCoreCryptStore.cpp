/*
 * TF-card block store transport. It installs a CmdProtocal_CCoreCryptStore that the shown methods
 * never call. sendCommand converts the per-call context and makes one transport call with no
 * request or reply bytes, so the sector request travels in the context. The one-way sends answer
 * NOT_SUPPORTED.
 */
#include "BaseAPIEx_CCoreCryptStore.h"

#include <new>

#include "CmdProtocal_CCoreCryptStore.h"
#include "COSCommon.h"
#include "DeviceIo.h"

BaseAPIEx_CCoreCryptStore::BaseAPIEx_CCoreCryptStore() {
  // A nothrow allocation failure leaves the framing null; sendCommand never reads it.
  m_protocal.reset(new (std::nothrow) CmdProtocal_CCoreCryptStore);
}

uint32_t BaseAPIEx_CCoreCryptStore::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                               const CmdControlParam*, const ProtocalParam_CCoreCryptStore*,
                                               const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCoreCryptStore::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                              const CmdControlParam*, const ProtocalParam_CCoreCryptStore*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

// The key record, control record, params and both sets are ignored.
uint32_t BaseAPIEx_CCoreCryptStore::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                                const CmdControlParam*, const ProtocalParam_CCoreCryptStore*,
                                                const CmdSet*, CmdSet*) {
  _deviceContext context;
  init_devctx(ctx, &context);
  // Null buffers and zero lengths: the converted context is the whole request.
  uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, nullptr, nullptr);
  // DEVIO_OK maps to COS_OK and any other code is converted to a library code.
  return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code);
}
