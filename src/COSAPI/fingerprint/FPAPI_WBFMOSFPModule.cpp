/*
 * Only wraps the transport in the image-only base; it adds no behaviour.
 */
#include "FPAPI_WBFMOSFPModule.h"

FPAPI_WBFMOSFPModule::FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport) : FPAPI_ImageOnly(transport) {}

FPAPI_WBFMOSFPModule::~FPAPI_WBFMOSFPModule() = default;
