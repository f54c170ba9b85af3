// AuthAPI: PIN handling. The PIN kind is an unsigned 8-bit value whose meaning belongs to the device family.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. An operation a family does not
// override answers "NOT_SUPPORTED" without looking at its arguments.
#ifndef COSAPI_FRONT_AUTHAPI_H
#define COSAPI_FRONT_AUTHAPI_H

#include <cstdint>

class AuthAPI {
public:
  AuthAPI() = default;
  virtual ~AuthAPI();
  AuthAPI(const AuthAPI&) = delete;
  AuthAPI& operator=(const AuthAPI&) = delete;

  virtual uint32_t initPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin, uint64_t pinLength);
  virtual uint32_t verifyPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin, uint64_t pinLength);
  virtual uint32_t changePIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* oldPin, uint64_t oldLength, const uint8_t* newPin, uint64_t newLength);
  virtual uint32_t reloadPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin, uint64_t pinLength, uint8_t secondKind, const uint8_t* secondPin, uint64_t secondLength);
  virtual uint32_t getRetryCount(void* handle, const void* context, uint8_t pinKind, uint64_t* count);
  virtual uint32_t getPINInitState(void* handle, const void* context, uint8_t pinKind, uint8_t* state);
  virtual uint32_t clearPINState(void* handle, const void* context, uint8_t pinKind);
  virtual uint32_t getPINVerifyState(void* handle, const void* context, uint8_t pinKind, uint8_t* state);
};

#endif  // COSAPI_FRONT_AUTHAPI_H
