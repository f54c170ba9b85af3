/*
 * DER form of an SM2 ciphertext (GM/T 0009): SEQUENCE { INTEGER x, INTEGER y,
 * OCTET STRING hash, OCTET STRING ciphertext }, the form the cryptographic
 * library reads and writes. Internal to the utilities.
 */
#ifndef ALG_SM2_ASN1_H
#define ALG_SM2_ASN1_H

#include <openssl/asn1.h>
#include <openssl/bn.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SM2_Inner_Ciphertext_st {
  BIGNUM* C1x;
  BIGNUM* C1y;
  ASN1_OCTET_STRING* C3;
  ASN1_OCTET_STRING* C2;
} SM2_Inner_Ciphertext;

DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

#ifdef __cplusplus
}
#endif

#endif
