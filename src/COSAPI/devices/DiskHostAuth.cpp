#include "DiskHostAuth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "COSCommon.h"
#include "CommUtil_Cipher.h"

namespace {

/* Wipes a fixed buffer when it goes out of scope. */
template <size_t N>
struct Wiped {
  uint8_t bytes[N] = {};
  ~Wiped() { OPENSSL_cleanse(bytes, N); }
};

}  // namespace

namespace DiskHostAuth {

uint32_t generate(const uint8_t* key, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                  uint64_t* outLength) {
  if (key == nullptr || challenge == nullptr || out == nullptr || outLength == nullptr ||
      challengeLength != kChallengeLength)
    return COS_ERR_ARGUMENTBAD;
  if (*outLength < kAnswerLength) return COS_ERR_BUFFER_TOO_SMALL;

  Wiped<kChallengeLength> r, x, e;
  if (RAND_bytes(r.bytes, static_cast<int>(sizeof r.bytes)) != 1) return COS_ERR_CRYPTO_FAIL;
  for (size_t i = 0; i < kChallengeLength; ++i) x.bytes[i] = r.bytes[i] ^ challenge[i];
  uint64_t length = sizeof e.bytes;
  const uint32_t rc = CommUtil_aes256_ecb(key, x.bytes, sizeof x.bytes, e.bytes, &length, 0, 1);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  if (length != kChallengeLength) return COS_ERR_CRYPTO_FAIL;
  for (size_t i = 0; i < kChallengeLength; ++i) {
    out[i] = r.bytes[i];
    out[kChallengeLength + i] = e.bytes[i];
  }
  *outLength = kAnswerLength;
  return COS_OK;
}

}  // namespace DiskHostAuth
