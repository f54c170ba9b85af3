/*
 * DevAPI_WBFMOSFPModule: device management of the image-only module on the
 * vendor-class USB link, whose initdevice makes the module prove itself.
 *
 * initdevice runs the family's set-up (device information, feature rules,
 * feature-record reference, channel IV), installs a fresh random 16-byte
 * session key through the object's own setCommCryptKey (nothing is installed
 * on a module without the secure-channel feature: the rest then runs plain),
 * has the module sign 32 fresh random bytes through the object's own
 * signWithSM2 and checks that signature, over the 32 bytes taken as the value
 * signed, against the configured module public key (FPModulePublicKey). The
 * first failure is returned; a signature that does not verify gives the
 * converted utility code, no configured key CRYPTO_FAIL. The state reached
 * before a failure stays (feature record attached, key installed).
 *
 * Keys and challenges come from the cryptographic random source; the key is
 * wiped from this object's memory once it sits in the transport's record.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOSFPMODULE_H
#define COSAPI_MODULES_DEVAPI_WBFMOSFPMODULE_H

#include "DevAPI_WBFMOSFPModulePure.h"

class DevAPI_WBFMOSFPModule : public DevAPI_WBFMOSFPModulePure {
 public:
  DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType);

  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;

  static constexpr uint64_t kSessionKeyLength = 16;
  static constexpr uint64_t kChallengeLength = 32;
  static constexpr uint64_t kSignatureRoom = 64;
};

#endif
