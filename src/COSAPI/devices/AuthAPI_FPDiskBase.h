/*
 * AuthAPI_FPDiskBase: PIN handling of the fingerprint disks (FPDiskPin
 * without a type byte) over their vendor channel (BaseAPIEx_PloverKO, not
 * owned). `crypted` makes the commands go under the transport's own record,
 * else in plain. The PIN type is read only by getPINVerifyState. initPIN,
 * reloadPIN and clearPINState keep the interface's NOT_SUPPORTED. Every
 * operation checks the transport (BASEAPI_INVALID), then the opened token
 * (RECVPARSER_INVALID), before its arguments.
 */
#ifndef COSAPI_DEVICES_AUTHAPI_FPDISKBASE_H
#define COSAPI_DEVICES_AUTHAPI_FPDISKBASE_H

#include "AuthAPI.h"
#include "DiskLink.h"

class BaseAPIEx_PloverKO;

class AuthAPI_FPDiskBase : public AuthAPI, protected DiskLink {
 public:
  AuthAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted);
  ~AuthAPI_FPDiskBase() override;

  uint32_t verifyPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin,
                     uint64_t pinLength) override;
  uint32_t changePIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* oldPin, uint64_t oldLength,
                     const uint8_t* newPin, uint64_t newLength) override;
  uint32_t getRetryCount(void* handle, const void* context, uint8_t pinKind, uint64_t* count) override;
  uint32_t getPINInitState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) override;
  uint32_t getPINVerifyState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) override;

 private:
  const CmdCryptParam* m_crypt;
};

#endif
