// QDRNAPI: FIDO data kept per finger on a module; records are finger records.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. Every operation is pure: a
// family that implements this interface implements all of it.
#ifndef COSAPI_FRONT_QDRNAPI_H
#define COSAPI_FRONT_QDRNAPI_H

#include <cstdint>

#include "COSAPI_Records.h"

class QDRNAPI {
public:
  QDRNAPI() = default;
  virtual ~QDRNAPI();
  QDRNAPI(const QDRNAPI&) = delete;
  QDRNAPI& operator=(const QDRNAPI&) = delete;

  virtual uint32_t setSelfData(void* handle, const void* context, const uint8_t* data, uint64_t length) = 0;
  virtual uint32_t setTemplate(void* handle, const void* context, const _COSAPI_FPRecord* record, const uint8_t* data, uint64_t length) = 0;
  virtual uint32_t getTemplate(void* handle, const void* context, const _COSAPI_FPRecord* record, uint8_t* buffer, uint64_t* length) = 0;
  virtual uint32_t setHash(void* handle, const void* context, const _COSAPI_FPRecord* record, const uint8_t* data, uint64_t length) = 0;
  virtual uint32_t getHash(void* handle, const void* context, const _COSAPI_FPRecord* record, uint8_t* buffer, uint64_t* length) = 0;
  virtual uint32_t setFingerName(void* handle, const void* context, const _COSAPI_FPRecord* record, const char* name) = 0;
  virtual uint32_t getFingerName(void* handle, const void* context, const _COSAPI_FPRecord* record, char* name, uint64_t* length) = 0;
  virtual uint32_t sendFidoCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) = 0;
  virtual uint32_t setMultiFingerFlag(void* handle, const void* context, uint8_t flag) = 0;
  virtual uint32_t getMultiFingerFlag(void* handle, const void* context, uint8_t* flag) = 0;
};

#endif  // COSAPI_FRONT_QDRNAPI_H
