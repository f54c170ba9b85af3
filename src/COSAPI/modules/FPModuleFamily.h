/*
 * FPModuleFamily: the device-management work shared by the fingerprint
 * modules that speak the module command set, on whatever link (FPModuleLink).
 * A device-management class holds one and forwards the operations it offers
 * to it; what differs between members is data (Profile): the supported mask,
 * whether device values and counts are fixed numbers, the product-identifier
 * rule, how the loader hand-over treats its reply, and a pause before the
 * channel set-up.
 *
 * Module exchange: one CmdSet_SModule request and reply on the stack and the
 * link's exchange; a transport code is returned as is, otherwise the reply's
 * return byte is mapped with RecvParser_SModule. Device information, format,
 * signature and erase go with the transport's record in force (enciphered
 * once a key is installed); the channel set-up, key import, loader hand-over
 * and pass-through always go plain.
 *
 * The owner is the DevAPI object that holds this engine: its
 * getSupportedDevInfo decides the supported set of getDeviceInfo, and its
 * getDeviceInfo is what initdevice asks, so a member that overrides either
 * changes both. The link, the reply parser and the feature record belong to
 * the owner and outlive the engine; the parser may be null (the operations
 * then answer RECVPARSER_INVALID), the feature record may not.
 *
 * Size-query rule (signature, pass-through replies): a null output buffer
 * returns 0 with the reply length; a buffer shorter than the reply returns
 * BUFFER_TOO_SMALL and leaves the length argument as it was; otherwise the
 * reply is copied and its length stored.
 */
#ifndef COSAPI_MODULES_FPMODULEFAMILY_H
#define COSAPI_MODULES_FPMODULEFAMILY_H

#include <cstdint>

#include "COSFeature_FPModule.h"
#include "FPModuleCommands.h"
#include "DevAPI.h"

class CmdSet;
class CmdSet_SModule;
class FPModuleLink;
class RecvParser_SModule;

class FPModuleFamily {
 public:

  enum class ProductIdRule { FeatureGated, AlwaysA7 };

  struct Profile {
    uint32_t supportedMask;
    bool fixedNumbers;      // device values 1000 / 0 and the counts below; no B7
    uint32_t enrollCount;   // with fixedNumbers
    uint32_t enrollCount2;  // with fixedNumbers
    ProductIdRule productId;
    bool loaderMapsReply;   // FD: map the return byte, COMMUNICATE_FAIL is an error
    uint32_t ivPauseMs = 0;  // initdevice sleeps this long between the feature step and B1
  };

  FPModuleFamily(DevAPI& owner, FPModuleLink& link, RecvParser_SModule* parser, COSFeature_FPModule* feature,
                 _COSAPI_COSTYPE cosType, const Profile& profile);
  FPModuleFamily(const FPModuleFamily&) = delete;
  FPModuleFamily& operator=(const FPModuleFamily&) = delete;

  const Profile& profile() const { return m_profile; }

  uint32_t getSupportedDevInfo(uint32_t* mask) const;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info);
  uint32_t formatDevice(void* handle, const void* context);
  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength);
  /* Lock, device information (mask 0x18), feature rules, feature-record
   * reference, the profile's pause, B1 and the IV. */
  uint32_t initdevice(void* handle, const void* context, const uint8_t* deviceName, uint64_t nameLength);
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length);
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length);
  /* Version word 1 only (else ARGUMENTBAD), then fpModuleToLoader. */
  uint32_t toLoader(void* handle, const void* context, int32_t version);
  /* FD with the loader guard, plain. */
  uint32_t fpModuleToLoader(void* handle, const void* context);
  /* FE with the erase guard, with the record in force. */
  uint32_t clearUserCOS(void* handle, const void* context);
  /* nullArgs: the code for a null command or reply length. */
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* frame, uint64_t length, uint8_t* reply,
                       uint64_t* replyLength, uint32_t nullArgs);
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t length, uint8_t* reply, uint64_t* replyLength);
  /* Context command 8 with the setting, FE placeholder, through sendOutput. */
  uint32_t setUSBSelectiveSuspend(void* handle, const void* context, uint64_t setting);

 private:
  /* One module exchange. `inForce`: send with the record in force, else
   * plain. */
  uint32_t exchange(void* handle, const void* context, uint8_t command, const uint8_t* data, uint64_t length,
                    bool inForce, CmdSet_SModule& reply);
  /* The raw exchange of a pass-through set, reply data under the size-query
   * rule. */
  uint32_t passThrough(void* handle, const void* context, const CmdSet& request, CmdSet& reply, uint8_t* out,
                       uint64_t* outLength);

  DevAPI& m_owner;
  FPModuleLink& m_link;
  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
  _COSAPI_COSTYPE m_cosType;
  Profile m_profile;
};

#endif
