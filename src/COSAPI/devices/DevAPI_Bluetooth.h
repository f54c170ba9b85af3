/*
 * Device management of the Bluetooth keyboard e-wallet and the Bluetooth
 * printer, over BaseAPIEx_Bluetooth. The two classes behave alike and differ
 * in name only; DevAPI_BluetoothLink holds what they share.
 *
 * - getSupportedDevInfo: mask 0; getDeviceInfo: NOT_SUPPORTED for every mask
 *   (mask 0 too).
 * - initdevice: the transport's initCommunicateMutex.
 * - sendCommand: the caller's bytes raw in a CmdSet_BinStream, plaintext,
 *   with the size-query rule of RawPassThrough. A null input, a null length
 *   pointer or a missing transport give BASEAPI_INVALID.
 * Every other slot keeps the DevAPI default. The transport is not owned.
 */
#ifndef COSAPI_DEVICES_DEVAPI_BLUETOOTH_H
#define COSAPI_DEVICES_DEVAPI_BLUETOOTH_H

#include "DevAPI.h"

class BaseAPIEx_Bluetooth;

class DevAPI_BluetoothLink : public DevAPI {
 public:
  explicit DevAPI_BluetoothLink(BaseAPIEx_Bluetooth* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

 private:
  BaseAPIEx_Bluetooth* m_transport;
};

class DevAPI_BluetoothKeyboard : public DevAPI_BluetoothLink {
 public:
  using DevAPI_BluetoothLink::DevAPI_BluetoothLink;
};

class DevAPI_BluetoothPrinter : public DevAPI_BluetoothLink {
 public:
  using DevAPI_BluetoothLink::DevAPI_BluetoothLink;
};

#endif
