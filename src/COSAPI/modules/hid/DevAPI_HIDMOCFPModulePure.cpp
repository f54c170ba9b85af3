/*
 * Gives the HID match-on-card modules a bare transport-level interface: no information, only a
 * named lock on initdevice, and a pass-through that sends caller bytes with default HID key report
 * parameters. sendCommand is sendCommandEx fixed to the module-frame kind.
 */
#include "DevAPI_HIDMOCFPModulePure.h"

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "HidPassThrough.h"
#include "ProtocalParam_HIDKey.h"

uint32_t DevAPI_HIDMOCFPModulePure::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

// Refuses every mask, 0 included, where the family classes answer OK for an empty mask.
uint32_t DevAPI_HIDMOCFPModulePure::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_HIDMOCFPModulePure::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // Only the named lock is made; nothing is sent to the module.
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_HIDMOCFPModulePure::sendCommand(void* handle, const void* context, const uint8_t* command,
                                                uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  return sendCommandEx(handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply, replyLength);
}

uint32_t DevAPI_HIDMOCFPModulePure::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                  const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                  uint64_t* replyLength) {
  // These checks answer BASEAPI_INVALID before HidPassThrough's own ARGUMENTBAD check is reached.
  // A fresh default ProtocalParam_HIDKey is built on each call.
  if (!command || !replyLength || !m_transport) return COS_ERR_BASEAPI_INVALID;
  ProtocalParam_HIDKey params;
  return HidPassThrough::send(m_transport, handle, context, params, kind, command, commandLength, reply,
                              replyLength);
}
