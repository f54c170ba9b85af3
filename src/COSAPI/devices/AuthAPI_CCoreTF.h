/*
 * AuthAPI_CCoreTF: the PIN of the TF-card secure element. The PIN kind
 * argument is accepted and ignored; reloadPIN and getPINVerifyState keep the
 * defaults (NOT_SUPPORTED).
 *
 *   initPIN          80 8A 00 00  0A, length, PIN
 *   verifyPIN        80 20 00 00  PIN
 *   changePIN        80 8A 01 00  old length, old PIN, 0A, new length, new PIN
 *   getRetryCount    80 20 00 00  no data; the reply is exactly 1 byte
 *   getPINInitState  80 8C 00 00  no data; the reply is exactly 1 byte
 *   clearPINState    80 8E 00 00  no data
 *
 * initPIN, verifyPIN, changePIN: a missing transport gives BASEAPI_INVALID;
 * a missing reply parser, a null PIN or a PIN length outside 1..32 gives
 * RECVPARSER_INVALID, before anything is sent. getRetryCount and
 * getPINInitState: transport, reply parser, then a null result pointer
 * (ARGUMENTBAD); a reply of another length gives IN_DATA_INVALID. Command
 * data carrying PINs is wiped after the exchange and never logged.
 *
 * The transport is the device's shared one (not owned); the reply parser is
 * owned.
 */
#ifndef COSAPI_DEVICES_AUTHAPI_CCORETF_H
#define COSAPI_DEVICES_AUTHAPI_CCORETF_H

#include <cstdint>

#include "AuthAPI.h"
#include "CCoreTFLink.h"

class AuthAPI_CCoreTF : public AuthAPI {
 public:
  static constexpr uint64_t kMaxPinLength = 32;

  explicit AuthAPI_CCoreTF(BaseAPIEx_CCore* transport) : m_link(transport) {}

  uint32_t initPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin,
                   uint64_t pinLength) override;
  uint32_t verifyPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin,
                     uint64_t pinLength) override;
  uint32_t changePIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* oldPin, uint64_t oldLength,
                     const uint8_t* newPin, uint64_t newLength) override;
  uint32_t getRetryCount(void* handle, const void* context, uint8_t pinKind, uint64_t* count) override;
  uint32_t getPINInitState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) override;
  uint32_t clearPINState(void* handle, const void* context, uint8_t pinKind) override;

  BaseAPIEx_CCore* transport() const { return m_link.transport(); }

 private:
  /* The checks of the PIN operations, with their codes. */
  uint32_t checkPins(const uint8_t* pin, uint64_t length, bool twoPins = false, const uint8_t* second = nullptr,
                     uint64_t secondLength = 0) const;
  /* A one-byte answer of an APDU without data. */
  uint32_t readByte(void* handle, const void* context, uint8_t ins, uint8_t* out) const;

  CCoreTFLink m_link;
};

#endif
