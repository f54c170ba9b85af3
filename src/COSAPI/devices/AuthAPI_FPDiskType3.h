/* AuthAPI_FPDiskType3: PIN handling of the type-3 fingerprint disk; AuthAPI_FPDiskBase as it is. */
#ifndef COSAPI_DEVICES_AUTHAPI_FPDISKTYPE3_H
#define COSAPI_DEVICES_AUTHAPI_FPDISKTYPE3_H

#include "AuthAPI_FPDiskBase.h"

class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
 public:
  using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

#endif
