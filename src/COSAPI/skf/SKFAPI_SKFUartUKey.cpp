/*
 * The same token interface as SKFAPI_SKFUKey, except that the APDU set handed to the engine is
 * CmdSet_UartUKeyEx; the transport and both exchanges are inherited.
 */
#include "SKFAPI_SKFUartUKey.h"

#include <new>

#include "CmdSet_UartUKeyEx.h"

SKFAPI_SKFUartUKey::SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey* transport) : SKFAPI_SKFUKey(transport) {}

SKFAPI_SKFUartUKey::~SKFAPI_SKFUartUKey() = default;

std::unique_ptr<CmdSet_Apdu> SKFAPI_SKFUartUKey::newApduSet() const {
  // A failed nothrow allocation yields an empty pointer, which the engine's transmit reports as
  // HOST_MEMORY.
  return std::unique_ptr<CmdSet_Apdu>(new (std::nothrow) CmdSet_UartUKeyEx);
}
