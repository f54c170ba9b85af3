/*
 * PrinterAPI_BluetoothPrinter: the Bluetooth printer's configuration over
 * BaseAPIEx_Bluetooth.
 *
 * setPrinterConfig sends the text's bytes (without its terminator) as the
 * data of module command 0x50, with the transport's session key record in
 * force; the reply's module status is the result. The Bluetooth framing
 * refuses module replies (RECEIVE_DATA_INVALID), so on this link every
 * answered call ends with that code. No transport: BASEAPI_INVALID; a null
 * text: ARGUMENTBAD. getPrinterConfig answers NOT_SUPPORTED.
 *
 * The transport is not owned; the reply parser is the object's own.
 */
#ifndef COSAPI_DEVICES_PRINTERAPI_BLUETOOTHPRINTER_H
#define COSAPI_DEVICES_PRINTERAPI_BLUETOOTHPRINTER_H

#include <memory>

#include "PrinterAPI.h"

class BaseAPIEx_Bluetooth;
class RecvParser_SModule;

class PrinterAPI_BluetoothPrinter : public PrinterAPI {
 public:
  explicit PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* transport);
  ~PrinterAPI_BluetoothPrinter() override;

  uint32_t setPrinterConfig(void* handle, const void* context, const char* config) override;
  uint32_t getPrinterConfig(void* handle, const void* context, char* buffer, uint64_t capacity) override;

 private:
  BaseAPIEx_Bluetooth* m_transport;
  std::unique_ptr<RecvParser_SModule> m_parser;
};

#endif
