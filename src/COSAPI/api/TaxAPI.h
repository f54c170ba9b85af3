// TaxAPI: Tax-disk keys and authentication.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. An operation a family does not
// override answers "NOT_SUPPORTED" without looking at its arguments.
#ifndef COSAPI_FRONT_TAXAPI_H
#define COSAPI_FRONT_TAXAPI_H

#include <cstdint>

class TaxAPI {
public:
  TaxAPI() = default;
  virtual ~TaxAPI();
  TaxAPI(const TaxAPI&) = delete;
  TaxAPI& operator=(const TaxAPI&) = delete;

  virtual uint32_t getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t length);
  virtual uint32_t initKey(void* handle, const void* context, uint8_t* buffer, uint64_t length);
  virtual uint32_t importManagePubKey(void* handle, const void* context, const uint8_t* key, uint64_t length);
  virtual uint32_t readProtectPubKey(void* handle, const void* context, uint8_t* buffer, uint64_t* length);
  virtual uint32_t exportKeys(void* handle, const void* context, uint8_t value, uint8_t* buffer, uint64_t* length);
  virtual uint32_t internalAuth(void* handle, const void* context, const uint8_t* data, uint64_t dataLength, uint8_t* buffer, uint64_t* length);
  virtual uint32_t openDiskOnline(void* handle, const void* context, const uint8_t* data, uint64_t dataLength, uint8_t* buffer, uint64_t* length);
  virtual uint32_t openDiskOffline(void* handle, const void* context, const uint8_t* data, uint64_t dataLength, uint8_t* buffer, uint64_t* length);
  virtual uint32_t externalAuth(void* handle, const void* context, uint8_t value, const uint8_t* data1, uint64_t length1, const uint8_t* data2, uint64_t length2);
  virtual uint32_t getAuthState(void* handle, const void* context, uint32_t value, uint32_t* state);
  virtual uint32_t clearAuthState(void* handle, const void* context);
  virtual uint32_t setWorkMode(void* handle, const void* context, uint8_t mode);
  virtual uint32_t getWorkMode(void* handle, const void* context, uint8_t* mode);
};

#endif  // COSAPI_FRONT_TAXAPI_H
