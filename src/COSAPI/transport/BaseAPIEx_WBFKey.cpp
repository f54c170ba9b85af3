/*
 * Sends frames on the WBF key link in three ways: write-then-read, write only and read only. Each
 * send copies the caller's device context and allocates wiped buffers of kFrameBufferSize bytes.
 * It frames the request with CmdProtocal_WBFKey, makes one DeviceIo_SendCmd_Ex call, and unpacks
 * any reply into the reply set. Only a send that fully succeeded sleeps for `m_delay`; every
 * failure returns before the pause.
 */
#include "BaseAPIEx_WBFKey.h"

#include <climits>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CmdProtocal_WBFKey.h"
#include "CommUtil_Time.h"
#include "CommUtil_Wipe.h"

namespace {

// CommUtil_Sleep takes a signed 32-bit count, so a long delay is slept in steps of at most
// INT32_MAX. Example: 3000000000 ms sleeps 2147483647 and then 852516353. A delay of 0 sleeps not
// at all.
void pause(uint64_t delayMs) {
  while (delayMs > 0) {
    const uint64_t step = delayMs > INT32_MAX ? INT32_MAX : delayMs;
    CommUtil_Sleep(static_cast<int32_t>(step));
    delayMs -= step;
  }
}

}  // namespace

// Delegates with a delay of 0, so no send pauses.
BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_WBFKey(0) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(uint64_t delayMs) : m_delay(delayMs) {
  // With nothrow, a failed allocation leaves `m_protocal` null, and every send then returns
  // ARGUMENTBAD.
  m_protocal.reset(new (std::nothrow) CmdProtocal_WBFKey);
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, const ProtocalParam* params,
                                       const CmdSet* request, CmdSet* reply) {
  (void)control;
  if (!m_protocal) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx;
  init_devctx(context, &ctx);
  WipedBytes out, in;  // frames may carry keys in plain
  if (!out.allocate(kFrameBufferSize) || !in.allocate(kFrameBufferSize)) return COS_ERR_HOST_MEMORY;

  // In: the buffer capacity; out: the frame length wrapCmd wrote.
  uint64_t length = kFrameBufferSize;
  uint32_t rc = m_protocal->wrapCmd(crypt, params, request, out.data(), &length);
  if (rc != COS_OK) return rc;
  // In: the capacity; out: the received count, which bounds what unwrapCmd reads.
  uint32_t replyLength = static_cast<uint32_t>(kFrameBufferSize);
  rc = DeviceIo_SendCmd_Ex(device, &ctx, out.data(), static_cast<uint32_t>(length), in.data(), &replyLength);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  rc = m_protocal->unwrapCmd(crypt, params, in.data(), replyLength, reply);
  if (rc != COS_OK) return rc;
  // Reached only after the reply unpacked; the pause follows the whole exchange, not the write.
  pause(m_delay);
  return COS_OK;
}

uint32_t BaseAPIEx_WBFKey::sendOutput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                      const CmdControlParam* control, const ProtocalParam* params,
                                      const CmdSet* request) {
  (void)control;
  if (!m_protocal) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx;
  init_devctx(context, &ctx);
  WipedBytes out;
  if (!out.allocate(kFrameBufferSize)) return COS_ERR_HOST_MEMORY;

  uint64_t length = kFrameBufferSize;
  uint32_t rc = m_protocal->wrapCmd(crypt, params, request, out.data(), &length);
  if (rc != COS_OK) return rc;
  // Set after wrapping, and no receive buffer or length is passed, so the transport only writes.
  ctx.mode = 1;
  rc = DeviceIo_SendCmd_Ex(device, &ctx, out.data(), static_cast<uint32_t>(length), nullptr, nullptr);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  pause(m_delay);
  return COS_OK;
}

uint32_t BaseAPIEx_WBFKey::sendInput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                     const CmdControlParam* control, const ProtocalParam* params, CmdSet* reply) {
  (void)control;
  if (!m_protocal) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx;
  init_devctx(context, &ctx);
  WipedBytes in;
  if (!in.allocate(kFrameBufferSize)) return COS_ERR_HOST_MEMORY;

  ctx.mode = 2;
  // The fixed 16 ms read time replaces any timeout in the caller's context.
  ctx.timeoutValid = 1;
  ctx.timeout = kInputTimeoutMs;
  uint32_t replyLength = static_cast<uint32_t>(kFrameBufferSize);
  // No data-out (null, 0); this transfer only reads.
  uint32_t rc = DeviceIo_SendCmd_Ex(device, &ctx, nullptr, 0, in.data(), &replyLength);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  rc = m_protocal->unwrapCmd(crypt, params, in.data(), replyLength, reply);
  if (rc != COS_OK) return rc;
  pause(m_delay);
  return COS_OK;
}
