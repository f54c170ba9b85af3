/*
 * One-shot symmetric ciphers: AES-128/256, triple DES (three keys), SM4, and
 * the DES retail MAC (ISO 9797-1 MAC algorithm 3).
 *
 * Every cipher call encrypts (encrypt != 0) or decrypts (encrypt == 0) the
 * whole input in one pass; no state survives a call. Key and IV lengths are
 * fixed by the algorithm (AES-256: 32, AES-128: 16, triple DES: 24, SM4: 16;
 * IV 16 bytes, 8 for triple DES) and exactly that many bytes are read.
 *
 * padding != 0 selects PKCS#7: encryption always appends 1..block bytes,
 * decryption checks and removes them. With padding 0 the input of ECB and CBC
 * must be a whole number of blocks. OFB and CFB are stream modes: any length,
 * the padding flag has no effect.
 *
 * Results:
 *  0x80000002  null key, input, output or length pointer, null IV (except
 *              triple-DES CBC, where a null IV means zeros), zero input length
 *              or an input length above INT_MAX
 *  0x8000000B  *outputLength is below the room the call needs: the input
 *              length, plus the padding when encrypting with padding; the
 *              needed length is written to *outputLength, nothing else
 *  0x8000000C  the cipher context cannot be set up
 *  0x8000000E  the update step failed
 *  0x8000000D  the final step failed: wrong padding on decryption, or a
 *              partial block without padding
 * On success *outputLength is the number of bytes written.
 */
#ifndef COMMUTIL_CIPHER_H
#define COMMUTIL_CIPHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t CommUtil_aes256_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                             unsigned char* output, uint64_t* outputLength, uint32_t padding, uint32_t encrypt);
uint32_t CommUtil_aes256_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, uint32_t padding,
                             uint32_t encrypt);
uint32_t CommUtil_aes128_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                             unsigned char* output, uint64_t* outputLength, uint32_t padding, uint32_t encrypt);
uint32_t CommUtil_aes128_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, uint32_t padding,
                             uint32_t encrypt);
uint32_t CommUtil_3des_ede3_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                unsigned char* output, uint64_t* outputLength, uint32_t padding, uint32_t encrypt);
/* A null IV means an IV of eight zero bytes. */
uint32_t CommUtil_3des_ede3_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                uint64_t inputLength, unsigned char* output, uint64_t* outputLength,
                                uint32_t padding, uint32_t encrypt);
uint32_t CommUtil_sm4_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                          unsigned char* output, uint64_t* outputLength, uint32_t padding, uint32_t encrypt);
uint32_t CommUtil_sm4_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                          uint64_t inputLength, unsigned char* output, uint64_t* outputLength, uint32_t padding,
                          uint32_t encrypt);
uint32_t CommUtil_sm4_ofb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                          uint64_t inputLength, unsigned char* output, uint64_t* outputLength, uint32_t padding,
                          uint32_t encrypt);
/* CFB with 128-bit feedback. */
uint32_t CommUtil_sm4_cfb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                          uint64_t inputLength, unsigned char* output, uint64_t* outputLength, uint32_t padding,
                          uint32_t encrypt);

/*
 * Retail MAC (ISO 9797-1 MAC algorithm 3, single DES): DES-CBC of the data
 * under K1 with the 8-byte IV, then the last block decrypted under K2 and
 * encrypted under K3. key is K1 || K2 || K3 (24 bytes; a two-key key is given
 * as K1 || K2 || K1). The caller pads the data to whole 8-byte blocks
 * beforehand (else 0x8000000D). Writes 8 bytes and sets *outputLength to 8;
 * a room below 8 answers 0x8000000B with 8. Null pointers or a zero length:
 * 0x80000002.
 */
uint32_t CommUtil_2des_mac8(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                            uint64_t dataLength, unsigned char* output, uint64_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif
