/* DevAPI_FPDiskType2: device management of the type-2 fingerprint disk; DevAPI_FPDiskBase as it is. */
#ifndef COSAPI_DEVICES_DEVAPI_FPDISKTYPE2_H
#define COSAPI_DEVICES_DEVAPI_FPDISKTYPE2_H

#include "DevAPI_FPDiskBase.h"

class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
 public:
  using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

#endif
