/*
 * Binds the fingerprint-module FIDO commands to HID reports by handing the base class an
 * FPModuleLink_HIDKey over the same transport.
 */
#include "QDRNAPI_HIDMOCFPModule.h"

#include "BaseAPIEx_HIDKey.h"
#include "FPModuleLink_HIDKey.h"

QDRNAPI_HIDMOCFPModule::QDRNAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* transport)
    : QDRNAPI_FPModuleBase(transport,
                           std::unique_ptr<FPModuleLink>(new (std::nothrow) FPModuleLink_HIDKey(transport))) {}

QDRNAPI_HIDMOCFPModule::~QDRNAPI_HIDMOCFPModule() = default;
