// SKFTokenEngine: RSA key pairs, signatures, session-key export and RSA with
// the caller's keys. genExtRSAKey and extRSAPriKeyOperation are plaintext key
// transfers: a whole private key crosses the link in the clear, in the wire
// form n ‖ e ‖ d ‖ p ‖ q ‖ dp ‖ dq ‖ qinv. A size query (null out) still
// sends its command: a key generation, signature or export it runs is lost.
#include <cstring>

#include "COSCommon.h"
#include "CmdSet_Apdu.h"
#include "SKFCommandData.h"
#include "SKFReplyReader.h"
#include "SKFTokenEngine.h"

namespace {

constexpr uint8_t INS_GEN_EXT_RSA_KEY = 0x52;
constexpr uint8_t INS_GEN_RSA_KEY_PAIR = 0x54;
constexpr uint8_t INS_IMPORT_RSA_KEY_PAIR = 0x56;
constexpr uint8_t INS_RSA_SIGN_DATA = 0x58;
constexpr uint8_t INS_RSA_EXPORT_SESSION_KEY = 0x5A;
constexpr uint8_t INS_RSA_EXPORT_SESSION_KEY_EX = 0x5C;
constexpr uint8_t INS_RSA_VERIFY = 0x5E;
constexpr uint8_t INS_EXT_RSA_PUB_KEY_OPERATION = 0x60;
constexpr uint8_t INS_EXT_RSA_PRI_KEY_OPERATION = 0x62;

/* The record's fields hold keys of at most 2048 bits. */
constexpr uint32_t kRsaMaxBits = 2048;
constexpr uint32_t kRsaAlgId = 0x00010000;
constexpr uint64_t kExponentLen = 4;
/* RSAExportSessionKeyEx asks for its wrapped key, bits / 8 bytes, in the
 * two-byte Le of one command: 65536 (sent as 00 00) is the longest answer
 * it can ask for. A longer one is refused before anything is sent rather
 * than asked for modulo 65536. */
constexpr uint64_t kExportAnswerMax = CmdSet_Apdu::kExtendedMaxLe;

/* Byte lengths of one key size: modulus b, half h, and the wire form. */
struct RsaSizes {
  uint64_t b, h;
  uint64_t wire() const { return 2 * b + kExponentLen + 5 * h; }
};
RsaSizes sizesOf(uint32_t bits) { return RsaSizes{bits / 8u, bits / 16u}; }

/* The blob's key fields in wire order, each with its length on the wire. */
struct KeyField {
  uint8_t* at;
  uint64_t len;
};
void keyFields(_COSAPI_SKF_RSAPRIVATEKEYBLOB& k, const RsaSizes& s, KeyField (&f)[8]) {
  f[0] = {k.Modulus, s.b};
  f[1] = {k.PublicExponent, kExponentLen};
  f[2] = {k.PrivateExponent, s.b};
  f[3] = {k.Prime1, s.h};
  f[4] = {k.Prime2, s.h};
  f[5] = {k.Prime1Exponent, s.h};
  f[6] = {k.Prime2Exponent, s.h};
  f[7] = {k.Coefficient, s.h};
}

uint8_t signP1(uint8_t signFlag) { return signFlag == 0 ? 0x01 : 0x02; }

}  // namespace

uint32_t SKFTokenEngine::genExtRSAKey(void* handle, const void* context, uint16_t bits,
                                      _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!blob || bits == 0 || bits > kRsaMaxBits) return COS_ERR_ARGUMENTBAD;
  const RsaSizes s = sizesOf(bits);
  SKFCommandData data(2, false);
  data.be16(bits);
  Apdu apdu;
  apdu.ins = INS_GEN_EXT_RSA_KEY;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = 9 * s.b + 4;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // The whole key or nothing: the blob is written only from a complete reply.
  SKFReplyReader r(reply.data(), reply.length(), true);
  rc = r.expectAtLeast(s.wire());
  if (rc != COS_OK) return rc;
  KeyField fields[8];
  keyFields(*blob, s, fields);
  for (const KeyField& f : fields) r.bytes(f.at, f.len);
  blob->AlgID = kRsaAlgId;
  blob->BitLen = bits;
  return COS_OK;
}

uint32_t SKFTokenEngine::genRSAKeyPair(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                       uint16_t bits, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen || bits == 0) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(6, false);
  data.be16(appId).be16(containerId).be16(bits);
  Apdu apdu;
  apdu.ins = INS_GEN_RSA_KEY_PAIR;
  apdu.data = &data;
  apdu.hasLe = true;
  return dataCommand(handle, context, apdu, out, outLen);
}

uint32_t SKFTokenEngine::importRSAKeyPair(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                          uint32_t symAlg, const uint8_t* wrappedKey, uint32_t wrappedKeyLen,
                                          uint32_t keyBits, const uint8_t* encryptedKey, uint32_t encryptedKeyLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (keyBits == 0 || encryptedKeyLen == 0 || wrappedKeyLen == 0 || !wrappedKey || !encryptedKey)
    return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(4 + 4 + 4 + uint64_t{wrappedKeyLen} + 4 + 4 + encryptedKeyLen, true);
  data.be16(appId).be16(containerId).be32(symAlg).be32(wrappedKeyLen).bytes(wrappedKey, wrappedKeyLen);
  data.be32(keyBits).be32(encryptedKeyLen).bytes(encryptedKey, encryptedKeyLen);
  return transmitStatus(handle, context, 0x80, INS_IMPORT_RSA_KEY_PAIR, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::RSASignData(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                     uint8_t signFlag, uint32_t hashAlg, const uint8_t* data, uint64_t dataLen,
                                     uint8_t* signature, uint64_t* signatureLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!signatureLen || !data) return COS_ERR_ARGUMENTBAD;
  uint8_t hashId = 0;
  rc = hashIdOf(hashAlg, &hashId);
  if (rc != COS_OK) return rc;
  SKFCommandData command(4 + dataLen, false);
  command.be16(appId).be16(containerId).bytes(data, dataLen);
  Apdu apdu;
  apdu.ins = INS_RSA_SIGN_DATA;
  apdu.p1 = signP1(signFlag);
  apdu.p2 = hashId;
  apdu.data = &command;
  return dataCommand(handle, context, apdu, signature, signatureLen);
}

uint32_t SKFTokenEngine::RSAVerify(void* handle, const void* context, uint8_t signFlag, uint32_t hashAlg,
                                   uint32_t bits, const uint8_t* publicKey, uint64_t publicKeyLen,
                                   const uint8_t* data, uint64_t dataLen, const uint8_t* signature,
                                   uint64_t signatureLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!publicKey || !data || !signature || signatureLen != bits / 8) return COS_ERR_ARGUMENTBAD;
  uint8_t hashId = 0;
  rc = hashIdOf(hashAlg, &hashId);
  if (rc != COS_OK) return rc;
  SKFCommandData command(4 + publicKeyLen + 4 + dataLen + 2 + signatureLen, false);
  command.be32(bits).bytes(publicKey, publicKeyLen).be32(dataLen).bytes(data, dataLen);
  command.be16(signatureLen).bytes(signature, signatureLen);
  return transmitStatus(handle, context, 0x80, INS_RSA_VERIFY, signP1(signFlag), hashId, &command);
}

uint32_t SKFTokenEngine::RSAExportSessionKey(void* handle, const void* context, uint16_t appId,
                                             uint16_t containerId, uint32_t alg, uint32_t bits,
                                             const uint8_t* publicKey, uint64_t publicKeyLen, uint8_t* out,
                                             uint64_t* outLen, uint16_t* keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!keyHandle || !outLen || !publicKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(12 + publicKeyLen, false);
  data.be16(appId).be16(containerId).be32(alg).be32(bits).bytes(publicKey, publicKeyLen);
  Apdu apdu;
  apdu.ins = INS_RSA_EXPORT_SESSION_KEY;
  apdu.data = &data;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // The handle is the caller's as soon as the reply holds it, whether or not
  // the wrapped key fits.
  SKFReplyReader r(reply.data(), reply.length());
  rc = r.be16(keyHandle);
  if (rc != COS_OK) return rc;
  return deliver(reply.data() + 2, r.remaining(), out, outLen);
}

uint32_t SKFTokenEngine::RSAExportSessionKeyEx(void* handle, const void* context, uint16_t appId,
                                               uint16_t containerId, uint16_t keyHandle, uint32_t bits,
                                               const uint8_t* publicKey, uint64_t publicKeyLen, uint8_t* out,
                                               uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen || !publicKey) return COS_ERR_ARGUMENTBAD;
  const uint64_t answerLen = bits / 8u;
  if (answerLen > kExportAnswerMax) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(10 + publicKeyLen, false);
  data.be16(appId).be16(containerId).be16(keyHandle).be32(bits).bytes(publicKey, publicKeyLen);
  Apdu apdu;
  apdu.ins = INS_RSA_EXPORT_SESSION_KEY_EX;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = answerLen;
  return dataCommand(handle, context, apdu, out, outLen);
}

uint32_t SKFTokenEngine::extRSAPubKeyOperation(void* handle, const void* context, uint32_t bits,
                                               const uint8_t* publicKey, uint64_t publicKeyLen, const uint8_t* in,
                                               uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen || !in || !publicKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(4 + publicKeyLen + 4 + inLen, false);
  data.be32(bits).bytes(publicKey, publicKeyLen).be32(inLen).bytes(in, inLen);
  Apdu apdu;
  apdu.ins = INS_EXT_RSA_PUB_KEY_OPERATION;
  apdu.data = &data;
  return dataCommand(handle, context, apdu, out, outLen);
}

uint32_t SKFTokenEngine::extRSAPriKeyOperation(void* handle, const void* context, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob,
                                               const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen || !in || !blob || blob->BitLen > kRsaMaxBits) return COS_ERR_ARGUMENTBAD;
  const RsaSizes s = sizesOf(blob->BitLen);
  // Plaintext key transfer: the command data is wiped.
  SKFCommandData data(4 + s.wire() + 4 + inLen, true);
  data.be32(blob->BitLen);
  KeyField fields[8];
  keyFields(*blob, s, fields);
  for (const KeyField& f : fields) data.bytes(f.at, f.len);
  data.be32(inLen).bytes(in, inLen);
  Apdu apdu;
  apdu.ins = INS_EXT_RSA_PRI_KEY_OPERATION;
  apdu.data = &data;
  return dataCommand(handle, context, apdu, out, outLen);
}
