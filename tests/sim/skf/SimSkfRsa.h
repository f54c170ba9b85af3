/*
 * RSA as the simulated SKF token uses it, straight on OpenSSL 3: key
 * generation, keys from big-endian parts, PKCS #1 v1.5 signatures and key
 * wrapping, and raw RSA. Keys are kept as their parts, so token state stays
 * copyable.
 */
#ifndef KO_SIM_SKF_RSA_H
#define KO_SIM_SKF_RSA_H

#include <optional>

#include "SimBytes.h"

/* Big-endian parts; the private parts are empty for a public key. */
struct SimRsaKey {
  SimBytes n, e, d, p, q, dp, dq, qinv;
  size_t bits() const;
};

std::optional<SimRsaKey> SimRsaGenerate(unsigned bits);
/* P1 of a sign or verify command: 01 hash `data` with `hash` ("SM3",
 * "SHA1", "SHA256"), 02 `data` is the digest. */
std::optional<SimBytes> SimRsaSign(const SimRsaKey& key, const char* hash, bool hashIt, const SimBytes& data);
bool SimRsaVerify(const SimRsaKey& key, const char* hash, bool hashIt, const SimBytes& data, const SimBytes& sig);
std::optional<SimBytes> SimRsaWrap(const SimRsaKey& key, const SimBytes& plain);   /* PKCS #1 v1.5 */
std::optional<SimBytes> SimRsaUnwrap(const SimRsaKey& key, const SimBytes& wrapped);
/* in^exp mod n, as many bytes as n. */
std::optional<SimBytes> SimRsaRaw(const SimBytes& n, const SimBytes& exp, const SimBytes& in);

#endif
