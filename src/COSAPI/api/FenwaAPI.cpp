/*
 * Default bodies for FenwaAPI. Every key and certificate operation returns COS_ERR_NOT_SUPPORTED
 * without reading its arguments or reaching the device, so a family overrides only the operations
 * its card carries.
 */
#include "FenwaAPI.h"

#include "COSCommon.h"

FenwaAPI::~FenwaAPI() = default;

// Lengths in this interface are uint32_t, while DevAPI, DiskAPI and FPAPI use uint64_t, so a
// length wider than 32 bits cannot pass through here.
uint32_t FenwaAPI::getKeyID(void*, const void*, uint32_t, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

// The compiler treats the uint8_t[2] parameter as a plain pointer, so the two-byte size is not
// checked at the call.
uint32_t FenwaAPI::keyLoaded(void*, const void*, uint32_t, uint8_t[2]) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::genKeyPair(void*, const void*, uint32_t, uint32_t, uint32_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::exportPubKey(void*, const void*, uint32_t, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::importMainKey(void*, const void*, const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::importWorkKey(void*, const void*, const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::encryptWithWorkKey(void*, const void*, const uint8_t*, uint32_t, const uint8_t*, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::decryptWithWorkKey(void*, const void*, const uint8_t*, uint32_t, const uint8_t*, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::destroySEKey(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::whoAmI(void*, const void*, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::getFlashID(void*, const void*, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::writeCert(void*, const void*, uint32_t, const uint8_t*, uint32_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::deleteCert(void*, const void*, uint32_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::readCert(void*, const void*, uint32_t, uint8_t*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::getFreeSpaceSize(void*, const void*, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FenwaAPI::deleteAllCerts(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }
