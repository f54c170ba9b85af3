/*
 * Sends the printer's configuration text as one module command over the Bluetooth transport and
 * turns the reply's status byte into the result. Reading the configuration back is refused
 * outright.
 */
#include "PrinterAPI_BluetoothPrinter.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_Bluetooth.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_Bluetooth.h"
#include "RecvParser_SModule.h"

namespace {
constexpr uint8_t kSetPrinterConfig = 0x50;
}  // namespace

PrinterAPI_BluetoothPrinter::PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_SModule) {}

PrinterAPI_BluetoothPrinter::~PrinterAPI_BluetoothPrinter() = default;

uint32_t PrinterAPI_BluetoothPrinter::setPrinterConfig(void* handle, const void* context, const char* config) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!config) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule request, reply;
  const uint64_t length = std::strlen(config);
  // A text of length 0 is composed with a null data pointer, so the command carries no data at all
  // rather than a pointer to the terminator.
  uint32_t rc = request.compose(kSetPrinterConfig, length ? reinterpret_cast<const uint8_t*>(config) : nullptr, length);
  if (rc != COS_OK) return rc;
  // The reply's input area is reset before the exchange, so that whatever sendCommand puts there
  // belongs to this call.
  rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  const ProtocalParam_Bluetooth params;
  // The transport's own in-force setting is passed, with no control record. A transport error
  // returns as is, before the return byte is looked at.
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), m_transport->cryptInForce(),
                                nullptr, &params, &request, &reply);
  if (rc != COS_OK) return rc;
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t PrinterAPI_BluetoothPrinter::getPrinterConfig(void*, const void*, char*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}
