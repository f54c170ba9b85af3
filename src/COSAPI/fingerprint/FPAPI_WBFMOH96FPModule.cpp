/*
 * Builds the 96-class module as FPAPI_WBFMOHFPModule, passing 0 as the second argument.
 */
#include "FPAPI_WBFMOH96FPModule.h"

FPAPI_WBFMOH96FPModule::FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* transport) : FPAPI_WBFMOHFPModule(transport, 0) {}

FPAPI_WBFMOH96FPModule::~FPAPI_WBFMOH96FPModule() = default;
