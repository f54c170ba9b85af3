/*
 * exchange is the only path to the transport: it resets the reply buffer and calls sendCommand
 * with fresh default parameters. passThrough chooses a command-set class from kind and hands off
 * to passAs. passAs wraps the caller's bytes in that class, runs exchange, and copies the answer
 * out.
 */
#include "WBFLoaderLink.h"

#include <cstring>

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"
#include "ProtocalParam_WBFKey.h"

namespace {

// Set is the class that wraps the caller's bytes; request and answer share it, so the reply is
// read in the same form the command was sent.
template <class Set>
uint32_t passAs(BaseAPIEx_WBFKey* transport, void* handle, const void* context, const uint8_t* command,
                uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  Set request, answer;
  uint32_t rc = request.compose(command, commandLength);
  if (rc != COS_OK) return rc;
  if ((rc = WBFLoaderLink::exchange(transport, handle, context, request, answer)) != COS_OK) return rc;
  // Size query: with no output buffer only the reply length is returned.
  if (!reply) {
    *replyLength = answer.m_length;
    return COS_OK;
  }
  // Example: with *replyLength = 16 and a 20-byte reply, 20 is written back, nothing is copied,
  // and BUFFER_TOO_SMALL is returned.
  if (*replyLength < answer.m_length) {
    *replyLength = answer.m_length;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (answer.m_length) std::memcpy(reply, answer.m_inData, answer.m_length);
  *replyLength = answer.m_length;
  return COS_OK;
}

}  // namespace

uint32_t WBFLoaderLink::exchange(BaseAPIEx_WBFKey* transport, void* handle, const void* context,
                                 const CmdSet& request, CmdSet& reply) {
  if (!transport) return COS_ERR_BASEAPI_INVALID;
  // The reply buffer is reset before sending, so no bytes from an earlier exchange remain.
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  // Each exchange uses a fresh default parameter record; no state carries over between calls.
  ProtocalParam_WBFKey params;
  return transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                &request, &reply);
}

uint32_t WBFLoaderLink::passThrough(BaseAPIEx_WBFKey* transport, void* handle, const void* context,
                                    _COSAPI_CMDSET_TYPE kind, const uint8_t* command, uint64_t commandLength,
                                    uint8_t* reply, uint64_t* replyLength) {
  // replyLength is required even for a size query, because the length is always written back
  // through it.
  if (!transport || !command || !replyLength) return COS_ERR_BASEAPI_INVALID;
  switch (kind) {
    case COSAPI_CMDSET_SMODULE:
      return passAs<CmdSet_SModuleBin>(transport, handle, context, command, commandLength, reply, replyLength);
    case COSAPI_CMDSET_BINSTREAM:
      return passAs<CmdSet_BinStream>(transport, handle, context, command, commandLength, reply, replyLength);
    default:
      return COS_ERR_NOT_SUPPORTED;
  }
}
