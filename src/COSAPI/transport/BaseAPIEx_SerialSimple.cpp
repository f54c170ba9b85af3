#include "BaseAPIEx_SerialSimple.h"

#include <memory>
#include <new>

#include "CmdProtocal_SerialSimple.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "DeviceIo.h"

namespace {
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);
}  // namespace

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() { m_protocal.reset(new (std::nothrow) CmdProtocal_SerialSimple); }

uint32_t BaseAPIEx_SerialSimple::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam*, const ProtocalParam_SerialSimple* params,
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

uint32_t BaseAPIEx_SerialSimple::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, const ProtocalParam_SerialSimple* params,
                                           CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 2;
  uint32_t wanted = reply->m_length < kBufferSize ? static_cast<uint32_t>(reply->m_length) : kBufferSize;
  std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!answer) return COS_ERR_HOST_MEMORY;
  uint32_t length = wanted;
  uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, answer.get(), &length);
  if (code != DEVIO_OK) return COSCommon_DeviceIoRetConvert(code);
  if (length > wanted) return COS_ERR_RECEIVE_DATA_INVALID;
  return protocal->unwrapCmd(crypt, params, answer.get(), length, reply);
}

uint32_t BaseAPIEx_SerialSimple::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam*, const ProtocalParam_SerialSimple* params,
                                             const CmdSet* request, CmdSet* reply) {
  uint32_t code = sendOutput(dev, ctx, crypt, nullptr, params, request);
  if (code != COS_OK) return code;
  return sendInput(dev, ctx, crypt, nullptr, params, reply);
}
