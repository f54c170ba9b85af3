/*
 * Serial image-only module whose calibration runs on a context copy with a 5000 ms time-out.
 */
#include "FPAPI_SerialMOSFPModule.h"

FPAPI_SerialMOSFPModule::FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* transport)
    : FPAPI_SerialImageModule(transport, kCalibrateTimeoutMs) {}

FPAPI_SerialMOSFPModule::~FPAPI_SerialMOSFPModule() = default;
