/*
 * RawPassThrough: the raw pass-through every device family with a
 * sendCommand slot shares. The caller's bytes go out as one command set of
 * type Set over the family's transport, with its frame parameters and the
 * session key record given (null: plaintext); the reply comes back without
 * status mapping.
 *
 * The reply reaches the caller by PassThroughReply's size-query rule. The
 * transport and the length pointer must be present (callers check them with
 * their own codes).
 */
#ifndef COSAPI_DEVICES_RAWPASSTHROUGH_H
#define COSAPI_DEVICES_RAWPASSTHROUGH_H

#include <cstdint>

#include "COSCommon.h"
#include "PassThroughReply.h"

struct _cosDeviceContext;
class CmdCryptParam;

template <class Set, class Transport, class Params>
uint32_t RawPassThrough(Transport* transport, void* handle, const void* context, const CmdCryptParam* crypt,
                        const Params& params, const uint8_t* command, uint64_t length, uint8_t* reply,
                        uint64_t* replyLength) {
  Set request, answer;
  uint32_t rc = request.compose(command, length);
  if (rc != COS_OK) return rc;
  rc = answer.resetInData();
  if (rc != COS_OK) return rc;
  rc = transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, &params,
                              &request, &answer);
  if (rc != COS_OK) return rc;
  return PassThroughReply::deliver(answer, reply, replyLength);
}

#endif
