/*
 * Implements the fingerprint module's FIDO data commands on top of a link object. Each public call
 * checks the object and its arguments, builds a payload (often the slot's low byte followed by the
 * data) and runs one command through exchange. exchange hands FPModuleExchange a callback that
 * sends through the link, so request building and return-byte mapping stay in FPModuleExchange.
 * Replies go back through copyReplyData or, for names and the flag, are parsed here. Nothing is
 * kept between calls.
 */
#include "QDRNAPI_FPModuleBase.h"

#include <cstring>
#include <new>
#include <vector>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "CmdCryptSession.h"
#include "CmdSet_SModule.h"
#include "FPModuleExchange.h"
#include "FPModuleLink.h"
#include "RecvParser_SModule.h"

namespace {
constexpr uint8_t kCmdSetSelfData = 0x50;
constexpr uint8_t kCmdSetTemplate = 0x51;
constexpr uint8_t kCmdGetTemplate = 0x52;
constexpr uint8_t kCmdSetHash = 0x53;
constexpr uint8_t kCmdGetHash = 0x54;
constexpr uint8_t kCmdSetName = 0x55;
constexpr uint8_t kCmdGetName = 0x56;
constexpr uint8_t kCmdFido = 0x5F;
constexpr uint8_t kCmdGetMultiFinger = 0xA5;
constexpr uint8_t kCmdSetMultiFinger = 0xA6;
constexpr uint8_t kMultiFingerOn = 0x55;
constexpr uint8_t kMultiFingerOff = 0xFF;

// Only a non-null record of kind COSAPI_FP_INDEX names a slot; every caller turns anything else
// into ARGUMENTBAD.
bool isSlot(const _COSAPI_FPRecord* record) { return record != nullptr && record->kind == COSAPI_FP_INDEX; }
// Only the low byte is sent, so an index of 0x105 goes out as slot 0x05.
uint8_t slotByte(const _COSAPI_FPRecord* record) { return static_cast<uint8_t>(record->value & 0xFF); }
}  // namespace

QDRNAPI_FPModuleBase::QDRNAPI_FPModuleBase(BaseAPIEx* transport, std::unique_ptr<FPModuleLink> link)
    : m_transport(transport), m_link(std::move(link)), m_token(new (std::nothrow) RecvParser_SModule()) {}

QDRNAPI_FPModuleBase::~QDRNAPI_FPModuleBase() = default;

uint32_t QDRNAPI_FPModuleBase::checkObject() const {
  // The transport counts as missing when the link is null as well, so a link whose nothrow
  // allocation failed is reported like a missing transport.
  return FPModuleExchange::checkObject(m_transport != nullptr && m_link ? m_transport : nullptr, m_token.get());
}

uint32_t QDRNAPI_FPModuleBase::exchange(void* handle, const void* context, uint8_t command, const uint8_t* data,
                                        uint64_t length, CmdSet_SModule& reply, bool readsData) {
  // The callback reads the session's in-force state at each exchange, so a change made between
  // calls takes effect on the next command.
  return FPModuleExchange::run(context, 0, command, data, length, reply, readsData,
                               [&](const _cosDeviceContext* ctx, const CmdSet_SModule& request, CmdSet_SModule& into) {
                                 return m_link->exchange(handle, ctx, m_link->session().inForce(), request, into);
                               });
}

uint32_t QDRNAPI_FPModuleBase::setForSlot(void* handle, const void* context, uint8_t command,
                                          const _COSAPI_FPRecord* record, const uint8_t* data, uint64_t length) {
  std::vector<uint8_t> payload;
  // Reserving first turns an allocation failure into HOST_MEMORY instead of an exception. The push
  // and insert below then fit in the reserved room.
  try {
    payload.reserve(length + 1);
  } catch (const std::bad_alloc&) {
    return COS_ERR_HOST_MEMORY;
  }
  // The payload is the slot byte, then the data: a 32-byte hash for slot 3 makes 33 bytes.
  payload.push_back(slotByte(record));
  payload.insert(payload.end(), data, data + length);
  CmdSet_SModule reply;
  // Set commands pass readsData false, because only the return byte matters and the reply data is
  // not kept.
  return exchange(handle, context, command, payload.data(), payload.size(), reply, false);
}

uint32_t QDRNAPI_FPModuleBase::getForSlot(void* handle, const void* context, uint8_t command,
                                          const _COSAPI_FPRecord* record, uint8_t* buffer, uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // A null buffer is allowed here; it is the size-query case that copyReplyData handles.
  if (!isSlot(record) || length == nullptr) return COS_ERR_ARGUMENTBAD;
  const uint8_t slot = slotByte(record);
  CmdSet_SModule reply;
  rc = exchange(handle, context, command, &slot, 1, reply, true);
  if (rc != COS_OK) return rc;
  return FPModuleExchange::copyReplyData(reply, buffer, length);
}

uint32_t QDRNAPI_FPModuleBase::setSelfData(void* handle, const void* context, const uint8_t* data, uint64_t length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (data == nullptr) return COS_ERR_ARGUMENTBAD;
  // Exactly kSelfDataLength bytes are accepted: 31 or 33 give DATA_LEN_ERROR before anything is
  // sent.
  if (length != kSelfDataLength) return COS_ERR_DATA_LEN_ERROR;
  CmdSet_SModule reply;
  return exchange(handle, context, kCmdSetSelfData, data, length, reply, false);
}

uint32_t QDRNAPI_FPModuleBase::setTemplate(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                           const uint8_t* data, uint64_t length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // A template has no fixed size, but an empty one is refused as ARGUMENTBAD.
  if (!isSlot(record) || data == nullptr || length == 0) return COS_ERR_ARGUMENTBAD;
  return setForSlot(handle, context, kCmdSetTemplate, record, data, length);
}

uint32_t QDRNAPI_FPModuleBase::getTemplate(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                           uint8_t* buffer, uint64_t* length) {
  return getForSlot(handle, context, kCmdGetTemplate, record, buffer, length);
}

uint32_t QDRNAPI_FPModuleBase::setHash(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                       const uint8_t* data, uint64_t length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (!isSlot(record) || data == nullptr) return COS_ERR_ARGUMENTBAD;
  if (length != kHashLength) return COS_ERR_DATA_LEN_ERROR;
  return setForSlot(handle, context, kCmdSetHash, record, data, length);
}

uint32_t QDRNAPI_FPModuleBase::getHash(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                       uint8_t* buffer, uint64_t* length) {
  return getForSlot(handle, context, kCmdGetHash, record, buffer, length);
}

uint32_t QDRNAPI_FPModuleBase::setFingerName(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                             const char* name) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (!isSlot(record) || name == nullptr) return COS_ERR_ARGUMENTBAD;
  // strnlen reads at most 96 bytes, so a name with no terminator in that span measures 96 and is
  // refused. The longest name accepted is 95 characters.
  const size_t nameLength = strnlen(name, kNameField);
  if (nameLength > kMaxNameLength) return COS_ERR_DATA_LEN_ERROR;
  // The zero-filled field is always sent whole: a 5-character name goes as 5 bytes and 91 zeros,
  // 97 bytes with the slot byte.
  uint8_t field[kNameField] = {};
  std::memcpy(field, name, nameLength);
  return setForSlot(handle, context, kCmdSetName, record, field, sizeof field);
}

uint32_t QDRNAPI_FPModuleBase::getFingerName(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                             char* name, uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (!isSlot(record) || length == nullptr) return COS_ERR_ARGUMENTBAD;
  const uint8_t slot = slotByte(record);
  CmdSet_SModule reply;
  rc = exchange(handle, context, kCmdGetName, &slot, 1, reply, true);
  if (rc != COS_OK) return rc;
  // A reply without data counts as empty and gives a name of length 0.
  const uint64_t replyLength = reply.m_inData ? reply.m_length : 0;
  const void* zero = replyLength ? std::memchr(reply.m_inData, 0, replyLength) : nullptr;
  // The name ends at the first zero byte within the reply's length. For the reply bytes
  // 'A','B',0,'x' the name is 2 long and needed is 3.
  const uint64_t nameLength =
      zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - reply.m_inData) : replyLength;
  const uint64_t needed = nameLength + 1;
  // With a null buffer, the needed size (terminator included) is stored and nothing is copied.
  if (name == nullptr) {
    *length = needed;
    return COS_OK;
  }
  // A buffer that is too small leaves *length as the caller set it.
  if (*length < needed) return COS_ERR_BUFFER_TOO_SMALL;
  if (nameLength) std::memcpy(name, reply.m_inData, nameLength);
  // The host writes the terminator itself, so the result ends in zero even when the reply had
  // none.
  name[nameLength] = '\0';
  *length = needed;
  return COS_OK;
}

uint32_t QDRNAPI_FPModuleBase::sendFidoCommand(void* handle, const void* context, const uint8_t* command,
                                               uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // The command must be non-empty, but the reply buffer may be null for a size query.
  if (replyLength == nullptr || command == nullptr || commandLength == 0) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule answer;
  rc = exchange(handle, context, kCmdFido, command, commandLength, answer, true);
  if (rc != COS_OK) return rc;
  return FPModuleExchange::copyReplyData(answer, reply, replyLength);
}

uint32_t QDRNAPI_FPModuleBase::setMultiFingerFlag(void* handle, const void* context, uint8_t flag) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Any non-zero flag means on, so only 0x55 or 0xFF is ever sent.
  const uint8_t data = flag ? kMultiFingerOn : kMultiFingerOff;
  CmdSet_SModule reply;
  return exchange(handle, context, kCmdSetMultiFinger, &data, 1, reply, false);
}

uint32_t QDRNAPI_FPModuleBase::getMultiFingerFlag(void* handle, const void* context, uint8_t* flag) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (flag == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  rc = exchange(handle, context, kCmdGetMultiFinger, nullptr, 0, reply, true);
  if (rc != COS_OK) return rc;
  // Only the first reply byte is read, and any value other than 0x55 (0xFF included) reads as off.
  if (reply.m_inData == nullptr || reply.m_length == 0) return COS_ERR_RECEIVE_DATA_INVALID;
  *flag = reply.m_inData[0] == kMultiFingerOn ? 1 : 0;
  return COS_OK;
}
