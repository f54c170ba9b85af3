/* DevAPI_FPDiskType1: device management of the type-1 fingerprint disk; DevAPI_FPDiskBase as it is. */
#ifndef COSAPI_DEVICES_DEVAPI_FPDISKTYPE1_H
#define COSAPI_DEVICES_DEVAPI_FPDISKTYPE1_H

#include "DevAPI_FPDiskBase.h"

class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
 public:
  using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

#endif
