/*
 * AuthAPI_FPDiskTamsk: PIN handling of the Tamsk fingerprint disk and the
 * tax disk: FPDiskPin with the PIN type as the first data byte of every
 * command, always under the transport's own record; reloadPIN sends
 * Marrow 58 [type][new PIN] (the administrator PIN is not used). initPIN and
 * clearPINState keep NOT_SUPPORTED. Checks as AuthAPI_FPDiskBase.
 */
#ifndef COSAPI_DEVICES_AUTHAPI_FPDISKTAMSK_H
#define COSAPI_DEVICES_AUTHAPI_FPDISKTAMSK_H

#include "AuthAPI.h"
#include "DiskLink.h"

class BaseAPIEx_PloverKO;

class AuthAPI_FPDiskTamsk : public AuthAPI, protected DiskLink {
 public:
  explicit AuthAPI_FPDiskTamsk(BaseAPIEx_PloverKO* transport);
  ~AuthAPI_FPDiskTamsk() override;

  uint32_t verifyPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin,
                     uint64_t pinLength) override;
  uint32_t changePIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* oldPin, uint64_t oldLength,
                     const uint8_t* newPin, uint64_t newLength) override;
  uint32_t reloadPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin, uint64_t pinLength,
                     uint8_t secondKind, const uint8_t* secondPin, uint64_t secondLength) override;
  uint32_t getRetryCount(void* handle, const void* context, uint8_t pinKind, uint64_t* count) override;
  uint32_t getPINInitState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) override;
  uint32_t getPINVerifyState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) override;

};

#endif
