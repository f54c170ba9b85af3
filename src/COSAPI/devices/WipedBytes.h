/*
 * WipedBytes: a byte vector for command data that carries PINs or keys; its
 * bytes are wiped before the memory goes back.
 */
#ifndef COSAPI_DEVICES_WIPEDBYTES_H
#define COSAPI_DEVICES_WIPEDBYTES_H

#include <cstdint>
#include <vector>

#include <openssl/crypto.h>

struct WipedBytes {
  std::vector<uint8_t> bytes;

  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }

  void append(const uint8_t* data, uint64_t length) {
    if (data != nullptr && length != 0) bytes.insert(bytes.end(), data, data + length);
  }
  void append(uint8_t byte) { bytes.push_back(byte); }
};

#endif
