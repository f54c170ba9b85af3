/*
 * Builds the 160-class module as FPAPI_WBFMOHFPModule, passing 0 as the second argument.
 */
#include "FPAPI_WBFMOH160FPModule.h"

FPAPI_WBFMOH160FPModule::FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport) : FPAPI_WBFMOHFPModule(transport, 0) {}

FPAPI_WBFMOH160FPModule::~FPAPI_WBFMOH160FPModule() = default;
