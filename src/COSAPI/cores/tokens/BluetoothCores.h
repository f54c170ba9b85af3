/*
 * The Cores of the two Bluetooth device types. Transport: BaseAPIEx_Bluetooth
 * for both.
 *   BluetoothKeyboardCore  device management DevAPI_BluetoothKeyboard;
 *   BluetoothPrinterCore   device management DevAPI_BluetoothPrinter and the
 *                          printer configuration PrinterAPI_BluetoothPrinter.
 * The platform's Bluetooth device layer refuses every operation, so no device
 * of these types connects through it.
 */
#ifndef COSAPI_FRONT_BLUETOOTHCORES_H
#define COSAPI_FRONT_BLUETOOTHCORES_H

#include "CommonCore.h"

class BluetoothCore : public CommonCore {
 public:
  explicit BluetoothCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
};

class BluetoothKeyboardCore : public BluetoothCore {
 public:
  using BluetoothCore::BluetoothCore;
  uint32_t getDevAPI(DevAPI** out) override;
};

class BluetoothPrinterCore : public BluetoothCore {
 public:
  using BluetoothCore::BluetoothCore;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getPrinterAPI(PrinterAPI** out) override;
};

#endif
