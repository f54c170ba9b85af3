/*
 * Replaces only the G3 pure Core's device-management step, so the device object also gets the
 * device type. The inherited touch count is read once, captured by value and passed as both
 * counts.
 */
#include "WBFMOHG3FPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOHG3FPModule.h"

uint32_t WBFMOHG3FPModuleCore::getDevAPI(DevAPI** out) {
  const uint64_t count = touches();
  return makeAPI<BaseAPIEx_WBFKey>(out, [this, count](BaseAPIEx_WBFKey* transport) -> DevAPI* {
    return new DevAPI_WBFMOHG3FPModule(transport, cosType(), count, count);
  });
}
