/* AuthAPI_Safe2Disk: PIN handling of the second secure-disk type (AuthAPI_SectorDiskPin on BaseAPIEx_SafeDisk). */
#ifndef COSAPI_DEVICES_AUTHAPI_SAFE2DISK_H
#define COSAPI_DEVICES_AUTHAPI_SAFE2DISK_H

#include "AuthAPI_SectorDiskPin.h"
#include "BaseAPIEx_SafeDisk.h"

class AuthAPI_Safe2Disk : public AuthAPI_SectorDiskPin<BaseAPIEx_SafeDisk> {
 public:
  using AuthAPI_SectorDiskPin::AuthAPI_SectorDiskPin;
};

#endif
