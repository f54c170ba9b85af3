// SKFTokenEngine: RSA key pairs, signatures, session-key export and raw RSA.
#include "COSCommon.h"
#include "SKFTokenEngine.h"

uint32_t SKFTokenEngine::genExtRSAKey(void*, const void*, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::genRSAKeyPair(void*, const void*, uint16_t, uint16_t, uint16_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::importRSAKeyPair(void*, const void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint32_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::RSASignData(void*, const void*, uint16_t, uint16_t, uint8_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::RSAVerify(void*, const void*, uint8_t, uint32_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::RSAExportSessionKey(void*, const void*, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::RSAExportSessionKeyEx(void*, const void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::extRSAPubKeyOperation(void*, const void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::extRSAPriKeyOperation(void*, const void*, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
