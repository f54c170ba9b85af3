/*
 * Wraps the library's digests, HMAC and Base64 coder, the blake2 library's BLAKE2b, and a
 * hand-built PBKDF2 that calls any PRF of the HMAC shape. Two internal helpers share one flow.
 * They check the arguments, then answer size queries and short buffers through checkRoom before
 * any context exists. Then they set up, update and finalize, and each failure maps to its own
 * code. PBKDF2 and Base64 keep keys, blocks and scratch text in SecureBuffers, which are cleansed
 * when released. Base64 output is the library's text with its line breaks removed.
 */
#include "CommUtil_Digest.h"

#include <blake2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "CommUtil_Bytes.h"
#include "CommUtil_CryptoInner.h"

using namespace commutil_crypto;

namespace {

uint32_t libraryDigest(const EVP_MD* md, const unsigned char* input, uint64_t inputLength, unsigned char* output,
                       uint64_t* outputLength) {
  if (outputLength == nullptr || (input == nullptr && inputLength != 0) || !fitsInt(inputLength))
    return COMMUTIL_ERR_ARGUMENT;
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  // A null md is refused before EVP_MD_get_size reads it.
  if (md == nullptr) return COMMUTIL_ERR_CRYPTO_INIT;
  // The needed length comes from the algorithm alone, so a size query or short buffer returns
  // without hashing anything.
  const uint64_t size = static_cast<uint64_t>(EVP_MD_get_size(md));
  Room room = checkRoom(output, outputLength, size);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx) return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  // Update is skipped for empty input, so a null input with length 0 never reaches the library;
  // Final still yields the empty-message digest.
  if (inputLength != 0 && EVP_DigestUpdate(ctx.get(), input, static_cast<size_t>(inputLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  // The digest is staged in a maximum-size local array and then copied, so output only needs
  // `size` bytes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &written) != 1) return COMMUTIL_ERR_CRYPTO_FINAL;
  std::memcpy(output, digest, written);
  *outputLength = written;
  return COMMUTIL_OK;
}

// `size` is the tag length the caller expects for digestName; it drives the room check and is
// compared with what Final produced.
uint32_t hmac(const char* digestName, uint64_t size, const unsigned char* key, uint64_t keyLength,
              const unsigned char* data, uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
  if (data == nullptr || dataLength == 0 || outputLength == nullptr || !fitsInt(dataLength) || !fitsInt(keyLength) ||
      (key == nullptr && keyLength != 0))
    return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(output, outputLength, size);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EVP_MAC> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (!mac) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return COMMUTIL_ERR_CRYPTO_INIT;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
      OSSL_PARAM_construct_end(),
  };
  // A null key with length 0 is replaced by a one-byte dummy so the library never receives a null
  // pointer; with length 0 none of it is read.
  static const unsigned char emptyKey[1] = {0};
  if (EVP_MAC_init(ctx.get(), key != nullptr ? key : emptyKey, static_cast<size_t>(keyLength), params) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_MAC_update(ctx.get(), data, static_cast<size_t>(dataLength)) != 1) return COMMUTIL_ERR_CRYPTO_UPDATE;
  unsigned char result[EVP_MAX_MD_SIZE];
  size_t written = 0;
  // A tag whose length differs from `size` is refused, so a digest name and size that disagree
  // fail here.
  if (EVP_MAC_final(ctx.get(), result, &written, sizeof(result)) != 1 || written != size)
    return COMMUTIL_ERR_CRYPTO_FINAL;
  std::memcpy(output, result, written);
  // The stack copy of the tag is wiped once it has been copied out.
  OPENSSL_cleanse(result, sizeof(result));
  *outputLength = written;
  return COMMUTIL_OK;
}

}  // namespace

extern "C" uint32_t CommUtil_sha1(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                  uint64_t* outputLength) {
  return libraryDigest(EVP_sha1(), input, inputLength, output, outputLength);
}

extern "C" uint32_t CommUtil_sha256(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                    uint64_t* outputLength) {
  return libraryDigest(EVP_sha256(), input, inputLength, output, outputLength);
}

extern "C" uint32_t CommUtil_sha512(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                    uint64_t* outputLength) {
  return libraryDigest(EVP_sha512(), input, inputLength, output, outputLength);
}

extern "C" uint32_t CommUtil_ripemd160(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                       uint64_t* outputLength) {
  return libraryDigest(EVP_ripemd160(), input, inputLength, output, outputLength);
}

extern "C" uint32_t CommUtil_sm3(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                 uint64_t* outputLength) {
  return libraryDigest(EVP_sm3(), input, inputLength, output, outputLength);
}

extern "C" uint32_t CommUtil_hmac_sha1(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                       uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
  return hmac("SHA1", 20, key, keyLength, data, dataLength, output, outputLength);
}

extern "C" uint32_t CommUtil_hmac_sha256(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                         uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
  return hmac("SHA256", 32, key, keyLength, data, dataLength, output, outputLength);
}

extern "C" uint32_t CommUtil_hmac_sha512(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                         uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
  return hmac("SHA512", 64, key, keyLength, data, dataLength, output, outputLength);
}

extern "C" uint32_t CommUtil_pbkdf2(CommUtil_PRF prf, uint32_t prfLength, const unsigned char* password,
                                    uint64_t passwordLength, const unsigned char* salt, uint64_t saltLength,
                                    uint32_t iterations, uint32_t keyBits, unsigned char* output,
                                    uint64_t* outputLength) {
  // The salt limit keeps salt plus the 4-byte block index within INT_MAX.
  if (prf == nullptr || prfLength == 0 || password == nullptr || passwordLength == 0 || iterations == 0 ||
      keyBits == 0 || output == nullptr || outputLength == nullptr || (salt == nullptr && saltLength != 0) ||
      saltLength > static_cast<uint64_t>(INT_MAX) - 4)
    return COMMUTIL_ERR_ARGUMENT;
  // Bits round up to whole bytes: keyBits 256 gives 255 / 8 + 1 = 32, and keyBits 9 gives 2.
  const uint64_t keyLength = (static_cast<uint64_t>(keyBits) - 1) / 8 + 1;
  if (*outputLength < keyLength) {
    *outputLength = keyLength;
    return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  }
  // Blocks fill the caller's whole room, which can be more than keyLength; *outputLength is left
  // as given.
  const uint64_t room = *outputLength;
  const uint64_t h = prfLength;
  // Blocks round up: with L = 32 and SHA-1's h = 20, (32 + 19) / 20 = 2 blocks.
  const uint64_t blocks = (keyLength + h - 1) / h;

  // message holds salt || INT(i); only its last 4 bytes change per block.
  SecureBuffer message(saltLength + 4);
  SecureBuffer u(h);
  SecureBuffer next(h);
  SecureBuffer t(h);
  if (!message.ok() || !u.ok() || !next.ok() || !t.ok()) return COMMUTIL_ERR_MEMORY;
  if (saltLength != 0) std::memcpy(message.data(), salt, saltLength);

  uint64_t written = 0;
  for (uint64_t i = 1; i <= blocks && written < room; ++i) {
    uint32_t index = static_cast<uint32_t>(i);
    // INT(i) is big-endian: the host bytes are copied and reversed on little-endian hosts, so i =
    // 1 gives 00 00 00 01.
    std::memcpy(message.data() + saltLength, &index, 4);
    if (CommUtil_IsLittleEndian() == 1) CommUtil_ReverseData(message.data() + saltLength, 4);

    uint64_t uLength = h;
    uint32_t rc = prf(password, passwordLength, message.data(), saltLength + 4, u.data(), &uLength);
    if (rc != COMMUTIL_OK) return rc;
    // T starts as U1; with one iteration the inner loop does not run and T = U1.
    std::memcpy(t.data(), u.data(), h);
    for (uint32_t j = 2; j <= iterations; ++j) {
      // The PRF reads U(j-1) and writes U(j) in separate buffers: it need not
      // allow its input and output to overlap.
      uLength = h;
      rc = prf(password, passwordLength, u.data(), h, next.data(), &uLength);
      if (rc != COMMUTIL_OK) return rc;
      std::memcpy(u.data(), next.data(), h);
      uint64_t tLength = h;
      // T ^= U(j), computed in place.
      rc = CommUtil_XorData(t.data(), h, u.data(), h, t.data(), &tLength);
      if (rc != COMMUTIL_OK) return rc;
    }
    // The last block is cut to the room left: with room 32 and h 20, block 1 gives 20 bytes and
    // block 2 gives 12.
    const uint64_t take = room - written < h ? room - written : h;
    std::memcpy(output + written, t.data(), take);
    written += take;
  }
  return COMMUTIL_OK;
}

// Writes digestLength bytes when output is not null; a null output computes the digest and
// discards it.
extern "C" uint32_t CommUtil_blake2b(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                     uint32_t digestLength) {
  if (input == nullptr || inputLength == 0 || digestLength == 0 || digestLength > BLAKE2B_OUTBYTES)
    return COMMUTIL_ERR_ARGUMENT;
  unsigned char digest[BLAKE2B_OUTBYTES];
  // A null key of length 0 asks for unkeyed BLAKE2b.
  if (blake2b(digest, input, nullptr, digestLength, static_cast<size_t>(inputLength), 0) != 0)
    return COMMUTIL_ERR_CRYPTO_FINAL;
  if (output != nullptr) std::memcpy(output, digest, digestLength);
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_EncodeBase64(const unsigned char* data, uint64_t dataLength, char* output,
                                          uint64_t* outputLength) {
  if (data == nullptr || dataLength == 0 || outputLength == nullptr || !fitsInt(dataLength))
    return COMMUTIL_ERR_ARGUMENT;
  // Four characters per started 3-byte group plus the NUL: 5 bytes give 4 * 2 + 1 = 9.
  const uint64_t needed = 4 * ((dataLength + 2) / 3) + 1;
  Room room = checkRoom(reinterpret_cast<unsigned char*>(output), outputLength, needed);
  if (room != Room::Fits) return roomCode(room);

  // The coder writes 64-character lines, each followed by a line break; the
  // scratch holds the text with its breaks and a terminator.
  const uint64_t lines = (needed - 1 + 63) / 64;
  // The scratch holds the text, one break per 64-character line and a terminator: for 5 bytes that
  // is 9 + 1 + 1 = 11.
  if (needed + lines + 1 > static_cast<uint64_t>(INT_MAX)) return COMMUTIL_ERR_ARGUMENT;
  SecureBuffer scratch(needed + lines + 1);
  if (!scratch.ok()) return COMMUTIL_ERR_MEMORY;
  Ptr<EVP_ENCODE_CTX> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) return COMMUTIL_ERR_CRYPTO_INIT;
  EVP_EncodeInit(ctx.get());
  int updated = 0;
  if (EVP_EncodeUpdate(ctx.get(), scratch.data(), &updated, data, static_cast<int>(dataLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  int finished = 0;
  // Final flushes the last partial group and its line break after the text Update wrote.
  EVP_EncodeFinal(ctx.get(), scratch.data() + updated, &finished);
  const uint64_t total = static_cast<uint64_t>(updated) + static_cast<uint64_t>(finished);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < total; ++i) {
    const unsigned char c = scratch.data()[i];
    if (c == '\n' || c == '\r') continue;
    // Keeps one byte free for the NUL; more non-break characters than expected end with a general
    // error.
    if (kept + 1 >= needed) return COMMUTIL_ERR_GENERAL;
    output[kept++] = static_cast<char>(c);
  }
  // *outputLength is the computed length including the NUL, matching what a size query answered.
  output[kept] = '\0';
  *outputLength = needed;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_DecodeBase64(const char* text, uint64_t textLength, unsigned char* output,
                                          uint64_t* outputLength) {
  if (text == nullptr || textLength == 0 || outputLength == nullptr || !fitsInt(textLength))
    return COMMUTIL_ERR_ARGUMENT;
  // Three bytes for every four characters, at most.
  SecureBuffer scratch((textLength + 3) / 4 * 3 + 3);
  if (!scratch.ok()) return COMMUTIL_ERR_MEMORY;
  Ptr<EVP_ENCODE_CTX> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) return COMMUTIL_ERR_CRYPTO_INIT;
  EVP_DecodeInit(ctx.get());
  int updated = 0;
  // The scratch gets 3 bytes per started group of 4 characters plus slack: 8 characters give (8 +
  // 3) / 4 * 3 + 3 = 9 bytes.
  if (EVP_DecodeUpdate(ctx.get(), scratch.data(), &updated, reinterpret_cast<const unsigned char*>(text),
                       static_cast<int>(textLength)) < 0)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  int finished = 0;
  // Final refuses text that leaves a partial group behind.
  if (EVP_DecodeFinal(ctx.get(), scratch.data() + updated, &finished) != 1) return COMMUTIL_ERR_CRYPTO_UPDATE;
  const uint64_t decoded = static_cast<uint64_t>(updated) + static_cast<uint64_t>(finished);
  // The room is checked only after decoding, because the decoded length depends on breaks and
  // padding in the text; a size query therefore decodes everything.
  Room room = checkRoom(output, outputLength, decoded);
  if (room != Room::Fits) return roomCode(room);
  std::memcpy(output, scratch.data(), decoded);
  *outputLength = decoded;
  return COMMUTIL_OK;
}
