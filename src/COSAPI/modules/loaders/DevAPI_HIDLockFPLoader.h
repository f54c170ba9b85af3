/*
 * DevAPI_HIDLockFPLoader: the boot loader of the HID fingerprint lock
 * module. An APDU loader (DevAPI_HIDAPDULoader) with the lock module's report
 * record (ProtocalParam_QM714: no extra read).
 */
#ifndef COSAPI_MODULES_DEVAPI_HIDLOCKFPLOADER_H
#define COSAPI_MODULES_DEVAPI_HIDLOCKFPLOADER_H

#include "DevAPI_HIDAPDULoader.h"

class DevAPI_HIDLockFPLoader : public DevAPI_HIDAPDULoader {
 public:
  explicit DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* transport);
};

#endif
