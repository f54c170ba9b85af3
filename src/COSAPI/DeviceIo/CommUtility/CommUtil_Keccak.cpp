/*
 * Implements the Keccak-f[1600] permutation and an incremental sponge over sha3_context. Init
 * zeroes the state and sets the capacity. Update packs bytes little-endian into 64-bit lanes and
 * XORs each full lane into the rate, permuting whenever the rate is full. Finalize pads the
 * pending bytes, permutes once and rewrites the lanes as bytes. Calls go Init, any number of
 * Updates, then Finalize. CommUtil_sha3 runs that sequence for the 32-byte digest and wipes the
 * state afterwards.
 */
#include "CommUtil_Keccak.h"

#include <cstring>

#include "CommUtil_CryptoInner.h"

namespace {

// 25 lanes of 64 bits make the 1600-bit state.
constexpr unsigned kLanes = 25;
constexpr unsigned kRounds = 24;

// Entry `round` is XORed into lane 0 at the end of that round.
constexpr uint64_t kRoundConstants[kRounds] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and lane order of the combined rho and pi steps, walking
// the pi cycle that starts at lane 1.
constexpr unsigned kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                     27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// Step i stores the carried lane, rotated by kRotations[i], into lane kPiLanes[i]; the cycle
// covers every lane but 0.
constexpr unsigned kPiLanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                   15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must be 1..63; callers pass 1 or an entry of kRotations.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

/* Keccak-f[1600]. */
void keccakF(uint64_t s[kLanes]) {
  for (unsigned round = 0; round < kRounds; ++round) {
    uint64_t c[5];
    // Column parities for theta.
    for (unsigned x = 0; x < 5; ++x) c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
    for (unsigned x = 0; x < 5; ++x) {
      const uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (unsigned y = 0; y < 25; y += 5) s[y + x] ^= d;
    }
    // The lane about to be overwritten is carried to the next step; lane 0 is never moved or
    // rotated.
    uint64_t carried = s[1];
    for (unsigned i = 0; i < 24; ++i) {
      const unsigned lane = kPiLanes[i];
      const uint64_t next = s[lane];
      s[lane] = rotl(carried, kRotations[i]);
      carried = next;
    }
    for (unsigned y = 0; y < 25; y += 5) {
      // The row is copied first because chi reads neighbours that the same loop overwrites.
      uint64_t row[5];
      for (unsigned x = 0; x < 5; ++x) row[x] = s[y + x];
      for (unsigned x = 0; x < 5; ++x) s[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    s[0] ^= kRoundConstants[round];
  }
}

// Capacity 8 lanes leaves a rate of 25 - 8 = 17 lanes (136 bytes); 12 leaves 13 and 16 leaves 9.
void init(sha3_context* state, unsigned capacityWords) {
  std::memset(state, 0, sizeof(*state));
  state->capacityWords = capacityWords;
}

// Bytes are read little-endian whatever the host order.
uint64_t loadLane(const uint8_t* p) {
  uint64_t v = 0;
  for (unsigned k = 0; k < 8; ++k) v |= static_cast<uint64_t>(p[k]) << (8 * k);
  return v;
}

void absorbLane(sha3_context* state, uint64_t lane) {
  state->u.s[state->wordIndex] ^= lane;
  // The state is permuted each time the rate fills, e.g. after 17 lanes for the 32-byte digest,
  // and absorbing restarts at lane 0.
  if (++state->wordIndex == kLanes - state->capacityWords) {
    keccakF(state->u.s);
    state->wordIndex = 0;
  }
}

}  // namespace

extern "C" void sha3_Init256(sha3_context* state) { init(state, 8); }
extern "C" void sha3_Init384(sha3_context* state) { init(state, 12); }
extern "C" void sha3_Init512(sha3_context* state) { init(state, 16); }

extern "C" void sha3_Update(sha3_context* state, const void* bytes, uint64_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Finish the lane being collected.
  while (count > 0 && state->byteIndex != 0) {
    // Byte k of a lane goes to bits 8k..8k+7: with byteIndex 3 the byte lands at bits 24..31.
    state->saved |= static_cast<uint64_t>(*p++) << (8 * state->byteIndex);
    --count;
    if (++state->byteIndex == 8) {
      absorbLane(state, state->saved);
      state->saved = 0;
      state->byteIndex = 0;
    }
  }
  // Whole lanes directly.
  while (count >= 8) {
    absorbLane(state, loadLane(p));
    p += 8;
    count -= 8;
  }
  // Keep the tail.
  while (count > 0) {
    // When this loop runs, byteIndex is 0 and count is below 8, so the tail fills at most 7 bytes.
    state->saved |= static_cast<uint64_t>(*p++) << (8 * state->byteIndex++);
    --count;
  }
}

extern "C" const uint8_t* sha3_Finalize(sha3_context* state) {
  // The pending tail is absorbed with a 0x01 byte right after it; wordIndex is always below the
  // rate here because absorbLane resets it.
  state->u.s[state->wordIndex] ^= state->saved ^ (static_cast<uint64_t>(0x01) << (8 * state->byteIndex));
  // The final bit goes in the top of the last rate lane, lane 16 for the 32-byte digest; it may
  // share a lane with the 0x01.
  state->u.s[kLanes - state->capacityWords - 1] ^= 0x8000000000000000ULL;
  keccakF(state->u.s);
  state->saved = 0;
  state->byteIndex = 0;
  state->wordIndex = 0;
  // Lanes out as little-endian bytes, whatever the host order.
  uint8_t out[kLanes * 8];
  for (unsigned i = 0; i < kLanes; ++i)
    for (unsigned k = 0; k < 8; ++k) out[8 * i + k] = static_cast<uint8_t>(state->u.s[i] >> (8 * k));
  // The bytes are copied over the lanes through the union, so sb reads as the little-endian digest
  // on any host.
  std::memcpy(state->u.sb, out, sizeof(out));
  return state->u.sb;
}

extern "C" uint32_t CommUtil_sha3(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                  uint64_t* outputLength) {
  // Empty input is refused, although the sponge itself could hash it.
  if (input == nullptr || outputLength == nullptr || inputLength == 0) return COMMUTIL_ERR_ARGUMENT;
  commutil_crypto::Room room = commutil_crypto::checkRoom(output, outputLength, 32);
  if (room != commutil_crypto::Room::Fits) return commutil_crypto::roomCode(room);
  sha3_context state;
  sha3_Init256(&state);
  sha3_Update(&state, input, inputLength);
  std::memcpy(output, sha3_Finalize(&state), 32);
  OPENSSL_cleanse(&state, sizeof(state));
  *outputLength = 32;
  return COMMUTIL_OK;
}
