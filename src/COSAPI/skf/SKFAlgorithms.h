/*
 * Identifiers of the smart-token interface: symmetric algorithms (family and
 * mode bits), hash algorithms and PIN types, as callers pass them.
 */
#ifndef COSAPI_SKF_SKFALGORITHMS_H
#define COSAPI_SKF_SKFALGORITHMS_H

#include <cstdint>

/* Symmetric families; each family's ids are the family plus one mode bit. */
constexpr uint32_t SKF_SYM_SM1 = 0x100;
constexpr uint32_t SKF_SYM_SSF33 = 0x200;
constexpr uint32_t SKF_SYM_SM4 = 0x400;
constexpr uint32_t SKF_MODE_ECB = 0x01;
constexpr uint32_t SKF_MODE_CBC = 0x02;
constexpr uint32_t SKF_MODE_CFB = 0x04;
constexpr uint32_t SKF_MODE_OFB = 0x08;
constexpr uint32_t SKF_MODE_MAC = 0x10;

constexpr uint32_t SKF_SM4_ECB = SKF_SYM_SM4 | SKF_MODE_ECB;
constexpr uint32_t SKF_SM4_CBC = SKF_SYM_SM4 | SKF_MODE_CBC;
constexpr uint32_t SKF_SM4_CFB = SKF_SYM_SM4 | SKF_MODE_CFB;
constexpr uint32_t SKF_SM4_OFB = SKF_SYM_SM4 | SKF_MODE_OFB;

/* Block and key length of every symmetric id. */
constexpr uint64_t SKF_SYM_BLOCK_LEN = 16;
constexpr uint64_t SKF_SYM_KEY_LEN = 16;

constexpr uint32_t SKF_HASH_SM3 = 1;
constexpr uint32_t SKF_HASH_SHA1 = 2;
constexpr uint32_t SKF_HASH_SHA256 = 4;

constexpr uint8_t SKF_PIN_ADMIN = 0;
constexpr uint8_t SKF_PIN_USER = 1;
/* A PIN is 0 to 16 raw bytes. */
constexpr uint64_t SKF_PIN_MAX = 16;

constexpr bool SKFIsSymmetricAlg(uint32_t alg) {
  const uint32_t family = alg & ~0xFFu;
  const uint32_t mode = alg & 0xFFu;
  return (family == SKF_SYM_SM1 || family == SKF_SYM_SSF33 || family == SKF_SYM_SM4) &&
         (mode == SKF_MODE_ECB || mode == SKF_MODE_CBC || mode == SKF_MODE_CFB || mode == SKF_MODE_OFB ||
          mode == SKF_MODE_MAC);
}

#endif
