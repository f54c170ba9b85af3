/*
 * Gives the image-only module its transport-level operations. Each one forwards to the shared base
 * with a constant profile, including format, module signature and both key operations.
 */
#include "DevAPI_WBFMOSFPModulePure.h"

namespace {
// The mask is 0x169818, with fixed numbers and both counts 6. The product identifier is
// feature-gated, and the loader hand-over maps the module's reply.
constexpr DevAPI_WBFFPModuleBase::Profile kProfile = {
    .supportedMask = 0x169818,
    .fixedNumbers = true,
    .enrollCount = 6,
    .enrollCount2 = 6,
    .productId = DevAPI_WBFFPModuleBase::ProductIdRule::FeatureGated,
    .loaderMapsReply = true,
};
}  // namespace

// Only this constructor exists, so every caller states the device type the feature rules get.
DevAPI_WBFMOSFPModulePure::DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFFPModuleBase(transport, cosType, kProfile) {}

uint32_t DevAPI_WBFMOSFPModulePure::getSupportedDevInfo(uint32_t* mask) { return doGetSupportedDevInfo(mask); }

uint32_t DevAPI_WBFMOSFPModulePure::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                  _COSAPI_DevInfo* info) {
  return doGetDeviceInfo(handle, context, mask, info);
}

// The mode, data and length are ignored; each format runs the family's one format with no caller
// input.
uint32_t DevAPI_WBFMOSFPModulePure::formatDevice(void* handle, const void* context, uint8_t /*mode*/,
                                                 const uint8_t* /*data*/, uint64_t /*length*/) {
  return doFormatDevice(handle, context);
}

// The full class's initdevice reaches this forward when it has the module sign its challenge.
uint32_t DevAPI_WBFMOSFPModulePure::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                                uint8_t* signature, uint64_t* signatureLength) {
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

// Calls the interface's default explicitly, so nothing is sent to the module on uninit.
uint32_t DevAPI_WBFMOSFPModulePure::uninitdevice(void* handle, const void* context) {
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOSFPModulePure::clearCOS(void* handle, const void* context) {
  return clearUserCOS(handle, context);
}

uint32_t DevAPI_WBFMOSFPModulePure::toLoader(void* handle, const void* context, uint64_t /*word1*/, uint64_t /*word2*/,
                                             int32_t version) {
  return doToLoader(handle, context, version);
}

// The full class's initdevice reaches this forward when it installs its random session key.
uint32_t DevAPI_WBFMOSFPModulePure::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                    uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_WBFMOSFPModulePure::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                       uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_WBFMOSFPModulePure::sendCommand(void* handle, const void* context, const uint8_t* command,
                                                uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // A null command or reply length gives ARGUMENTBAD here, where the other module classes pass
  // BASEAPI_INVALID.
  return doSendCommand(handle, context, command, commandLength, reply, replyLength, COS_ERR_ARGUMENTBAD);
}

uint32_t DevAPI_WBFMOSFPModulePure::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                  const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                  uint64_t* replyLength) {
  return doSendCommandEx(handle, context, kind, command, commandLength, reply, replyLength);
}
