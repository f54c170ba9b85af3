/*
 * PassThroughReply: how the raw pass-through operations hand a device's reply
 * to their caller. A null output buffer stores the reply's length and returns
 * 0 (size query); a length below the reply's gives BUFFER_TOO_SMALL and leaves
 * the caller's length as it was; otherwise the reply is copied and its length
 * stored. The length pointer must not be null (the operations check it with
 * their own code first).
 */
#ifndef COSAPI_DEVICES_PASSTHROUGHREPLY_H
#define COSAPI_DEVICES_PASSTHROUGHREPLY_H

#include <cstdint>

#include "CmdSet_BinStream.h"
#include "COSCommon.h"
#include "COSDeviceContext.h"

class CmdCryptParam;

class PassThroughReply {
 public:
  static uint32_t deliver(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t* outLength);
  /* The reply data of a set after its exchange (m_inData, m_length). */
  static uint32_t deliver(const CmdSet& reply, uint8_t* out, uint64_t* outLength);

  /* One raw exchange: `command` goes out as a CmdSet_BinStream through the
   * link's sendCommand with `crypt`, no control record and `params`; the
   * reply set offers `capacity` bytes (a link that reads a fixed count reads
   * that many); the reply data is then delivered as above. The transport and
   * the length pointer must be present. */
  template <class Transport, class Params>
  static uint32_t exchange(Transport* transport, void* handle, const void* context, const CmdCryptParam* crypt,
                           const Params& params, const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                           uint64_t* replyLength, uint64_t capacity = CmdSet::kReplyBufferSize) {
    CmdSet_BinStream request, answer;
    uint32_t rc = request.compose(command, commandLength);
    if (rc != COS_OK) return rc;
    if ((rc = answer.resetInData()) != COS_OK) return rc;
    answer.m_length = capacity;
    rc = transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, &params,
                                &request, &answer);
    if (rc != COS_OK) return rc;
    return deliver(answer, reply, replyLength);
  }
};

#endif
