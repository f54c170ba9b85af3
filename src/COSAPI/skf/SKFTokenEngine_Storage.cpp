// SKFTokenEngine: applications, files, containers and certificates.
#include <cstring>

#include "COSCommon.h"
#include "SKFCommandData.h"
#include "SKFReplyReader.h"
#include "SKFTokenEngine.h"

namespace {

constexpr uint8_t INS_CREATE_APPLICATION = 0x20;
constexpr uint8_t INS_ENUM_APPLICATION = 0x22;
constexpr uint8_t INS_DELETE_APPLICATION = 0x24;
constexpr uint8_t INS_OPEN_APPLICATION = 0x26;
constexpr uint8_t INS_CLOSE_APPLICATION = 0x28;
constexpr uint8_t INS_CREATE_FILE = 0x30;
constexpr uint8_t INS_DELETE_FILE = 0x32;
constexpr uint8_t INS_ENUM_FILES = 0x34;
constexpr uint8_t INS_GET_FILE_INFO = 0x36;
constexpr uint8_t INS_READ_FILE = 0x38;
constexpr uint8_t INS_WRITE_FILE = 0x3A;
constexpr uint8_t INS_CREATE_CONTAINER = 0x40;
constexpr uint8_t INS_OPEN_CONTAINER = 0x42;
constexpr uint8_t INS_CLOSE_CONTAINER = 0x44;
constexpr uint8_t INS_ENUM_CONTAINER = 0x46;
constexpr uint8_t INS_DELETE_CONTAINER = 0x48;
constexpr uint8_t INS_GET_CONTAINER_INFO = 0x4A;
constexpr uint8_t INS_IMPORT_CERTIFICATE = 0x4C;
constexpr uint8_t INS_EXPORT_CERTIFICATE = 0x4E;

// Wire lengths of fixed records: a new application's record, and the answers to open application,
// file info and container info.
constexpr uint64_t kAppInfoLen = 80;
constexpr uint64_t kAppOpenInfoLen = 10;
// A file record is its name array followed by size, read rights and write rights as three
// big-endian words (12 bytes), which leaves 32 bytes for the name.
constexpr uint64_t kFileAttrLen = 44;
constexpr uint64_t kFileInfoLen = 12;
constexpr uint64_t kContainerInfoLen = 11;
constexpr uint64_t kContainerNameMax = 64;
/* Files are addressed with 16-bit offsets. */
constexpr uint64_t kFileSpan = 65536;
// A single read command asks for at most 4096 bytes.
constexpr uint64_t kReadPiece = 4096;
/* A write piece and its name: 4086 bytes. */
constexpr uint64_t kWriteRoom = 4086;

// Container names are 1 to 64 bytes; a null name fails too.
bool containerNameOk(const uint8_t* name, uint64_t nameLen) {
  return name && nameLen >= 1 && nameLen <= kContainerNameMax;
}

}  // namespace

// Hands a list reply to the caller. An empty reply stands for an empty list and is delivered as
// the single byte 00, so a successful call gives the caller at least one byte.
uint32_t SKFTokenEngine::deliverList(const Reply& reply, uint8_t* out, uint64_t* outLen) {
  if (reply.length() != 0) return deliver(reply.data(), reply.length(), out, outLen);
  // An empty list: the single terminating byte 00.
  static const uint8_t kEmpty = 0x00;
  // A non-null buffer of zero bytes cannot hold the terminator and is refused before deliver.
  if (out && *outLen == 0) return COS_ERR_BUFFER_TOO_SMALL;
  return deliver(&kEmpty, 1, out, outLen);
}

/* ---- Applications ---------------------------------------------------------- */

uint32_t SKFTokenEngine::createApplication(void* handle, const void* context, const Struct_cosAPPLICATIONINFO* info) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // The token's record carries both PINs in plain: the buffer is wiped.
  SKFCommandData data(kAppInfoLen, true);
  // The 80 bytes are the name, the admin PIN, its 4-byte retry count, the user PIN, its retry
  // count, 4 bytes of file-creation rights, two flag bytes and a 2-byte value. The fixed fields
  // take 16 bytes, so the name and the two PIN arrays take the other 64.
  data.bytes(reinterpret_cast<const uint8_t*>(info->name), sizeof info->name)
      .bytes(info->adminPin, sizeof info->adminPin)
      .be32(info->adminPinRetryCount)
      .bytes(info->userPin, sizeof info->userPin)
      .be32(info->userPinRetryCount)
      .be32(info->createFileRights)
      .u8(info->flag1)
      .u8(info->flag2)
      .be16(info->value);
  return transmitStatus(handle, context, 0x80, INS_CREATE_APPLICATION, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::enumApplication(void* handle, const void* context, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen) return COS_ERR_ARGUMENTBAD;
  Apdu apdu;
  apdu.ins = INS_ENUM_APPLICATION;
  apdu.hasLe = true;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // The application list goes through deliverList, so an empty reply becomes the one-byte list 00.
  return deliverList(reply, out, outLen);
}

uint32_t SKFTokenEngine::deleteApplication(void* handle, const void* context, const uint8_t* name, uint64_t nameLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!name || nameLen == 0) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(nameLen, false);
  data.bytes(name, nameLen);
  return transmitStatus(handle, context, 0x80, INS_DELETE_APPLICATION, 0x00, 0x00, &data);
}

// Opens an application by name and decodes the 10-byte answer: a 4-byte application id, two flag
// bytes and two 16-bit values.
uint32_t SKFTokenEngine::openApplication(void* handle, const void* context, const uint8_t* name, uint64_t nameLen,
                                         _COSAPI_SKF_AppOpenInfo* info) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!name || !info) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(nameLen, false);
  data.bytes(name, nameLen);
  Apdu apdu;
  apdu.ins = INS_OPEN_APPLICATION;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = kAppOpenInfoLen;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  // Only exactly 10 bytes are accepted; a longer or shorter answer returns before info is written.
  rc = r.expectExactly(kAppOpenInfoLen);
  if (rc != COS_OK) return rc;
  r.be32(&info->appId);
  r.u8(&info->flag1);
  r.u8(&info->flag2);
  r.be16(&info->value1);
  r.be16(&info->value2);
  return COS_OK;
}

uint32_t SKFTokenEngine::closeApplication(void* handle, const void* context, uint16_t appId) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  SKFCommandData data(2, false);
  data.be16(appId);
  return transmitStatus(handle, context, 0x80, INS_CLOSE_APPLICATION, 0x00, 0x00, &data);
}

/* ---- Files ----------------------------------------------------------------- */

uint32_t SKFTokenEngine::createFile(void* handle, const void* context, uint16_t appId,
                                    const _COSAPI_SKF_FileAttr* attr) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!attr) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(kFileAttrLen, false);
  data.bytes(reinterpret_cast<const uint8_t*>(attr->name), sizeof attr->name)
      .be32(attr->size)
      .be32(attr->readRights)
      .be32(attr->writeRights);
  // The application id goes in P1 (high byte) and P2 (low byte), not in the data: 0x1234 gives P1
  // 12, P2 34.
  return transmitStatus(handle, context, 0x80, INS_CREATE_FILE, static_cast<uint8_t>(appId >> 8),
                        static_cast<uint8_t>(appId), &data);
}

uint32_t SKFTokenEngine::deleteFile(void* handle, const void* context, uint16_t appId, const uint8_t* name,
                                    uint64_t nameLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!name || nameLen == 0) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(nameLen, false);
  data.bytes(name, nameLen);
  return transmitStatus(handle, context, 0x80, INS_DELETE_FILE, static_cast<uint8_t>(appId >> 8),
                        static_cast<uint8_t>(appId), &data);
}

uint32_t SKFTokenEngine::enumFiles(void* handle, const void* context, uint16_t appId, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen) return COS_ERR_ARGUMENTBAD;
  Apdu apdu;
  apdu.ins = INS_ENUM_FILES;
  // The application id is split across P1 and P2, as in createFile.
  apdu.p1 = static_cast<uint8_t>(appId >> 8);
  apdu.p2 = static_cast<uint8_t>(appId);
  apdu.hasLe = true;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  return deliverList(reply, out, outLen);
}

uint32_t SKFTokenEngine::getFileInfo(void* handle, const void* context, uint16_t appId, const uint8_t* name,
                                     uint64_t nameLen, _COSAPI_SKF_FileInfo* info) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!name || !info || nameLen == 0) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(nameLen, false);
  data.bytes(name, nameLen);
  Apdu apdu;
  apdu.ins = INS_GET_FILE_INFO;
  apdu.p1 = static_cast<uint8_t>(appId >> 8);
  apdu.p2 = static_cast<uint8_t>(appId);
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = kFileInfoLen;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  // Exactly 12 bytes: size, read rights and write rights, each a big-endian 32-bit word.
  rc = r.expectExactly(kFileInfoLen);
  if (rc != COS_OK) return rc;
  r.be32(&info->size);
  r.be32(&info->readRights);
  r.be32(&info->writeRights);
  return COS_OK;
}

// Reads size bytes from offset in pieces of up to 4096 bytes. Each piece is its own command
// carrying the application id, offset, piece length, name length and name. If a piece fails, the
// call ends with only the earlier pieces in out.
uint32_t SKFTokenEngine::readFile(void* handle, const void* context, uint16_t appId, uint64_t offset, uint64_t size,
                                  const uint8_t* name, uint64_t nameLen, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen || !name || nameLen == 0) return COS_ERR_ARGUMENTBAD;
  if (*outLen < size) return COS_ERR_BUFFER_TOO_SMALL;
  if (!out) {
    *outLen = size;
    return COS_OK;
  }
  if (size == 0) return COS_OK;
  // Only 16 bits of offset reach the token: a read past 64 KiB would wrap.
  if (offset > kFileSpan || size > kFileSpan - offset) return COS_ERR_ARGUMENTBAD;

  // One reply set serves every piece.
  std::unique_ptr<CmdSet_Apdu> request = newApduSet();
  std::unique_ptr<CmdSet_Apdu> answer = newApduSet();
  if (!request || !answer) return COS_ERR_HOST_MEMORY;
  // Offsets sent stay below 65536: at < size and offset + size ≤ 65536 give offset + at ≤ 65535.
  // For a size of 10000 the pieces are 4096, 4096 and 1808 bytes.
  for (uint64_t at = 0; at < size; at += kReadPiece) {
    const uint64_t piece = size - at < kReadPiece ? size - at : kReadPiece;
    SKFCommandData data(8 + nameLen, false);
    data.be16(appId).be16(offset + at).be16(piece).be16(nameLen).bytes(name, nameLen);
    rc = data.status();
    if (rc != COS_OK) return rc;
    // compose refills the same request set for each piece, and exchange overwrites the same answer
    // set each time.
    request->compose(0x80, INS_READ_FILE, 0x00, 0x00, data.data(), data.size(), size % kFileSpan);
    rc = exchange(handle, context, *request, *answer);
    if (rc != COS_OK) return rc;
    // A piece must come back whole: a short one would pass stale bytes on as
    // file data, a long one would spill into the next piece.
    if (answer->m_length != piece) return COS_ERR_RECEIVE_DATA_INVALID;
    // Each piece lands at its own position in out; the size check at entry ensures out holds size
    // bytes.
    std::memcpy(out + at, answer->m_inData, piece);
  }
  return COS_OK;
}

// Writes dataLen bytes from offset in pieces. Each command carries the application id, offset,
// name length, name, piece length and piece; unlike readFile, the name comes before the piece
// length. Pieces already sent stay written if a later one fails.
uint32_t SKFTokenEngine::writeFile(void* handle, const void* context, uint16_t appId, uint64_t offset,
                                   const uint8_t* name, uint64_t nameLen, const uint8_t* data, uint64_t dataLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!data || !name || nameLen % kFileSpan == 0 || dataLen == 0) return COS_ERR_ARGUMENTBAD;
  // The name must leave room for data, and only 16 bits of offset reach the
  // token: a write past 64 KiB would wrap onto the start of the file.
  if (nameLen >= kWriteRoom) return COS_ERR_ARGUMENTBAD;
  if (offset > kFileSpan || dataLen > kFileSpan - offset) return COS_ERR_ARGUMENTBAD;
  // The name plus one piece fill at most 4086 bytes. With a 6-byte name a piece carries 4080
  // bytes, and the command data is 2 + 2 + 2 + 6 + 2 + 4080 = 4094 bytes.
  const uint64_t pieceMax = kWriteRoom - nameLen;
  for (uint64_t at = 0; at < dataLen; at += pieceMax) {
    const uint64_t piece = dataLen - at < pieceMax ? dataLen - at : pieceMax;
    SKFCommandData command(8 + nameLen + piece, false);
    command.be16(appId).be16(offset + at).be16(nameLen).bytes(name, nameLen).be16(piece).bytes(data + at, piece);
    rc = transmitStatus(handle, context, 0x80, INS_WRITE_FILE, 0x00, 0x00, &command);
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

/* ---- Containers and certificates ------------------------------------------- */

uint32_t SKFTokenEngine::containerId(void* handle, const void* context, uint8_t ins, uint16_t appId,
                                     const uint8_t* name, uint64_t nameLen, uint16_t* contId) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!containerNameOk(name, nameLen) || !contId) return COS_ERR_ARGUMENTBAD;
  // Shared by createContainer and openContainer, which differ only in INS. The application id and
  // name go out, and the 2-byte container id comes back.
  SKFCommandData data(2 + nameLen, false);
  data.be16(appId).bytes(name, nameLen);
  Apdu apdu;
  apdu.ins = ins;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = 2;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  // The container id is read big-endian from the start of the reply, and the reader's status is
  // returned.
  return r.be16(contId);
}

uint32_t SKFTokenEngine::createContainer(void* handle, const void* context, uint16_t appId, const uint8_t* name,
                                         uint64_t nameLen, uint16_t* contId) {
  return containerId(handle, context, INS_CREATE_CONTAINER, appId, name, nameLen, contId);
}

uint32_t SKFTokenEngine::openContainer(void* handle, const void* context, uint16_t appId, const uint8_t* name,
                                       uint64_t nameLen, uint16_t* contId) {
  return containerId(handle, context, INS_OPEN_CONTAINER, appId, name, nameLen, contId);
}

uint32_t SKFTokenEngine::closeContainer(void* handle, const void* context, uint16_t appId, uint16_t contId) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  SKFCommandData data(4, false);
  data.be16(appId).be16(contId);
  return transmitStatus(handle, context, 0x80, INS_CLOSE_CONTAINER, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::enumContainer(void* handle, const void* context, uint16_t appId, uint8_t* out,
                                       uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(2, false);
  data.be16(appId);
  Apdu apdu;
  apdu.ins = INS_ENUM_CONTAINER;
  apdu.data = &data;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // Unlike the application and file lists, an empty reply is refused rather than turned into an
  // empty list.
  if (reply.length() == 0) return COS_ERR_RECEIVE_DATA_INVALID;
  return deliver(reply.data(), reply.length(), out, outLen);
}

uint32_t SKFTokenEngine::deleteContainer(void* handle, const void* context, uint16_t appId, const uint8_t* name,
                                         uint64_t nameLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!containerNameOk(name, nameLen)) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(2 + nameLen, false);
  data.be16(appId).bytes(name, nameLen);
  return transmitStatus(handle, context, 0x80, INS_DELETE_CONTAINER, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::getContainerInfo(void* handle, const void* context, uint16_t appId, const uint8_t* name,
                                          uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!containerNameOk(name, nameLen) || !info) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(2 + nameLen, false);
  data.be16(appId).bytes(name, nameLen);
  Apdu apdu;
  apdu.ins = INS_GET_CONTAINER_INFO;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = kContainerInfoLen;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  // At least 11 bytes: a kind byte, two big-endian 32-bit values and two flag bytes; anything
  // after them is ignored.
  rc = r.expectAtLeast(kContainerInfoLen);
  if (rc != COS_OK) return rc;
  // Fields are decoded into locals of their wire widths and only then assigned, so info is written
  // only after all five are read.
  uint8_t kind = 0, flag1 = 0, flag2 = 0;
  uint32_t value1 = 0, value2 = 0;
  r.u8(&kind);
  r.be32(&value1);
  r.be32(&value2);
  r.u8(&flag1);
  r.u8(&flag2);
  info->kind = kind;
  info->value1 = value1;
  info->value2 = value2;
  info->flag1 = flag1;
  info->flag2 = flag2;
  return COS_OK;
}

uint32_t SKFTokenEngine::importCertificate(void* handle, const void* context, uint16_t appId, uint16_t contId,
                                           uint8_t certType, const uint8_t* cert, uint64_t certLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!cert || certLen == 0) return COS_ERR_ARGUMENTBAD;
  // A 9-byte header (application id 2, container id 2, certificate type 1, length 4) precedes the
  // certificate.
  SKFCommandData data(9 + certLen, false);
  data.be16(appId).be16(contId).u8(certType).be32(certLen).bytes(cert, certLen);
  return transmitStatus(handle, context, 0x80, INS_IMPORT_CERTIFICATE, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::exportCertificate(void* handle, const void* context, uint16_t appId, uint16_t contId,
                                           uint8_t certType, uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!outLen) return COS_ERR_ARGUMENTBAD;
  SKFCommandData data(4, false);
  data.be16(appId).be16(contId);
  Apdu apdu;
  apdu.ins = INS_EXPORT_CERTIFICATE;
  // The certificate type travels in P1.
  apdu.p1 = certType;
  apdu.data = &data;
  apdu.hasLe = true;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // The length field must be backed by the bytes that follow it.
  SKFReplyReader r(reply.data(), reply.length());
  uint32_t n = 0;
  rc = r.be32(&n);
  if (rc != COS_OK) return rc;
  // Bytes past the announced n are ignored; only the certificate after its 4-byte length reaches
  // the caller.
  if (r.remaining() < n) return COS_ERR_RECEIVE_DATA_INVALID;
  return deliver(reply.data() + 4, n, out, outLen);
}
