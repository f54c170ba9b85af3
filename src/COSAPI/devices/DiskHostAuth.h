/*
 * DiskHostAuth: the host's answer to a disk's 32-byte challenge, shared by
 * every disk family that authenticates the host.
 *
 *   R = 32 random bytes (RAND_bytes), X = R xor challenge,
 *   E = AES-256-ECB(key, X) without padding, answer = R || E (64 bytes).
 *
 * generate: a null pointer or a challenge of other than 32 bytes gives
 * ARGUMENTBAD; an output capacity (*outLength) below 64 BUFFER_TOO_SMALL; a
 * failing random source CRYPTO_FAIL; a cipher failure its converted utility
 * code. On success *outLength is 64. R, X and E are wiped on every path.
 */
#ifndef COSAPI_DEVICES_DISKHOSTAUTH_H
#define COSAPI_DEVICES_DISKHOSTAUTH_H

#include <cstddef>
#include <cstdint>

namespace DiskHostAuth {

inline constexpr size_t kChallengeLength = 32;
inline constexpr size_t kKeyLength = 32;
inline constexpr size_t kAnswerLength = 64;

uint32_t generate(const uint8_t* key, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                  uint64_t* outLength);

}  // namespace DiskHostAuth

#endif
