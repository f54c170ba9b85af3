#include "BaseAPIEx_USBMockSPI.h"

#include <memory>
#include <new>

#include "CmdProtocal_USBMockSPI.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "DeviceIo.h"

namespace {
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);
}  // namespace

BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() { m_protocal.reset(new (std::nothrow) CmdProtocal_USBMockSPI); }

uint32_t BaseAPIEx_USBMockSPI::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, const ProtocalParam_USBMockSPI* params,
                                          const CmdSet* request) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || request == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 1;
  std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kBufferSize]);
  if (!frame) return COS_ERR_HOST_MEMORY;
  uint64_t length = kBufferSize;
  uint32_t code = protocal->wrapCmd(crypt, params, request, frame.get(), &length);
  if (code != COS_OK) return code;
  code = DeviceIo_SendCmd_Ex(dev, &context, frame.get(), static_cast<uint32_t>(length), nullptr, nullptr);
  return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code);
}

uint32_t BaseAPIEx_USBMockSPI::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, const ProtocalParam_USBMockSPI* params,
                                         CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 2;
  std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!answer) return COS_ERR_HOST_MEMORY;
  uint32_t length = kBufferSize;
  uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, answer.get(), &length);
  if (code != DEVIO_OK) return COSCommon_DeviceIoRetConvert(code);
  if (length > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  return protocal->unwrapCmd(crypt, params, answer.get(), length, reply);
}

uint32_t BaseAPIEx_USBMockSPI::sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                           const CmdControlParam*, const ProtocalParam_USBMockSPI*, const CmdSet*,
                                           CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}
