/*
 * Defaults for DiskAPI's optional operations: partition and lock-status queries answer
 * NOT_SUPPORTED, while sector access, sizing and locking stay pure virtual.
 */
#include "DiskAPI.h"

#include "COSCommon.h"

DiskAPI::~DiskAPI() = default;

uint32_t DiskAPI::getPartitionInfo(void*, const void*, _COSAPI_LunInfo*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DiskAPI::setPartitionInfo(void*, const void*, const _COSAPI_LunInfo*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DiskAPI::getLockStatus(void*, const void*, uint64_t, uint8_t*) { return COS_ERR_NOT_SUPPORTED; }
