// SKFTokenEngine: changes of the device key and the PINs under secure
// messaging. Each sends a challenge request (inside doCmdMAC) and then its
// CLA 84 command: the new secret enciphered under a key the token holds, and
// the 4-byte MAC of the command under that same key.
#include <cstring>

#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "SKFAlgorithms.h"
#include "SKFCommandData.h"
#include "SKFTokenEngine.h"

namespace {

constexpr uint8_t INS_CHANGE_DEV_AUTH_KEY = 0x12;
constexpr uint8_t INS_CHANGE_PIN = 0x16;
constexpr uint8_t INS_UNLOCK_PIN = 0x1A;
constexpr uint8_t CLA_SECURE = 0x84;

}  // namespace

// Sends a CLA 84 command whose data is body followed by a MAC computed on the host. The command is
// first serialised with its header, as the token will see it. That byte string, not body alone,
// goes to doCmdMAC, which reads Lc from it and rebuilds the header with Lc raised by the MAC's
// length.
uint32_t SKFTokenEngine::sendProtected(void* handle, const void* context, uint8_t ins, uint8_t p2,
                                       const SKFCommandData& body, uint32_t macAlg, const uint8_t* key,
                                       uint64_t keyLen) {
  // A body whose building failed stops here, before any exchange with the token.
  uint32_t rc = body.status();
  if (rc != COS_OK) return rc;
  // The command as the MAC covers it: serialised without its MAC.
  std::unique_ptr<CmdSet_Apdu> bare = newApduSet();
  if (!bare) return COS_ERR_HOST_MEMORY;
  bare->compose(CLA_SECURE, ins, 0x00, p2, body.data(), body.size());
  uint64_t serialLen = 0;
  // The first call, with a null buffer, only asks for the serialised length.
  rc = bare->serialize(nullptr, &serialLen);
  if (rc != COS_OK) return rc;
  // The serialised form carries the enciphered secret, so it is wiped like the body.
  SKFCommandData serial(serialLen, true);
  uint8_t* serialBytes = serial.reserve(serialLen);
  rc = serial.status();
  if (rc != COS_OK) return rc;
  rc = bare->serialize(serialBytes, &serialLen);
  if (rc != COS_OK) return rc;

  uint64_t macLen = 0;
  // Size query only: doCmdMAC returns its 4-byte length before it asks the token for a challenge,
  // so just one challenge is requested per protected command.
  rc = doCmdMAC(handle, context, macAlg, key, keyLen, serial.data(), serialLen, nullptr, &macLen);
  if (rc != COS_OK) return rc;
  // The sent data is body then MAC, so the buffer is sized now and the second doCmdMAC call writes
  // the MAC straight into its place.
  SKFCommandData full(body.size() + macLen, true);
  full.bytes(body.data(), body.size());
  uint8_t* mac = full.reserve(macLen);
  rc = full.status();
  if (rc != COS_OK) return rc;
  // This call fetches the challenge and computes the MAC. Nothing else is sent from here before
  // the transmit below, so the protected command directly follows the challenge request.
  rc = doCmdMAC(handle, context, macAlg, key, keyLen, serial.data(), serialLen, mac, &macLen);
  if (rc != COS_OK) return rc;
  return transmitStatus(handle, context, CLA_SECURE, ins, 0x00, p2, &full);
}

// Replaces the device key. The new key is enciphered without padding under the current key, and
// the same current key and alg then key the MAC. P2 names the cipher family: SM1 2, SSF33 1, SM4
// 0.
uint32_t SKFTokenEngine::changeDevAuthKey(void* handle, const void* context, uint32_t alg, const uint8_t* currentKey,
                                          uint64_t currentKeyLen, const uint8_t* newKey, uint64_t newKeyLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!currentKey || !newKey) return COS_ERR_ARGUMENTBAD;
  // The tests run in this order, so an alg carrying several family bits takes the first match: SM1
  // before SM4, SM4 before SSF33.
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
  // The cipher reads 16 bytes of the current key.
  if (currentKeyLen < SKF_SYM_KEY_LEN) return COS_ERR_ARGUMENTBAD;

  // Without padding, encryptCmd reports dataLen itself, so cipherLen equals newKeyLen.
  uint64_t cipherLen = 0;
  rc = encryptCmd(handle, context, alg, currentKey, currentKeyLen, nullptr, 0, newKey, newKeyLen, nullptr, &cipherLen,
                  true);
  if (rc != COS_OK) return rc;
  // The body is only the cipher text; unlike the PIN changes, no application id precedes it.
  SKFCommandData body(cipherLen, true);
  uint8_t* cipher = body.reserve(cipherLen);
  rc = body.status();
  if (rc != COS_OK) return rc;
  // An empty new key still goes to the cipher, which refuses it (or the
  // algorithm) before any exchange: the output must not be null there, or the
  // call would only be a size query.
  uint8_t noCipher = 0;
  uint64_t written = cipherLen;
  rc = encryptCmd(handle, context, alg, currentKey, currentKeyLen, nullptr, 0, newKey, newKeyLen,
                  cipher ? cipher : &noCipher, &written, true);
  if (rc != COS_OK) return rc;
  // A cipher that wrote other than the announced length would leave missing or stale bytes in
  // body, so the command is not sent.
  if (written != cipherLen) return COS_ERR_CRYPTO_FAIL;
  return sendProtected(handle, context, INS_CHANGE_DEV_AUTH_KEY, p2, body, alg, currentKey, currentKeyLen);
}

// Common path of changePin and unlockPin. The key PIN (old or admin) becomes an SM4 key through
// pinKeyOf. The new PIN is zero-padded to SKF_PIN_MAX bytes, enciphered in ECB with encryptCmd's
// length-prefixed padding, and sent after the application id under a CBC MAC keyed by the same
// derived key.
uint32_t SKFTokenEngine::changePinProtected(void* handle, const void* context, uint8_t ins, uint8_t p2,
                                            uint16_t appId, const uint8_t* keyPin, uint64_t keyPinLen,
                                            const uint8_t* newPin, uint64_t newPinLen) {
  // Both lengths are bounded here because each is copied into a block of SKF_PIN_MAX bytes.
  if (keyPinLen > SKF_PIN_MAX || newPinLen > SKF_PIN_MAX) return COS_ERR_ARGUMENTBAD;
  // Holds the whole 20-byte SHA-1 digest; only its first SKF_SYM_KEY_LEN bytes key the cipher and
  // the MAC.
  uint8_t pinKey[20];
  WipeOnExit wipeKey(pinKey, sizeof pinKey);
  uint32_t rc = pinKeyOf(keyPin, keyPinLen, pinKey);
  if (rc != COS_OK) return rc;
  // The block always has SKF_PIN_MAX bytes, so the cipher text length does not depend on the new
  // PIN's length; the zeros after the PIN are enciphered with it.
  uint8_t pinBlock[SKF_PIN_MAX] = {};
  WipeOnExit wipeBlock(pinBlock, sizeof pinBlock);
  if (newPinLen) std::memcpy(pinBlock, newPin, newPinLen);

  // With padding, SKF_PIN_MAX + 2 bytes are rounded up to whole blocks. Were SKF_PIN_MAX 16 with
  // 16-byte blocks, (16 + 2) / 16 + 1 gives 2 blocks, 32 bytes.
  uint64_t cipherLen = 0;
  rc = encryptCmd(handle, context, SKF_SM4_ECB, pinKey, SKF_SYM_KEY_LEN, nullptr, 0, pinBlock, sizeof pinBlock,
                  nullptr, &cipherLen, false);
  if (rc != COS_OK) return rc;
  // Two bytes of application id, then the cipher text.
  SKFCommandData body(2 + cipherLen, true);
  body.be16(appId);
  uint8_t* cipher = body.reserve(cipherLen);
  rc = body.status();
  if (rc != COS_OK) return rc;
  uint64_t written = cipherLen;
  rc = encryptCmd(handle, context, SKF_SM4_ECB, pinKey, SKF_SYM_KEY_LEN, nullptr, 0, pinBlock, sizeof pinBlock,
                  cipher, &written, false);
  if (rc != COS_OK) return rc;
  if (written != cipherLen) return COS_ERR_CRYPTO_FAIL;
  // The PIN was enciphered in ECB, but the MAC runs SM4 in CBC; both use pinKey.
  return sendProtected(handle, context, ins, p2, body, SKF_SM4_CBC, pinKey, SKF_SYM_KEY_LEN);
}

// pinType is checked here and then sent as P2 of the protected command.
uint32_t SKFTokenEngine::changePin(void* handle, const void* context, uint8_t pinType, uint16_t appId,
                                   const uint8_t* oldPin, uint64_t oldPinLen, const uint8_t* newPin,
                                   uint64_t newPinLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!oldPin || !newPin) return COS_ERR_ARGUMENTBAD;
  rc = checkPinType(pinType);
  if (rc != COS_OK) return rc;
  return changePinProtected(handle, context, INS_CHANGE_PIN, pinType, appId, oldPin, oldPinLen, newPin, newPinLen);
}

uint32_t SKFTokenEngine::unlockPin(void* handle, const void* context, uint16_t appId, const uint8_t* adminPin,
                                   uint64_t adminPinLen, const uint8_t* newPin, uint64_t newPinLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!adminPin || !newPin) return COS_ERR_ARGUMENTBAD;
  // Unlocking uses the admin PIN as the key PIN, with P2 0.
  return changePinProtected(handle, context, INS_UNLOCK_PIN, 0x00, appId, adminPin, adminPinLen, newPin, newPinLen);
}
