/*
 * SM2 (GM/T 0003 with SM3) over raw big-endian bytes.
 *
 * Byte forms: private key 32 bytes d; public key 64 bytes X || Y; signature
 * 64 bytes r || s; ciphertext C1 || C3 || C2 = X1 (32) || Y1 (32) || SM3 hash
 * (32) || encrypted data (as long as the plain data), 96 bytes more than the
 * plain data. The user id is the caller's bytes, or "1234567812345678" when
 * the id is null or its length 0.
 *
 * Output convention: a null output answers the needed length in *length and
 * 0; a *length below the needed length answers 0x8000000B with the needed
 * length and writes nothing; else the result is written and *length set.
 *
 * Results: 0x80000002 bad arguments (null pointers, wrong key or digest
 * length, zero or over-INT_MAX data length); 0x8000000C a key that the
 * library refuses (also d outside 1..n-2, a public point off the curve) or a
 * failed set-up; 0x8000000E a failed signing, encryption or decryption (also a
 * wrong C3); 0x8000000D a failed final signing step, and a signature over a
 * message that does not verify; a `_core` signature that does not verify:
 * 0x8000000E. Key material is never logged.
 */
#ifndef ALG_SM2_H
#define ALG_SM2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMMUTIL_SM2_DEFAULT_ID "1234567812345678"

/* New key pair: X || Y into publicKey (room 64) and d into privateKey (room
 * 32). Both rooms are checked before anything is generated or written; a short
 * one answers 0x8000000B with its needed length. All four pointers required. */
uint32_t CommUtil_sm2_genkey(unsigned char* publicKey, uint64_t* publicLength, unsigned char* privateKey,
                             uint64_t* privateLength);

/* Signature with SM3 over Z(id, public key) || message. Needed length 64. */
uint32_t CommUtil_sm2_signature(const unsigned char* privateKey, uint64_t privateLength, const unsigned char* id,
                                uint64_t idLength, const unsigned char* message, uint64_t messageLength,
                                unsigned char* signature, uint64_t* signatureLength);

/* 0 when the signature (two halves r and s of equal length) is valid for the
 * message and id; 0x8000000D when not. */
uint32_t CommUtil_sm2_verify_signature(const unsigned char* publicKey, uint64_t publicLength,
                                       const unsigned char* id, uint64_t idLength, const unsigned char* message,
                                       uint64_t messageLength, const unsigned char* signature,
                                       uint64_t signatureLength);

/* Signs the 32-byte value e (already hashed by the caller), used unchanged.
 * Needed length 64. */
uint32_t CommUtil_sm2_signature_core(const unsigned char* privateKey, uint64_t privateLength,
                                     const unsigned char* digest, uint64_t digestLength, unsigned char* signature,
                                     uint64_t* signatureLength);

/* 0 when the signature (split in two halves) is valid for the 32-byte e;
 * 0x8000000E when not. */
uint32_t CommUtil_sm2_verify_signature_core(const unsigned char* publicKey, uint64_t publicLength,
                                            const unsigned char* digest, uint64_t digestLength,
                                            const unsigned char* signature, uint64_t signatureLength);

/* Encrypts to C1 || C3 || C2; needed length 96 + dataLength (answered without
 * encrypting). */
uint32_t CommUtil_sm2_encrypt(const unsigned char* publicKey, uint64_t publicLength, const unsigned char* data,
                              uint64_t dataLength, unsigned char* output, uint64_t* outputLength);

/* Decrypts C1 || C3 || C2 (at least 96 bytes); needed length
 * ciphertextLength - 96. */
uint32_t CommUtil_sm2_decrypt(const unsigned char* privateKey, uint64_t privateLength,
                              const unsigned char* ciphertext, uint64_t ciphertextLength, unsigned char* output,
                              uint64_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif
