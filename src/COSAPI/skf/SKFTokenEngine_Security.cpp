// SKFTokenEngine: secure-messaging building blocks, device authentication,
// random numbers and PIN verification.
#include <cstring>

#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Digest.h"
#include "SKFAlgorithms.h"
#include "SKFCommandData.h"
#include "SKFReplyReader.h"
#include "SKFTokenEngine.h"

namespace {

constexpr uint8_t INS_DEV_AUTH = 0x10;
constexpr uint8_t INS_CHANGE_DEV_AUTH_KEY = 0x12;
constexpr uint8_t INS_VERIFY_PIN = 0x18;
constexpr uint8_t INS_GEN_RANDOM = 0x50;
constexpr uint64_t kChallengeLen = 8;
constexpr uint64_t kMacLen = 4;
/* CLA INS P1 P2 00 LcH LcL of a serialised extended command. */
constexpr uint64_t kExtendedHeader = 7;

}  // namespace

// Enciphers on the host only; handle and context are not used. With noPad the plaintext is the
// data as given. Otherwise it is a 2-byte little-endian length, the data, 80, and zeros up to
// whole blocks. A null out makes the call a size query.
uint32_t SKFTokenEngine::encryptCmd(void*, const void*, uint32_t alg, const uint8_t* key, uint64_t keyLen,
                                    const uint8_t* iv, uint64_t ivLen, const uint8_t* data, uint64_t dataLen,
                                    uint8_t* out, uint64_t* outLen, bool noPad) {
  // The cipher reads 16 bytes of key and IV: shorter buffers are refused.
  if (!outLen || keyLen < SKF_SYM_KEY_LEN || (iv && ivLen < SKF_SYM_BLOCK_LEN) || (!data && dataLen))
    return COS_ERR_ARGUMENTBAD;
  uint64_t n = dataLen;
  if (!noPad) {
    uint64_t blockLen = 0;
    uint32_t rc = getAlgBlockLen(alg, &blockLen);
    if (rc != COS_OK) return rc;
    // Keeps dataLen + 2 from wrapping; the check after the division does the same for the product.
    if (blockLen == 0 || dataLen > UINT64_MAX - 2) return COS_ERR_ARGUMENTBAD;
    // The 80 marker always needs a byte. With dataLen 8 and 16-byte blocks, (8 + 2) / 16 + 1 = 1
    // block. With dataLen 14, (14 + 2) / 16 + 1 = 2 blocks, since 2 + 14 + 1 = 17 bytes do not fit
    // in one.
    const uint64_t blocks = (dataLen + 2) / blockLen + 1;
    if (blocks > UINT64_MAX / blockLen) return COS_ERR_ARGUMENTBAD;
    n = blockLen * blocks;
  }
  if (!out) {
    *outLen = n;
    return COS_OK;
  }
  // A short buffer gets the needed length back together with the error.
  if (*outLen < n) {
    *outLen = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }

  // The plaintext is staged in a wiped buffer, since callers pass keys, PINs and challenges.
  SKFCommandData block(n, true);
  if (noPad) {
    block.bytes(data, dataLen);
  } else {
    block.le16(dataLen).bytes(data, dataLen).u8(0x80);
    block.zeros(n - block.size());
  }
  uint32_t rc = block.status();
  if (rc != COS_OK) return rc;

  uint64_t written = *outLen;
  // alg must equal one of the four SM4 modes exactly; anything else is refused. ECB is the only
  // mode called without the IV.
  switch (alg) {
    case SKF_SM4_ECB:
      rc = CommUtil_sm4_ecb(key, block.data(), n, out, &written, 0, 1);
      break;
    case SKF_SM4_CBC:
      rc = CommUtil_sm4_cbc(key, iv, block.data(), n, out, &written, 0, 1);
      break;
    case SKF_SM4_CFB:
      rc = CommUtil_sm4_cfb(key, iv, block.data(), n, out, &written, 0, 1);
      break;
    case SKF_SM4_OFB:
      rc = CommUtil_sm4_ofb(key, iv, block.data(), n, out, &written, 0, 1);
      break;
    default:
      return COS_ERR_NOT_SUPPORTED;
  }
  // Cipher library errors are mapped to COS codes. On success outLen becomes the count the cipher
  // wrote.
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  *outLen = written;
  return COS_OK;
}

// Computes the 4-byte MAC of a serialised extended command. A challenge from the token,
// zero-padded to a block, is the IV of an SM4-CBC pass over the rebuilt command, followed by 80
// and zeros. The MAC is the first 4 bytes of the last cipher block. Size queries return before any
// exchange.
uint32_t SKFTokenEngine::doCmdMAC(void* handle, const void* context, uint32_t alg, const uint8_t* key,
                                  uint64_t keyLen, const uint8_t* command, uint64_t commandLen, uint8_t* mac,
                                  uint64_t* macLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  uint64_t blockLen = 0;
  rc = getAlgBlockLen(alg, &blockLen);
  if (rc != COS_OK) return rc;
  // A block shorter than the MAC could not supply its 4 bytes.
  if (blockLen < kMacLen || !macLen) return COS_ERR_ARGUMENTBAD;
  if (!mac) {
    *macLen = kMacLen;
    return COS_OK;
  }
  if (*macLen < kMacLen) {
    *macLen = kMacLen;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  // Lc comes from the command itself: the command must hold the data it
  // announces, and the key the 16 bytes the cipher reads.
  if (!key || keyLen < SKF_SYM_KEY_LEN || !command || commandLen < kExtendedHeader) return COS_ERR_ARGUMENTBAD;
  // Lc is bytes 5 and 6, big-endian, after the 00 that marks the extended form.
  const uint64_t lc = static_cast<uint64_t>(command[5]) << 8 | command[6];
  // The first test keeps the lc data bytes inside the command; the second keeps the padded input
  // length below from wrapping.
  if (commandLen - kExtendedHeader < lc || commandLen > UINT64_MAX - 2 * blockLen) return COS_ERR_ARGUMENTBAD;

  uint8_t challenge[kChallengeLen];
  WipeOnExit wipeChallenge(challenge, sizeof challenge);
  // The challenge is fetched here, just before the caller transmits, so it is the one the token
  // issued last.
  rc = genRandom(handle, context, challenge, kChallengeLen);
  if (rc != COS_OK) return rc;
  if (!(alg & SKF_SYM_SM4)) return COS_ERR_NOT_SUPPORTED;

  // The IV is the 8 challenge bytes followed by zeros up to the block length: with 16-byte blocks,
  // 8 zeros.
  SKFCommandData iv(blockLen, true);
  iv.bytes(challenge, kChallengeLen).zeros(blockLen - kChallengeLen);
  // Whole blocks with room for at least one byte past commandLen: with commandLen 23 and 16-byte
  // blocks, 16 * (23 / 16 + 1) = 32. The rebuilt input has 7 + lc + 1 bytes, at most commandLen +
  // 1, so it always fits.
  const uint64_t inputLen = blockLen * (commandLen / blockLen + 1);
  SKFCommandData input(inputLen, true);
  // The header is rebuilt rather than copied. CLA gains bit 04 and Lc counts the 4 MAC bytes the
  // sent command will carry, so the MAC covers the header as transmitted.
  input.u8(command[0] | 0x04).bytes(command + 1, 3).u8(0).be16(lc + kMacLen).bytes(command + kExtendedHeader, lc);
  input.u8(0x80);
  input.zeros(inputLen - input.size());
  // One block beyond the input is reserved for anything the cipher may add.
  SKFCommandData cipher(inputLen + SKF_SYM_BLOCK_LEN, true);
  uint8_t* cipherBytes = cipher.reserve(inputLen + SKF_SYM_BLOCK_LEN);
  // A failed allocation in any of the three buffers stops the call before the cipher runs.
  for (const SKFCommandData* b : {&iv, &input, &cipher}) {
    rc = b->status();
    if (rc != COS_OK) return rc;
  }
  uint64_t written = cipher.size();
  rc = CommUtil_sm4_cbc(key, iv.data(), input.data(), inputLen, cipherBytes, &written, 0, 1);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  if (written < blockLen) return COS_ERR_CRYPTO_FAIL;
  // The last cipher block is the CBC-MAC, and its first 4 bytes are kept.
  std::memcpy(mac, cipherBytes + written - blockLen, kMacLen);
  *macLen = kMacLen;
  return COS_OK;
}

// Sends the authentication data as given. P2 names the cipher family as in changeDevAuthKey, with
// SM1 tested first.
uint32_t SKFTokenEngine::devAuth(void* handle, const void* context, uint32_t alg, const uint8_t* authData,
                                 uint64_t authLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!authData) return COS_ERR_ARGUMENTBAD;
  uint8_t p2 = 0;
  if (alg & SKF_SYM_SM1) {
    p2 = 2;
  } else if (alg & SKF_SYM_SM4) {
    p2 = 0;
  } else if (alg & SKF_SYM_SSF33) {
    p2 = 1;
  } else {
    return COS_ERR_ARGUMENTBAD;
  }
  SKFCommandData data(authLen, true);
  data.bytes(authData, authLen);
  return transmitStatus(handle, context, 0x80, INS_DEV_AUTH, 0x00, p2, &data);
}

// Sends the new device key in the clear under CLA 80, with no MAC; changeDevAuthKey is the
// enciphered, MAC-protected form.
uint32_t SKFTokenEngine::changeDevAuthKey_Plain(void* handle, const void* context, const uint8_t* newKey,
                                                uint64_t keyLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!newKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(keyLen, true);
  data.bytes(newKey, keyLen);
  return transmitStatus(handle, context, 0x80, INS_CHANGE_DEV_AUTH_KEY, 0x00, 0x00, &data);
}

// Asks for len bytes through Le and copies them out of the reply through the reader, whose status
// is returned. doCmdMAC and verifyPin take their 8-byte challenges from here.
uint32_t SKFTokenEngine::genRandom(void* handle, const void* context, uint8_t* out, uint64_t len) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!out) return COS_ERR_ARGUMENTBAD;
  Apdu apdu;
  apdu.ins = INS_GEN_RANDOM;
  apdu.hasLe = true;
  apdu.le = len;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader reader(reply.data(), reply.length());
  return reader.bytes(out, len);
}

// Proves the PIN without sending it. The token's 8-byte challenge is enciphered in SM4-ECB under
// the key pinKeyOf derives from the PIN. The result is sent after the application id, with the PIN
// type as P2.
uint32_t SKFTokenEngine::verifyPin(void* handle, const void* context, uint8_t pinType, uint16_t appId,
                                   const uint8_t* pin, uint64_t pinLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!pin) return COS_ERR_ARGUMENTBAD;
  rc = checkPinType(pinType);
  if (rc != COS_OK) return rc;
  if (pinLen > SKF_PIN_MAX) return COS_ERR_ARGUMENTBAD;

  uint8_t pinKey[20];
  WipeOnExit wipeKey(pinKey, sizeof pinKey);
  rc = pinKeyOf(pin, pinLen, pinKey);
  if (rc != COS_OK) return rc;

  uint8_t challenge[kChallengeLen];
  WipeOnExit wipeChallenge(challenge, sizeof challenge);
  rc = genRandom(handle, context, challenge, kChallengeLen);
  if (rc != COS_OK) return rc;

  // With padding, the 8 challenge bytes take one 16-byte block: 2 length bytes, 8 challenge bytes,
  // 80 and 5 zeros.
  uint64_t cipherLen = 0;
  rc = encryptCmd(handle, context, SKF_SM4_ECB, pinKey, SKF_SYM_KEY_LEN, nullptr, 0, challenge, kChallengeLen,
                  nullptr, &cipherLen, false);
  if (rc != COS_OK) return rc;
  SKFCommandData data(2 + cipherLen, true);
  data.be16(appId);
  uint8_t* cipher = data.reserve(cipherLen);
  rc = data.status();
  if (rc != COS_OK) return rc;
  uint64_t written = cipherLen;
  rc = encryptCmd(handle, context, SKF_SM4_ECB, pinKey, SKF_SYM_KEY_LEN, nullptr, 0, challenge, kChallengeLen,
                  cipher, &written, false);
  if (rc != COS_OK) return rc;
  if (written != cipherLen) return COS_ERR_CRYPTO_FAIL;
  return transmitStatus(handle, context, 0x80, INS_VERIFY_PIN, 0x00, pinType, &data);
}

// Derives the PIN key. The PIN is zero-padded to SKF_PIN_MAX bytes and hashed with SHA-1 into key,
// which must hold 20 bytes.
uint32_t SKFTokenEngine::pinKeyOf(const uint8_t* pin, uint64_t pinLen, uint8_t* key) {
  if (pinLen > SKF_PIN_MAX) return COS_ERR_ARGUMENTBAD;
  // The whole padded block is hashed, so every PIN gives the digest the same input length.
  uint8_t block[SKF_PIN_MAX] = {};
  WipeOnExit wipeBlock(block, sizeof block);
  if (pinLen) std::memcpy(block, pin, pinLen);
  uint64_t digestLen = 20;
  const uint32_t rc = CommUtil_sha1(block, sizeof block, key, &digestLen);
  return rc == 0 ? COS_OK : COSCommon_CommUtilRetConvert(rc);
}
