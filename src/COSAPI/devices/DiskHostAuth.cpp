/*
 * Computes the host's answer with a fresh random mask on each call, so two answers to the same
 * challenge differ.
 */
#include "DiskHostAuth.h"

#include <openssl/rand.h>

#include "COSCommon.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Wipe.h"

namespace DiskHostAuth {

uint32_t generate(const uint8_t* key, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                  uint64_t* outLength) {
  if (key == nullptr || challenge == nullptr || out == nullptr || outLength == nullptr ||
      challengeLength != kChallengeLength)
    return COS_ERR_ARGUMENTBAD;
  if (*outLength < kAnswerLength) return COS_ERR_BUFFER_TOO_SMALL;

  WipedArray<kChallengeLength> r, x, e;
  // RAND_bytes returns 1 only on success; any other result ends with CRYPTO_FAIL before the key is
  // used.
  if (RAND_bytes(r.bytes.data(), static_cast<int>(r.bytes.size())) != 1) return COS_ERR_CRYPTO_FAIL;
  for (size_t i = 0; i < kChallengeLength; ++i) x.bytes[i] = r.bytes[i] ^ challenge[i];
  uint64_t length = e.bytes.size();
  const uint32_t rc = CommUtil_aes256_ecb(key, x.bytes.data(), x.bytes.size(), e.bytes.data(), &length, 0, 1);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  // One 32-byte block in must produce exactly 32 bytes out; any other length counts as a cipher
  // failure.
  if (length != kChallengeLength) return COS_ERR_CRYPTO_FAIL;
  for (size_t i = 0; i < kChallengeLength; ++i) {
    out[i] = r.bytes[i];
    out[kChallengeLength + i] = e.bytes[i];
  }
  *outLength = kAnswerLength;
  return COS_OK;
}

}  // namespace DiskHostAuth
