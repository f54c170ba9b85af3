/*
 * Frames commands and replies for the e-wallet link. wrapCmd finds the command set by name and
 * serialises an APDU set, or takes a binary stream's data as is, then hands the bytes to frame.
 * frame copies them out plain, or, when a crypt record is given, builds the length-prefixed,
 * self-padded envelope through encryptData. unwrapCmd runs the same path backwards: decryptData
 * when a record is given, then either the whole data for a binary stream or the data with its
 * trailing status word split off for an APDU set. The little-endian UKeyEx set drops the record in
 * both directions, and no state is kept between calls.
 */
#include "CmdProtocal_HIDEWallet.h"

#include <cstring>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_UKeyEx_LittleEndian.h"
#include "COSCommon.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Wipe.h"

namespace {

// Each Kind value must equal the position of its name in kNames, since the index that findCmdSet
// returns is compared against these constants.
enum Kind { kUKey = 0, kUKeyEx = 1, kUKeyExLE = 2, kBinStream = 3 };
constexpr const char* kNames[] = {CmdSet_UKey::NAME, CmdSet_UKeyEx::NAME, CmdSet_UKeyEx_LittleEndian::NAME,
                                  CmdSet_BinStream::NAME};

// A record counts as usable only with both pointers set, a key of at least 32 bytes and an IV of
// at least 16; longer buffers are accepted.
bool usable(const CmdCryptParam* crypt) {
  return crypt->m_key != nullptr && crypt->m_iv != nullptr && crypt->m_keyLen >= CmdProtocal_HIDEWallet::kKeyLength &&
         crypt->m_ivLen >= CmdProtocal_HIDEWallet::kIvLength;
}

/* The framed bytes: the plain bytes, or their envelope with a record. */
uint32_t frame(const CmdCryptParam* crypt, const uint8_t* plain, uint64_t length, uint8_t* out,
               uint64_t* outLength) {
  // A null record means no enciphering: deliverFrame applies CmdProtocal's size-query and capacity
  // rules to the plain bytes.
  if (crypt == nullptr) return CmdProtocal::deliverFrame(plain, length, out, outLength);
  // A record that is present but too short is refused; the bytes are not sent in plain.
  if (!usable(crypt)) return COS_ERR_ARGUMENTBAD;
  return CmdProtocal_HIDEWallet::encryptData(crypt->m_key, crypt->m_iv, plain, length, out, outLength);
}

}  // namespace

uint32_t CmdProtocal_HIDEWallet::encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* payload, uint64_t n,
                                             uint8_t* out, uint64_t* outLength) {
  if (outLength == nullptr || n == 0 || payload == nullptr || key == nullptr || iv == nullptr)
    return COS_ERR_ARGUMENTBAD;
  if (n > 0xFFFF) return COS_ERR_DATA_LEN_ERROR;  // the length field has two bytes
  // Rounds n + 2 (length field plus payload) up to whole 16-byte AES blocks. For example, n = 14
  // gives (15 & ~15) + 16 = 16 with no pad bytes, n = 15 gives 16 + 16 = 32 with 15 pad bytes, and
  // n = 30 gives 32 with none.
  const uint64_t b = ((n + 1) & ~static_cast<uint64_t>(15)) + 16;
  // When out is null, this is a size query and it succeeds. A buffer that is too small gets the
  // needed length written back.
  if (out == nullptr || *outLength < b) {
    *outLength = b;
    return out == nullptr ? COS_OK : COS_ERR_BUFFER_TOO_SMALL;
  }
  WipedBytes block;
  block.bytes.resize(b);
  // The payload length is stored big-endian in the first two bytes, and decryptData reads it back
  // the same way.
  block.bytes[0] = static_cast<uint8_t>(n >> 8);
  block.bytes[1] = static_cast<uint8_t>(n & 0xFF);
  std::memcpy(&block.bytes[2], payload, n);
  // The pad length is between 0 and 15 because of how b is rounded.
  const uint8_t pad = static_cast<uint8_t>(b - 2 - n);
  // Every pad byte holds the pad count. When n + 2 already fills a block, the count is 0 and
  // nothing is written.
  std::memset(&block.bytes[2 + n], pad, pad);
  // produced starts at the caller's capacity, and the cipher overwrites it with the number of
  // bytes it actually wrote.
  uint64_t produced = *outLength;
  const uint32_t rc = CommUtil_aes256_cbc(key, iv, block.bytes.data(), b, out, &produced, 0, 1);
  // A nonzero utility code is translated into the COS error space rather than returned raw.
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  *outLength = produced;
  return COS_OK;
}

uint32_t CmdProtocal_HIDEWallet::decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* block, uint64_t m,
                                             uint8_t* out, uint64_t* outLength) {
  if (m == 0 || outLength == nullptr || block == nullptr || key == nullptr || iv == nullptr)
    return COS_ERR_ARGUMENTBAD;
  // The capacity check is against the whole block length m, not the payload length. Callers
  // therefore size out to the block, and a null out returns m as the size.
  if (out == nullptr || *outLength < m) {
    *outLength = m;
    return out == nullptr ? COS_OK : COS_ERR_BUFFER_TOO_SMALL;
  }
  WipedBytes plain;
  plain.bytes.resize(m);
  uint64_t length = m;
  // Deciphers into an internal buffer, so out only ever receives the validated payload and never
  // the header or the padding.
  const uint32_t rc = CommUtil_aes256_cbc(key, iv, block, m, plain.bytes.data(), &length, 0, 0);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  // The result must be able to hold the two-byte length field and must not exceed the block.
  if (length < 2 || length > m) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t* p = plain.bytes.data();
  const uint64_t n = (static_cast<uint64_t>(p[0]) << 8) | p[1];
  // The announced payload length must fit inside the deciphered bytes after the two-byte header.
  if (n + 2 > length) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint64_t pad = length - 2 - n;
  // Only a pad of 0 to 15 is accepted. For m = 32, n = 15 gives pad 15 and passes, while n = 10
  // gives pad 20 and is refused.
  if (pad >= 16) return COS_ERR_RECEIVE_DATA_INVALID;
  // Every trailing byte must equal the pad count, which mirrors the memset in encryptData.
  for (uint64_t i = 2 + n; i < length; ++i) {
    if (p[i] != pad) return COS_ERR_RECEIVE_DATA_INVALID;
  }
  if (*outLength < n) {
    *outLength = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  // An empty payload is valid on receive: m = 16 with n = 0 gives pad 14. In that case nothing is
  // copied and the length is set to 0.
  if (n != 0) std::memcpy(out, p + 2, n);
  *outLength = n;
  return COS_OK;
}

uint32_t CmdProtocal_HIDEWallet::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                         const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  (void)params;
  // Checks run in this order: a null request, then an unsupported set, then a null outLength. A
  // null outLength is therefore reported only for supported sets.
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  const int kind = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (kind < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (outLength == nullptr) return COS_ERR_ARGUMENTBAD;

  if (kind == kBinStream) {
    const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
    if (set == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) return COS_ERR_ARGUMENTBAD;
    return frame(crypt, set->m_data, set->m_dataLen, out, outLength);
  }
  const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  uint64_t length = 0;
  // Serialises in two passes: the first call with a null buffer only reports the length, and the
  // second fills a buffer of exactly that size.
  uint32_t rc = set->serialize(nullptr, &length);
  if (rc != COS_OK) return rc;
  WipedBytes apdu;
  apdu.bytes.resize(length);
  rc = set->serialize(apdu.bytes.data(), &length);
  if (rc != COS_OK) return rc;
  // The little-endian UKeyEx set is always sent in plain, even when a record is given.
  return frame(kind == kUKeyExLE ? nullptr : crypt, apdu.bytes.data(), length, out, outLength);
}

uint32_t CmdProtocal_HIDEWallet::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                           const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  (void)params;
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  const int kind = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (kind < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (in == nullptr && inLength != 0) return COS_ERR_ARGUMENTBAD;
  // The little-endian set ignores the record on replies too, which keeps it symmetric with
  // wrapCmd.
  if (kind == kUKeyExLE) crypt = nullptr;
  if (crypt != nullptr && !usable(crypt)) return COS_ERR_ARGUMENTBAD;

  WipedBytes plain;
  const uint8_t* data = in;
  uint64_t length = inLength;
  if (crypt != nullptr) {
    if (inLength == 0) return COS_ERR_RECEIVE_DATA_INVALID;  // no envelope at all
    // The buffer is sized to the whole input, because decryptData requires a capacity of at least
    // the block length.
    plain.bytes.resize(inLength);
    length = inLength;
    const uint32_t rc = decryptData(crypt->m_key, crypt->m_iv, in, inLength, plain.bytes.data(), &length);
    if (rc != COS_OK) return rc;
    data = plain.bytes.data();
  }

  if (kind == kBinStream) {
    // When the reply already owns a buffer (m_inData set) that is shorter than the data, the
    // needed length is written into m_length before BUFFER_TOO_SMALL is returned.
    if (reply->m_inData != nullptr && length > reply->m_length) {
      reply->m_length = length;
      return COS_ERR_BUFFER_TOO_SMALL;
    }
    return reply->storeReplyData(data, length);
  }
  auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  if (length < 2) return COS_ERR_RECEIVE_DATA_INVALID;
  // Takes SW1 from the second-to-last byte and SW2 from the last: a reply ending 90 00 gives
  // m_status 0x9000, and every earlier byte is stored as data.
  set->m_status = static_cast<uint16_t>((data[length - 2] << 8) | data[length - 1]);
  return set->storeReplyData(data, length - 2);
}
