/*
 * Frames the serial fingerprint-module link. wrapCmd and unwrapCmd dispatch on the set name to
 * per-set helpers. SModule uses ModuleFrame with the crypt record, SModuleBin uses it with no
 * record, and binary streams pass through unchanged. The UKeyEx and UKeyBin APDU sets serialise
 * the APDU and send it as a module frame, with its first byte in the command position. Their
 * replies are rebuilt from the frame's return byte followed by its body, and the status word is
 * split off for UKeyEx. The sync-byte helpers compare incoming bytes against the class's m_sync.
 */
#include "CmdProtocal_SerialFPModule.h"

#include <cstring>

#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "ModuleFrame.h"

namespace {

// The anonymous enum below must follow this order, because findCmdSet's index is switched on
// directly.
constexpr const char* kNames[] = {CmdSet_SModule::NAME, CmdSet_BinStream::NAME, CmdSet_SModuleBin::NAME,
                                  CmdSet_UKeyEx::NAME, CmdSet_UKeyBin::NAME};
enum { kSModule, kBinStream, kSModuleBin, kUKeyEx, kUKeyBin };

/* Smallest APDU reply frame: header, a 2-byte body (status word), CRC. */
constexpr uint64_t kMinApduReplyFrame = 12;

}  // namespace

// Reports the sync pattern length in bytes, taken from the size of m_sync.
uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t* length) {
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  *length = sizeof(m_sync);
  return COS_OK;
}

// Only the first sizeof(m_sync) bytes are compared; anything beyond them is ignored.
uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return COS_ERR_ARGUMENTBAD;
  if (length < sizeof(m_sync)) return COS_ERR_RECEIVE_DATA_INVALID;
  return std::memcmp(bytes, m_sync, sizeof(m_sync)) == 0 ? COS_OK : COS_ERR_RECEIVE_DATA_INVALID;
}

// Checks one byte at a time as bytes arrive. A position past the end of the pattern fails instead
// of reading outside m_sync.
uint32_t CmdProtocal_SerialFPModule::checkSyncByte(uint8_t byte, uint64_t position) {
  if (position >= sizeof(m_sync)) return COS_ERR_RECEIVE_DATA_INVALID;
  return byte == m_sync[position] ? COS_OK : COS_ERR_RECEIVE_DATA_INVALID;
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const CmdSet* request,
                                             uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  // An unknown name gives an index outside every case and falls through to CMDSET_NOT_SUPPORT.
  switch (findCmdSet(request, kNames, sizeof(kNames) / sizeof(kNames[0]))) {
    case kSModule: return wrapCmd_SModule(crypt, request, out, outLength);
    case kBinStream: return wrapCmd_BinStream(request, out, outLength);
    case kSModuleBin: return wrapCmd_SModuleBin(request, out, outLength);
    case kUKeyEx: return wrapCmd_UKeyEx(crypt, request, out, outLength);
    case kUKeyBin: return wrapCmd_UKeyBin(crypt, request, out, outLength);
    default: return COS_ERR_CMDSET_NOT_SUPPORT;
  }
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const uint8_t* in,
                                               uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  switch (findCmdSet(reply, kNames, sizeof(kNames) / sizeof(kNames[0]))) {
    case kSModule: return unwrapCmd_SModule(crypt, in, inLength, reply);
    case kBinStream: return unwrapCmd_BinStream(in, inLength, reply);
    case kSModuleBin: return unwrapCmd_SModuleBin(in, inLength, reply);
    case kUKeyEx: return unwrapCmd_UKeyEx(crypt, in, inLength, reply);
    case kUKeyBin: return unwrapCmd_UKeyBin(crypt, in, inLength, reply);
    default: return COS_ERR_CMDSET_NOT_SUPPORT;
  }
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out,
                                                     uint64_t* outLength) {
  return ModuleFrame::wrap(crypt, request, out, outLength);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_SModuleBin(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  // SModuleBin frames are never enciphered, even when a record is given.
  return ModuleFrame::wrap(nullptr, request, out, outLength);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_BinStream(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  if (set->m_dataLen != 0 && set->m_data == nullptr) return COS_ERR_ARGUMENTBAD;
  // A zero-length stream with a null pointer passes to deliverFrame.
  return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
}

uint32_t CmdProtocal_SerialFPModule::wrapApdu(const CmdCryptParam* crypt, const uint8_t* apdu, uint64_t apduLength,
                                              uint8_t* out, uint64_t* outLength) {
  // An empty APDU is refused, because its first byte is needed as the command byte.
  if (apdu == nullptr || apduLength == 0) return COS_ERR_ARGUMENTBAD;
  /* The APDU is the body: its first byte stands where a command byte would. */
  CmdSet_SModule body;
  // For example, APDU 00 A4 04 00 becomes command 00 with data A4 04 00 of length 3. A one-byte
  // APDU gives a null data pointer and length 0.
  body.m_command = apdu[0];
  body.m_data = apduLength > 1 ? apdu + 1 : nullptr;
  body.m_dataLen = apduLength - 1;
  std::vector<uint8_t> frame;
  // ModuleFrame::build receives the caller's record, so APDU frames are enciphered like SModule
  // frames.
  const uint32_t rc = ModuleFrame::build(crypt, body, frame);
  if (rc != COS_OK) return rc;
  return deliverFrame(frame.data(), frame.size(), out, outLength);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_UKeyEx(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out,
                                                    uint64_t* outLength) {
  const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  uint64_t length = 0;
  // Measures first, then serialises into a buffer of exactly that length.
  uint32_t rc = set->serialize(nullptr, &length);
  if (rc != COS_OK) return rc;
  std::vector<uint8_t> apdu(length);
  // The buffer is wiped on every exit path, including the early error returns.
  WipeOnExit wipe(apdu);
  rc = set->serialize(apdu.data(), &length);
  if (rc != COS_OK) return rc;
  return wrapApdu(crypt, apdu.data(), length, out, outLength);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_UKeyBin(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out,
                                                     uint64_t* outLength) {
  // UKeyBin uses its own serialize and then shares the APDU framing with UKeyEx.
  const auto* set = dynamic_cast<const CmdSet_UKeyBin*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  uint64_t length = 0;
  uint32_t rc = set->serialize(nullptr, &length);
  if (rc != COS_OK) return rc;
  std::vector<uint8_t> apdu(length);
  WipeOnExit wipe(apdu);
  rc = set->serialize(apdu.data(), &length);
  if (rc != COS_OK) return rc;
  return wrapApdu(crypt, apdu.data(), length, out, outLength);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength,
                                                       CmdSet* reply) {
  return ModuleFrame::unwrap(crypt, in, inLength, reply);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  return ModuleFrame::unwrap(nullptr, in, inLength, reply);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_BinStream(const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  if (in == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  // A null input is refused even when the length is 0, and every received byte is stored as data.
  return reply->storeReplyData(in, inLength);
}

uint32_t CmdProtocal_SerialFPModule::unwrapApdu(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength,
                                                std::vector<uint8_t>& body) {
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  if (inLength < kMinApduReplyFrame) return COS_ERR_RECEIVE_DATA_INVALID;
  CmdSet_SModule frame;
  // The frame's reply buffer is reset before parsing so that parse can fill m_inData and m_length.
  uint32_t rc = frame.resetInData();
  if (rc != COS_OK) return rc;
  rc = ModuleFrame::parse(crypt, in, inLength, &frame, ModuleFrame::CrcAt::AfterBody);
  if (rc != COS_OK) return rc;
  body.reserve(1 + frame.m_length);
  // The return byte stands in the first position of the reply APDU, mirroring the way wrapApdu
  // places the first APDU byte as the command. A return byte 6A with body 82 rebuilds 6A 82.
  body.push_back(frame.m_returnByte);
  body.insert(body.end(), frame.m_inData, frame.m_inData + frame.m_length);
  // At least two bytes are guaranteed so that callers can split off a status word.
  if (body.size() < 2) return COS_ERR_RECEIVE_DATA_INVALID;
  return COS_OK;
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_UKeyEx(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength,
                                                      CmdSet* reply) {
  auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> body;
  WipeOnExit wipe(body);
  const uint32_t rc = unwrapApdu(crypt, in, inLength, body);
  if (rc != COS_OK) return rc;
  // body has at least 2 bytes here, so the subtraction cannot wrap. A two-byte body gives empty
  // data and only a status word.
  const uint64_t dataLength = body.size() - 2;
  const uint32_t stored = set->storeReplyData(body.data(), dataLength);
  if (stored != COS_OK) return stored;
  // The status is set only after the data has been stored successfully; a storage failure leaves
  // it unchanged.
  set->m_status = static_cast<uint16_t>((body[dataLength] << 8) | body[dataLength + 1]);
  return COS_OK;
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_UKeyBin(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength,
                                                       CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> body;
  WipeOnExit wipe(body);
  const uint32_t rc = unwrapApdu(crypt, in, inLength, body);
  if (rc != COS_OK) return rc;
  // For UKeyBin the status word is not split off and stays as the last two bytes of the stored
  // data.
  return reply->storeReplyData(body.data(), body.size());
}
