// SKFTokenEngine: Device information, label and PIN state.
#include "COSCommon.h"
#include "SKFTokenEngine.h"

uint32_t SKFTokenEngine::setLabel(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::getDevInfo(void*, const void*, _COSAPI_SKF_DevInfo*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::getPinInfo(void*, const void*, uint8_t, uint16_t, _COSAPI_SKF_PinInfo*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::clearSecureState(void*, const void*, uint16_t) { return COS_ERR_NOT_SUPPORTED; }
