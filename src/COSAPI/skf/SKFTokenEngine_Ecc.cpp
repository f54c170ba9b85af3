// SKFTokenEngine: ECC key pairs, signatures, session-key export and key agreement: not
// built yet; each answers NOT_SUPPORTED.
#include "COSCommon.h"
#include "SKFTokenEngine.h"

uint32_t SKFTokenEngine::genECCKeyPair(void*, const void*, uint16_t, uint16_t, uint32_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::importECCKeyPair(void*, const void*, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::eccSignData(void*, const void*, uint16_t, uint16_t, uint8_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::eccVerify(void*, const void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::eccExportSessionKey(void*, const void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::eccExportSessionKeyEx(void*, const void*, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::extECCEncrypt(void*, const void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::extECCDecrypt(void*, const void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::extECCSign(void*, const void*, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::generateAgreementDataWithECC(void*, const void*, uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::generateAgreementDataAndKeyWithECC(void*, const void*, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint32_t*, uint8_t*, uint64_t*, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::generateKeyWithECC(void*, const void*, uint16_t, uint16_t, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint16_t*) { return COS_ERR_NOT_SUPPORTED; }
uint32_t SKFTokenEngine::exportPublicKey(void*, const void*, uint16_t, uint16_t, uint8_t, uint8_t*, uint32_t*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }
