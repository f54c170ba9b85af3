#include "HidPassThrough.h"

#include <cstring>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"
#include "ProtocalParam_HIDKey.h"

namespace {

template <class Set>
uint32_t exchange(BaseAPIEx_HIDKey* transport, void* handle, const void* context, const ProtocalParam_HIDKey& params,
                  const uint8_t* command, uint64_t length, uint8_t* reply, uint64_t* replyLength) {
  Set request, answer;
  uint32_t rc = request.compose(command, length);
  if (rc != COS_OK) return rc;
  rc = answer.resetInData();
  if (rc != COS_OK) return rc;
  rc = transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                              &request, &answer);
  if (rc != COS_OK) return rc;
  if (!reply) {
    *replyLength = answer.m_length;
    return COS_OK;
  }
  if (*replyLength < answer.m_length) return COS_ERR_BUFFER_TOO_SMALL;
  if (answer.m_length) std::memcpy(reply, answer.m_inData, answer.m_length);
  *replyLength = answer.m_length;
  return COS_OK;
}

}  // namespace

uint32_t HidPassThrough::send(BaseAPIEx_HIDKey* transport, void* handle, const void* context,
                              const ProtocalParam_HIDKey& params, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                              uint64_t length, uint8_t* reply, uint64_t* replyLength) {
  if (!transport || !replyLength) return COS_ERR_ARGUMENTBAD;
  switch (kind) {
    case COSAPI_CMDSET_SMODULE:
      return exchange<CmdSet_SModuleBin>(transport, handle, context, params, command, length, reply, replyLength);
    case COSAPI_CMDSET_BINSTREAM:
      return exchange<CmdSet_BinStream>(transport, handle, context, params, command, length, reply, replyLength);
    default:
      return COS_ERR_NOT_SUPPORTED;
  }
}
