/* DiskAPI_FPDiskType3: storage of the type-3 fingerprint disk, which has two protected partitions: lun 1
 * unlocks with selector 2 and FE 00, lun 2 with selector 3 and FE 01; lock and unlock go under the
 * transport's own record. */
#ifndef COSAPI_DEVICES_DISKAPI_FPDISKTYPE3_H
#define COSAPI_DEVICES_DISKAPI_FPDISKTYPE3_H

#include "DiskAPI_FPDiskBase.h"

class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
 public:
  using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;

 protected:
  bool unlockRule(uint64_t lun, UnlockRule& rule) const override {
    if (lun == 1) rule = {2, 0x00};
    else if (lun == 2) rule = {3, 0x01};
    else return false;
    return true;
  }
  const CmdCryptParam* lockCrypt() const override { return m_channel.own(); }
};

#endif
