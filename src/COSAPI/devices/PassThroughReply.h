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

class CmdSet;

class PassThroughReply {
 public:
  static uint32_t deliver(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t* outLength);
  /* The reply data of a set after its exchange (m_inData, m_length). */
  static uint32_t deliver(const CmdSet& reply, uint8_t* out, uint64_t* outLength);
};

#endif
