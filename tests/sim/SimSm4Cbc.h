/*
 * SM4-CBC with PKCS#7 padding through OpenSSL, as the simulated module
 * enciphers and deciphers frame bodies. Key and IV are 16 bytes each.
 */
#ifndef KO_SIM_SM4CBC_H
#define KO_SIM_SM4CBC_H

#include <optional>

#include "SimBytes.h"

class SimSm4Cbc {
 public:
  /* Empty when the key or IV is not 16 bytes or OpenSSL fails. */
  static std::optional<SimBytes> encrypt(const SimBytes& key, const SimBytes& iv, const SimBytes& plain);
  /* Empty also when the padding is wrong or the input is not whole blocks. */
  static std::optional<SimBytes> decrypt(const SimBytes& key, const SimBytes& iv, const SimBytes& cipher);
};

#endif
