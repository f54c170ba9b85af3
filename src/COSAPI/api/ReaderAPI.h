// ReaderAPI: Card reader. The first argument after the contexts is the slot number.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. Every operation is pure: a
// family that implements this interface implements all of it.
#ifndef COSAPI_FRONT_READERAPI_H
#define COSAPI_FRONT_READERAPI_H

#include <cstdint>

class ReaderAPI {
public:
  ReaderAPI() = default;
  virtual ~ReaderAPI();
  ReaderAPI(const ReaderAPI&) = delete;
  ReaderAPI& operator=(const ReaderAPI&) = delete;

  virtual uint32_t powerOn(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) = 0;
  virtual uint32_t powerOff(void* handle, const void* context, uint64_t slot) = 0;
  virtual uint32_t sendAPDU(void* handle, const void* context, uint64_t slot, const uint8_t* command, uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) = 0;
  virtual uint32_t warmReset(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) = 0;
  virtual uint32_t coldReset(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) = 0;
};

#endif  // COSAPI_FRONT_READERAPI_H
