/*
 * Elliptic-curve operations over raw big-endian bytes, chosen by a curve
 * selector of which only the low byte counts:
 *
 *   0 secp256k1, 1 NIST P-256, 2 Ed25519, 3 the SM2 curve with plain ECDSA,
 *   4 BLS12-381 with public keys in G1 (48-byte compressed points, 96-byte
 *     signatures in G2; private keys are 32-byte little-endian scalars),
 *   5 reserved (0x80000009; 0x80000001 for recovery), 6..255 invalid
 *     (0x80000002).
 *
 * Byte forms of the ECDSA curves: private key 32 bytes d; public key and
 * point 64 bytes X || Y; compressed point 33 bytes (0x02 for even Y, 0x03 for
 * odd, then X); signature 64 bytes r || s; order 32 bytes. Ed25519: the 32-byte
 * keys and 64-byte signatures of RFC 8032.
 *
 * Output convention: a null output answers the needed length in *length and
 * 0; a *length below the needed length answers 0x8000000B with the needed
 * length and writes nothing; else the result is written and *length set.
 *
 * Results: 0x80000002 bad arguments (null pointers, wrong lengths, lengths
 * above INT_MAX, invalid selector); 0x80000009 an operation the curve does not
 * offer; 0x8000000A memory; 0x8000000C a key, curve or number that cannot be
 * made or that the library refuses; 0x8000000E a failed operation, a point not
 * on the curve, or a signature that does not verify (ECDSA, Ed25519);
 * 0x8000000D a BLS signature that does not verify. Every call builds its
 * library objects afresh: any thread may call. Key material is never logged.
 */
#ifndef ALG_EC_H
#define ALG_EC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMMUTIL_EC_SECP256K1 0u
#define COMMUTIL_EC_PRIME256V1 1u
#define COMMUTIL_EC_ED25519 2u
#define COMMUTIL_EC_SM2 3u
#define COMMUTIL_EC_BLS12381 4u
#define COMMUTIL_EC_RESERVED 5u

/* Public key of a private key: X || Y (64) = d*G; Ed25519: 32 bytes; BLS: the
 * 48-byte compressed G1 point. */
uint32_t CommUtil_ec_private2public_ex(uint32_t curve, const unsigned char* privateKey, uint64_t privateLength,
                                       unsigned char* publicKey, uint64_t* publicLength);

/* 64-byte point to its 33-byte compressed form (BLS: 96-byte G1 point to 48
 * bytes). A point off the curve: 0x8000000E (BLS: 0x8000000C). */
uint32_t CommUtil_ec_point2compress_ex(uint32_t curve, const unsigned char* point, uint64_t pointLength,
                                       unsigned char* compressed, uint64_t* compressedLength);

/* 33-byte compressed point to X || Y (BLS: 48 bytes to 96). A string that is
 * no point of the curve: 0x8000000E (BLS: 0x8000000C). */
uint32_t CommUtil_ec_compress2point_ex(uint32_t curve, const unsigned char* compressed, uint64_t compressedLength,
                                       unsigned char* point, uint64_t* pointLength);

/* A + B of two 64-byte points; when the sum is the point at infinity nothing
 * is written, *sumLength becomes 0 and the result is 0. BLS: two 48-byte
 * compressed points and their 48-byte compressed sum (infinity included). */
uint32_t CommUtil_ec_point_add_ex(uint32_t curve, const unsigned char* a, uint64_t aLength, const unsigned char* b,
                                  uint64_t bLength, unsigned char* sum, uint64_t* sumLength);

/* 1 for the point at infinity, 0 for another point of the curve, or a failure
 * code. The 64-byte form cannot express infinity, so every valid 64-byte point
 * answers 0; the 48-byte BLS form can (0xC0 followed by zeros). */
uint32_t CommUtil_ec_point_is_infinity_ex(uint32_t curve, const unsigned char* point, uint64_t pointLength);

/*
 * ECDSA (selectors 0, 1, 3) of a digest (any nonzero length, used unchanged;
 * the library truncates it to the order's length), canonical low-S: r and s
 * both have a clear top bit and s <= n/2. A given public key (nonzero length,
 * halves X and Y) must belong to the private key (else 0x8000000C) and the
 * fresh signature is verified against it. Needed length 64.
 * Ed25519 (2): the whole message (nonzero length) is signed; public-key
 * arguments are ignored; needed length 64.
 * BLS (4): the message is hashed to G2; needed length 96.
 */
uint32_t CommUtil_ec_signature_ex(uint32_t curve, const unsigned char* privateKey, uint64_t privateLength,
                                  const unsigned char* publicKey, uint64_t publicLength, const unsigned char* digest,
                                  uint64_t digestLength, unsigned char* signature, uint64_t* signatureLength);

/*
 * 0 when the signature is valid. ECDSA (0, 1): public key 64, digest exactly
 * 32, signature 64; high-S signatures are accepted; invalid: 0x8000000E. The
 * SM2 curve (3) is refused with 0x80000002. Ed25519 (2): public key 32,
 * message exactly 32, signature 64; invalid: 0x8000000E. BLS (4): public key
 * 48, message nonzero, signature 96; invalid, the point at infinity, or a
 * point outside the subgroup: 0x8000000D.
 */
uint32_t CommUtil_ec_verify_signature_ex(uint32_t curve, const unsigned char* publicKey, uint64_t publicLength,
                                         const unsigned char* digest, uint64_t digestLength,
                                         const unsigned char* signature, uint64_t signatureLength);

/*
 * Public key X || Y of the signer of a 32-byte digest, from the 64-byte
 * signature and the recovery id (0: R has even Y, 1: odd Y; else 0x80000002).
 * Selectors 0 and 1 only: 3 answers 0x80000002, 2, 4 and 5 0x80000001. An r
 * that is no X coordinate of the curve: 0x8000000C.
 */
uint32_t CommUtil_ec_recover_public_ex(uint32_t curve, uint32_t recoveryId, const unsigned char* digest,
                                       uint64_t digestLength, const unsigned char* signature,
                                       uint64_t signatureLength, unsigned char* publicKey, uint64_t* publicLength);

/* The group order n as 32 bytes (selectors 0, 1, 3). */
uint32_t CommUtil_ec_get_order_ex(uint32_t curve, unsigned char* order, uint64_t* orderLength);

/*
 * The curve-taking functions behind the selectors; `nid` is the library's
 * curve id (secp256k1, prime256v1 or sm2; another curve answers 0x80000009).
 * Arguments and results as for the selector functions.
 */
uint32_t CommUtil_Inner_ec_private2public(int nid, const unsigned char* privateKey, uint64_t privateLength,
                                          unsigned char* publicKey, uint64_t* publicLength);
uint32_t CommUtil_Inner_ec_point2compress(int nid, const unsigned char* point, uint64_t pointLength,
                                          unsigned char* compressed, uint64_t* compressedLength);
uint32_t CommUtil_Inner_ec_compress2point(int nid, const unsigned char* compressed, uint64_t compressedLength,
                                          unsigned char* point, uint64_t* pointLength);
uint32_t CommUtil_Inner_ec_point_add(int nid, const unsigned char* a, uint64_t aLength, const unsigned char* b,
                                     uint64_t bLength, unsigned char* sum, uint64_t* sumLength);
uint32_t CommUtil_Inner_ec_point_is_infinity(int nid, const unsigned char* point, uint64_t pointLength);
uint32_t CommUtil_Inner_ec_signature(int nid, const unsigned char* privateKey, uint64_t privateLength,
                                     const unsigned char* publicKey, uint64_t publicLength,
                                     const unsigned char* digest, uint64_t digestLength, unsigned char* signature,
                                     uint64_t* signatureLength);
uint32_t CommUtil_Inner_ec_verify_signature(int nid, const unsigned char* publicKey, uint64_t publicLength,
                                            const unsigned char* digest, uint64_t digestLength,
                                            const unsigned char* signature, uint64_t signatureLength);
uint32_t CommUtil_Inner_ec_recover_public(int nid, uint32_t recoveryId, const unsigned char* digest,
                                          uint64_t digestLength, const unsigned char* signature,
                                          uint64_t signatureLength, unsigned char* publicKey, uint64_t* publicLength);
uint32_t CommUtil_Inner_ec_get_order(int nid, unsigned char* order, uint64_t* orderLength);

/* 1 when r || s is canonical: each half has a clear top bit and is not
 * needlessly padded (not a zero first byte followed by a byte below 0x80). */
int CommUtil_Inner_ec_is_canonical(const unsigned char signature[64]);

/* Ed25519 (RFC 8032). */
uint32_t CommUtil_Inner_ed_private2public(const unsigned char* privateKey, uint64_t privateLength,
                                          unsigned char* publicKey, uint64_t* publicLength);
uint32_t CommUtil_Inner_ed_signature(const unsigned char* privateKey, uint64_t privateLength,
                                     const unsigned char* message, uint64_t messageLength, unsigned char* signature,
                                     uint64_t* signatureLength);
uint32_t CommUtil_Inner_ed_verify_signature(const unsigned char* publicKey, uint64_t publicLength,
                                            const unsigned char* message, uint64_t messageLength,
                                            const unsigned char* signature, uint64_t signatureLength);

/* BLS12-381, public keys in G1, signatures in G2, hashing to G2 with the tag
 * "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_". */
uint32_t CommUtil_Inner_blst_private2public(const unsigned char* privateKey, uint64_t privateLength,
                                            unsigned char* publicKey, uint64_t* publicLength);
uint32_t CommUtil_Inner_blst_point2compress(const unsigned char* point, uint64_t pointLength,
                                            unsigned char* compressed, uint64_t* compressedLength);
uint32_t CommUtil_Inner_blst_compress2point(const unsigned char* compressed, uint64_t compressedLength,
                                            unsigned char* point, uint64_t* pointLength);
uint32_t CommUtil_Inner_blst_point_add(const unsigned char* a, uint64_t aLength, const unsigned char* b,
                                       uint64_t bLength, unsigned char* sum, uint64_t* sumLength);
uint32_t CommUtil_Inner_blst_point_is_infinity(const unsigned char* point, uint64_t pointLength);
uint32_t CommUtil_Inner_blst_signature(const unsigned char* privateKey, uint64_t privateLength,
                                       const unsigned char* message, uint64_t messageLength,
                                       unsigned char* signature, uint64_t* signatureLength);
uint32_t CommUtil_Inner_blst_verify_signature(const unsigned char* publicKey, uint64_t publicLength,
                                              const unsigned char* message, uint64_t messageLength,
                                              const unsigned char* signature, uint64_t signatureLength);

#ifdef __cplusplus
}
#endif

#endif
