/*
 * Adds the match-on-card module's full operations on top of its Pure class, each a one-line
 * forward to the base's do* methods or to the interface default.
 */
#include "DevAPI_WBFMOCFPModule.h"

// The device type given here is what the feature rules receive; the Pure class's own public
// constructor passes 0 instead.
DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOCFPModulePure(transport, cosType) {}

// The mode, data and length are ignored, so every call runs the family's single format with no
// caller input.
uint32_t DevAPI_WBFMOCFPModule::formatDevice(void* handle, const void* context, uint8_t /*mode*/,
                                             const uint8_t* /*data*/, uint64_t /*length*/) {
  return doFormatDevice(handle, context);
}

uint32_t DevAPI_WBFMOCFPModule::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                            uint8_t* signature, uint64_t* signatureLength) {
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOCFPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                           uint64_t nameLength) {
  return doInitdevice(handle, context, devName, nameLength);
}

// Overridden only to call the interface's own uninitdevice, so the result is exactly what DevAPI
// does.
uint32_t DevAPI_WBFMOCFPModule::uninitdevice(void* handle, const void* context) {
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOCFPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

// Unlike setCommCryptKey, which takes the SM2-wrapped session key, this takes the key as given.
uint32_t DevAPI_WBFMOCFPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}
