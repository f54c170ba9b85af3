/*
 * Exposes the 80 module's signature, initdevice and key operations as public overrides. Each one
 * forwards unchanged to the protected do* method of the Pure base. The constructor fixes the
 * base's device-information rules and erase guard to the 80 module's own.
 */
#include "DevAPI_SerialMOH80FPModule.h"

// kInfo80 and kEraseGuard80 are static, so the reference the base keeps to the guard stays valid
// for the object's whole life.
DevAPI_SerialMOH80FPModule::DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOH80FPModulePure(transport, cosType, kInfo80, kEraseGuard80) {}

uint32_t DevAPI_SerialMOH80FPModule::signWithSM2(void* handle, const void* context, const uint8_t* data,
                                                 uint64_t length, uint8_t* signature, uint64_t* signatureLength) {
  // Forwards with the caller's context; the base method makes a single attempt.
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_SerialMOH80FPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                                uint64_t nameLength) {
  // Initialisation order, meaning the mutex first and then the features and IV, is kept in
  // doInitdevice.
  return doInitdevice(handle, context, devName, nameLength);
}

uint32_t DevAPI_SerialMOH80FPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                     uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_SerialMOH80FPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                        uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}
