/*
 * Overrides only device management: DevAPI_SerialMOHG3FPModule gets the device type and the touch
 * count twice, e.g. touches 3 gives (t, type, 3, 3).
 */
#include "SerialMOHG3FPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOHG3FPModule.h"

uint32_t SerialMOHG3FPModuleCore::getDevAPI(DevAPI** out) {
  const _COSAPI_COSTYPE type = cosType();
  const uint64_t count = touches();
  return makeAPI<BaseAPIEx_SerialFPModule>(out, [type, count](BaseAPIEx_SerialFPModule* t) {
    return new (std::nothrow) DevAPI_SerialMOHG3FPModule(t, type, count, count);
  });
}
