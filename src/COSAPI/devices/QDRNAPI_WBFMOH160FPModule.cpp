/*
 * Binds the fingerprint-module FIDO commands to the vendor-class USB transport by handing the base
 * class an FPModuleLink_WBFKey over it.
 */
#include "QDRNAPI_WBFMOH160FPModule.h"

#include "BaseAPIEx_WBFKey.h"
#include "FPModuleLink_WBFKey.h"

QDRNAPI_WBFMOH160FPModule::QDRNAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport)
    : QDRNAPI_FPModuleBase(transport,
                           std::unique_ptr<FPModuleLink>(new (std::nothrow) FPModuleLink_WBFKey(transport))) {}

QDRNAPI_WBFMOH160FPModule::~QDRNAPI_WBFMOH160FPModule() = default;
