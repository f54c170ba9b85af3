// SKFTokenEngine: SM2 key pairs, signatures and public keys, session-key
// export, SM2 with the caller's keys and key agreement. The host does no
// elliptic-curve arithmetic: it lays out the token's commands and reads its
// replies.
//
// Wire forms (numbers big-endian, bits the key length, 256 for SM2):
//   public key             key bytes as the caller gives them (X ‖ Y)
//   caller's ciphertext    C1 (bits/4) ‖ C3 (32) ‖ C2
//   ciphertext to token    C1 ‖ C3 ‖ BE32 length of C2 ‖ C2
//   ciphertext reply       BE32 bits ‖ C1 ‖ C3 ‖ BE32 L ‖ C2 (L) [‖ BE16 handle]
//   agreement reply        BE32 tempBits ‖ key (tempBits/4) ‖ BE32 handle
// Every reply is read against its own length; a reply shorter than the
// fields it announces answers RECEIVE_DATA_INVALID. Bit lengths and handles
// are handed back as soon as they are read, before the caller's buffer is
// tested, so on BUFFER_TOO_SMALL they already hold the token's values (a
// second call sends the command again).
#include <cstring>

#include "COSCommon.h"
#include "SKFCommandData.h"
#include "SKFReplyReader.h"
#include "SKFTokenEngine.h"

namespace {

constexpr uint8_t INS_GEN_ECC_KEY_PAIR = 0x70;
constexpr uint8_t INS_IMPORT_ECC_KEY_PAIR = 0x72;
constexpr uint8_t INS_ECC_SIGN_DATA = 0x74;
constexpr uint8_t INS_ECC_VERIFY = 0x76;
constexpr uint8_t INS_ECC_EXPORT_SESSION_KEY = 0x78;
constexpr uint8_t INS_EXT_ECC_ENCRYPT = 0x7A;
constexpr uint8_t INS_EXT_ECC_DECRYPT = 0x7C;
constexpr uint8_t INS_EXT_ECC_SIGN = 0x7E;
constexpr uint8_t INS_ECC_EXPORT_SESSION_KEY_EX = 0x80;
constexpr uint8_t INS_GEN_AGREEMENT_DATA = 0x82;
constexpr uint8_t INS_GEN_AGREEMENT_DATA_AND_KEY = 0x84;
constexpr uint8_t INS_GEN_KEY_WITH_ECC = 0x86;
constexpr uint8_t INS_EXPORT_PUBLIC_KEY = 0x88;

constexpr uint64_t kHashLen = 32;     /* C3 */
constexpr uint64_t kIdsLen = 4;       /* appId ‖ contId */
constexpr uint64_t kExponentLen = 4;  /* an RSA public key is n ‖ e(4) */

/* Bytes of a point or of r ‖ s for a key of `bits`. */
uint64_t pointLen(uint32_t bits) { return bits / 4u; }

/* The caller's C1 ‖ C3 ‖ C2 must hold C1 and C3; its C2 length on success. */
bool callerC2Length(uint32_t bits, uint64_t cipherLen, uint64_t* c2Len) {
  const uint64_t head = pointLen(bits) + kHashLen;
  if (cipherLen < head) return false;
  *c2Len = cipherLen - head;
  return true;
}

/* The caller's ciphertext in the token's form: C1 ‖ C3 ‖ BE32 |C2| ‖ C2. */
void putWireCipher(SKFCommandData& data, uint32_t bits, const uint8_t* cipher, uint64_t c2Len) {
  const uint64_t head = pointLen(bits) + kHashLen;
  data.bytes(cipher, head).be32(c2Len).bytes(cipher + head, c2Len);
}

/* A ciphertext reply read to the end of C2: the two pieces of C1 ‖ C3 ‖ C2
 * as they sit in the reply. */
struct CipherView {
  const uint8_t* head = nullptr; /* C1 ‖ C3 */
  uint64_t headLen = 0;
  const uint8_t* c2 = nullptr;
  uint64_t c2Len = 0;
  uint64_t total() const { return headLen + c2Len; }
};

/* Reads BE32 bits (written to *cipherBits at once), C1, C3, BE32 L and C2. */
uint32_t readCipherReply(SKFReplyReader& r, uint32_t* cipherBits, CipherView* view) {
  uint32_t bits = 0;
  uint32_t rc = r.be32(&bits);
  if (rc != COS_OK) return rc;
  *cipherBits = bits;
  view->head = r.position();
  view->headLen = pointLen(bits) + kHashLen;
  rc = r.skip(view->headLen);
  if (rc != COS_OK) return rc;
  uint32_t c2Len = 0;
  rc = r.be32(&c2Len);
  if (rc != COS_OK) return rc;
  view->c2 = r.position();
  view->c2Len = c2Len;
  return r.skip(c2Len);
}

/* The variable-length convention for a ciphertext in two pieces. */
uint32_t deliverCipher(const CipherView& v, uint8_t* out, uint64_t* outLen) {
  if (!out) {
    *outLen = v.total();
    return COS_OK;
  }
  if (*outLen < v.total()) return COS_ERR_BUFFER_TOO_SMALL;
  if (v.headLen) std::memcpy(out, v.head, v.headLen);
  if (v.c2Len) std::memcpy(out + v.headLen, v.c2, v.c2Len);
  *outLen = v.total();
  return COS_OK;
}

/* An agreement reply: BE32 tempBits (written at once), the temporary key and
 * the four-byte handle word after it. */
uint32_t readAgreementReply(SKFReplyReader& r, uint32_t* tempBits, const uint8_t** key, uint64_t* keyLen,
                            uint32_t* handleWord) {
  uint32_t bits = 0;
  uint32_t rc = r.be32(&bits);
  if (rc != COS_OK) return rc;
  *tempBits = bits;
  *key = r.position();
  *keyLen = pointLen(bits);
  rc = r.skip(*keyLen);
  if (rc != COS_OK) return rc;
  return r.be32(handleWord);
}

}  // namespace

uint32_t SKFTokenEngine::eccQuery(void* handle, const void* context, uint8_t ins, uint8_t p1,
                                  const SKFCommandData& data, Reply* reply) {
  Apdu apdu;
  apdu.ins = ins;
  apdu.p1 = p1;
  apdu.data = &data;
  apdu.hasLe = true;
  return transmit(handle, context, apdu, reply);
}

uint32_t SKFTokenEngine::eccCipherCommand(void* handle, const void* context, uint8_t ins,
                                          const SKFCommandData& data, uint32_t* cipherBits, uint8_t* cipher,
                                          uint64_t* cipherLen, uint16_t* keyHandle) {
  Reply reply;
  uint32_t rc = eccQuery(handle, context, ins, 0x00, data, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  CipherView view;
  rc = readCipherReply(r, cipherBits, &view);
  if (rc == COS_OK && keyHandle) rc = r.be16(keyHandle);
  if (rc != COS_OK) return rc;
  return deliverCipher(view, cipher, cipherLen);
}

uint32_t SKFTokenEngine::eccAgreementCommand(void* handle, const void* context, uint8_t ins,
                                             const SKFCommandData& data, uint32_t* tempBits, uint8_t* tempPubKey,
                                             uint64_t* tempPubKeyLen, uint32_t* agreementHandle,
                                             uint16_t* keyHandle) {
  Reply reply;
  uint32_t rc = eccQuery(handle, context, ins, 0x00, data, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  const uint8_t* key = nullptr;
  uint64_t keyLen = 0;
  uint32_t word = 0;
  rc = readAgreementReply(r, tempBits, &key, &keyLen, &word);
  if (rc != COS_OK) return rc;
  if (agreementHandle) *agreementHandle = word;
  if (keyHandle) *keyHandle = static_cast<uint16_t>(word);
  return deliver(key, keyLen, tempPubKey, tempPubKeyLen);
}

/* ---- Key pairs, signatures and public keys ------------------------------------- */

uint32_t SKFTokenEngine::genECCKeyPair(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                       uint32_t bits, uint8_t* pubKey, uint64_t* pubKeyLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!pubKeyLen) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen + 4, false);
  data.be16(appId).be16(containerId).be32(bits);
  Reply reply;
  rc = eccQuery(handle, context, INS_GEN_ECC_KEY_PAIR, 0x00, data, &reply);
  if (rc != COS_OK) return rc;
  if (reply.length() != pointLen(bits)) return COS_ERR_RECEIVE_DATA_INVALID;
  return deliver(reply.data(), reply.length(), pubKey, pubKeyLen);
}

uint32_t SKFTokenEngine::importECCKeyPair(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                          uint32_t version, uint32_t symmAlgId, uint32_t bits,
                                          const uint8_t* wrapCipher, uint64_t wrapCipherLen, uint32_t pubKeyBits,
                                          const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* encPriKey,
                                          uint64_t encPriKeyLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  uint64_t c2Len = 0;
  if (!wrapCipher || !pubKey || !encPriKey || !callerC2Length(bits, wrapCipherLen, &c2Len))
    return COS_ERR_ARGUMENTBAD;
  // The enveloped private key: the command data is wiped.
  SKFCommandData data(kIdsLen + 12 + wrapCipherLen + 4 + 4 + pubKeyLen + 4 + encPriKeyLen, true);
  data.be16(appId).be16(containerId).be32(version).be32(symmAlgId).be32(bits);
  putWireCipher(data, bits, wrapCipher, c2Len);
  data.be32(pubKeyBits).bytes(pubKey, pubKeyLen).be32(encPriKeyLen).bytes(encPriKey, encPriKeyLen);
  return transmitStatus(handle, context, 0x80, INS_IMPORT_ECC_KEY_PAIR, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::eccSignData(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                     uint8_t signType, const uint8_t* id, uint64_t idLen, const uint8_t* data,
                                     uint64_t dataLen, uint32_t* sigBits, uint8_t* sig, uint64_t* sigLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!sigBits || !sigLen || !data) return COS_ERR_ARGUMENTBAD;
  rc = checkSignType(signType);
  if (rc != COS_OK) return rc;
  const bool withId = signType == 1;
  if (withId && !id) return COS_ERR_ARGUMENTBAD;
  SKFCommandData command(kIdsLen + (withId ? 4 + idLen : 0) + dataLen, false);
  command.be16(appId).be16(containerId);
  if (withId) command.be32(idLen).bytes(id, idLen);
  command.bytes(data, dataLen);
  Reply reply;
  rc = eccQuery(handle, context, INS_ECC_SIGN_DATA, signType, command, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  uint32_t bits = 0;
  rc = r.be32(&bits);
  if (rc != COS_OK) return rc;
  *sigBits = bits;
  const uint64_t n = pointLen(bits);
  if (r.remaining() < n) return COS_ERR_RECEIVE_DATA_INVALID;
  return deliver(reply.data() + 4, n, sig, sigLen);
}

uint32_t SKFTokenEngine::eccVerify(void* handle, const void* context, uint32_t bits, const uint8_t* pubKey,
                                   uint64_t pubKeyLen, const uint8_t* data, uint64_t dataLen, const uint8_t* sig,
                                   uint64_t sigLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!pubKey || !data || !sig) return COS_ERR_ARGUMENTBAD;
  SKFCommandData command(4 + pubKeyLen + 4 + dataLen + sigLen, false);
  command.be32(bits).bytes(pubKey, pubKeyLen).be32(dataLen).bytes(data, dataLen).bytes(sig, sigLen);
  return transmitStatus(handle, context, 0x80, INS_ECC_VERIFY, 0x00, 0x00, &command);
}

uint32_t SKFTokenEngine::exportPublicKey(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                         uint8_t keySpec, uint8_t* isEcc, uint32_t* bits, uint8_t* out,
                                         uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen || !bits || !isEcc) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen, false);
  data.be16(appId).be16(containerId);
  Reply reply;
  rc = eccQuery(handle, context, INS_EXPORT_PUBLIC_KEY, keySpec, data, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  uint32_t keyBits = 0;
  rc = r.be32(&keyBits);
  if (rc != COS_OK) return rc;
  *bits = keyBits;
  // The kind of key is told by the length alone: X ‖ Y, or n ‖ e(4).
  const uint64_t n = r.remaining();
  uint8_t ecc = 0;
  if (n == pointLen(keyBits)) {
    ecc = 1;
  } else if (n != keyBits / 8u + kExponentLen) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  // The kind is written once the shape is known, before the buffer test.
  *isEcc = ecc;
  return deliver(reply.data() + 4, n, out, outLen);
}

/* ---- Session-key export ---------------------------------------------------------- */

uint32_t SKFTokenEngine::eccExportSessionKey(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, const uint8_t* pubKey, uint64_t pubKeyLen, uint32_t word,
                                             uint32_t* cipherBits, uint8_t* cipher, uint64_t* cipherLen,
                                             uint16_t* keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!cipherLen || !keyHandle || !cipherBits || !pubKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen + 4 + pubKeyLen + 4, false);
  data.be16(appId).be16(containerId).be32(algId).bytes(pubKey, pubKeyLen).be32(word);
  return eccCipherCommand(handle, context, INS_ECC_EXPORT_SESSION_KEY, data, cipherBits, cipher, cipherLen, keyHandle);
}

uint32_t SKFTokenEngine::eccExportSessionKeyEx(void* handle, const void* context, uint16_t appId,
                                               uint16_t containerId, uint16_t keyId, uint32_t pubKeyBits,
                                               const uint8_t* pubKey, uint64_t pubKeyLen, uint32_t* cipherBits,
                                               uint8_t* cipher, uint64_t* cipherLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!cipherLen || !cipherBits || !pubKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen + 2 + 4 + pubKeyLen, false);
  data.be16(appId).be16(containerId).be16(keyId).be32(pubKeyBits).bytes(pubKey, pubKeyLen);
  return eccCipherCommand(handle, context, INS_ECC_EXPORT_SESSION_KEY_EX, data, cipherBits, cipher, cipherLen, nullptr);
}

/* ---- SM2 with the caller's keys ---------------------------------------------------- */

uint32_t SKFTokenEngine::extECCEncrypt(void* handle, const void* context, uint32_t bits, const uint8_t* pubKey,
                                       uint64_t pubKeyLen, const uint8_t* plain, uint64_t plainLen,
                                       uint32_t* cipherBits, uint8_t* cipher, uint64_t* cipherLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!cipherBits || !cipherLen || !plain || !pubKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(4 + pubKeyLen + 4 + plainLen, true);
  data.be32(bits).bytes(pubKey, pubKeyLen).be32(plainLen).bytes(plain, plainLen);
  return eccCipherCommand(handle, context, INS_EXT_ECC_ENCRYPT, data, cipherBits, cipher, cipherLen, nullptr);
}

/* Plaintext key transfer: the caller's private key crosses the link in the
 * clear; the command data is wiped, and so is the reply (the plaintext). */
uint32_t SKFTokenEngine::extECCDecrypt(void* handle, const void* context, uint32_t bits, const uint8_t* priKey,
                                       uint64_t priKeyLen, const uint8_t* cipher, uint64_t cipherLen, uint8_t* plain,
                                       uint64_t* plainLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  uint64_t c2Len = 0;
  if (!plainLen || !cipher || !priKey || !callerC2Length(bits, cipherLen, &c2Len)) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(4 + priKeyLen + cipherLen + 4, true);
  data.be32(bits).bytes(priKey, priKeyLen);
  putWireCipher(data, bits, cipher, c2Len);
  Reply reply;
  rc = eccQuery(handle, context, INS_EXT_ECC_DECRYPT, 0x00, data, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length(), true);
  uint32_t n = 0;
  rc = r.be32(&n);
  if (rc != COS_OK) return rc;
  if (r.remaining() < n) return COS_ERR_RECEIVE_DATA_INVALID;
  return deliver(reply.data() + 4, n, plain, plainLen);
}

/* Plaintext key transfer: the caller's private key crosses the link in the
 * clear; the command data is wiped. */
uint32_t SKFTokenEngine::extECCSign(void* handle, const void* context, uint32_t bits, const uint8_t* priKey,
                                    uint64_t priKeyLen, const uint8_t* data, uint64_t dataLen, uint8_t* sig,
                                    uint64_t* sigLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!sigLen || !data || !priKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData command(4 + priKeyLen + 4 + dataLen, true);
  command.be32(bits).bytes(priKey, priKeyLen).be32(dataLen).bytes(data, dataLen);
  Reply reply;
  rc = eccQuery(handle, context, INS_EXT_ECC_SIGN, 0x00, command, &reply);
  if (rc != COS_OK) return rc;
  const uint64_t n = pointLen(bits);
  if (reply.length() < n) return COS_ERR_RECEIVE_DATA_INVALID;
  return deliver(reply.data(), n, sig, sigLen);
}

/* ---- Key agreement ------------------------------------------------------------------- */

uint32_t SKFTokenEngine::generateAgreementDataWithECC(void* handle, const void* context, uint16_t appId,
                                                      uint16_t containerId, uint32_t algId, const uint8_t* id,
                                                      uint64_t idLen, uint32_t* tempBits, uint8_t* tempPubKey,
                                                      uint64_t* tempPubKeyLen, uint32_t* agreementHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!agreementHandle || !tempPubKeyLen || !tempBits || !id) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen + 4 + 4 + idLen, false);
  data.be16(appId).be16(containerId).be32(algId).be32(idLen).bytes(id, idLen);
  return eccAgreementCommand(handle, context, INS_GEN_AGREEMENT_DATA, data, tempBits, tempPubKey, tempPubKeyLen, agreementHandle, nullptr);
}

uint32_t SKFTokenEngine::generateAgreementDataAndKeyWithECC(
    void* handle, const void* context, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
    const uint8_t* sponsorPubKey, uint64_t sponsorPubKeyLen, uint32_t sponsorTempBits,
    const uint8_t* sponsorTempPubKey, uint64_t sponsorTempPubKeyLen, const uint8_t* id, uint64_t idLen,
    const uint8_t* sponsorId, uint64_t sponsorIdLen, uint32_t* tempBits, uint8_t* tempPubKey,
    uint64_t* tempPubKeyLen, uint16_t* keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!keyHandle || !tempPubKeyLen || !tempBits || !sponsorId || !id || !sponsorTempPubKey || !sponsorPubKey)
    return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen + 4 + 4 + sponsorPubKeyLen + 4 + sponsorTempPubKeyLen + 4 + idLen + 4 + sponsorIdLen,
                      false);
  data.be16(appId).be16(containerId).be32(algId);
  data.be32(sponsorBits).bytes(sponsorPubKey, sponsorPubKeyLen);
  data.be32(sponsorTempBits).bytes(sponsorTempPubKey, sponsorTempPubKeyLen);
  data.be32(idLen).bytes(id, idLen).be32(sponsorIdLen).bytes(sponsorId, sponsorIdLen);
  return eccAgreementCommand(handle, context, INS_GEN_AGREEMENT_DATA_AND_KEY, data, tempBits, tempPubKey, tempPubKeyLen, nullptr, keyHandle);
}

uint32_t SKFTokenEngine::generateKeyWithECC(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                            uint32_t algId, uint32_t peerBits, const uint8_t* peerPubKey,
                                            uint64_t peerPubKeyLen, uint32_t peerTempBits,
                                            const uint8_t* peerTempPubKey, uint64_t peerTempPubKeyLen,
                                            const uint8_t* peerId, uint64_t peerIdLen, uint16_t* keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!peerId || !keyHandle || !peerTempPubKey || !peerPubKey) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kIdsLen + 4 + 4 + peerPubKeyLen + 4 + peerTempPubKeyLen + 4 + peerIdLen, false);
  data.be16(appId).be16(containerId).be32(algId);
  data.be32(peerBits).bytes(peerPubKey, peerPubKeyLen);
  data.be32(peerTempBits).bytes(peerTempPubKey, peerTempPubKeyLen);
  data.be32(peerIdLen).bytes(peerId, peerIdLen);
  Apdu apdu;
  apdu.ins = INS_GEN_KEY_WITH_ECC;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = 4;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // The handle is the low half of a four-byte big-endian word.
  uint32_t word = 0;
  SKFReplyReader r(reply.data(), reply.length());
  rc = r.be32(&word);
  if (rc != COS_OK) return rc;
  *keyHandle = static_cast<uint16_t>(word);
  return COS_OK;
}
