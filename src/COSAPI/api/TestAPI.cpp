/*
 * Supplies the default self-tests, each returning COS_ERR_NOT_SUPPORTED without touching its
 * arguments, so a family overrides only the tests it runs.
 */
#include "TestAPI.h"

#include "COSCommon.h"

TestAPI::~TestAPI() = default;

uint32_t TestAPI::testSM4(void*, const void*, uint8_t) { return COS_ERR_NOT_SUPPORTED; }

// The buffer and *length stay as the caller left them.
uint32_t TestAPI::testSM2(void*, const void*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TestAPI::checkDeviceValid(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TestAPI::writeIndexFile(void*, const void*, uint8_t, uint16_t, uint8_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t TestAPI::getQuantumKeyUsage(void*, const void*, uint8_t, uint32_t*) { return COS_ERR_NOT_SUPPORTED; }
