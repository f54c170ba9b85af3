/*
 * Runs the match-on-card module's management through FPModuleFamily. Most overrides forward
 * straight to m_family, which sends over m_link (an FPModuleLink_HIDKey wrapping the same
 * transport the base class keeps), maps replies with m_parser and keeps its rules in m_feature.
 * kProfile fixes how this member differs from the family's others. The pass-through comes
 * unchanged from DevAPI_HIDMOCFPModulePure.
 */
#include "DevAPI_HIDMOCFPModule.h"

#include "RecvParser_SModule.h"

namespace {
// The per-class profile handed to the family. The supported mask and the pause before B1 come from
// the class constants, loaderMapsReply makes the loader reply's return byte mapped, and both enrol
// counts are 0.
constexpr FPModuleFamily::Profile kProfile = {
    .supportedMask = DevAPI_HIDMOCFPModule::kSupportedMask,
    .fixedNumbers = false,
    .enrollCount = 0,
    .enrollCount2 = 0,
    .productId = FPModuleFamily::ProductIdRule::FeatureGated,
    .loaderMapsReply = true,
    .ivPauseMs = DevAPI_HIDMOCFPModule::kIvPauseMs,
};
}  // namespace

// Members are built in declaration order, so the parser, feature record and link exist before
// m_family receives them; m_family must stay the last member for that to hold. These news throw on
// failure rather than leave a null pointer.
DevAPI_HIDMOCFPModule::DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_HIDMOCFPModulePure(transport),
      m_parser(new RecvParser_SModule()),
      m_feature(new COSFeature_FPModule()),
      m_cosType(cosType),
      m_link(transport),
      m_family(*this, m_link, m_parser, m_feature, cosType, kProfile) {}

// Only the parser and the feature record are owned; the transport stays with the device.
DevAPI_HIDMOCFPModule::~DevAPI_HIDMOCFPModule() {
  delete m_parser;
  delete m_feature;
}

uint32_t DevAPI_HIDMOCFPModule::getSupportedDevInfo(uint32_t* maskOut) { return m_family.getSupportedDevInfo(maskOut); }

uint32_t DevAPI_HIDMOCFPModule::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                              _COSAPI_DevInfo* info) {
  return m_family.getDeviceInfo(handle, context, mask, info);
}

// The mode and data arguments are ignored, so the family's format runs the same way for any of
// them.
uint32_t DevAPI_HIDMOCFPModule::formatDevice(void* handle, const void* context, uint8_t /*mode*/,
                                             const uint8_t* /*data*/, uint64_t /*length*/) {
  return m_family.formatDevice(handle, context);
}

uint32_t DevAPI_HIDMOCFPModule::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                            uint8_t* signature, uint64_t* signatureLength) {
  return m_family.signWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_HIDMOCFPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                           uint64_t nameLength) {
  return m_family.initdevice(handle, context, devName, nameLength);
}

// Calls the interface default directly, so the family takes no part in uninitialising.
uint32_t DevAPI_HIDMOCFPModule::uninitdevice(void* handle, const void* context) {
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_HIDMOCFPModule::clearCOS(void* handle, const void* context) { return clearUserCOS(handle, context); }

// word1 and word2 are dropped; the family checks the version.
uint32_t DevAPI_HIDMOCFPModule::toLoader(void* handle, const void* context, uint64_t /*word1*/, uint64_t /*word2*/,
                                         int32_t version) {
  return m_family.toLoader(handle, context, version);
}

uint32_t DevAPI_HIDMOCFPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                uint64_t keyLength) {
  return m_family.setCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_HIDMOCFPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength) {
  return m_family.importCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_HIDMOCFPModule::fpModuleToLoader(void* handle, const void* context) {
  return m_family.fpModuleToLoader(handle, context);
}

uint32_t DevAPI_HIDMOCFPModule::clearUserCOS(void* handle, const void* context) {
  return m_family.clearUserCOS(handle, context);
}
