/*
 * Makes a Veltor-module transport and builds the device, fingerprint and test objects on it
 * through makeAPI.
 */
#include "MassVeltorR834Core.h"

#include <new>

#include "BaseAPIEx_VeltorModule.h"
#include "DevAPI_VeltorModule.h"
#include "FPAPI_VeltorModule.h"
#include "TestAPI_VeltorModule.h"

uint32_t MassVeltorR834Core::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // The nothrow new turns an allocation failure into COS_ERR_HOST_MEMORY instead of an exception.
  BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_VeltorModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t MassVeltorR834Core::getDevAPI(DevAPI** out) {
  // The lambda captures this to pass cosType(); its plain new throws on allocation failure rather
  // than returning null.
  return makeAPI<BaseAPIEx_VeltorModule>(out, [this](BaseAPIEx_VeltorModule* transport) -> DevAPI* {
    return new DevAPI_VeltorModule(transport, cosType());
  });
}

uint32_t MassVeltorR834Core::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_VeltorModule>(
      out, [](BaseAPIEx_VeltorModule* transport) -> FPAPI* { return new (std::nothrow) FPAPI_VeltorModule(transport); });
}

uint32_t MassVeltorR834Core::getTestAPI(TestAPI** out) {
  // makeAPIOn fits here because TestAPI_VeltorModule's constructor takes only the transport.
  return makeAPIOn<BaseAPIEx_VeltorModule, TestAPI_VeltorModule>(out);
}
