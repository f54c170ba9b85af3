/*
 * Gives the G3 match-on-host module its transport-level operations. Its profile is built per
 * object from two constructor numbers rather than kept as a constant.
 */
#include "DevAPI_WBFMOHG3FPModulePure.h"

namespace {
// The counts are crossed: enrollCount takes second and enrollCount2 takes first, each cut to 32
// bits. For example, first 10 and second 8 give enrollCount 8 and enrollCount2 10, and 0x100000005
// would become 5.
DevAPI_WBFFPModuleBase::Profile profile(uint64_t first, uint64_t second) {
  return {
      .supportedMask = 0x369818,
      .fixedNumbers = true,
      .enrollCount = static_cast<uint32_t>(second),
      .enrollCount2 = static_cast<uint32_t>(first),
      .productId = DevAPI_WBFFPModuleBase::ProductIdRule::FeatureGated,
      .loaderMapsReply = true,
  };
}
}  // namespace

// Delegates with device type 0, so both constructors build the profile from the numbers in the
// same way.
DevAPI_WBFMOHG3FPModulePure::DevAPI_WBFMOHG3FPModulePure(BaseAPIEx_WBFKey* transport, uint64_t first, uint64_t second)
    : DevAPI_WBFMOHG3FPModulePure(transport, static_cast<_COSAPI_COSTYPE>(0), first, second) {}

DevAPI_WBFMOHG3FPModulePure::DevAPI_WBFMOHG3FPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType,
                                                         uint64_t first, uint64_t second)
    : DevAPI_WBFFPModuleBase(transport, cosType, profile(first, second)), m_first(first), m_second(second) {}

uint32_t DevAPI_WBFMOHG3FPModulePure::getSupportedDevInfo(uint32_t* mask) { return doGetSupportedDevInfo(mask); }

uint32_t DevAPI_WBFMOHG3FPModulePure::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                    _COSAPI_DevInfo* info) {
  return doGetDeviceInfo(handle, context, mask, info);
}

// Served by clearUserCOS, which sends FE with the erase guard under the record in force.
uint32_t DevAPI_WBFMOHG3FPModulePure::clearCOS(void* handle, const void* context) {
  return clearUserCOS(handle, context);
}

// word1 and word2 are ignored; the family sees only the version.
uint32_t DevAPI_WBFMOHG3FPModulePure::toLoader(void* handle, const void* context, uint64_t /*word1*/,
                                               uint64_t /*word2*/, int32_t version) {
  return doToLoader(handle, context, version);
}

uint32_t DevAPI_WBFMOHG3FPModulePure::sendCommand(void* handle, const void* context, const uint8_t* command,
                                                  uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // A null command or reply length is reported as BASEAPI_INVALID on this module.
  return doSendCommand(handle, context, command, commandLength, reply, replyLength, COS_ERR_BASEAPI_INVALID);
}

uint32_t DevAPI_WBFMOHG3FPModulePure::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                    const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                    uint64_t* replyLength) {
  return doSendCommandEx(handle, context, kind, command, commandLength, reply, replyLength);
}
