/*
 * Shared plumbing of the transports. It turns the caller's library context into the transport
 * layer's context. For links whose framing object does the whole job, it offers three ready sends:
 * write only, read only, and write then read. Each send sets the mode on its own context copy and
 * works in WipedBytes buffers of the reply-set size. It wraps or unwraps through the installed
 * framing object and calls DeviceIo_SendCmd_Ex once, mapping transport codes to library codes.
 */
#include "BaseAPIEx.h"

#include <cstring>

#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"

namespace {

// Every frame and answer buffer has this size, and wrapCmd is told it as the room available.
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);

// Success becomes COS_OK, and any other transport code is mapped by COSCommon_DeviceIoRetConvert.
uint32_t converted(uint32_t code) { return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code); }

}  // namespace

uint32_t BaseAPIEx::initCommunicateMutex(const uint8_t*, uint64_t) {
  return COS_OK;
}

uint32_t BaseAPIEx::init_devctx(const _cosDeviceContext* in, _deviceContext* out) {
  if (out == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  // Zeroing the whole struct first also clears padding and any field the copy list below does not
  // name.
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
  // The in != out test lets a caller pass the same struct as both arguments, since memcpy on
  // overlapping memory is undefined.
  if (in == nullptr) {
    std::memset(out, 0, sizeof(*out));
  } else if (in != out) {
    std::memcpy(out, in, sizeof(*out));
  }
  return COS_OK;
}

uint32_t BaseAPIEx::framedOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                 const ProtocalParam* params, const CmdSet* request,
                                 const std::function<void()>& beforeWrite) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || request == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 1;
  WipedBytes frame;  // frames may carry PINs and keys
  if (!frame.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  uint64_t length = kBufferSize;
  // length goes in as the buffer room and comes back as the frame's real length, and only that
  // many bytes are written.
  uint32_t code = protocal->wrapCmd(crypt, params, request, frame.data(), &length);
  if (code != COS_OK) return code;
  if (beforeWrite) beforeWrite();
  return converted(DeviceIo_SendCmd_Ex(dev, &context, frame.data(), static_cast<uint32_t>(length), nullptr, nullptr));
}

uint32_t BaseAPIEx::framedInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                const ProtocalParam* params, CmdSet* reply, uint64_t wanted) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 2;
  // Example: wanted 10 gives a limit of 10, while a wanted above the buffer size is cut to the
  // buffer size, so the limit never exceeds the answer buffer.
  const uint32_t limit = wanted < kBufferSize ? static_cast<uint32_t>(wanted) : kBufferSize;
  WipedBytes answer;
  if (!answer.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  uint32_t length = limit;
  uint32_t code = converted(DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, answer.data(), &length));
  if (code != COS_OK) return code;
  // length is in-out: the limit on entry and the received count on return. The check keeps
  // unwrapCmd within what was asked for.
  if (length > limit) return COS_ERR_RECEIVE_DATA_INVALID;
  return protocal->unwrapCmd(crypt, params, answer.data(), length, reply);
}

uint32_t BaseAPIEx::framedExchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                   const ProtocalParam* params, const CmdSet* request, CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || request == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 0;  // write, then read
  WipedBytes frame, answer;
  if (!frame.allocate(kBufferSize) || !answer.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  uint64_t frameLength = kBufferSize;
  uint32_t code = protocal->wrapCmd(crypt, params, request, frame.data(), &frameLength);
  if (code != COS_OK) return code;
  uint32_t length = kBufferSize;
  code = converted(
      DeviceIo_SendCmd_Ex(dev, &context, frame.data(), static_cast<uint32_t>(frameLength), answer.data(), &length));
  if (code != COS_OK) return code;
  if (length > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  return protocal->unwrapCmd(crypt, params, answer.data(), length, reply);
}
