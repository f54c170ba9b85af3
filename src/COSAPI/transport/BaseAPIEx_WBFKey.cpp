#include "BaseAPIEx_WBFKey.h"

#include <openssl/crypto.h>

#include <climits>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CmdProtocal_WBFKey.h"
#include "CommUtil_Time.h"

namespace {

/* A send's buffer: it may hold plaintext frames (keys among them), so it is
 * wiped before it is freed. */
class FrameBuffer {
 public:
  FrameBuffer() : m_bytes(new (std::nothrow) uint8_t[BaseAPIEx_WBFKey::kFrameBufferSize]) {}
  ~FrameBuffer() {
    if (m_bytes) OPENSSL_cleanse(m_bytes.get(), BaseAPIEx_WBFKey::kFrameBufferSize);
  }
  uint8_t* get() const { return m_bytes.get(); }

 private:
  std::unique_ptr<uint8_t[]> m_bytes;
};

void pause(uint64_t delayMs) {
  while (delayMs > 0) {
    const uint64_t step = delayMs > INT32_MAX ? INT32_MAX : delayMs;
    CommUtil_Sleep(static_cast<int32_t>(step));
    delayMs -= step;
  }
}

}  // namespace

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_WBFKey(0) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(uint64_t delayMs) : m_delay(delayMs) {
  m_protocal.reset(new (std::nothrow) CmdProtocal_WBFKey);
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, const ProtocalParam* params,
                                       const CmdSet* request, CmdSet* reply) {
  (void)control;
  if (!m_protocal) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx;
  init_devctx(context, &ctx);
  FrameBuffer out, in;
  if (!out.get() || !in.get()) return COS_ERR_HOST_MEMORY;

  uint64_t length = kFrameBufferSize;
  uint32_t rc = m_protocal->wrapCmd(crypt, params, request, out.get(), &length);
  if (rc != COS_OK) return rc;
  uint32_t replyLength = static_cast<uint32_t>(kFrameBufferSize);
  rc = DeviceIo_SendCmd_Ex(device, &ctx, out.get(), static_cast<uint32_t>(length), in.get(), &replyLength);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  rc = m_protocal->unwrapCmd(crypt, params, in.get(), replyLength, reply);
  if (rc != COS_OK) return rc;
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
  FrameBuffer out;
  if (!out.get()) return COS_ERR_HOST_MEMORY;

  uint64_t length = kFrameBufferSize;
  uint32_t rc = m_protocal->wrapCmd(crypt, params, request, out.get(), &length);
  if (rc != COS_OK) return rc;
  ctx.mode = 1;
  rc = DeviceIo_SendCmd_Ex(device, &ctx, out.get(), static_cast<uint32_t>(length), nullptr, nullptr);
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
  FrameBuffer in;
  if (!in.get()) return COS_ERR_HOST_MEMORY;

  ctx.mode = 2;
  ctx.timeoutValid = 1;
  ctx.timeout = kInputTimeoutMs;
  uint32_t replyLength = static_cast<uint32_t>(kFrameBufferSize);
  uint32_t rc = DeviceIo_SendCmd_Ex(device, &ctx, nullptr, 0, in.get(), &replyLength);
  if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
  rc = m_protocal->unwrapCmd(crypt, params, in.get(), replyLength, reply);
  if (rc != COS_OK) return rc;
  pause(m_delay);
  return COS_OK;
}
