/*
 * DevAPI_EWalletLoader: the boot loader of the HID e-wallet. An APDU loader
 * (DevAPI_HIDAPDULoader) whose reports end with the extra read of the HID
 * key link's default record.
 */
#ifndef COSAPI_MODULES_DEVAPI_EWALLETLOADER_H
#define COSAPI_MODULES_DEVAPI_EWALLETLOADER_H

#include "DevAPI_HIDAPDULoader.h"

class DevAPI_EWalletLoader : public DevAPI_HIDAPDULoader {
 public:
  explicit DevAPI_EWalletLoader(BaseAPIEx_HIDKey* transport);
};

#endif
