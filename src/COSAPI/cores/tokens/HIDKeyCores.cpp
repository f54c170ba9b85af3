/*
 * Supplies three HID Cores that differ only in transport and device management. A shared
 * makeTransport helper allocates the transport with any constructor arguments, and makeAPI builds
 * each Core's DevAPI for the matching transport type.
 */
#include "HIDKeyCores.h"

#include <new>

#include "BaseAPIEx_HIDEWallet.h"
#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_HIDEWallet.h"
#include "DevAPI_HIDKey.h"
#include "DevAPI_HIDLegacyKey.h"

namespace {
// Args are deduced from the call and passed on by value, so a caller picks the Transport
// constructor by the argument types it passes.
template <class Transport, class... Args>
uint32_t makeTransport(BaseAPIEx** transportOut, Args... args) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) Transport(args...);
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}
}  // namespace

uint32_t HIDKeyboardCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // The brace form makes the argument a uint8_t, so Args is deduced as uint8_t and not int.
  return makeTransport<BaseAPIEx_HIDKey>(transportOut, uint8_t{0});
}

uint32_t HIDKeyboardCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDKey(t); });
}

uint32_t HIDLegacyKeyCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  return makeTransport<BaseAPIEx_HIDKey>(transportOut);
}

uint32_t HIDLegacyKeyCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDLegacyKey(t); });
}

uint32_t HIDEWalletCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  return makeTransport<BaseAPIEx_HIDEWallet>(transportOut);
}

uint32_t HIDEWalletCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDEWallet>(
      out, [](BaseAPIEx_HIDEWallet* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDEWallet(t); });
}
