/* DiskAPI_SafeDisk: blocks of the first secure-disk type: DiskAPI_Safe2Disk with the block base 524288 (the
 * area below it is the disk's hidden part, never reached through this class). */
#ifndef COSAPI_DEVICES_DISKAPI_SAFEDISK_H
#define COSAPI_DEVICES_DISKAPI_SAFEDISK_H

#include "DiskAPI_Safe2Disk.h"

class DiskAPI_SafeDisk : public DiskAPI_Safe2Disk {
 public:
  static constexpr uint64_t kBlockBase = 524288;
  explicit DiskAPI_SafeDisk(BaseAPIEx_SafeDisk* transport) : DiskAPI_Safe2Disk(transport, kBlockBase) {}
};

#endif
