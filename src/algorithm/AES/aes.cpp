/*
 * Runs AES over a caller's buffer in place, with 32-bit T-table rounds and five chaining modes.
 * AESEncrypt and AESDecrypt check mode and IV. prepare then checks pointers and length, derives Nk
 * and the round count, and expands the key into a stack Context. The block loop applies the mode
 * around RijndaelCipher or RijndaelDecipher, keeping the chaining value in a 16-byte register, and
 * the schedule is wiped afterwards. Nothing persists between calls.
 */
#include "AES/aes.h"

#include "AES/aes_tables.h"

#include <cstring>

using namespace g3::aes;

namespace {

constexpr int kMaxScheduleWords = 60;  // 4 x (14 + 1)

// Little-endian: p[0] becomes the low byte, the order store writes back and the T-tables assume.
uint32_t load(const uint8_t* p) { return word(p[0], p[1], p[2], p[3]); }

void store(uint8_t* p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

uint8_t byte_of(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

uint32_t sub_word(uint32_t w) {
  return word(S[byte_of(w, 0)], S[byte_of(w, 1)], S[byte_of(w, 2)], S[byte_of(w, 3)]);
}

// Key size from the low byte of the key length; false when out of range.
bool key_geometry(uint32_t key_length, int32_t* nk, int32_t* rounds) {
  // Example: key_length 0x120 counts as 32 bytes, giving nk 8 and NumRounds[4*3-6] = NumRounds[6]
  // = 14; 20 bytes give nk 5 and index 0, so 10 rounds.
  const uint32_t bytes = key_length & 0xFF;
  if (bytes < 16 || bytes > 39) return false;
  *nk = static_cast<int32_t>(bytes / 4);
  *rounds = NumRounds[(bytes / 8) * 3 - 6];
  return true;
}

void xor_block(uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) a[i] ^= b[i];
}

struct Context {
  uint32_t schedule[kMaxScheduleWords];
  int32_t rounds;
  int32_t blocks;
};

bool prepare(const uint8_t* data, const uint8_t* key, int32_t length, uint32_t key_length,
             bool decrypt, Context* ctx) {
  int32_t nk = 0;
  if (data == nullptr || key == nullptr || length < 16) return false;
  if (!key_geometry(key_length, &nk, &ctx->rounds)) return false;
  std::memset(ctx->schedule, 0, sizeof ctx->schedule);
  KeyExpan32(key, nk, ctx->rounds, ctx->schedule, decrypt ? 1 : 0);
  // Example: length 40 gives 2 blocks; the last 8 bytes are left as they are.
  ctx->blocks = (length & ~15) / 16;
  return true;
}

// Enciphers a copy of `reg` into `out`.
void encipher_copy(const uint8_t* reg, uint8_t* out, const Context& ctx) {
  // Working on a copy keeps reg intact, which CFB and CTR need: CFB then replaces reg with the
  // ciphertext and CTR increments it.
  std::memcpy(out, reg, 16);
  RijndaelCipher(out, ctx.schedule, ctx.rounds);
}

void wipe(Context* ctx) {
  // Volatile stores keep the compiler from dropping the clearing of a buffer that is never read
  // again.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(ctx->schedule);
  for (size_t i = 0; i < sizeof ctx->schedule; ++i) p[i] = 0;
}

}  // namespace

extern const uint8_t AES_BUFFER_IV[16] = {'G', '3', '-', 'A', 'E', 'S', '-', 'B',
                                          'U', 'F', 'F', 'E', 'R', '-', 'I', 'V'};

extern "C" {

uint8_t Multiplication(uint8_t a, uint8_t b) { return gf_mul(a, b); }

uint32_t MatrixMultiplication32(uint32_t column) {
  uint8_t out[4] = {};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) out[j] ^= Multiplication(byte_of(column, i), InvMixColumn[4 * i + j]);
  return load(out);
}

void MatrixMultiplication(uint8_t row[4]) { store(row, MatrixMultiplication32(load(row))); }

void KeyExpan32(const uint8_t* key, int32_t nk, int32_t rounds, uint32_t* schedule, int decrypt) {
  const int32_t total = 4 * (rounds + 1);
  // The first nk schedule words are the key itself, read little-endian.
  for (int32_t i = 0; i < nk; ++i) schedule[i] = load(key + 4 * i);
  for (int32_t i = nk; i < total; ++i) {
    uint32_t temp = schedule[i - 1];
    // Every nk-th word gets RotWord, SubWord and the round constant; when nk is above 6, the word
    // four places later also gets SubWord.
    if (i % nk == 0)
      temp = sub_word(rotl32(temp, 24)) ^ Rcon[i / nk - 1];  // RotWord is a byte rotation
    else if (nk > 6 && i % nk == 4)
      temp = sub_word(temp);
    schedule[i] = schedule[i - nk] ^ temp;
  }
  // Only round keys 1..rounds-1 pass through InvMixColumns; the first and last stay plain, as
  // RijndaelDecipher adds them outside the mixed rounds.
  if (decrypt != 0)
    for (int32_t i = 4; i < 4 * rounds; ++i) schedule[i] = MatrixMultiplication32(schedule[i]);
}

void KeyExpan(const uint8_t* key, int32_t nk, int32_t rounds, uint8_t (*schedule)[4], int decrypt) {
  uint32_t words[kMaxScheduleWords] = {};
  KeyExpan32(key, nk, rounds, words, decrypt);
  for (int32_t i = 0; i < 4 * (rounds + 1); ++i) store(schedule[i], words[i]);
}

void RijndaelCipher(uint8_t block[16], const uint32_t* schedule, int32_t rounds) {
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = load(block + 4 * c) ^ schedule[c];
  for (int32_t r = 1; r < rounds; ++r) {
    // Row r of output column c comes from input column c + r, which is ShiftRows folded into the
    // T-table lookups.
    for (int c = 0; c < 4; ++c)
      t[c] = T[0][byte_of(s[c], 0)] ^ T[1][byte_of(s[(c + 1) % 4], 1)] ^
             T[2][byte_of(s[(c + 2) % 4], 2)] ^ T[3][byte_of(s[(c + 3) % 4], 3)] ^
             schedule[4 * r + c];
    std::memcpy(s, t, sizeof s);
  }
  // The last round has no MixColumns, so it uses plain S-box bytes and the final round key.
  for (int c = 0; c < 4; ++c)
    t[c] = word(S[byte_of(s[c], 0)], S[byte_of(s[(c + 1) % 4], 1)], S[byte_of(s[(c + 2) % 4], 2)],
                S[byte_of(s[(c + 3) % 4], 3)]) ^
           schedule[4 * rounds + c];
  for (int c = 0; c < 4; ++c) store(block + 4 * c, t[c]);
}

void RijndaelDecipher(uint8_t block[16], const uint32_t* schedule, int32_t rounds) {
  uint32_t s[4], t[4];
  // Deciphering starts from the last round key, and the shifts c + 3 and c + 1 undo ShiftRows; it
  // ends with the untouched first round key.
  for (int c = 0; c < 4; ++c) s[c] = load(block + 4 * c) ^ schedule[4 * rounds + c];
  for (int32_t r = rounds - 1; r >= 1; --r) {
    for (int c = 0; c < 4; ++c)
      t[c] = InvT[0][byte_of(s[c], 0)] ^ InvT[1][byte_of(s[(c + 3) % 4], 1)] ^
             InvT[2][byte_of(s[(c + 2) % 4], 2)] ^ InvT[3][byte_of(s[(c + 1) % 4], 3)] ^
             schedule[4 * r + c];
    std::memcpy(s, t, sizeof s);
  }
  for (int c = 0; c < 4; ++c)
    t[c] = word(InvS[byte_of(s[c], 0)], InvS[byte_of(s[(c + 3) % 4], 1)],
                InvS[byte_of(s[(c + 2) % 4], 2)], InvS[byte_of(s[(c + 1) % 4], 3)]) ^
           schedule[c];
  for (int c = 0; c < 4; ++c) store(block + 4 * c, t[c]);
}

void ArrayIncrement(uint8_t counter[16]) {
  // Byte 15 is least significant; a carry moves left only while a byte wraps to 0.
  for (int i = 15; i >= 0; --i)
    if (++counter[i] != 0) return;
}

void AESEncrypt(uint8_t* data, const uint8_t* key, int32_t length, uint32_t key_length,
                const uint8_t iv[16], int32_t mode) {
  // An out-of-range mode, a missing IV outside ECB, or a failed prepare returns without touching
  // the data.
  if (mode < AES_MODE_ECB || mode > AES_MODE_CTR) return;
  if (mode != AES_MODE_ECB && iv == nullptr) return;
  Context ctx;
  if (!prepare(data, key, length, key_length, false, &ctx)) return;
  uint8_t reg[16] = {}, pad[16];
  if (iv != nullptr) std::memcpy(reg, iv, 16);
  for (int32_t b = 0; b < ctx.blocks; ++b) {
    uint8_t* block = data + 16 * b;
    switch (mode) {
      case AES_MODE_ECB:
        RijndaelCipher(block, ctx.schedule, ctx.rounds);
        break;
      case AES_MODE_CBC:
        xor_block(block, reg);
        RijndaelCipher(block, ctx.schedule, ctx.rounds);
        std::memcpy(reg, block, 16);
        break;
      case AES_MODE_OFB:
        // OFB enciphers reg in place, so each keystream block becomes the next register.
        RijndaelCipher(reg, ctx.schedule, ctx.rounds);
        xor_block(block, reg);
        break;
      case AES_MODE_CFB:
        encipher_copy(reg, pad, ctx);
        xor_block(block, pad);
        // CFB feeds the ciphertext block back as the next register.
        std::memcpy(reg, block, 16);
        break;
      case AES_MODE_CTR:
        encipher_copy(reg, pad, ctx);
        xor_block(block, pad);
        ArrayIncrement(reg);
        break;
    }
  }
  wipe(&ctx);
}

void AESDecrypt(uint8_t* data, const uint8_t* key, int32_t length, uint32_t key_length,
                const uint8_t iv[16], uint32_t mode) {
  // OFB and CTR decipher by enciphering.
  if (mode == AES_MODE_OFB || mode == AES_MODE_CTR) {
    AESEncrypt(data, key, length, key_length, iv, static_cast<int32_t>(mode));
    return;
  }
  if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CFB) return;
  if (mode != AES_MODE_ECB && iv == nullptr) return;
  Context ctx;
  // CFB runs the cipher forwards; ECB and CBC use the decryption schedule.
  if (!prepare(data, key, length, key_length, mode != AES_MODE_CFB, &ctx)) return;
  uint8_t reg[16] = {}, pad[16], cipher[16];
  if (iv != nullptr) std::memcpy(reg, iv, 16);
  for (int32_t b = 0; b < ctx.blocks; ++b) {
    uint8_t* block = data + 16 * b;
    switch (mode) {
      case AES_MODE_ECB:
        RijndaelDecipher(block, ctx.schedule, ctx.rounds);
        break;
      case AES_MODE_CBC:
        // The ciphertext is saved before deciphering in place, because it is the next block's
        // register.
        std::memcpy(cipher, block, 16);
        RijndaelDecipher(block, ctx.schedule, ctx.rounds);
        xor_block(block, reg);
        std::memcpy(reg, cipher, 16);
        break;
      case AES_MODE_CFB:
        encipher_copy(reg, pad, ctx);
        // reg must take the ciphertext before the XOR overwrites it.
        std::memcpy(reg, block, 16);
        xor_block(block, pad);
        break;
    }
  }
  wipe(&ctx);
}

int32_t aes_cipher_buffer(uint8_t* data, const uint8_t* key, uint32_t key_length, int32_t length) {
  // Returns 1 whatever AESEncrypt did, even when it refused the key or length.
  AESEncrypt(data, key, length, key_length, AES_BUFFER_IV, AES_MODE_CBC);
  return 1;
}

int32_t aes_decipher_buffer(uint8_t* data, const uint8_t* key, uint32_t key_length,
                            int32_t length) {
  AESDecrypt(data, key, length, key_length, AES_BUFFER_IV, AES_MODE_CBC);
  return 1;
}

}  // extern "C"
