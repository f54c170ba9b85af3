/*
 * Exchanges text lines with the boot loader. The request goes out through the shared framing, and
 * the answer is gathered one byte per transport call until a line feed, then unwrapped whole.
 */
#include "BaseAPIEx_SerialWexa.h"

#include <memory>
#include <new>

#include "CmdProtocal_SerialWexa.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "DeviceIo.h"

BaseAPIEx_SerialWexa::BaseAPIEx_SerialWexa() { m_protocal.reset(new (std::nothrow) CmdProtocal_SerialWexa); }

uint32_t BaseAPIEx_SerialWexa::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, const ProtocalParam_SerialWexa* params,
                                          const CmdSet* request) {
  return framedOutput(dev, ctx, crypt, params, request);
}

uint32_t BaseAPIEx_SerialWexa::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, const ProtocalParam_SerialWexa* params,
                                         CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  init_devctx(ctx, &context);
  context.mode = 2;
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[kMaxLine]);
  if (!line) return COS_ERR_HOST_MEMORY;
  uint32_t used = 0;
  // Bounded by calls rather than by bytes, so that a transport answering
  // success without a byte cannot keep the loop going.
  for (uint32_t call = 0; call < kMaxLine && used < kMaxLine; ++call) {
    uint32_t length = 1;
    // Asks for a single byte at the next free position; a success that delivers no byte still uses
    // up one of the kMaxLine calls.
    uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, line.get() + used, &length);
    if (code != DEVIO_OK) return COSCommon_DeviceIoRetConvert(code);
    if (length == 0) continue;
    // More than one byte reported for a one-byte read would put `used` out of step with the bytes
    // stored, so it is refused.
    if (length > 1) return COS_ERR_RECEIVE_DATA_INVALID;
    // The line feed is kept, since `used` already counts it: "OK\n" is unwrapped as 3 bytes.
    if (line.get()[used++] == '\n') {
      return protocal->unwrapCmd(crypt, params, line.get(), used, reply);
    }
  }
  // Reached after kMaxLine calls, or kMaxLine bytes, without a line feed.
  return COS_ERR_RECEIVE_DATA_INVALID;
}

uint32_t BaseAPIEx_SerialWexa::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, const ProtocalParam_SerialWexa* params,
                                           const CmdSet* request, CmdSet* reply) {
  uint32_t code = sendOutput(dev, ctx, crypt, nullptr, params, request);
  if (code != COS_OK) return code;
  return sendInput(dev, ctx, crypt, nullptr, params, reply);
}
