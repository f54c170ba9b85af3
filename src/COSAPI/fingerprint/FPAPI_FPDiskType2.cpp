/*
 * Adds nothing to FPAPI_FPDiskBase; the transport and crypted flag pass straight through.
 */
#include "FPAPI_FPDiskType2.h"

FPAPI_FPDiskType2::FPAPI_FPDiskType2(BaseAPIEx_PloverKO* transport, bool crypted)
    : FPAPI_FPDiskBase(transport, crypted) {}

FPAPI_FPDiskType2::~FPAPI_FPDiskType2() = default;
