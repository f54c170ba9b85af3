// AES tables, computed at compile time from their FIPS-197 definitions:
// the S-box is the multiplicative inverse in GF(2^8) (modulus x^8 + x^4 +
// x^3 + x + 1) followed by the affine map with constant 0x63; the T-tables
// combine SubBytes with one MixColumns column; Rcon holds the powers of x.
#pragma once

#include <array>
#include <cstdint>

namespace g3::aes {

// Product in GF(2^8) with the AES polynomial (reduction by 0x1B).
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
    b >>= 1;
  }
  return product;
}

constexpr uint8_t gf_inverse(uint8_t a) {
  if (a == 0) return 0;
  // a^254 = a^-1 in GF(2^8).
  uint8_t result = 1;
  uint8_t base = a;
  for (int e = 254; e != 0; e >>= 1) {
    if (e & 1) result = gf_mul(result, base);
    base = gf_mul(base, base);
  }
  return result;
}

constexpr uint8_t rotl8(uint8_t v, int n) {
  return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t b = gf_inverse(static_cast<uint8_t>(x));
    s[x] = static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> invert(const std::array<uint8_t, 256>& s) {
  std::array<uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[s[x]] = static_cast<uint8_t>(x);
  return inv;
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) << 8 |
         static_cast<uint32_t>(b2) << 16 | static_cast<uint32_t>(b3) << 24;
}

constexpr uint32_t rotl32(uint32_t v, int n) { return n == 0 ? v : (v << n) | (v >> (32 - n)); }

// Table k maps a byte of state row k to its column contribution, stored
// little-endian (byte r of the word is row r): T[0][x] = (2s, s, s, 3s),
// and T[k] is T[0] rotated by k bytes.
constexpr std::array<std::array<uint32_t, 256>, 4> make_t(const std::array<uint8_t, 256>& box,
                                                          const std::array<uint8_t, 4>& column) {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t v = box[x];
    const uint32_t w = word(gf_mul(v, column[0]), gf_mul(v, column[1]), gf_mul(v, column[2]),
                            gf_mul(v, column[3]));
    for (int k = 0; k < 4; ++k) t[k][x] = rotl32(w, 8 * k);
  }
  return t;
}

constexpr std::array<uint32_t, 14> make_rcon() {
  std::array<uint32_t, 14> r{};
  uint8_t x = 1;
  for (auto& v : r) {
    v = x;
    x = gf_mul(x, 2);
  }
  return r;
}

inline constexpr std::array<uint8_t, 256> S = make_sbox();
inline constexpr std::array<uint8_t, 256> InvS = invert(S);
inline constexpr auto T = make_t(S, {2, 1, 1, 3});
inline constexpr auto InvT = make_t(InvS, {14, 9, 13, 11});
inline constexpr std::array<uint32_t, 14> Rcon = make_rcon();
// InvMixColumns: output byte j of a column is the XOR over i of
// input byte i x InvMixColumn[4 i + j].
inline constexpr std::array<uint8_t, 16> InvMixColumn = {14, 9,  13, 11, 11, 14, 9,  13,
                                                         13, 11, 14, 9,  9,  13, 11, 14};
// Rounds by key and block size; entries 0, 3 and 6 (128-bit blocks) are used.
inline constexpr std::array<int32_t, 9> NumRounds = {10, 12, 14, 12, 12, 14, 14, 14, 14};

static_assert(S[0x00] == 0x63 && S[0x53] == 0xED && InvS[0x63] == 0x00);

}  // namespace g3::aes
