// FenwaAPI: Keys and certificates on a TF-card secure element; lengths are unsigned 32-bit.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. An operation a family does not
// override answers "NOT_SUPPORTED" without looking at its arguments.
#ifndef COSAPI_FRONT_FENWAAPI_H
#define COSAPI_FRONT_FENWAAPI_H

#include <cstdint>

class FenwaAPI {
public:
  FenwaAPI() = default;
  virtual ~FenwaAPI();
  FenwaAPI(const FenwaAPI&) = delete;
  FenwaAPI& operator=(const FenwaAPI&) = delete;

  virtual uint32_t getKeyID(void* handle, const void* context, uint32_t value, uint8_t* buffer, uint32_t* length);
  // Fills exactly two bytes: state must hold 2.
  virtual uint32_t keyLoaded(void* handle, const void* context, uint32_t value, uint8_t state[2]);
  virtual uint32_t genKeyPair(void* handle, const void* context, uint32_t value1, uint32_t value2, uint32_t value3);
  virtual uint32_t exportPubKey(void* handle, const void* context, uint32_t value, uint8_t* buffer, uint32_t* length);
  virtual uint32_t importMainKey(void* handle, const void* context, const uint8_t* data1, const uint8_t* data2, uint32_t value1, uint32_t value2, uint32_t value3);
  virtual uint32_t importWorkKey(void* handle, const void* context, const uint8_t* data1, const uint8_t* data2, uint32_t value1, uint32_t value2, uint32_t value3, uint8_t flag1, uint8_t flag2);
  virtual uint32_t encryptWithWorkKey(void* handle, const void* context, const uint8_t* data, uint32_t dataLength, const uint8_t* iv, uint8_t* buffer, uint32_t* length);
  virtual uint32_t decryptWithWorkKey(void* handle, const void* context, const uint8_t* data, uint32_t dataLength, const uint8_t* iv, uint8_t* buffer, uint32_t* length);
  virtual uint32_t destroySEKey(void* handle, const void* context);
  virtual uint32_t whoAmI(void* handle, const void* context, uint8_t* buffer, uint32_t* length);
  virtual uint32_t getFlashID(void* handle, const void* context, uint8_t* buffer, uint32_t* length);
  virtual uint32_t writeCert(void* handle, const void* context, uint32_t value, const uint8_t* cert, uint32_t length);
  virtual uint32_t deleteCert(void* handle, const void* context, uint32_t value);
  virtual uint32_t readCert(void* handle, const void* context, uint32_t value, uint8_t* buffer, uint32_t* length);
  virtual uint32_t getFreeSpaceSize(void* handle, const void* context, uint32_t* size);
  virtual uint32_t deleteAllCerts(void* handle, const void* context);
};

#endif  // COSAPI_FRONT_FENWAAPI_H
