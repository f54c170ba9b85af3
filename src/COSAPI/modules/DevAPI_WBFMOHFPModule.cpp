/*
 * Adds the match-on-host module's signature, initdevice and key operations to its Pure class, each
 * forwarded directly to the shared base.
 */
#include "DevAPI_WBFMOHFPModule.h"

// Uses the Pure class's protected constructor so the feature rules get this device type instead of
// 0.
DevAPI_WBFMOHFPModule::DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOHFPModulePure(transport, cosType) {}

// Forwarded unchanged; the family applies its size-query rule to the signature buffer.
uint32_t DevAPI_WBFMOHFPModule::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                            uint8_t* signature, uint64_t* signatureLength) {
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOHFPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                           uint64_t nameLength) {
  return doInitdevice(handle, context, devName, nameLength);
}

uint32_t DevAPI_WBFMOHFPModule::uninitdevice(void* handle, const void* context) {
  // Calls the interface default explicitly, so uninit sends nothing to the module.
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOHFPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_WBFMOHFPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}
