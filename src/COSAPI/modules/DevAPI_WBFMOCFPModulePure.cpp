/*
 * Gives the match-on-card module its transport-level operations. Each one forwards to the base,
 * and both constructors use one constant profile.
 */
#include "DevAPI_WBFMOCFPModulePure.h"

namespace {
// The mask is 0x369818 with fixedNumbers false, unlike the match-on-host profiles. The product
// identifier comes only when the feature record allows it, and the loader hand-over leaves the
// module's reply unmapped.
constexpr DevAPI_WBFFPModuleBase::Profile kProfile = {
    .supportedMask = 0x369818,
    .fixedNumbers = false,
    .enrollCount = 0,
    .enrollCount2 = 0,
    .productId = DevAPI_WBFFPModuleBase::ProductIdRule::FeatureGated,
    .loaderMapsReply = false,
};
}  // namespace

// This public form passes device type 0 to the feature rules; the full class uses the other
// constructor to pass its own type.
DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* transport)
    : DevAPI_WBFFPModuleBase(transport, static_cast<_COSAPI_COSTYPE>(0), kProfile) {}

DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFFPModuleBase(transport, cosType, kProfile) {}

uint32_t DevAPI_WBFMOCFPModulePure::getSupportedDevInfo(uint32_t* mask) { return doGetSupportedDevInfo(mask); }

uint32_t DevAPI_WBFMOCFPModulePure::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                  _COSAPI_DevInfo* info) {
  return doGetDeviceInfo(handle, context, mask, info);
}

// clearCOS is served by the base's clearUserCOS, which sends FE with the erase guard under the
// record in force.
uint32_t DevAPI_WBFMOCFPModulePure::clearCOS(void* handle, const void* context) {
  return clearUserCOS(handle, context);
}

// word1 and word2 are ignored; only the version reaches the family.
uint32_t DevAPI_WBFMOCFPModulePure::toLoader(void* handle, const void* context, uint64_t /*word1*/, uint64_t /*word2*/,
                                             int32_t version) {
  return doToLoader(handle, context, version);
}

uint32_t DevAPI_WBFMOCFPModulePure::sendCommand(void* handle, const void* context, const uint8_t* command,
                                                uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // On this module a null command or reply length is reported as BASEAPI_INVALID.
  return doSendCommand(handle, context, command, commandLength, reply, replyLength, COS_ERR_BASEAPI_INVALID);
}

uint32_t DevAPI_WBFMOCFPModulePure::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                  const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                  uint64_t* replyLength) {
  return doSendCommandEx(handle, context, kind, command, commandLength, reply, replyLength);
}

uint32_t DevAPI_WBFMOCFPModulePure::setUSBSelectiveSuspend(void* handle, const void* context, uint64_t setting) {
  return doSetUSBSelectiveSuspend(handle, context, setting);
}
