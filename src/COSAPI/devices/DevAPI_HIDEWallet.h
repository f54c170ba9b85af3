/*
 * DevAPI_HIDEWallet: device management of the HID e-wallet over
 * BaseAPIEx_HIDEWallet with ProtocalParam_HIDEWallet ("KRVN" both ways,
 * status position 4, 64-byte reports; the transport supplies the channel).
 *
 *   getSupportedDevInfo  0; getDeviceInfo: NOT_SUPPORTED
 *   initdevice           the transport's lock
 *   setCommCryptKey      the channel key (below)
 *   sendCommand          the bytes as a CmdSet_BinStream under the
 *                        transport's session key in force (none: plaintext),
 *                        reply by the size-query rule of PassThroughReply
 *   uninitdevice         keyed: 80 7B 00 00 00 in plaintext first; then the
 *                        device is closed whatever 80 7B gave (the caller
 *                        frees the context in any case); the result is the
 *                        80 7B failure, else the close's converted code. The
 *                        session key record stays in force: it goes with the
 *                        transport.
 *
 * setCommCryptKey(key, keyLen), after the transport and opened-token checks;
 * every APDU short-form, plaintext, its status word the result on failure:
 *   - no key or keyLen 0: 80 7B 00 00 00 clears the channel key; on success
 *     the link is plaintext again;
 *   - keyLen other than 32 (the channel is AES-256): ARGUMENTBAD, the key
 *     in force stays; the verification key (DeviceSecrets
 *     "ewallet.verify_modulus", 128 bytes, exponent 65537) unset:
 *     CRYPTO_FAIL; nothing sent in either case;
 *   - 80 4A 00 00 00: the wallet's RSA modulus, L bytes; L other than 128 or
 *     256: RECEIVE_DATA_INVALID; keyLen above L - 2: ARGUMENTBAD;
 *   - 80 4E 00 00 00: the signature (PKCS #1 v1.5, SHA-256) over the
 *     modulus, checked with the verification key (a failure: CRYPTO_FAIL,
 *     nothing more sent, the link as it was);
 *   - the record's IV becomes 16 zero bytes (AES-256, CBC);
 *   - 00 ‖ keyLen ‖ key ‖ BB.. to L bytes, raw RSA with the wallet's
 *     modulus and exponent 65537, goes out as 80 7A 00 00 L; an empty
 *     reply: RECEIVE_DATA_INVALID;
 *   - the first reply byte - 0x40 becomes the channel, the key the record's
 *     key, and the record is put in force: later sends are enciphered.
 * The key block is wiped, before and after RSA, on every path; nothing of it
 * is logged. A failure after the IV step leaves the IV written and the
 * record in force as it was.
 */
#ifndef COSAPI_DEVICES_DEVAPI_HIDEWALLET_H
#define COSAPI_DEVICES_DEVAPI_HIDEWALLET_H

#include <cstdint>
#include <vector>

#include "DevAPI_KeyBase.h"
#include "TokenApdu.h"

class BaseAPIEx_HIDEWallet;

class DevAPI_HIDEWallet : public DevAPI_KeyBase {
 public:
  /* Name and length of the verification key's setting. */
  static constexpr const char kVerifyModulusName[] = "ewallet.verify_modulus";
  static constexpr uint64_t kVerifyModulusBytes = 128;
  /* The channel key: AES-256. */
  static constexpr uint64_t kKeyLength = 32;

  explicit DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* transport);
  ~DevAPI_HIDEWallet() override;

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_HIDEWallet* transport() const { return m_transport; }

 private:
  /* One plaintext short-form APDU. */
  uint32_t plain(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data);
  uint32_t keyChannel(void* handle, const void* context, const uint8_t* key, uint64_t keyLength);

  BaseAPIEx_HIDEWallet* m_transport;
};

#endif
