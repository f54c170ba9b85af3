/*
 * Gives the default printer operations, each returning COS_ERR_NOT_SUPPORTED without touching its
 * arguments.
 */
#include "PrinterAPI.h"

#include "COSCommon.h"

PrinterAPI::~PrinterAPI() = default;

uint32_t PrinterAPI::setPrinterConfig(void*, const void*, const char*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t PrinterAPI::getPrinterConfig(void*, const void*, char*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
