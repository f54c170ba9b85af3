/*
 * Forwards the Tamsk disk's PIN operations to FPDiskPin after ready() succeeds. Every call passes
 * the caller's PIN type and m_channel.own(), fetched fresh each time. The object holds no state
 * beyond its DiskLink base. Only reloadPIN reshapes its arguments.
 */
#include "AuthAPI_FPDiskTamsk.h"

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "FPDiskPin.h"

// There is no crypted flag here, unlike AuthAPI_FPDiskBase. Each operation asks m_channel.own()
// for its record when it runs.
AuthAPI_FPDiskTamsk::AuthAPI_FPDiskTamsk(BaseAPIEx_PloverKO* transport)
    : DiskLink(transport) {}

AuthAPI_FPDiskTamsk::~AuthAPI_FPDiskTamsk() = default;


uint32_t AuthAPI_FPDiskTamsk::verifyPIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* pin,
                                        uint64_t pinLength) {
  const uint32_t rc = ready();
  // pinKind is passed as a value rather than std::nullopt, so FPDiskPin receives a PIN type for
  // the command.
  return rc != COS_OK ? rc : FPDiskPin::verify(m_channel, handle, context, m_channel.own(), pinKind, pin, pinLength);
}

uint32_t AuthAPI_FPDiskTamsk::changePIN(void* handle, const void* context, uint8_t pinKind, const uint8_t* oldPin,
                                        uint64_t oldLength, const uint8_t* newPin, uint64_t newLength) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc
                      : FPDiskPin::change(m_channel, handle, context, m_channel.own(), pinKind, oldPin, oldLength,
                                          newPin, newLength);
}

// The first kind, PIN and length are unnamed and never read. Only secondKind, secondPin and
// secondLength reach FPDiskPin::reload, so the PIN to load must be in the second slot.
uint32_t AuthAPI_FPDiskTamsk::reloadPIN(void* handle, const void* context, uint8_t, const uint8_t*, uint64_t,
                                        uint8_t secondKind, const uint8_t* secondPin, uint64_t secondLength) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc
                      : FPDiskPin::reload(m_channel, handle, context, m_channel.own(), secondKind, secondPin,
                                          secondLength);
}

uint32_t AuthAPI_FPDiskTamsk::getRetryCount(void* handle, const void* context, uint8_t pinKind, uint64_t* count) {
  const uint32_t rc = ready();
  // pinKind chooses which PIN's counter is asked for. count is not checked here and goes to
  // FPDiskPin as given.
  return rc != COS_OK ? rc : FPDiskPin::retryCount(m_channel, handle, context, m_channel.own(), pinKind, count);
}

uint32_t AuthAPI_FPDiskTamsk::getPINInitState(void* handle, const void* context, uint8_t pinKind, uint8_t* state) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc : FPDiskPin::initState(m_channel, handle, context, m_channel.own(), pinKind, state);
}

uint32_t AuthAPI_FPDiskTamsk::getPINVerifyState(void* handle, const void* context, uint8_t pinKind,
                                                uint8_t* state) {
  const uint32_t rc = ready();
  return rc != COS_OK ? rc : FPDiskPin::verifyState(m_channel, handle, context, m_channel.own(), pinKind, state);
}
