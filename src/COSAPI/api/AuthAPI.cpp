/*
 * Default bodies of the PIN operations: each returns COS_ERR_NOT_SUPPORTED without reading its
 * handle, context or PIN buffers, so a derived class overrides only the operations its device
 * family supports.
 */
#include "AuthAPI.h"

#include "COSCommon.h"

AuthAPI::~AuthAPI() = default;

uint32_t AuthAPI::initPIN(void*, const void*, uint8_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t AuthAPI::verifyPIN(void*, const void*, uint8_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t AuthAPI::changePIN(void*, const void*, uint8_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t AuthAPI::reloadPIN(void*, const void*, uint8_t, const uint8_t*, uint64_t, uint8_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

// The count is never written here, so a caller must not read it after this result.
uint32_t AuthAPI::getRetryCount(void*, const void*, uint8_t, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t AuthAPI::getPINInitState(void*, const void*, uint8_t, uint8_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t AuthAPI::clearPINState(void*, const void*, uint8_t) { return COS_ERR_NOT_SUPPORTED; }

// The state output is left untouched as well.
uint32_t AuthAPI::getPINVerifyState(void*, const void*, uint8_t, uint8_t*) { return COS_ERR_NOT_SUPPORTED; }
