/*
 * Adds nothing to FPAPI_FPDiskBase; the transport and crypted flag pass straight through.
 */
#include "FPAPI_FPDiskType3.h"

FPAPI_FPDiskType3::FPAPI_FPDiskType3(BaseAPIEx_PloverKO* transport, bool crypted)
    : FPAPI_FPDiskBase(transport, crypted) {}

FPAPI_FPDiskType3::~FPAPI_FPDiskType3() = default;
