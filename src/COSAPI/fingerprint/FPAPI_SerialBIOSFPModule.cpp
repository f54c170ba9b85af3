/*
 * Serial image-only module whose zero calibration time-out keeps calibration on the caller's
 * context.
 */
#include "FPAPI_SerialBIOSFPModule.h"

FPAPI_SerialBIOSFPModule::FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* transport)
    : FPAPI_SerialImageModule(transport, 0) {}

FPAPI_SerialBIOSFPModule::~FPAPI_SerialBIOSFPModule() = default;
