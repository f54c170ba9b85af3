/*
 * Builds the pure mass-storage module objects: a BaseAPIEx_VeltorModule link and, on a link of
 * that type, DevAPI_VeltorModulePure, the only other object made.
 */
#include "MassVeltorR834PureCore.h"

#include <new>

#include "BaseAPIEx_VeltorModule.h"
#include "DevAPI_VeltorModulePure.h"

uint32_t MassVeltorR834PureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_VeltorModule();
  // nothrow new gives null here instead of throwing.
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t MassVeltorR834PureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_VeltorModule>(out, [](BaseAPIEx_VeltorModule* transport) -> DevAPI* {
    return new DevAPI_VeltorModulePure(transport);
  });
}
