/*
 * Exposes the G3 modules' signature, initdevice and key operations by forwarding each one to the
 * do* methods inherited from the 80 Pure class. Their behaviour therefore matches the 80 module.
 * Only the information timeout, the enrolment counts and the erase guard chosen by the G3 Pure
 * constructor differ.
 */
#include "DevAPI_SerialMOHG3FPModule.h"

// first and second keep their order here; the swap into the enrolment counts happens in the Pure
// constructor.
DevAPI_SerialMOHG3FPModule::DevAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType,
                                                       uint64_t first, uint64_t second)
    : DevAPI_SerialMOHG3FPModulePure(transport, cosType, first, second) {}

uint32_t DevAPI_SerialMOHG3FPModule::signWithSM2(void* handle, const void* context, const uint8_t* data,
                                                 uint64_t length, uint8_t* signature, uint64_t* signatureLength) {
  // This is the 80 module's signing path; G3 sets no rule of its own for it.
  return doSignWithSM2(handle, context, data, length, signature, signatureLength);
}

uint32_t DevAPI_SerialMOHG3FPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                                uint64_t nameLength) {
  // The 300 ms wait and the G3 counts apply through the information rules stored at construction.
  return doInitdevice(handle, context, devName, nameLength);
}

uint32_t DevAPI_SerialMOHG3FPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                     uint64_t keyLength) {
  return doSetCommCryptKey(handle, context, key, keyLength);
}

uint32_t DevAPI_SerialMOHG3FPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                        uint64_t keyLength) {
  return doImportCommCryptKey(handle, context, key, keyLength);
}
