/*
 * Carries lock-module packets over a serial port. sendOutput hands the request to the shared
 * framing. sendInput reads a reply in three exact-length reads (sync bytes, fixed header, payload)
 * into one reply-sized buffer and unwraps it. sendCommand joins the two with short pauses. The
 * framing object made in the constructor supplies the sync length and the sync check, and every
 * read goes through readExact.
 */
#include "BaseAPIEx_SerialLockFPModule.h"

#include <memory>
#include <new>

#include "CmdProtocal_SerialLockFPModule.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"

namespace {

constexpr uint64_t kBufferSize = CmdSet::kReplyBufferSize;

// Reads `length` bytes into `buffer` at offset `at`. The bound check is what stops a length field
// taken from the header from steering a read past the end of the buffer.
uint32_t readExact(void* dev, const _deviceContext& ctx, uint8_t* buffer, uint64_t at, uint64_t length) {
  if (at + length > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  uint32_t got = static_cast<uint32_t>(length);
  return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(dev, &ctx, nullptr, 0, buffer + at, &got));
}

}  // namespace

BaseAPIEx_SerialLockFPModule::BaseAPIEx_SerialLockFPModule() {
  m_protocal.reset(new (std::nothrow) CmdProtocal_SerialLockFPModule());
}

uint32_t BaseAPIEx_SerialLockFPModule::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                  const CmdControlParam*, const ProtocalParam_SerialLockFPModule*,
                                                  const CmdSet* request) {
  // The framing reads nothing from the link parameters.
  return framedOutput(dev, ctx, crypt, nullptr, request);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                 const CmdControlParam*, const ProtocalParam_SerialLockFPModule*,
                                                 CmdSet* reply) {
  if (!m_protocal || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  context.mode = 2;
  uint64_t syncLength = 0;
  rc = m_protocal->getSyncByteLen(&syncLength);
  if (rc != COS_OK) return rc;
  // A zero sync length would skip the sync check, and the 7 header bytes must fit after the sync
  // bytes before any read is made.
  if (syncLength == 0 || syncLength + 7 > kBufferSize) return COS_ERR_ARGUMENTBAD;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!buffer) return COS_ERR_HOST_MEMORY;
  rc = readExact(dev, context, buffer.get(), 0, syncLength);
  if (rc != COS_OK) return rc;
  if (m_protocal->checkSyncBytes(buffer.get(), syncLength) != COS_OK) return COS_ERR_RECEIVE_DATA_INVALID;
  rc = readExact(dev, context, buffer.get(), syncLength, 7);
  if (rc != COS_OK) return rc;
  // The payload length is the last two header bytes, high byte first. With 2 sync bytes they sit
  // at buffer[7] and buffer[8], so 00 12 asks for 18 more bytes at offset 9 and 27 bytes are
  // unwrapped.
  const uint64_t l = (static_cast<uint64_t>(buffer[syncLength + 5]) << 8) | buffer[syncLength + 6];
  rc = readExact(dev, context, buffer.get(), syncLength + 7, l);
  if (rc != COS_OK) return rc;
  return m_protocal->unwrapCmd(crypt, nullptr, buffer.get(), syncLength + 7 + l, reply);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                   const CmdControlParam* control,
                                                   const ProtocalParam_SerialLockFPModule* params,
                                                   const CmdSet* request, CmdSet* reply) {
  uint32_t rc = sendOutput(dev, ctx, crypt, control, params, request);
  if (rc != COS_OK) return rc;
  CommUtil_Sleep(kPauseMs);
  rc = sendInput(dev, ctx, crypt, control, params, reply);
  // The second pause follows only a good read; a failed read returns its code at once.
  if (rc == COS_OK) CommUtil_Sleep(kPauseMs);
  return rc;
}
