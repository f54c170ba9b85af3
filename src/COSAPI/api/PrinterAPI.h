// PrinterAPI: Printer settings.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. An operation a family does not
// override answers "NOT_SUPPORTED" without looking at its arguments.
#ifndef COSAPI_FRONT_PRINTERAPI_H
#define COSAPI_FRONT_PRINTERAPI_H

#include <cstdint>

class PrinterAPI {
public:
  PrinterAPI() = default;
  virtual ~PrinterAPI();
  PrinterAPI(const PrinterAPI&) = delete;
  PrinterAPI& operator=(const PrinterAPI&) = delete;

  virtual uint32_t setPrinterConfig(void* handle, const void* context, const char* config);
  virtual uint32_t getPrinterConfig(void* handle, const void* context, char* buffer, uint64_t capacity);
};

#endif  // COSAPI_FRONT_PRINTERAPI_H
