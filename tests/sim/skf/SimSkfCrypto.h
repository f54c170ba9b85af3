/*
 * The simulated SKF token's cryptography, straight on OpenSSL 3's EVP
 * interface and apart from the library's: SM4 in its four modes, digests and
 * random bytes.
 */
#ifndef KO_SIM_SKF_CRYPTO_H
#define KO_SIM_SKF_CRYPTO_H

#include <optional>

#include "SimBytes.h"

enum class SimSm4Mode { Ecb, Cbc, Cfb, Ofb };

/* SM4 with a 16-byte key (and a 16-byte IV but for ECB). `pkcs7` pads on
 * encryption and checks and strips on decryption; without it ECB and CBC
 * need whole blocks. Empty on any failure. */
std::optional<SimBytes> SimSm4(SimSm4Mode mode, bool encrypt, const SimBytes& key, const SimBytes& iv,
                               const SimBytes& in, bool pkcs7 = false);

/* Digest by OpenSSL name ("SHA1", "SHA256", "SM3"). */
SimBytes SimDigest(const char* name, const SimBytes& in);
SimBytes SimRandom(size_t n);

#endif
