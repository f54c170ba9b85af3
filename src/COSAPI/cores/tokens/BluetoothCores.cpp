/*
 * Supplies the Bluetooth device types. Only BluetoothCore makes the BaseAPIEx_Bluetooth transport.
 * Its keyboard and printer subclasses inherit that transport and build their own device management
 * through makeAPI for the same transport type, and the printer also builds its printer
 * configuration this way.
 */
#include "BluetoothCores.h"

#include <new>

#include "BaseAPIEx_Bluetooth.h"
#include "DevAPI_Bluetooth.h"
#include "PrinterAPI_BluetoothPrinter.h"

uint32_t BluetoothCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_Bluetooth();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

// The keyboard has only device management, and its transport comes from
// BluetoothCore::getUserBaseAPI.
uint32_t BluetoothKeyboardCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_Bluetooth>(
      out, [](BaseAPIEx_Bluetooth* t) -> DevAPI* { return new (std::nothrow) DevAPI_BluetoothKeyboard(t); });
}

uint32_t BluetoothPrinterCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_Bluetooth>(
      out, [](BaseAPIEx_Bluetooth* t) -> DevAPI* { return new (std::nothrow) DevAPI_BluetoothPrinter(t); });
}

uint32_t BluetoothPrinterCore::getPrinterAPI(PrinterAPI** out) {
  return makeAPI<BaseAPIEx_Bluetooth>(
      out, [](BaseAPIEx_Bluetooth* t) -> PrinterAPI* { return new (std::nothrow) PrinterAPI_BluetoothPrinter(t); });
}
