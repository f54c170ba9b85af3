/*
 * RSA over raw big-endian components: the modulus n (k bytes, k a nonzero
 * multiple of 128), for private operations the private exponent d (k bytes,
 * no CRT values), and the public exponent 65537. Each call builds its key
 * afresh and frees it.
 *
 * Results: 0x80000002 bad arguments (null pointers, zero lengths, lengths
 * that are not multiples of 128 or differ between n and d, block rules);
 * 0x8000000B the caller's room is too small (the needed length is written to
 * the length); 0x8000000A memory; 0x8000000C a key the library refuses;
 * 0x8000000E a failed RSA operation (also a wrong padding on decryption, or a
 * raw block not below n) or a signature that does not verify.
 */
#ifndef COMMUTIL_RSA_H
#define COMMUTIL_RSA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Padding types: PKCS#1 v1.5 (blocks of k - 11 data bytes) or none (raw
 * modular exponentiation of k-byte blocks). */
#define COMMUTIL_RSA_PKCS1_PADDING 1
#define COMMUTIL_RSA_NO_PADDING 3

/* PKCS#1 v1.5 signature with SHA-256 over the message: k bytes. A room below
 * k answers 0x8000000B with k; every pointer is required. */
uint32_t CommUtil_rsa_private_sig(const unsigned char* modulus, uint64_t modulusLength,
                                  const unsigned char* privateExponent, uint64_t privateExponentLength,
                                  const unsigned char* message, uint64_t messageLength, unsigned char* signature,
                                  uint64_t* signatureLength);

/* 0 when the signature is a valid PKCS#1 v1.5 SHA-256 signature of the
 * message, 0x8000000E when not. */
uint32_t CommUtil_rsa_public_verify(const unsigned char* modulus, uint64_t modulusLength,
                                    const unsigned char* message, uint64_t messageLength,
                                    const unsigned char* signature, uint64_t signatureLength);

/*
 * Encryption of the input cut into blocks of c bytes (c = k - 11 with PKCS#1
 * padding, k without; without padding the input length must be a multiple of
 * k), each block into k output bytes, in input order. Output length
 * k * ceil(inputLength / c); a null output answers it.
 */
uint32_t CommUtil_rsa_public_encrypt(const unsigned char* modulus, uint64_t modulusLength,
                                     const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                     uint64_t* outputLength);
uint32_t CommUtil_rsa_public_encrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                             const unsigned char* input, uint64_t inputLength,
                                             unsigned char* output, uint64_t* outputLength);

/*
 * Decryption of k-byte blocks (the input length must be a multiple of k), the
 * recovered data appended in order. The total is known only after
 * decrypting, so a size query (null output) decrypts once too.
 */
uint32_t CommUtil_rsa_private_decrypt(const unsigned char* modulus, uint64_t modulusLength,
                                      const unsigned char* privateExponent, uint64_t privateExponentLength,
                                      const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                      uint64_t* outputLength);
uint32_t CommUtil_rsa_private_decrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                              const unsigned char* privateExponent, uint64_t privateExponentLength,
                                              const unsigned char* input, uint64_t inputLength,
                                              unsigned char* output, uint64_t* outputLength);

/* The forms above with the padding type as an argument. */
uint32_t CommUtil_Inner_rsa_public_encrypt(const unsigned char* modulus, uint64_t modulusLength,
                                           const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                           uint64_t* outputLength, int padding);
uint32_t CommUtil_Inner_rsa_private_decrypt(const unsigned char* modulus, uint64_t modulusLength,
                                            const unsigned char* privateExponent, uint64_t privateExponentLength,
                                            const unsigned char* input, uint64_t inputLength,
                                            unsigned char* output, uint64_t* outputLength, int padding);

#ifdef __cplusplus
}
#endif

#endif
