// SKFTokenEngine: Changes of the device key and the PINs under secure messaging.
#include "COSCommon.h"
#include "SKFTokenEngine.h"

uint32_t SKFTokenEngine::changeDevAuthKey(void*, const void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::changePin(void*, const void*, uint8_t, uint16_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::unlockPin(void*, const void*, uint16_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
