/*
 * DevAPI_SerialFPModuleBase: the device-management work shared by the
 * fingerprint modules on a serial port (match-on-card, image and match-on-host
 * modules), over the device's BaseAPIEx_SerialFPModule.
 *
 * The base overrides no interface operation but the supported mask; each
 * member class overrides the operations it offers and builds them from the
 * pieces here, choosing per command:
 *   - the exchange: the link's module-command exchange (repeats after
 *     time-outs, cipher failures and CRC complaints, with the reply parser) or
 *     its generic exchange (one attempt);
 *   - the receive time: a number of milliseconds set in a copy of the caller's
 *     context (zeros when none), replacing any time the caller gave, or 0 to
 *     pass the caller's context unchanged;
 *   - plain, or under the channel key in force.
 * A transport code is returned as is; otherwise the reply's return byte is
 * mapped with RecvParser_SModule.
 *
 * Session keys: the key travels to modules whose feature record has
 * m_secure_channel set as B5, SM2-encrypted (C1 || C3 || C2) to the module
 * public key that the integrator set (FPModulePublicKey); while none is set the
 * operation answers CRYPTO_FAIL and sends nothing. A key becomes the channel
 * key (SM4-CBC, at most 128 bytes) in the transport's own record.
 *
 * Ownership: the transport is the device's shared one (not owned); the reply
 * parser and the feature record are owned and deleted with the object. No lock
 * of its own: the serial transport locks each write and each read.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALFPMODULEBASE_H
#define COSAPI_MODULES_DEVAPI_SERIALFPMODULEBASE_H

#include <array>
#include <cstdint>

#include "DevAPI_SerialMOCFPModulePure.h"

class COSFeature_FPModule;
class CmdSet_SModule;
class RecvParser_SModule;

class DevAPI_SerialFPModuleBase : public DevAPI_SerialMOCFPModulePure {
 public:
  static constexpr uint32_t kSupportedMask = 0x169818;
  static constexpr uint64_t kMinKeyLength = 16;

  enum class Exchange { Module, Generic };

  /* How a member reads the device information. */
  struct InfoRules {
    uint64_t timeoutMs;     // every command; 0 keeps the caller's context
    Exchange a1;            // A1 (and B7); A7 and A9 always go generic
    bool fixedNumbers;      // no B7: device values 1000 / 0, counts below
    uint32_t enrollCount;   // with fixedNumbers
    uint32_t enrollCount2;  // with fixedNumbers
  };

  ~DevAPI_SerialFPModuleBase() override;

  /* Mask 0x169818. */
  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;

  /* The object's own feature record (owned). */
  COSFeature_FPModule* feature() const { return m_feature; }

 protected:
  DevAPI_SerialFPModuleBase(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType);

  /* One command; `reply` gets its reply buffer here. */
  uint32_t command(void* handle, const void* context, uint8_t code, const uint8_t* data, uint64_t length,
                   uint64_t timeoutMs, bool keyed, Exchange form, CmdSet_SModule& reply);
  /* The device-information record under `rules`: checks, then A1 for 0x1818,
   * B7 or the fixed counts for 0x120000, A7 or the customer code for 0x40000,
   * A9 for 0x8000. Bits outside the mask: NOT_SUPPORTED before any command. */
  uint32_t queryDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info,
                           const InfoRules& rules);
  /* The end of initdevice: the object's own getDeviceInfo (0x18), the feature
   * rules (the transport keeps the record), then B1 in plain: algorithm SM4,
   * mode CBC and the reply (at most 128 bytes) as the IV; the channel stays
   * plain until a key is set. */
  uint32_t learnFeaturesAndIv(void* handle, const void* context, uint64_t ivTimeoutMs, Exchange ivForm);
  /* B4 under the channel key; the signature under the size-query rule. */
  uint32_t signData(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                    uint64_t* signatureLength, uint64_t timeoutMs, Exchange form);
  /* setCommCryptKey: a null key or length 0 makes the channel plain; other
   * lengths than 16 to 128 ARGUMENTBAD; with m_secure_channel set B5 (plain)
   * must succeed first. Without the flag (or a feature record) nothing is
   * sent, and the key is installed only when `installUnwrapped`. */
  uint32_t setKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength, uint64_t timeoutMs,
                  Exchange form, bool installUnwrapped);
  /* B0 with the key in plain; the channel is not touched. */
  uint32_t importKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength, uint64_t timeoutMs,
                     Exchange form);
  /* FE with `guard` under the channel key, the caller's context. */
  uint32_t eraseUserCOS(void* handle, const void* context, const std::array<uint8_t, 128>& guard, Exchange form);

  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
  _COSAPI_COSTYPE m_cosType;

 private:
  /* B5 with the key SM2-wrapped to the module public key. */
  uint32_t sendWrappedKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength,
                          uint64_t timeoutMs, Exchange form);
};

#endif
