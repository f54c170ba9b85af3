/*
 * Internal helpers shared by the cryptographic wrappers (C++ only, not part of
 * the library's C interface).
 *
 * Output convention of every wrapper with an output buffer and an in/out
 * length: a null output answers the needed length and success; a length below
 * the needed one answers the needed length and 0x8000000B; nothing is written
 * before the room has been checked.
 */
#ifndef COMMUTIL_CRYPTOINNER_H
#define COMMUTIL_CRYPTOINNER_H

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "CommUtil_RetCode.h"

namespace commutil_crypto {

/* Lengths handed to the library as int must not exceed INT_MAX. */
inline bool fitsInt(uint64_t length) { return length <= static_cast<uint64_t>(INT_MAX); }

enum class Room { Query, Short, Fits };

/* Applies the output convention for `needed` bytes. Query and Short set
 * *length to `needed`; the caller returns OK for Query and
 * COMMUTIL_ERR_BUFFER_TOO_SMALL for Short. */
inline Room checkRoom(const unsigned char* out, uint64_t* length, uint64_t needed) {
  if (out == nullptr) {
    *length = needed;
    return Room::Query;
  }
  if (*length < needed) {
    *length = needed;
    return Room::Short;
  }
  return Room::Fits;
}

/* Return code of a Query or Short room answer. */
inline uint32_t roomCode(Room room) { return room == Room::Query ? COMMUTIL_OK : COMMUTIL_ERR_BUFFER_TOO_SMALL; }

struct Free {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
  void operator()(EVP_ENCODE_CTX* p) const { EVP_ENCODE_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

template <typename T>
using Ptr = std::unique_ptr<T, Free>;

/* A zeroed byte buffer that is cleansed before its memory is released; for
 * keys, plain texts and intermediate values. ok() is false when the memory
 * could not be allocated. */
class SecureBuffer {
 public:
  explicit SecureBuffer(size_t size)
      : m_size(size), m_data(static_cast<unsigned char*>(OPENSSL_zalloc(size == 0 ? 1 : size))) {}
  ~SecureBuffer() { OPENSSL_clear_free(m_data, m_size == 0 ? 1 : m_size); }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  bool ok() const { return m_data != nullptr; }
  unsigned char* data() { return m_data; }
  size_t size() const { return m_size; }

 private:
  size_t m_size;
  unsigned char* m_data;
};

}  // namespace commutil_crypto

#endif
