/* AuthAPI_PloverDisk: PIN handling of the Plover disks (AuthAPI_SectorDiskPin on BaseAPIEx_Plover). */
#ifndef COSAPI_DEVICES_AUTHAPI_PLOVERDISK_H
#define COSAPI_DEVICES_AUTHAPI_PLOVERDISK_H

#include "AuthAPI_SectorDiskPin.h"
#include "BaseAPIEx_Plover.h"

class AuthAPI_PloverDisk : public AuthAPI_SectorDiskPin<BaseAPIEx_Plover> {
 public:
  using AuthAPI_SectorDiskPin::AuthAPI_SectorDiskPin;
};

#endif
