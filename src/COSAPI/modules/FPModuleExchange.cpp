/*
 * Runs one fingerprint-module command on behalf of every module family. It checks the transport
 * and parser, then chooses either the caller's context or a copy of it that carries a time-out. It
 * composes the request, hands it to the link's send callback and maps the module's return byte. It
 * also copies reply data out under the size-query rule.
 */
#include "FPModuleExchange.h"

#include <cstring>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "RecvParser_SModule.h"

namespace FPModuleExchange {

uint32_t checkObject(const void* transport, const void* parser) {
  if (transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

// A zero time-out keeps the caller's pointer as it is, even when it is null. Any other value fills
// the caller-supplied copy through init_cosctx and sets the time-out on that copy only.
uint32_t contextFor(const void* context, uint64_t timeoutMs, _cosDeviceContext* copy, const _cosDeviceContext** use) {
  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  if (timeoutMs == 0) {
    *use = ctx;
    return COS_OK;
  }
  const uint32_t rc = BaseAPIEx::init_cosctx(ctx, copy);
  if (rc != COS_OK) return rc;
  copy->timeoutValid = 1;
  copy->timeout = timeoutMs;
  *use = copy;
  return COS_OK;
}

uint32_t run(const void* context, uint64_t timeoutMs, uint8_t command, const uint8_t* data, uint64_t length,
             CmdSet_SModule& reply, bool readsData, const Send& send) {
  CmdSet_SModule request;
  uint32_t rc = request.compose(command, data, length);
  if (rc != COS_OK) return rc;
  // The reply's data buffer is reset only for commands that read data. Otherwise the reply set is
  // left as the caller gave it.
  if (readsData && (rc = reply.resetInData()) != COS_OK) return rc;
  _cosDeviceContext copy;
  const _cosDeviceContext* ctx = nullptr;
  rc = contextFor(context, timeoutMs, &copy, &ctx);
  if (rc != COS_OK) return rc;
  rc = send(ctx, request, reply);
  if (rc != COS_OK) return rc;
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t copyReplyData(const CmdSet_SModule& reply, uint8_t* buffer, uint64_t* length) {
  // A reply with no data buffer counts as zero bytes, so a null caller buffer is then told length
  // 0.
  const uint64_t size = reply.m_inData ? reply.m_length : 0;
  if (buffer == nullptr) {
    *length = size;
    return COS_OK;
  }
  if (*length < size) return COS_ERR_BUFFER_TOO_SMALL;
  if (size != 0) std::memcpy(buffer, reply.m_inData, size);
  *length = size;
  return COS_OK;
}

}  // namespace FPModuleExchange
