/*
 * DevAPI_WBFFPModuleBase: the device-management work shared by the
 * fingerprint modules on the vendor-class USB link (match-on-card,
 * match-on-host and image-only), over the device's BaseAPIEx_WBFKey.
 *
 * The base implements no interface operation itself. Each member class
 * overrides exactly the operations it offers and forwards them to the
 * do* methods here; every operation it does not override keeps the
 * interface's default. What differs between members is data (Profile): the
 * supported mask, whether device values and counts are fixed numbers, the
 * product-identifier rule and how the loader hand-over treats its reply.
 *
 * Module exchange: one CmdSet_SModule request and reply on the stack, a
 * per-call ProtocalParam_WBFKey, the transport's sendCommand; a transport
 * code is returned as is, otherwise the reply's return byte is mapped with
 * RecvParser_SModule. Commands marked "in force" go with the transport's
 * session-key record in force (enciphered once a key is installed); the
 * channel set-up, key import, loader hand-over and pass-through always go
 * plain.
 *
 * Ownership: the transport is the device's shared one (never owned, never
 * deleted here); the reply parser and the feature record are owned. The
 * channel state (IV, key, record in force, feature-record reference) lives
 * in the transport and is shared by every API object of the device. No lock
 * is taken here: the transport serialises the exchanges.
 *
 * Size-query rule (signature, pass-through replies): a null output buffer
 * returns 0 with the reply length; a buffer shorter than the reply returns
 * BUFFER_TOO_SMALL and leaves the length argument as it was; otherwise the
 * reply is copied and its length stored.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFFPMODULEBASE_H
#define COSAPI_MODULES_DEVAPI_WBFFPMODULEBASE_H

#include <cstdint>

#include "COSFeature_FPModule.h"
#include "DevAPI.h"

class BaseAPIEx_WBFKey;
class CmdSet;
class CmdSet_SModule;
class RecvParser_SModule;

class DevAPI_WBFFPModuleBase : public DevAPI {
 public:
  /* Mask bits of the device-information record. */
  enum : uint32_t {
    kInfoSerial = 0x8,
    kInfoVersion = 0x10,
    kInfoValue1 = 0x800,
    kInfoValue2 = 0x1000,
    kInfoText = 0x8000,
    kInfoEnrollCount = 0x20000,
    kInfoProductId = 0x40000,
    kInfoEnrollCount2 = 0x100000,
    kInfoDataBlock = 0x200000,
  };

  /* Reply limits of the module commands. */
  static constexpr uint64_t kA1MinReply = 38;
  static constexpr uint64_t kA7MinReply = 64;
  static constexpr uint64_t kA9MaxReply = 127;
  static constexpr uint64_t kFCMaxReply = 32;
  /* Session keys and channel IVs the library accepts. */
  static constexpr uint64_t kMinKeyLength = 16;
  static constexpr uint64_t kMaxKeyLength = 128;
  static constexpr uint64_t kMaxIvLength = 128;

  enum class ProductIdRule { FeatureGated, AlwaysA7 };

  struct Profile {
    uint32_t supportedMask;
    bool fixedNumbers;      // device values 1000 / 0 and the counts below; no B7
    uint32_t enrollCount;   // with fixedNumbers
    uint32_t enrollCount2;  // with fixedNumbers
    ProductIdRule productId;
    bool loaderMapsReply;  // FD: map the return byte, COMMUNICATE_FAIL is an error
  };

  ~DevAPI_WBFFPModuleBase() override;

  /* FD with the loader guard, plain. */
  uint32_t fpModuleToLoader(void* handle, const void* context);
  /* FE with the erase guard, with the record in force. */
  uint32_t clearUserCOS(void* handle, const void* context);

  /* The object's own feature record (owned). */
  COSFeature_FPModule* feature() const { return m_feature; }
  /* The device's shared transport (not owned). */
  BaseAPIEx_WBFKey* transport() const { return m_transport; }
  /* The device type the feature rules get (0 on the transport-level classes). */
  _COSAPI_COSTYPE cosType() const { return m_cosType; }

 protected:
  DevAPI_WBFFPModuleBase(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType, const Profile& profile);

  uint32_t doGetSupportedDevInfo(uint32_t* mask) const;
  uint32_t doGetDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info);
  uint32_t doFormatDevice(void* handle, const void* context);
  uint32_t doSignWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                         uint64_t* signatureLength);
  /* The family's initdevice: device information (mask 0x18), feature rules,
   * feature-record reference, B1 and the IV. */
  uint32_t doInitdevice(void* handle, const void* context, const uint8_t* deviceName, uint64_t nameLength);
  uint32_t doSetCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length);
  uint32_t doImportCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length);
  uint32_t doToLoader(void* handle, const void* context, int32_t version);
  /* nullArgs: the code for a null command or reply length (BASEAPI_INVALID on
   * most members, ARGUMENTBAD on the image-only one). */
  uint32_t doSendCommand(void* handle, const void* context, const uint8_t* frame, uint64_t length, uint8_t* reply,
                         uint64_t* replyLength, uint32_t nullArgs);
  uint32_t doSendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                           uint64_t length, uint8_t* reply, uint64_t* replyLength);
  uint32_t doSetUSBSelectiveSuspend(void* handle, const void* context, uint64_t setting);

  BaseAPIEx_WBFKey* m_transport;
  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
  _COSAPI_COSTYPE m_cosType;
  Profile m_profile;

 private:
  /* One module exchange. `inForce`: send with the record in force, else
   * plain. The reply set must have had resetInData. */
  uint32_t exchange(void* handle, const void* context, uint8_t command, const uint8_t* data, uint64_t length,
                    bool inForce, CmdSet_SModule& reply);
  /* The raw exchange of a pass-through set, reply data under the size-query
   * rule. */
  uint32_t passThrough(void* handle, const void* context, const CmdSet& request, CmdSet& reply, uint8_t* out,
                       uint64_t* outLength);
};

#endif
