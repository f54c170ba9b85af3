/*
 * Implements FenwaAPI_CCoreTF's key, cipher, certificate and identity commands as exchanges over
 * m_link, each made of an instruction, P1, P2, optional data and an optional reply. Each public
 * method confirms that m_link has a transport and a parser before sending, then checks its
 * arguments. Payloads longer than one piece start with an opening exchange that gives the total
 * length, followed by pieces of at most kPieceSize, each marked 1 while more follows and 2 on the
 * last one. Variable-length replies reach the caller through deliver, which applies
 * PassThroughReply's rules to a 32-bit length. Key data are built in WipedBytes buffers.
 */
#include "FenwaAPI_CCoreTF.h"

#include <algorithm>
#include <cstring>

#include "COSCommon.h"
#include "PassThroughReply.h"
#include "CommUtil_Wipe.h"

namespace {

// One instruction byte per command. Encrypt, decrypt, write-certificate and read-certificate reuse
// their instruction for the follow-up piece exchanges, with pieceMark in P1.
constexpr uint8_t kInsKeyId = 0x42;
constexpr uint8_t kInsKeyLoaded = 0x46;
constexpr uint8_t kInsGenKeyPair = 0x48;
constexpr uint8_t kInsExportPubKey = 0x4A;
constexpr uint8_t kInsImportMainKey = 0x4C;
constexpr uint8_t kInsImportWorkKey = 0x4E;
constexpr uint8_t kInsEncrypt = 0x50;
constexpr uint8_t kInsDecrypt = 0x52;
constexpr uint8_t kInsDestroy = 0x54;
constexpr uint8_t kInsWhoAmI = 0x56;
constexpr uint8_t kInsWriteCert = 0x82;
constexpr uint8_t kInsReadCert = 0x84;
constexpr uint8_t kInsDeleteCert = 0x86;
constexpr uint8_t kInsFreeSpace = 0x88;
constexpr uint8_t kInsFlashId = 0x92;

constexpr uint8_t kMoreToFollow = 1;
constexpr uint8_t kLastPiece = 2;
/* whoAmI: the reply bytes raised by 0x30, and the shortest reply holding them. */
constexpr size_t kWhoAmIFirst = 9;
constexpr size_t kWhoAmILast = 12;

// keyType is sent as P1 and must be 1, 2 or 3; selector is sent as P2 in the key imports and must
// be 1 or 2.
bool keyTypeOk(uint32_t keyType) { return keyType >= 1 && keyType <= 3; }
bool selectorOk(uint32_t selector) { return selector == 1 || selector == 2; }

// Only the low 16 bits of v are written, high byte first. For example, 0x1234 gives 12 34.
void putBe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// For example, 0x01020304 gives 01 02 03 04.
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  putBe16(out, v >> 16);
  putBe16(out, v & 0xFFFF);
}

/* The 32-bit size-query rules. */
template <class Allocator>
uint32_t deliver(const std::vector<uint8_t, Allocator>& data, uint8_t* out, uint32_t* outLength) {
  // The caller's 32-bit length is widened for PassThroughReply::deliver and narrowed back only on
  // COS_OK; on any other code *outLength is left as the caller set it.
  uint64_t length = *outLength;
  uint32_t rc = PassThroughReply::deliver(data.data(), data.size(), out, &length);
  if (rc == COS_OK) *outLength = static_cast<uint32_t>(length);
  return rc;
}

uint8_t pieceMark(uint64_t remaining) {
  // The mark depends on what remains before this piece is sent. A remainder of exactly kPieceSize
  // is marked last, and anything larger is marked as having more to follow.
  return remaining > FenwaAPI_CCoreTF::kPieceSize ? kMoreToFollow : kLastPiece;
}

}  // namespace

uint32_t FenwaAPI_CCoreTF::linkReady() const {
  // The transport is checked before the parser, so when both are missing the result is
  // BASEAPI_INVALID.
  if (!m_link.transport()) return COS_ERR_BASEAPI_INVALID;
  if (!m_link.parser()) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

uint32_t FenwaAPI_CCoreTF::readData(void* handle, const void* context, uint8_t ins, uint8_t p1,
                                    std::vector<uint8_t>* reply) {
  // P2 is 0 and no data is sent; the instruction and P1 alone select what is read.
  return m_link.exchange(handle, context, ins, p1, 0x00, nullptr, 0, reply);
}

uint32_t FenwaAPI_CCoreTF::getKeyID(void* handle, const void* context, uint32_t keyType, uint8_t* buffer,
                                    uint32_t* length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!keyTypeOk(keyType) || !length) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  // The key type goes out as P1, and the reply is delivered unchanged.
  if ((rc = readData(handle, context, kInsKeyId, static_cast<uint8_t>(keyType), &reply)) != COS_OK) return rc;
  return deliver(reply, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::keyLoaded(void* handle, const void* context, uint32_t keyType, uint8_t state[2]) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!keyTypeOk(keyType) || !state) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  if ((rc = readData(handle, context, kInsKeyLoaded, static_cast<uint8_t>(keyType), &reply)) != COS_OK) return rc;
  // The reply must be exactly two bytes, and both are copied into state.
  if (reply.size() != 2) return COS_ERR_IN_DATA_INVALID;
  state[0] = reply[0];
  state[1] = reply[1];
  return COS_OK;
}

uint32_t FenwaAPI_CCoreTF::genKeyPair(void* handle, const void* context, uint32_t keyType, uint32_t algorithm,
                                      uint32_t bits) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!keyTypeOk(keyType)) return COS_ERR_ARGUMENTBAD;
  uint8_t p1 = 0, p2 = 0;
  // The algorithm and bit count pick P1 and P2. Algorithm 1 with 256 bits gives P1 2, P2 0.
  // Algorithm 0 gives P1 1 and P2 0, 1 or 2 for 1024, 1152 or 2048 bits; for example, 2048 gives
  // P1 1, P2 2. Any other pair is refused before sending.
  if (algorithm == 1 && bits == 256) {
    p1 = 2;
  } else if (algorithm == 0 && (bits == 1024 || bits == 1152 || bits == 2048)) {
    p1 = 1;
    p2 = bits == 1024 ? 0 : bits == 1152 ? 1 : 2;
  } else {
    return COS_ERR_ARGUMENTBAD;
  }
  const uint8_t data = static_cast<uint8_t>(keyType);
  return m_link.exchange(handle, context, kInsGenKeyPair, p1, p2, &data, 1);
}

uint32_t FenwaAPI_CCoreTF::exportPubKey(void* handle, const void* context, uint32_t keyType, uint8_t* buffer,
                                        uint32_t* length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!keyTypeOk(keyType) || !length) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  rc = readData(handle, context, kInsExportPubKey, static_cast<uint8_t>(keyType), &reply);
  if (rc != COS_OK) return rc;
  if (reply.empty()) return COS_ERR_IN_DATA_INVALID;
  const size_t n = reply.size();
  // The first byte is a tag. Tag 1 requires a total of 129, 145 or 257 bytes, tag 2 requires 65,
  // and any other tag passes with any length.
  if (reply[0] == 1 && n != 129 && n != 145 && n != 257) return COS_ERR_IN_DATA_INVALID;
  if (reply[0] == 2 && n != 65) return COS_ERR_IN_DATA_INVALID;
  // The tag is removed before delivery, so the caller receives n − 1 bytes; for example, 257
  // becomes 256.
  reply.erase(reply.begin());
  return deliver(reply, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::importMainKey(void* handle, const void* context, const uint8_t* header,
                                         const uint8_t* key, uint32_t keyLength, uint32_t keySize,
                                         uint32_t selector) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  // keyLength may exceed kKeySize, but only the first kKeySize bytes of key are sent.
  // importWorkKey, by contrast, requires exactly kKeySize.
  if (!header || !key || keyLength < kKeySize || keySize != kKeySize || !selectorOk(selector)) {
    return COS_ERR_ARGUMENTBAD;
  }
  WipedBytes data;
  data.bytes.reserve(kHeaderSize + 1 + kKeySize);
  // The data are the header, a length byte equal to kKeySize, then the key; the selector travels
  // in P2.
  data.append(header, kHeaderSize);
  data.append(static_cast<uint8_t>(kKeySize));
  data.append(key, kKeySize);
  return m_link.exchange(handle, context, kInsImportMainKey, 0x00, static_cast<uint8_t>(selector),
                         data.bytes.data(), data.bytes.size());
}

uint32_t FenwaAPI_CCoreTF::importWorkKey(void* handle, const void* context, const uint8_t* header,
                                         const uint8_t* key, uint32_t keyLength, uint32_t keySize,
                                         uint32_t selector, uint8_t byteA, uint8_t byteB) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!header || !key || keyLength != kKeySize || keySize != kKeySize || !selectorOk(selector)) {
    return COS_ERR_ARGUMENTBAD;
  }
  WipedBytes data;
  data.bytes.reserve(kHeaderSize + kKeySize + 2);
  // The data are the header, the key, then byteA and byteB, with no length byte; the selector
  // travels in P2.
  data.append(header, kHeaderSize);
  data.append(key, kKeySize);
  data.append(byteA);
  data.append(byteB);
  return m_link.exchange(handle, context, kInsImportWorkKey, 0x00, static_cast<uint8_t>(selector),
                         data.bytes.data(), data.bytes.size());
}

uint32_t FenwaAPI_CCoreTF::workKeyCipher(void* handle, const void* context, uint8_t ins, const uint8_t* data,
                                         uint32_t dataLength, const uint8_t* header, uint8_t* buffer,
                                         uint32_t* length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!data || dataLength == 0 || dataLength > kMaxLength || !header || !length) return COS_ERR_ARGUMENTBAD;
  // The opening exchange sends the header followed by the big-endian 16-bit total length, with P1
  // 0.
  std::vector<uint8_t> opening(header, header + kHeaderSize);
  putBe16(opening, dataLength);
  if ((rc = m_link.exchange(handle, context, ins, 0x00, 0x00, opening.data(), opening.size())) != COS_OK) return rc;
  WipedBytes result;
  result.bytes.reserve(dataLength);
  // Each piece's reply is appended to result in order. For example, a length of 2 × kPieceSize + 1
  // gives three pieces marked 1, 1 and 2, the last one a single byte.
  for (uint32_t done = 0; done < dataLength;) {
    const uint32_t remaining = dataLength - done;
    const uint32_t piece = std::min(remaining, kPieceSize);
    std::vector<uint8_t> reply;
    rc = m_link.exchange(handle, context, ins, pieceMark(remaining), 0x00, data + done, piece, &reply);
    if (rc == COS_OK) result.append(reply.data(), reply.size());
    // Each reply buffer is wiped, on failure too. A failed piece returns its code, and the output
    // collected so far is dropped without being delivered.
    CommUtil_Wipe(reply.data(), reply.size());
    if (rc != COS_OK) return rc;
    done += piece;
  }
  return deliver(result.bytes, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::encryptWithWorkKey(void* handle, const void* context, const uint8_t* data,
                                              uint32_t dataLength, const uint8_t* header, uint8_t* buffer,
                                              uint32_t* length) {
  return workKeyCipher(handle, context, kInsEncrypt, data, dataLength, header, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::decryptWithWorkKey(void* handle, const void* context, const uint8_t* data,
                                              uint32_t dataLength, const uint8_t* header, uint8_t* buffer,
                                              uint32_t* length) {
  return workKeyCipher(handle, context, kInsDecrypt, data, dataLength, header, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::destroySEKey(void* handle, const void* context) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  uint32_t first = COS_OK;
  // All four P1 values 0 to 3 are sent even after a failure. The first nonzero code is kept and
  // returned.
  for (uint8_t p1 = 0; p1 < 4; ++p1) {
    rc = m_link.exchange(handle, context, kInsDestroy, p1, 0x00, nullptr, 0);
    if (first == COS_OK) first = rc;
  }
  return first;
}

uint32_t FenwaAPI_CCoreTF::whoAmI(void* handle, const void* context, uint8_t* buffer, uint32_t* length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!length) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  if ((rc = readData(handle, context, kInsWhoAmI, 0x00, &reply)) != COS_OK) return rc;
  // The reply must hold at least 13 bytes, so that bytes 9 to 12 exist before they are raised.
  if (reply.size() <= kWhoAmILast) return COS_ERR_IN_DATA_INVALID;
  for (size_t i = kWhoAmIFirst; i <= kWhoAmILast; ++i) reply[i] = static_cast<uint8_t>(reply[i] + 0x30);
  return deliver(reply, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::getFlashID(void* handle, const void* context, uint8_t* buffer, uint32_t* length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!length) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  // The reply is delivered unchanged.
  if ((rc = readData(handle, context, kInsFlashId, 0x00, &reply)) != COS_OK) return rc;
  return deliver(reply, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::writeCert(void* handle, const void* context, uint32_t id, const uint8_t* cert,
                                     uint32_t length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!cert || length == 0 || length > kMaxLength) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> opening;
  // The opening data are the big-endian 16-bit length followed by the 32-bit id, and the low byte
  // of id is also sent as P2.
  putBe16(opening, length);
  putBe32(opening, id);
  rc = m_link.exchange(handle, context, kInsWriteCert, 0x00, static_cast<uint8_t>(id), opening.data(),
                       opening.size());
  // The loop stops at the first failed exchange, including a failed opening exchange, and returns
  // that code; a certificate of exactly kPieceSize bytes goes in one piece marked 2.
  for (uint32_t done = 0; rc == COS_OK && done < length;) {
    const uint32_t remaining = length - done;
    const uint32_t piece = std::min(remaining, kPieceSize);
    rc = m_link.exchange(handle, context, kInsWriteCert, pieceMark(remaining), 0x00, cert + done, piece);
    done += piece;
  }
  return rc;
}

uint32_t FenwaAPI_CCoreTF::deleteCerts(void* handle, const void* context, bool all, uint32_t id) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  // Deleting everything sends P1 0 with no data; deleting one certificate sends P1 1 with the id
  // as four big-endian bytes.
  if (all) return m_link.exchange(handle, context, kInsDeleteCert, 0x00, 0x00, nullptr, 0);
  std::vector<uint8_t> data;
  putBe32(data, id);
  return m_link.exchange(handle, context, kInsDeleteCert, 0x01, 0x00, data.data(), data.size());
}

uint32_t FenwaAPI_CCoreTF::deleteCert(void* handle, const void* context, uint32_t id) {
  return deleteCerts(handle, context, false, id);
}

uint32_t FenwaAPI_CCoreTF::deleteAllCerts(void* handle, const void* context) {
  return deleteCerts(handle, context, true, 0);
}

uint32_t FenwaAPI_CCoreTF::readCert(void* handle, const void* context, uint32_t id, uint8_t* buffer,
                                    uint32_t* length) {
  uint32_t rc = linkReady();
  if (rc != COS_OK) return rc;
  if (!length) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> request, reply;
  putBe32(request, id);
  rc = m_link.exchange(handle, context, kInsReadCert, 0x00, 0x00, request.data(), request.size(), &reply);
  if (rc != COS_OK) return rc;
  // The opening reply is the certificate's total size as two bytes, high byte first. For example,
  // 01 2C means 300.
  if (reply.size() != 2) return COS_ERR_IN_DATA_INVALID;
  const uint32_t total = static_cast<uint32_t>((reply[0] << 8) | reply[1]);
  std::vector<uint8_t> cert;
  cert.reserve(total);
  // Each request carries the length of the piece it wants, and each reply must be exactly that
  // long. A total of 0 skips the loop and delivers an empty certificate.
  for (uint32_t done = 0; done < total;) {
    const uint32_t remaining = total - done;
    const uint32_t piece = std::min(remaining, kPieceSize);
    request.clear();
    putBe16(request, piece);
    rc = m_link.exchange(handle, context, kInsReadCert, pieceMark(remaining), 0x00, request.data(), request.size(),
                         &reply);
    if (rc != COS_OK) return rc;
    if (reply.size() != piece) return COS_ERR_IN_DATA_INVALID;
    cert.insert(cert.end(), reply.begin(), reply.end());
    done += piece;
  }
  return deliver(cert, buffer, length);
}

uint32_t FenwaAPI_CCoreTF::getFreeSpaceSize(void* handle, const void* context, uint32_t* size) {
  // The transport and parser are checked inline here instead of through linkReady.
  if (!m_link.transport()) return COS_ERR_BASEAPI_INVALID;
  if (!m_link.parser() || !size) return COS_ERR_RECVPARSER_INVALID;
  std::vector<uint8_t> reply;
  uint32_t rc = readData(handle, context, kInsFreeSpace, 0x00, &reply);
  if (rc != COS_OK) return rc;
  if (reply.size() != 3) return COS_ERR_IN_DATA_INVALID;
  *size = (static_cast<uint32_t>(reply[0]) << 16) | (static_cast<uint32_t>(reply[1]) << 8) | reply[2];
  return COS_OK;
}
