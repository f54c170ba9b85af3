// SKFTokenEngine: Session keys, symmetric cipher, digest and MAC.
#include "COSCommon.h"
#include "SKFTokenEngine.h"

uint32_t SKFTokenEngine::importSessionKey(void*, const void*, uint16_t, uint16_t, uint32_t, uint8_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::importSymmKey(void*, const void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::setSymmKey(void*, const void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::encryptInit(void*, const void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::encrypt(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::encryptUpdate(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::encryptFinal(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::decryptInit(void*, const void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::decrypt(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::decryptUpdate(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::decryptFinal(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::digestInit(void*, const void*, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::digest(void*, const void*, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::digestUpdate(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::digestFinal(void*, const void*, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::macInit(void*, const void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::mac(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::macUpdate(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::macFinal(void*, const void*, uint16_t, uint16_t, uint16_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::destroySessionKey(void*, const void*, uint16_t, uint16_t, uint16_t) { return COS_ERR_NOT_SUPPORTED; }
