/*
 * Drives the HID e-wallet. Plaintext short-form APDUs go through plain. setCommCryptKey either
 * clears the channel key or hands a 32-byte key to keyChannel, and sendCommand passes raw bytes
 * under whatever session key the transport has in force. keyChannel fetches the wallet's RSA
 * modulus and its signature, checks the signature with a stored verification key, seals the new
 * key with the modulus, and installs it in the transport's crypt session only after the wallet
 * answers. uninitdevice clears the wallet's key before the base close runs.
 */
#include "DevAPI_HIDEWallet.h"

#include <cstring>

#include "BaseAPIEx_HIDEWallet.h"
#include "CmdCryptParam.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "CommUtil_Rsa.h"
#include "DeviceSecrets.h"
#include "ProtocalParam_HIDEWallet.h"
#include "RawPassThrough.h"
#include "CommUtil_Wipe.h"

namespace {
constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsClearKey = 0x7B;
constexpr uint8_t kInsModulus = 0x4A;
constexpr uint8_t kInsSignature = 0x4E;
constexpr uint8_t kInsSetKey = 0x7A;
constexpr uint64_t kBlockBytes = 256;
constexpr uint8_t kBlockFill = 0xBB;
constexpr uint8_t kChannelOffset = 0x40;
constexpr uint8_t kZeroIv[16] = {};

// Only 128- or 256-byte moduli are accepted, and any other length is rejected before the key is
// sealed.
bool usableModulusLength(uint64_t length) { return length == 128 || length == 256; }
}  // namespace

DevAPI_HIDEWallet::DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* transport)
    : DevAPI_KeyBase(transport, 0), m_transport(transport) {}

DevAPI_HIDEWallet::~DevAPI_HIDEWallet() = default;

uint32_t DevAPI_HIDEWallet::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_HIDEWallet::plain(void* handle, const void* context, const TokenApdu& apdu,
                                  std::vector<uint8_t>* data) {
  return TokenApduSend<CmdSet_UKey, ProtocalParam_HIDEWallet>(m_transport, handle, context, nullptr, apdu, data);
}

uint32_t DevAPI_HIDEWallet::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                            uint64_t keyLength) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // The clear is sent first and the local key is dropped only on success, so a failed clear leaves
  // both sides keyed alike.
  if (key == nullptr || keyLength == 0) {
    rc = plain(handle, context, TokenApdu::withLe(kCla, kInsClearKey, 0x00, 0x00, 0), nullptr);
    if (rc != COS_OK) return rc;
    return m_transport->cryptSession().setKey(nullptr, 0, CmdCryptParam::ALG_AES256, CmdCryptParam::MODE_CBC);
  }
  // Any other length keys a channel on which every enciphered exchange fails.
  if (keyLength != kKeyLength) return COS_ERR_ARGUMENTBAD;
  return keyChannel(handle, context, key, keyLength);
}

uint32_t DevAPI_HIDEWallet::keyChannel(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) {
  DeviceSecrets::Secret verifyModulus;
  // The verification key is read before anything is sent, so an unset setting fails with nothing
  // on the wire.
  if (!DeviceSecrets::get(kVerifyModulusName, kVerifyModulusBytes, verifyModulus)) return COS_ERR_CRYPTO_FAIL;

  std::vector<uint8_t> modulus;
  uint32_t rc = plain(handle, context, TokenApdu::withLe(kCla, kInsModulus, 0x00, 0x00, 0), &modulus);
  if (rc != COS_OK) return rc;
  if (!usableModulusLength(modulus.size())) return COS_ERR_RECEIVE_DATA_INVALID;
  // This leaves room for the two header bytes of the block: with a 128-byte modulus the key may be
  // at most 126 bytes.
  if (keyLength > modulus.size() - 2) return COS_ERR_ARGUMENTBAD;

  std::vector<uint8_t> signature;
  rc = plain(handle, context, TokenApdu::withLe(kCla, kInsSignature, 0x00, 0x00, 0), &signature);
  if (rc != COS_OK) return rc;
  rc = CommUtil_rsa_public_verify(verifyModulus.data(), verifyModulus.size(), modulus.data(), modulus.size(),
                                  signature.data(), signature.size());
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

  CmdCryptSession& session = m_transport->cryptSession();
  rc = session.setIV(kZeroIv, sizeof kZeroIv, CmdCryptParam::ALG_AES256, CmdCryptParam::MODE_CBC);
  if (rc != COS_OK) return rc;

  // 00, the key's length, the key, then the fill up to the block's size (the
  // key fits: it is at most the modulus's length less 2).
  WipedBytes block;
  // The block is built at 256 bytes, but only its first modulus-length bytes are enciphered. For
  // example, a 32-byte key with a 128-byte modulus gives 00, 0x20, the 32 key bytes, then 94 fill
  // bytes.
  block.bytes.assign(kBlockBytes, kBlockFill);
  block.bytes[0] = 0x00;
  block.bytes[1] = static_cast<uint8_t>(keyLength);
  std::memcpy(block.bytes.data() + 2, key, keyLength);
  WipedBytes sealed;
  sealed.bytes.resize(kBlockBytes);
  uint64_t sealedLength = sealed.bytes.size();
  rc = CommUtil_rsa_public_encrypt(modulus.data(), modulus.size(), block.bytes.data(), modulus.size(),
                                   sealed.bytes.data(), &sealedLength);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

  std::vector<uint8_t> answer;
  rc = plain(handle, context, TokenApdu::withData(kCla, kInsSetKey, 0x00, 0x00, sealed.bytes.data(), sealedLength),
             &answer);
  if (rc != COS_OK) return rc;
  if (answer.empty()) return COS_ERR_RECEIVE_DATA_INVALID;

  // The first reply byte less 0x40 becomes the channel, so a reply starting 0x43 gives channel 3.
  // It is stored before setKey so the record is complete when the key is set.
  session.record().m_channelId = static_cast<uint8_t>(answer[0] - kChannelOffset);
  return session.setKey(key, keyLength, CmdCryptParam::ALG_AES256, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_HIDEWallet::sendCommand(void* handle, const void* context, const uint8_t* command,
                                        uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (rawArgumentsMissing(command, replyLength)) return COS_ERR_BASEAPI_INVALID;
  const ProtocalParam_HIDEWallet params;
  return RawPassThrough<CmdSet_BinStream>(m_transport, handle, context, m_transport->cryptInForce(), params, command,
                                          commandLength, reply, replyLength);
}

uint32_t DevAPI_HIDEWallet::uninitdevice(void* handle, const void* context) {
  uint32_t cleared = COS_OK;
  if (m_transport != nullptr && m_transport->cryptInForce() != nullptr)
    cleared = plain(handle, context, TokenApdu::withLe(kCla, kInsClearKey, 0x00, 0x00, 0), nullptr);
  // The close runs whatever the clear gave, and a failed clear takes precedence over the close's
  // result.
  const uint32_t closed = DevAPI::uninitdevice(handle, context);
  return cleared != COS_OK ? cleared : closed;
}
