// SKFTokenEngine: session keys, symmetric cipher, digest and MAC. The token
// holds the keys and runs the algorithms; each operation is one command.
// A size query (null out) still sends its command: a cipher step, digest or
// MAC it finishes is lost.
#include "COSCommon.h"
#include "SKFCommandData.h"
#include "SKFReplyReader.h"
#include "SKFTokenEngine.h"

namespace {

// Instruction bytes of the commands in this file, each sent under CLA 80; every operation here
// maps to exactly one of them and sends one command.
constexpr uint8_t INS_IMPORT_SESSION_KEY = 0xA0;
constexpr uint8_t INS_IMPORT_SYMM_KEY = 0xA2;
constexpr uint8_t INS_SET_SYMM_KEY = 0x8C;
constexpr uint8_t INS_ENCRYPT_INIT = 0xA4;
constexpr uint8_t INS_ENCRYPT = 0xA6;
constexpr uint8_t INS_ENCRYPT_UPDATE = 0xA8;
constexpr uint8_t INS_ENCRYPT_FINAL = 0xAA;
constexpr uint8_t INS_DECRYPT_INIT = 0xAC;
constexpr uint8_t INS_DECRYPT = 0xAE;
constexpr uint8_t INS_DECRYPT_UPDATE = 0xB0;
constexpr uint8_t INS_DECRYPT_FINAL = 0xB2;
constexpr uint8_t INS_DIGEST_INIT = 0xB4;
constexpr uint8_t INS_DIGEST = 0xB6;
constexpr uint8_t INS_DIGEST_UPDATE = 0xB8;
constexpr uint8_t INS_DIGEST_FINAL = 0xBA;
constexpr uint8_t INS_MAC_INIT = 0xBC;
constexpr uint8_t INS_MAC = 0xBE;
constexpr uint8_t INS_MAC_UPDATE = 0xC0;
constexpr uint8_t INS_MAC_FINAL = 0xC2;
constexpr uint8_t INS_DESTROY_SESSION_KEY = 0xC4;

// kKeyRefLen is the three big-endian words keyRef writes (application, container, key handle);
// kImportHeaderLen is application (2) ‖ container (2) ‖ algorithm (4); kMacLe is the Le asked of
// mac and macFinal.
constexpr uint64_t kKeyRefLen = 6;
constexpr uint64_t kImportHeaderLen = 8;
constexpr uint64_t kMacLe = 16;
/* The hash bytes of an SM2 ciphertext. */
constexpr uint32_t kSm2HashLen = 32;

// Writes exactly kKeyRefLen bytes, so every buffer sized with kKeyRefLen must call this before
// anything else is appended.
void keyRef(SKFCommandData& d, uint16_t appId, uint16_t containerId, uint16_t keyHandle) {
  d.be16(appId).be16(containerId).be16(keyHandle);
}

}  // namespace

/* ---- Shared pieces ----------------------------------------------------------- */

uint32_t SKFTokenEngine::keyHandleCommand(void* handle, const void* context, uint8_t ins, const SKFCommandData& data,
                                          bool askTwo, uint16_t* keyHandle) {
  // With askTwo the command is case 4 with Le 2; without it, case 3 with no Le, and the handle is
  // still read from whatever reply data comes back.
  Apdu apdu;
  apdu.ins = ins;
  apdu.data = &data;
  apdu.hasLe = askTwo;
  apdu.le = askTwo ? 2 : 0;
  Reply reply;
  uint32_t rc = transmit(handle, context, apdu, &reply);
  // A failing status word returns before the reply is read, so *keyHandle keeps its old value.
  if (rc != COS_OK) return rc;
  // A reply too short for a handle leaves the caller's handle as it was.
  SKFReplyReader r(reply.data(), reply.length());
  // Only the first two reply bytes count: a reply 00 05 7F gives handle 5.
  return r.be16(keyHandle);
}

uint32_t SKFTokenEngine::dataCommand(void* handle, const void* context, const Apdu& apdu, uint8_t* out,
                                     uint64_t* outLen) {
  // On a failing status word *outLen is not touched; deliver then applies the size-query and
  // BUFFER_TOO_SMALL rules.
  Reply reply;
  uint32_t rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  return deliver(reply.data(), reply.length(), out, outLen);
}

uint32_t SKFTokenEngine::keyedData(void* handle, const void* context, uint8_t ins, bool hasLe, uint64_t le,
                                   uint16_t appId, uint16_t containerId, uint16_t keyHandle, const uint8_t* in,
                                   uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  // A null in drops inLen entirely, so a caller's stray length never sizes the buffer.
  const uint64_t n = in ? inLen : 0;
  // Sized exactly: 10 input bytes make a 16-byte command body.
  SKFCommandData data(kKeyRefLen + n, false);
  keyRef(data, appId, containerId, keyHandle);
  data.bytes(in, n);
  Apdu apdu;
  apdu.ins = ins;
  apdu.data = &data;
  apdu.hasLe = hasLe;
  apdu.le = le;
  // Without outLen the reply data is thrown away and only the mapped status word comes back;
  // destroySessionKey and macUpdate go this way.
  if (!outLen) return transmit(handle, context, apdu, nullptr);
  return dataCommand(handle, context, apdu, out, outLen);
}

uint32_t SKFTokenEngine::cipherInit(void* handle, const void* context, uint8_t ins, uint16_t appId,
                                    uint16_t containerId, uint16_t keyHandle, uint32_t alg, const uint8_t* iv,
                                    uint64_t ivLen, uint32_t padding, uint32_t feedbackBits) {
  // The IV length field carries ivLen; IV bytes follow only when there is an IV.
  const uint64_t ivBytes = iv ? ivLen : 0;
  // Key reference 6 ‖ algorithm 4 ‖ IV length 2 ‖ IV ‖ padding 4 ‖ feedback bits 4; a 16-byte IV
  // gives 36 bytes.
  SKFCommandData data(kKeyRefLen + 4 + 2 + ivBytes + 4 + 4, false);
  keyRef(data, appId, containerId, keyHandle);
  // Any nonzero padding is sent as 1, so padding 2 goes out as 00 00 00 01.
  data.be32(alg).be16(ivLen).bytes(iv, ivBytes).be32(padding ? 1 : 0).be32(feedbackBits);
  // An init answers with a status word only; no Le is asked.
  return transmitStatus(handle, context, 0x80, ins, 0x00, 0x00, &data);
}

// A second gate after checkHashAlg in digestInit: a subclass whose checkHashAlg accepts another
// value still gets ARGUMENTBAD here, before anything is sent.
uint32_t SKFTokenEngine::hashIdOf(uint32_t hashAlg, uint8_t* id) {
  switch (hashAlg) {
    case 1: *id = 0x01; return COS_OK;
    case 2: *id = 0x02; return COS_OK;
    case 4: *id = 0x03; return COS_OK;
    default: return COS_ERR_ARGUMENTBAD;
  }
}

/* ---- Session keys ------------------------------------------------------------ */

uint32_t SKFTokenEngine::importSessionKey(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                          uint32_t alg, uint8_t layoutFlag, uint32_t bits, const uint8_t* wrapped,
                                          uint64_t wrappedLen, uint16_t* keyHandle) {
  // The object checks come before the argument checks, as in every operation of this file.
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // A null keyHandle or blob is refused even when wrappedLen is 0; nothing is sent.
  if (!keyHandle || !wrapped) return COS_ERR_ARGUMENTBAD;
  // Layout 0 sends the blob unchanged behind its 4-byte length: application ‖ container ‖
  // algorithm ‖ length ‖ blob.
  if (layoutFlag == 0) {
    SKFCommandData data(kImportHeaderLen + 4 + wrappedLen, true);
    data.be16(appId).be16(containerId).be32(alg).be32(wrappedLen).bytes(wrapped, wrappedLen);
    return keyHandleCommand(handle, context, INS_IMPORT_SESSION_KEY, data, false, keyHandle);
  }
  // An SM2 ciphertext: point (bits/4) ‖ hash (32) ‖ cipher; the blob must
  // hold the point and the hash, or the cipher length would wrap.
  const uint32_t point = bits / 4;
  const uint32_t head = point + kSm2HashLen;
  if (wrappedLen < head) return COS_ERR_ARGUMENTBAD;
  const uint64_t cipherLen = wrappedLen - head;
  // Header 8 ‖ total-length field 4 ‖ bits 4 ‖ blob bytes ‖ cipher-length field 4; the blob bytes
  // are split but none are dropped or repeated.
  SKFCommandData data(kImportHeaderLen + 4 + 4 + wrappedLen + 4, true);
  data.be16(appId).be16(containerId).be32(alg);
  // The total counts everything after this field: the bits word, the blob and the inserted
  // cipher-length word, so a 112-byte blob gives 120.
  data.be32(static_cast<uint32_t>(wrappedLen) + 8).be32(bits);
  // Point and hash are copied in the blob's own order; only the cipher-length word is inserted
  // between the hash and the cipher.
  data.bytes(wrapped, point).bytes(wrapped + point, kSm2HashLen);
  data.be32(cipherLen).bytes(wrapped + head, cipherLen);
  // No Le is asked; the handle still comes from the first two reply bytes.
  return keyHandleCommand(handle, context, INS_IMPORT_SESSION_KEY, data, false, keyHandle);
}

uint32_t SKFTokenEngine::importSymmKey(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                       uint32_t alg, const uint8_t* key, uint64_t keyLen, uint16_t* keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // Checked before sizing, so a null key with a nonzero keyLen never reaches the copy.
  if (!key || !keyHandle) return COS_ERR_ARGUMENTBAD;
  // Plaintext key transfer: the command data is wiped.
  SKFCommandData data(kImportHeaderLen + 4 + keyLen, true);
  // Application ‖ container ‖ algorithm ‖ key length ‖ key, with Le 2 for the handle.
  data.be16(appId).be16(containerId).be32(alg).be32(keyLen).bytes(key, keyLen);
  return keyHandleCommand(handle, context, INS_IMPORT_SYMM_KEY, data, true, keyHandle);
}

uint32_t SKFTokenEngine::setSymmKey(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                    uint32_t alg, const uint8_t* key, uint64_t keyLen, uint16_t* keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!key || !keyHandle) return COS_ERR_ARGUMENTBAD;
  // Plaintext key transfer: the command data is wiped.
  SKFCommandData data(kImportHeaderLen + keyLen, true);
  // Unlike importSymmKey there is no key-length word: the key runs to the end of the command data,
  // and the instruction differs.
  data.be16(appId).be16(containerId).be32(alg).bytes(key, keyLen);
  return keyHandleCommand(handle, context, INS_SET_SYMM_KEY, data, true, keyHandle);
}

uint32_t SKFTokenEngine::destroySessionKey(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                           uint16_t keyHandle) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // Case 4 with Le 0 and a key-reference body; the reply data is ignored and only the status word
  // counts.
  return keyedData(handle, context, INS_DESTROY_SESSION_KEY, true, 0, appId, containerId, keyHandle, nullptr, 0,
                   nullptr, nullptr);
}

/* ---- Cipher ------------------------------------------------------------------ */

uint32_t SKFTokenEngine::encryptInit(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                     uint16_t keyHandle, uint32_t alg, const uint8_t* iv, uint64_t ivLen,
                                     uint32_t padding, uint32_t feedbackBits) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // An IV length without an IV is refused; an IV with ivLen 0 passes and sends no IV bytes.
  if (ivLen && !iv) return COS_ERR_ARGUMENTBAD;
  return cipherInit(handle, context, INS_ENCRYPT_INIT, appId, containerId, keyHandle, alg, iv, ivLen, padding,
                    feedbackBits);
}

uint32_t SKFTokenEngine::decryptInit(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                     uint16_t keyHandle, uint32_t alg, const uint8_t* iv, uint64_t ivLen,
                                     uint32_t padding, uint32_t feedbackBits) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // Same IV rule as encryptInit, so the two init commands differ only in their instruction.
  if (ivLen && !iv) return COS_ERR_ARGUMENTBAD;
  return cipherInit(handle, context, INS_DECRYPT_INIT, appId, containerId, keyHandle, alg, iv, ivLen, padding,
                    feedbackBits);
}

uint32_t SKFTokenEngine::cipherStep(void* handle, const void* context, uint8_t ins, bool final, bool hasLe,
                                    uint16_t appId, uint16_t containerId, uint16_t keyHandle, const uint8_t* in,
                                    uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // Only Final steps may have a null input; outLen is required for every step, even one whose
  // reply is expected empty.
  if (!outLen || (!final && !in)) return COS_ERR_ARGUMENTBAD;
  // A Final step appends its input only when there is some.
  const uint64_t n = in ? inLen : 0;
  // inLen 0 with a non-null in sends the key reference alone, and so does a Final with a null in
  // and inLen 8.
  return keyedData(handle, context, ins, hasLe, 0, appId, containerId, keyHandle, n ? in : nullptr, n, out, outLen);
}

uint32_t SKFTokenEngine::encrypt(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                 uint64_t* outLen) {
  // Only this step asks for Le (0, case 4); the update, final and decrypt steps are sent as case
  // 3.
  return cipherStep(handle, context, INS_ENCRYPT, false, true, appId, containerId, keyHandle, in, inLen, out, outLen);
}

uint32_t SKFTokenEngine::encryptUpdate(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                       uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                       uint64_t* outLen) {
  // Sent as case 3: the reply data is still delivered through outLen.
  return cipherStep(handle, context, INS_ENCRYPT_UPDATE, false, false, appId, containerId, keyHandle, in, inLen, out,
                    outLen);
}

uint32_t SKFTokenEngine::encryptFinal(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                      uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                      uint64_t* outLen) {
  // Final: may carry the last input or none.
  return cipherStep(handle, context, INS_ENCRYPT_FINAL, true, false, appId, containerId, keyHandle, in, inLen, out,
                    outLen);
}

uint32_t SKFTokenEngine::decrypt(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                 uint64_t* outLen) {
  // Single-part decrypt; unlike encrypt it asks no Le.
  return cipherStep(handle, context, INS_DECRYPT, false, false, appId, containerId, keyHandle, in, inLen, out,
                    outLen);
}

uint32_t SKFTokenEngine::decryptUpdate(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                       uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                       uint64_t* outLen) {
  // Sent as case 3, like encryptUpdate.
  return cipherStep(handle, context, INS_DECRYPT_UPDATE, false, false, appId, containerId, keyHandle, in, inLen, out,
                    outLen);
}

uint32_t SKFTokenEngine::decryptFinal(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                      uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                      uint64_t* outLen) {
  // Final: may carry the last input or none.
  return cipherStep(handle, context, INS_DECRYPT_FINAL, true, false, appId, containerId, keyHandle, in, inLen, out,
                    outLen);
}

/* ---- Digest ------------------------------------------------------------------ */

uint32_t SKFTokenEngine::digestInit(void* handle, const void* context, uint32_t hashAlg, uint32_t bits,
                                    const uint8_t* publicKey, uint64_t publicKeyLen, const uint8_t* id,
                                    uint64_t idLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // checkHashAlg goes through the table of virtual operations, so a subclass can narrow or widen
  // the accepted hashes; hashIdOf still limits them to 1, 2 and 4.
  rc = checkHashAlg(hashAlg);
  if (rc != COS_OK) return rc;
  uint8_t hashId = 0;
  rc = hashIdOf(hashAlg, &hashId);
  if (rc != COS_OK) return rc;
  // The signer identity goes only with both a public key and an ID.
  const bool identity = publicKey && id;
  // With the identity, a 64-byte key and a 16-byte ID make 4 + 64 + 4 + 16 = 88 bytes; without it
  // the body is empty.
  SKFCommandData data(identity ? 4 + publicKeyLen + 4 + idLen : 0, false);
  if (identity) data.be32(bits).bytes(publicKey, publicKeyLen).be32(idLen).bytes(id, idLen);
  // The token's hash id travels in P2, for example hash 4 as P2 03.
  return transmitStatus(handle, context, 0x80, INS_DIGEST_INIT, 0x00, hashId, &data);
}

uint32_t SKFTokenEngine::digestData(void* handle, const void* context, uint8_t ins, uint32_t hashAlg,
                                    const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  // No objectCheck here: digest and digestFinal make it first. hashAlg is used only by these
  // host-side checks and reaches no command byte.
  uint32_t rc = checkHashAlg(hashAlg);
  if (rc != COS_OK) return rc;
  if (digestRules().askBlockLen) {
    uint64_t digestLen = 0;
    // The block length itself is discarded; only a failure of getAlgBlockLen stops the command.
    rc = getAlgBlockLen(hashAlg, &digestLen);
    if (rc != COS_OK) return rc;
  }
  SKFCommandData data(inLen, false);
  data.bytes(in, inLen);
  Apdu apdu;
  apdu.ins = ins;
  apdu.data = &data;
  // No Le is asked; the digest comes back as reply data through the variable-length convention.
  return dataCommand(handle, context, apdu, out, outLen);
}

uint32_t SKFTokenEngine::digest(void* handle, const void* context, uint32_t hashAlg, const uint8_t* in,
                                uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // A null input is refused even with inLen 0.
  if (!outLen || !in) return COS_ERR_ARGUMENTBAD;
  return digestData(handle, context, INS_DIGEST, hashAlg, in, inLen, out, outLen);
}

uint32_t SKFTokenEngine::digestUpdate(void* handle, const void* context, const uint8_t* in, uint64_t inLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // Sent as case 3 with the data alone; no hash check and no key reference.
  if (!in) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(inLen, false);
  data.bytes(in, inLen);
  return transmitStatus(handle, context, 0x80, INS_DIGEST_UPDATE, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::digestFinal(void* handle, const void* context, uint32_t hashAlg, const uint8_t* in,
                                     uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // A length without data sends that many zero bytes as the last part where
  // the link's rules say so, and is refused elsewhere.
  if (!outLen || (!in && inLen && !digestRules().zeroFillFinal)) return COS_ERR_ARGUMENTBAD;
  return digestData(handle, context, INS_DIGEST_FINAL, hashAlg, in, inLen, out, outLen);
}

/* ---- MAC --------------------------------------------------------------------- */

uint32_t SKFTokenEngine::macInit(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                 uint16_t keyHandle, uint32_t alg, const uint8_t* iv, uint64_t ivLen,
                                 uint32_t padding, uint32_t feedbackBits) {
  // No IV check here, unlike the cipher inits: a null iv with nonzero ivLen sends the length word
  // with no IV bytes.
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  return cipherInit(handle, context, INS_MAC_INIT, appId, containerId, keyHandle, alg, iv, ivLen, padding,
                    feedbackBits);
}

uint32_t SKFTokenEngine::mac(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                             uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // Single-part MAC asks Le 16 and needs a non-null input.
  if (!outLen || !in) return COS_ERR_ARGUMENTBAD;
  return keyedData(handle, context, INS_MAC, true, kMacLe, appId, containerId, keyHandle, in, inLen, out, outLen);
}

uint32_t SKFTokenEngine::macUpdate(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                   uint16_t keyHandle, const uint8_t* in, uint64_t inLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // The reply data is dropped: keyedData gets no outLen and returns the status word only.
  if (!in) return COS_ERR_ARGUMENTBAD;
  return keyedData(handle, context, INS_MAC_UPDATE, false, 0, appId, containerId, keyHandle, in, inLen, nullptr,
                   nullptr);
}

uint32_t SKFTokenEngine::macFinal(void* handle, const void* context, uint16_t appId, uint16_t containerId,
                                  uint16_t keyHandle, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                  uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen) return COS_ERR_ARGUMENTBAD;
  // As in cipherStep's Final: no input, or input of length 0, sends the key reference alone, with
  // Le 16.
  const uint64_t n = in ? inLen : 0;
  return keyedData(handle, context, INS_MAC_FINAL, true, kMacLe, appId, containerId, keyHandle, n ? in : nullptr, n,
                   out, outLen);
}
