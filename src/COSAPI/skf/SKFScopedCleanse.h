/*
 * SKFScopedCleanse: clears a fixed buffer of secret bytes (PIN copy, PIN key,
 * challenge) with OPENSSL_cleanse when the scope ends, on every path.
 */
#ifndef COSAPI_SKF_SKFSCOPEDCLEANSE_H
#define COSAPI_SKF_SKFSCOPEDCLEANSE_H

#include <openssl/crypto.h>

#include <cstddef>

class SKFScopedCleanse {
 public:
  SKFScopedCleanse(void* data, size_t length) : m_data(data), m_length(length) {}
  ~SKFScopedCleanse() { OPENSSL_cleanse(m_data, m_length); }
  SKFScopedCleanse(const SKFScopedCleanse&) = delete;
  SKFScopedCleanse& operator=(const SKFScopedCleanse&) = delete;

 private:
  void* m_data;
  size_t m_length;
};

#endif
