/* DiskAPI_FPDiskType2: storage of the type-2 fingerprint disk: DiskAPI_FPDiskBase, and the partition table
 * written (FPDiskStorage::setPartitionInfo) under the transport's own record. */
#ifndef COSAPI_DEVICES_DISKAPI_FPDISKTYPE2_H
#define COSAPI_DEVICES_DISKAPI_FPDISKTYPE2_H

#include "DiskAPI_FPDiskBase.h"

class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
 public:
  using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;

  uint32_t setPartitionInfo(void* handle, const void* context, const _COSAPI_LunInfo* partitions,
                            uint64_t count) override {
    const uint32_t rc = ready();
    if (rc != 0) return rc;
    return FPDiskStorage::setPartitionInfo(m_channel, handle, context, m_channel.own(), partitions, count);
  }
};

#endif
