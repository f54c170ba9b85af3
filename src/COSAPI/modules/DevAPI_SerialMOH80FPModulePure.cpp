/*
 * Implements the 80 module's operations on the shared serial fingerprint-module base. Each one
 * fixes the base helpers' arguments: a zero value, the generic exchange, the stored information
 * rules and the stored erase guard. The rules and the guard are chosen at construction, so G3
 * subclasses reuse these same bodies with their own values. The do* methods are the hooks the full
 * classes expose.
 */
#include "DevAPI_SerialMOH80FPModulePure.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "FPModuleGuards.h"
#include "RecvParser_SModule.h"

namespace {
// Command byte of the switch to the boot loader.
constexpr uint8_t kCmdToLoader = 0xFD;
}  // namespace

// The public constructor passes device type 0 with the 80 rules and guard; the full classes supply
// a real device type through the protected constructor.
DevAPI_SerialMOH80FPModulePure::DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* transport)
    : DevAPI_SerialMOH80FPModulePure(transport, static_cast<_COSAPI_COSTYPE>(0),
                                     kInfo80, kEraseGuard80) {}

// m_eraseGuard is a reference, so the array passed in must outlive this object; both callers shown
// pass static arrays.
DevAPI_SerialMOH80FPModulePure::DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* transport,
                                                               _COSAPI_COSTYPE cosType, const InfoRules& rules,
                                                               const std::array<uint8_t, 128>& eraseGuard)
    : DevAPI_SerialFPModuleBase(transport, cosType), m_rules(rules), m_eraseGuard(eraseGuard) {}

uint32_t DevAPI_SerialMOH80FPModulePure::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                       _COSAPI_DevInfo* info) {
  return queryDeviceInfo(handle, context, mask, info, m_rules);
}

uint32_t DevAPI_SerialMOH80FPModulePure::clearUserCOS(void* handle, const void* context) {
  // The erase uses this object's guard, which is the 80 guard or the family guard on G3, through
  // the generic exchange.
  return eraseUserCOS(handle, context, m_eraseGuard, Exchange::Generic);
}

uint32_t DevAPI_SerialMOH80FPModulePure::clearCOS(void* handle, const void* context) {
  // clearCOS has no behaviour of its own beyond the user-firmware erase.
  return clearUserCOS(handle, context);
}

uint32_t DevAPI_SerialMOH80FPModulePure::fpModuleToLoader(void* handle, const void* context) {
  // The parser and the transport are both checked before anything is sent.
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule reply;
  // The reply object is local: only the mapped status from command reaches the caller.
  return command(handle, context, kCmdToLoader, kFPModuleLoaderGuard.data(), kFPModuleLoaderGuard.size(), 0, false,
                 Exchange::Generic, reply);
}

uint32_t DevAPI_SerialMOH80FPModulePure::toLoader(void* handle, const void* context, uint64_t, uint64_t,
                                                  int32_t version) {
  // The version word is checked before any command, and the two numeric words are ignored.
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_SerialMOH80FPModulePure::doSignWithSM2(void* handle, const void* context, const uint8_t* data,
                                                       uint64_t length, uint8_t* signature,
                                                       uint64_t* signatureLength) {
  return signData(handle, context, data, length, signature, signatureLength, 0, Exchange::Generic);
}

uint32_t DevAPI_SerialMOH80FPModulePure::doInitdevice(void* handle, const void* context, const uint8_t* devName,
                                                      uint64_t nameLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // The communication mutex is set up before the first exchange; if that fails, no feature or IV
  // state is changed.
  const uint32_t rc = m_transport->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  // Device information, the feature rules, B1 and the IV follow through the shared base helper,
  // with no calibration step.
  return learnFeaturesAndIv(handle, context, 0, Exchange::Generic);
}

uint32_t DevAPI_SerialMOH80FPModulePure::doSetCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                           uint64_t keyLength) {
  // The final false and the zero are passed through unchanged to the base's setKey, together with
  // the generic exchange.
  return setKey(handle, context, key, keyLength, 0, Exchange::Generic, false);
}

uint32_t DevAPI_SerialMOH80FPModulePure::doImportCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                              uint64_t keyLength) {
  // The key goes through the base helper with the generic exchange; channel state is not changed
  // here.
  return importKey(handle, context, key, keyLength, 0, Exchange::Generic);
}
