/*
 * Implements the shared Bluetooth device slots: two fixed answers, a lock setup delegated to the
 * transport, and a raw pass-through. The pass-through wraps the caller's bytes with default
 * Bluetooth protocol parameters.
 */
#include "DevAPI_Bluetooth.h"

#include "BaseAPIEx_Bluetooth.h"
#include "COSCommon.h"
#include "CmdSet_BinStream.h"
#include "ProtocalParam_Bluetooth.h"
#include "RawPassThrough.h"

uint32_t DevAPI_BluetoothLink::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_BluetoothLink::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_BluetoothLink::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  // The transport is needed for the lock, so its absence fails before the name is used.
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_BluetoothLink::sendCommand(void* handle, const void* context, const uint8_t* command,
                                           uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // All three null cases share one code and are checked before the parameters are built.
  if (!command || !replyLength || !m_transport) return COS_ERR_BASEAPI_INVALID;
  const ProtocalParam_Bluetooth params;
  // reply itself is not checked here. It goes to RawPassThrough together with replyLength as
  // given.
  return RawPassThrough<CmdSet_BinStream>(m_transport, handle, context, nullptr, params, command, commandLength,
                                          reply, replyLength);
}
