/*
 * Supplies the default body of every tax-disk operation: each returns COS_ERR_NOT_SUPPORTED and
 * writes nothing, so a family overrides only those its device handles.
 */
#include "TaxAPI.h"

#include "COSCommon.h"

TaxAPI::~TaxAPI() = default;

// Output buffers stay untouched, so a caller that ignores the code reads whatever they held
// before.
uint32_t TaxAPI::getChallenge(void*, const void*, uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::initKey(void*, const void*, uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::importManagePubKey(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::readProtectPubKey(void*, const void*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::exportKeys(void*, const void*, uint8_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

// The length pointers are not written either, so *length keeps the caller's value.
uint32_t TaxAPI::internalAuth(void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::openDiskOnline(void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::openDiskOffline(void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::externalAuth(void*, const void*, uint8_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::getAuthState(void*, const void*, uint32_t, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

// These defaults keep no authentication state, so there is nothing here to clear.
uint32_t TaxAPI::clearAuthState(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::setWorkMode(void*, const void*, uint8_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TaxAPI::getWorkMode(void*, const void*, uint8_t*) { return COS_ERR_NOT_SUPPORTED; }
