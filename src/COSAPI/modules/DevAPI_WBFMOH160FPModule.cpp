/*
 * Adds the 160-class match-on-host module's full operations to its Pure class: module signature,
 * initdevice and both key operations, each forwarded to the base.
 */
#include "DevAPI_WBFMOH160FPModule.h"

// Reaches the Pure class's protected constructor so that the feature rules get this device type
// rather than 0.
DevAPI_WBFMOH160FPModule::DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOH160FPModulePure(transport, cosType) {}

// Forwards unchanged, so the family's size-query rule applies to the signature buffer.
uint32_t DevAPI_WBFMOH160FPModule::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                               uint8_t* signature, uint64_t* signatureLength) {
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOH160FPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                              uint64_t nameLength) {
  return doInitdevice(handle, context, devName, nameLength);
}

// Calls the interface's default explicitly; no family work is done on uninit.
uint32_t DevAPI_WBFMOH160FPModule::uninitdevice(void* handle, const void* context) {
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOH160FPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_WBFMOH160FPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                      uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}
