/*
 * Adds the 96-class match-on-host module's signature, initdevice and key operations to its Pure
 * class, each a direct forward to the shared base.
 */
#include "DevAPI_WBFMOH96FPModule.h"

// The device type passed down is what the feature rules of initdevice receive.
DevAPI_WBFMOH96FPModule::DevAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOH96FPModulePure(transport, cosType) {}

// Forwards unchanged, so the family's size-query rule governs the signature buffer.
uint32_t DevAPI_WBFMOH96FPModule::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                              uint8_t* signature, uint64_t* signatureLength) {
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOH96FPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                             uint64_t nameLength) {
  return doInitdevice(handle, context, devName, nameLength);
}

// Only the interface's default is called here; nothing on the module is undone.
uint32_t DevAPI_WBFMOH96FPModule::uninitdevice(void* handle, const void* context) {
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOH96FPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                  uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_WBFMOH96FPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                     uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}
