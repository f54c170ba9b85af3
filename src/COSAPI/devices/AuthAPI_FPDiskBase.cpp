/*
 * Forwards each supported PIN operation to FPDiskPin on the DiskLink channel once ready()
 * succeeds, and returns ready()'s code otherwise. The only per-object state is m_crypt. It is
 * fixed at construction and handed to every FPDiskPin call.
 */
#include "AuthAPI_FPDiskBase.h"

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "FPDiskPin.h"

// DiskLink is a base, so m_channel already exists when own() is read here. With crypted false,
// m_crypt is null for the object's whole life.
AuthAPI_FPDiskBase::AuthAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted)
    : DiskLink(transport), m_crypt(crypted ? m_channel.own() : nullptr) {}

AuthAPI_FPDiskBase::~AuthAPI_FPDiskBase() = default;


uint32_t AuthAPI_FPDiskBase::verifyPIN(void* handle, const void* context, uint8_t, const uint8_t* pin,
                                       uint64_t pinLength) {
  const uint32_t rc = ready();
  // std::nullopt is passed as the PIN type, so pinKind is dropped. A failure from ready() returns
  // before anything is sent.
  return rc != COS_OK ? rc : FPDiskPin::verify(m_channel, handle, context, m_crypt, std::nullopt, pin, pinLength);
}

uint32_t AuthAPI_FPDiskBase::changePIN(void* handle, const void* context, uint8_t, const uint8_t* oldPin,
                                       uint64_t oldLength, const uint8_t* newPin, uint64_t newLength) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc
                      : FPDiskPin::change(m_channel, handle, context, m_crypt, std::nullopt, oldPin, oldLength, newPin,
                                          newLength);
}

uint32_t AuthAPI_FPDiskBase::getRetryCount(void* handle, const void* context, uint8_t, uint64_t* count) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc : FPDiskPin::retryCount(m_channel, handle, context, m_crypt, std::nullopt, count);
}

uint32_t AuthAPI_FPDiskBase::getPINInitState(void* handle, const void* context, uint8_t, uint8_t* state) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc : FPDiskPin::initState(m_channel, handle, context, m_crypt, std::nullopt, state);
}

uint32_t AuthAPI_FPDiskBase::getPINVerifyState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) {
  const uint32_t rc = ready();
  // Unlike the other operations, this one forwards pinKind to FPDiskPin.
  return rc != COS_OK ? rc : FPDiskPin::verifyState(m_channel, handle, context, m_crypt, pinKind, state);
}
