#include "BaseAPIEx_Bluetooth.h"

#include <memory>
#include <new>

#include "CmdProtocal_Bluetooth.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "DeviceIo.h"

namespace {
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);

uint32_t converted(uint32_t code) { return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code); }
}  // namespace

BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() { m_protocal.reset(new (std::nothrow) CmdProtocal_Bluetooth); }

uint32_t BaseAPIEx_Bluetooth::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                  const CmdControlParam*, const ProtocalParam_Bluetooth* params, const CmdSet* request) {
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
  return converted(DeviceIo_SendCmd_Ex(dev, &context, frame.get(), static_cast<uint32_t>(length), nullptr, nullptr));
}

uint32_t BaseAPIEx_Bluetooth::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                 const CmdControlParam*, const ProtocalParam_Bluetooth* params, CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 2;
  std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!answer) return COS_ERR_HOST_MEMORY;
  uint32_t length = kBufferSize;
  uint32_t code = converted(DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, answer.get(), &length));
  if (code != COS_OK) return code;
  if (length > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  return protocal->unwrapCmd(crypt, params, answer.get(), length, reply);
}

uint32_t BaseAPIEx_Bluetooth::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                   const CmdControlParam*, const ProtocalParam_Bluetooth* params, const CmdSet* request,
                                   CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || request == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 0;  // write, then read
  std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kBufferSize]);
  std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!frame || !answer) return COS_ERR_HOST_MEMORY;
  uint64_t frameLength = kBufferSize;
  uint32_t code = protocal->wrapCmd(crypt, params, request, frame.get(), &frameLength);
  if (code != COS_OK) return code;
  uint32_t length = kBufferSize;
  code = converted(
      DeviceIo_SendCmd_Ex(dev, &context, frame.get(), static_cast<uint32_t>(frameLength), answer.get(), &length));
  if (code != COS_OK) return code;
  if (length > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  return protocal->unwrapCmd(crypt, params, answer.get(), length, reply);
}
