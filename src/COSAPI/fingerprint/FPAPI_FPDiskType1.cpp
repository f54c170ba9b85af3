/*
 * Adds nothing to FPAPI_FPDiskBase; the transport and crypted flag pass straight through.
 */
#include "FPAPI_FPDiskType1.h"

FPAPI_FPDiskType1::FPAPI_FPDiskType1(BaseAPIEx_PloverKO* transport, bool crypted)
    : FPAPI_FPDiskBase(transport, crypted) {}

FPAPI_FPDiskType1::~FPAPI_FPDiskType1() = default;
