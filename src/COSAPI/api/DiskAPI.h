// DiskAPI: Sector access to a secure disk. Partition records are _COSAPI_LunInfo, defined by the disk families.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. The first operations are pure; the
// others answer "NOT_SUPPORTED" unless overridden.
#ifndef COSAPI_FRONT_DISKAPI_H
#define COSAPI_FRONT_DISKAPI_H

#include <cstdint>

struct _COSAPI_LunInfo;
typedef struct _COSAPI_LunInfo _COSAPI_LunInfo;

class DiskAPI {
public:
  DiskAPI() = default;
  virtual ~DiskAPI();
  DiskAPI(const DiskAPI&) = delete;
  DiskAPI& operator=(const DiskAPI&) = delete;

  virtual uint32_t readBlockData(void* handle, const void* context, uint64_t blockAddress, uint8_t* buffer, uint64_t length) = 0;
  virtual uint32_t writeBlockData(void* handle, const void* context, uint64_t blockAddress, const uint8_t* data, uint64_t length) = 0;
  virtual uint32_t getSectorSize(void* handle, const void* context, uint64_t* size) = 0;
  virtual uint32_t lockDisk(void* handle, const void* context, uint64_t value) = 0;
  virtual uint32_t unlockDisk(void* handle, const void* context, uint64_t value) = 0;
  virtual uint32_t getPartitionInfo(void* handle, const void* context, _COSAPI_LunInfo* partitions, uint64_t* count);
  virtual uint32_t setPartitionInfo(void* handle, const void* context, const _COSAPI_LunInfo* partitions, uint64_t count);
  virtual uint32_t getLockStatus(void* handle, const void* context, uint64_t value, uint8_t* status);
};

#endif  // COSAPI_FRONT_DISKAPI_H
