/*
 * Carries boot-loader commands as vendor SCSI requests. sendOutput frames the request as a
 * data-out write. sendInput frames the same set as a read request, receives the reply in that one
 * transport call and unwraps it back into the set. Combined exchanges are refused.
 */
#include "BaseAPIEx_SimpleDisk.h"

#include <cstdlib>
#include <memory>

#include "CmdProtocal_SimpleDisk.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "DeviceIo.h"

namespace {

constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);

}  // namespace

BaseAPIEx_SimpleDisk::BaseAPIEx_SimpleDisk() { m_protocal = std::make_unique<CmdProtocal_SimpleDisk>(); }

uint32_t BaseAPIEx_SimpleDisk::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam* control, const ProtocalParam_SimpleDisk* params,
                                          const CmdSet* request) {
  (void)control;
  // The parameter record is checked here as well as the set, since the framing is handed it.
  if (request == nullptr || params == nullptr || !m_protocal) return COS_ERR_ARGUMENTBAD;
  return framedOutput(dev, ctx, crypt, params, request);
}

uint32_t BaseAPIEx_SimpleDisk::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam* control, const ProtocalParam_SimpleDisk* params,
                                         CmdSet* set) {
  (void)control;
  if (params == nullptr || !m_protocal) return COS_ERR_ARGUMENTBAD;
  // The reply length is checked before anything is allocated or sent, so an oversized request
  // costs no transport call.
  if (params->m_replyLength > kBufferSize) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  context.mode = 2;

  WipedBytes wrapped;
  if (!wrapped.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  uint64_t length = kBufferSize;
  // The read request is itself framed from the set, so the set is both the command's source and
  // the reply's target.
  rc = m_protocal->wrapCmd(crypt, params, set, wrapped.data(), &length);
  if (rc != COS_OK) return rc;

  WipedBytes in;
  if (!in.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  // The data-in length asked for is the parameters' reply length; the transport writes back how
  // many bytes came.
  uint32_t inLength = static_cast<uint32_t>(params->m_replyLength);
  const uint32_t code =
      DeviceIo_SendCmd_Ex(dev, &context, wrapped.data(), static_cast<uint32_t>(length), in.data(), &inLength);
  if (code != DEVIO_OK) return COSCommon_DeviceIoRetConvert(code);
  // A reported count above the buffer size is refused rather than passed on to unwrapping.
  if (inLength > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  return m_protocal->unwrapCmd(crypt, params, in.data(), inLength, set);
}

uint32_t BaseAPIEx_SimpleDisk::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* control, const ProtocalParam_SimpleDisk* params,
                                           const CmdSet* request, CmdSet* reply) {
  (void)dev;
  (void)ctx;
  (void)crypt;
  (void)control;
  (void)params;
  (void)request;
  (void)reply;
  // Nothing is sent: callers pair sendOutput and sendInput themselves.
  return COS_ERR_NOT_SUPPORTED;
}
