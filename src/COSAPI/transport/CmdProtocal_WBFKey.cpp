/*
 * Frames command sets for the WBF key link. wrapCmd picks a treatment by set name, builds a
 * payload (a serialized APDU, a module frame or raw data) and wraps it as request magic, a 2-byte
 * big-endian length and the payload. unwrapCmd checks the reply magic and length with openWrapper,
 * then decodes the payload according to the treatment. The raw stream set bypasses the wrapper
 * both ways and needs no frame parameter record. Module-frame treatments also require the payload
 * to be exactly one frame: N body bytes plus header and CRC.
 */
#include "CmdProtocal_WBFKey.h"

#include <cstring>
#include <vector>

#include "COSCommon.h"
#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_PureBinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CommUtil_Wipe.h"
#include "ModuleFrame.h"
#include "ProtocalParam_WBFKey.h"

namespace {

// Treatment values are positions in kNames and match the index findCmdSet returns; a name added
// here needs its enum entry at the same position.
constexpr const char* kNames[] = {"CMDSET_UKEYEX",        "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN", "CMDSET_SMODULE",
                                  "CMDSET_PUREBINSTREAM", "CMDSET_UKEYEX2",   "CMDSET_UARTUKEYEX"};
enum Treatment { UKEYEX, BINSTREAM, SMODULEBIN, SMODULE, PUREBINSTREAM, UKEYEX2, UARTUKEYEX };

// Largest payload the 2-byte length field can announce.
constexpr uint64_t kMaxPayload = 0xFFFF;
constexpr uint64_t kModuleFrameOverhead = ModuleFrame::kHeaderLength + ModuleFrame::kCrcLength;

const ProtocalParam_WBFKey* wbfParams(const ProtocalParam* params) {
  return dynamic_cast<const ProtocalParam_WBFKey*>(params);
}

bool hasRequestMagic(const ProtocalParam_WBFKey* p) {
  return p && p->m_requestMagic && p->m_requestMagicLen != 0;
}

bool hasReplyMagic(const ProtocalParam_WBFKey* p) { return p && p->m_replyMagic && p->m_replyMagicLen != 0; }

/* Request magic, BE16(payload length), payload. */
uint32_t wrapPayload(const ProtocalParam_WBFKey* p, const uint8_t* payload, uint64_t length, uint8_t* out,
                     uint64_t* outLength) {
  // Example: a 300-byte payload is announced as 01 2C; a payload of 65536 bytes or more cannot be
  // encoded and is refused rather than truncated.
  if (length > kMaxPayload || (length != 0 && !payload)) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> frame;
  WipeOnExit wipe(frame);
  frame.reserve(p->m_requestMagicLen + 2 + length);
  frame.insert(frame.end(), p->m_requestMagic, p->m_requestMagic + p->m_requestMagicLen);
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(static_cast<uint8_t>(length & 0xFF));
  if (length) frame.insert(frame.end(), payload, payload + length);
  return CmdProtocal::deliverFrame(frame.data(), frame.size(), out, outLength);
}

/* The APDU of an APDU set, serialized. */
uint32_t serializeApdu(const CmdSet* request, std::vector<uint8_t>& apdu) {
  const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
  if (!set) return COS_ERR_ARGUMENTBAD;
  uint64_t length = 0;
  // The first call, with a null buffer, only reports the APDU length, so the second call writes
  // into a buffer sized exactly for it.
  uint32_t rc = set->serialize(nullptr, &length);
  if (rc != COS_OK) return rc;
  apdu.resize(length);
  return set->serialize(apdu.data(), &length);
}

/* Checks the wrapper of a reply: at least M + 2 bytes, the reply magic, and
 * L within the bytes received. Gives the payload's offset and length. */
uint32_t openWrapper(const ProtocalParam_WBFKey* p, const uint8_t* in, uint64_t inLength, uint64_t* offset,
                     uint64_t* length) {
  // Example with a 4-byte magic: the magic, then 00 03, then 3 bytes makes 9 bytes. L = 3 fits the
  // 9 - 4 - 2 = 3 bytes left, so the payload starts at offset 6. Bytes received after the L
  // payload bytes are accepted and ignored.
  const uint64_t m = p->m_replyMagicLen;
  if (inLength < m + 2 || std::memcmp(in, p->m_replyMagic, m) != 0) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint64_t l = (static_cast<uint64_t>(in[m]) << 8) | in[m + 1];
  if (l > inLength - m - 2) return COS_ERR_RECEIVE_DATA_INVALID;
  *offset = m + 2;
  *length = l;
  return COS_OK;
}

/* A module frame of exactly `length` bytes: N + 10 must fill it. */
bool frameFillsPayload(const uint8_t* frame, uint64_t length) {
  // Reading bytes 6 and 7 needs the header to be present, so lengths below header plus CRC are
  // refused first.
  if (length < kModuleFrameOverhead) return false;
  const uint64_t n = (static_cast<uint64_t>(frame[6]) << 8) | frame[7];
  return n + kModuleFrameOverhead == length;
}

uint32_t unwrapApdu(const ProtocalParam_WBFKey* p, const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  if (!hasReplyMagic(p) || !in) return COS_ERR_ARGUMENTBAD;
  if (inLength <= 1) return COS_ERR_RECEIVE_DATA_INVALID;
  auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
  if (!set) return COS_ERR_ARGUMENTBAD;
  // The payload must hold at least SW1 SW2, so the input needs the magic, the length field and two
  // more bytes.
  if (inLength < p->m_replyMagicLen + 4) return COS_ERR_RECEIVE_DATA_INVALID;
  uint64_t at = 0, l = 0;
  uint32_t rc = openWrapper(p, in, inLength, &at, &l);
  if (rc != COS_OK) return rc;
  if (l <= 1) return COS_ERR_RECEIVE_DATA_INVALID;
  // SW1 SW2 are the payload's last two bytes and everything before them is reply data. For
  // example, L = 5 gives 3 data bytes, and the status comes from the bytes at offsets at + 3 and
  // at + 4.
  set->m_status = static_cast<uint16_t>((in[at + l - 2] << 8) | in[at + l - 1]);
  return set->storeReplyData(in + at, l - 2);
}

uint32_t unwrapBinStream(const ProtocalParam_WBFKey* p, const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  if (!hasReplyMagic(p) || !in) return COS_ERR_ARGUMENTBAD;
  if (inLength <= 1) return COS_ERR_RECEIVE_DATA_INVALID;
  if (!reply) return COS_ERR_ARGUMENTBAD;
  uint64_t at = 0, l = 0;
  uint32_t rc = openWrapper(p, in, inLength, &at, &l);
  if (rc != COS_OK) return rc;
  return reply->storeReplyData(in + at, l);
}

uint32_t unwrapSModuleBin(const ProtocalParam_WBFKey* p, const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  // The minimum is the wrapper's M + 2 bytes plus 11 frame bytes; a shorter input is refused as
  // ARGUMENTBAD before any parsing.
  if (!hasReplyMagic(p) || !in || !reply || inLength < p->m_replyMagicLen + 13) return COS_ERR_ARGUMENTBAD;
  uint64_t at = 0, l = 0;
  uint32_t rc = openWrapper(p, in, inLength, &at, &l);
  if (rc != COS_OK) return rc;
  if (!frameFillsPayload(in + at, l)) return COS_ERR_RECEIVE_DATA_INVALID;
  rc = ModuleFrame::parseBin(in + at, l, reply);
  return rc == COS_ERR_ARGUMENTBAD ? COS_ERR_RECEIVE_DATA_INVALID : rc;  // a frame under 11 bytes is malformed
}

uint32_t unwrapSModule(const CmdCryptParam* crypt, const ProtocalParam_WBFKey* p, const uint8_t* in,
                       uint64_t inLength, CmdSet* reply) {
  auto* set = dynamic_cast<CmdSet_SModule*>(reply);
  if (!in || !set || !hasReplyMagic(p)) return COS_ERR_ARGUMENTBAD;
  uint64_t at = 0, l = 0;
  uint32_t rc = openWrapper(p, in, inLength, &at, &l);
  if (rc != COS_OK) return rc;
  // At least one body byte beyond the header and CRC is required, and the frame must fill L
  // exactly, so extra payload bytes make the reply invalid.
  if (l <= kModuleFrameOverhead || !frameFillsPayload(in + at, l)) return COS_ERR_RECEIVE_DATA_INVALID;
  return ModuleFrame::parse(crypt, in + at, l, set);
}

uint32_t unwrapUartUKeyEx(const CmdCryptParam* crypt, const ProtocalParam_WBFKey* p, const uint8_t* in,
                          uint64_t inLength, CmdSet* reply) {
  auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
  if (!set || !in || !hasReplyMagic(p)) return COS_ERR_ARGUMENTBAD;
  uint64_t at = 0, l = 0;
  uint32_t rc = openWrapper(p, in, inLength, &at, &l);
  if (rc != COS_OK) return rc;
  if (!frameFillsPayload(in + at, l)) return COS_ERR_RECEIVE_DATA_INVALID;
  // The module-frame parser splits the body into its first byte and the rest.
  CmdSet_SModule body;
  // Without a reply buffer the parser would store only a length and leave m_inData null for the
  // reads below; resetInData also opens the full capacity.
  rc = body.resetInData();
  if (rc != COS_OK) return rc;
  rc = ModuleFrame::parse(crypt, in + at, l, &body);
  if (rc != COS_OK) return rc;
  const uint64_t rest = body.m_length;  // body length less one
  // rest counts the body bytes after the first. Example: a body of 90 00 gives rest = 1, SW2 = 00
  // from m_inData and SW1 = 90 from the return byte.
  if (rest < 1) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t sw2 = body.m_inData[rest - 1];
  const uint8_t sw1 = rest >= 2 ? body.m_inData[rest - 2] : body.m_returnByte;
  set->m_status = static_cast<uint16_t>(sw1 << 8 | sw2);
  // The body is rebuilt whole, return byte first, so dropping its last two bytes leaves exactly
  // the data before SW1 SW2; a 2-byte body stores no data.
  std::vector<uint8_t> data;
  WipeOnExit wipe(data);
  data.push_back(body.m_returnByte);
  data.insert(data.end(), body.m_inData, body.m_inData + rest);
  return set->storeReplyData(data.data(), data.size() - 2);
}

}  // namespace

uint32_t CmdProtocal_WBFKey::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request,
                                     uint8_t* out, uint64_t* outLength) {
  if (!request) return COS_ERR_ARGUMENTBAD;
  const int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (!outLength) return COS_ERR_ARGUMENTBAD;
  const ProtocalParam_WBFKey* p = wbfParams(params);

  // The raw stream is handled before the magic check because it is sent without a wrapper; its
  // data pointer is required even when the length is 0.
  if (which == PUREBINSTREAM) {
    const auto* set = dynamic_cast<const CmdSet_PureBinStream*>(request);
    if (!set || !set->m_data) return COS_ERR_ARGUMENTBAD;
    return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
  }
  if (!hasRequestMagic(p)) return COS_ERR_ARGUMENTBAD;

  std::vector<uint8_t> payload;
  WipeOnExit wipe(payload);
  uint32_t rc = COS_OK;
  switch (which) {
    case UKEYEX:
    case UKEYEX2:
      rc = serializeApdu(request, payload);
      break;
    case BINSTREAM: {
      const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
      if (!set || !set->m_data) return COS_ERR_ARGUMENTBAD;
      // Binary streams are wrapped straight from the caller's buffer, without copying into payload
      // first.
      return wrapPayload(p, set->m_data, set->m_dataLen, out, outLength);
    }
    case SMODULEBIN: {
      const auto* set = dynamic_cast<const CmdSet_SModuleBin*>(request);
      if (!set) return COS_ERR_ARGUMENTBAD;
      rc = ModuleFrame::buildBin(*set, payload);
      break;
    }
    case SMODULE: {
      const auto* set = dynamic_cast<const CmdSet_SModule*>(request);
      if (!set) return COS_ERR_ARGUMENTBAD;
      rc = ModuleFrame::build(crypt, *set, payload);
      break;
    }
    case UARTUKEYEX: {
      std::vector<uint8_t> apdu;
      WipeOnExit wipeApdu(apdu);
      rc = serializeApdu(request, apdu);
      if (rc != COS_OK) return rc;
      if (apdu.empty()) return COS_ERR_ARGUMENTBAD;
      // The APDU is the module frame's body: its first byte where a command byte goes.
      CmdSet_SModule body;
      // Example: the APDU 00 A4 04 00 gives command byte 00 and 3 data bytes; a 1-byte APDU gives
      // a null data pointer and length 0.
      rc = body.compose(apdu[0], apdu.size() > 1 ? apdu.data() + 1 : nullptr, apdu.size() - 1);
      if (rc == COS_OK) rc = ModuleFrame::build(crypt, body, payload);
      break;
    }
    default:
      return COS_ERR_CMDSET_NOT_SUPPORT;
  }
  if (rc != COS_OK) return rc;
  return wrapPayload(p, payload.data(), payload.size(), out, outLength);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in,
                                       uint64_t inLength, CmdSet* reply) {
  if (!reply) return COS_ERR_ARGUMENTBAD;
  const int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const ProtocalParam_WBFKey* p = wbfParams(params);
  switch (which) {
    case UKEYEX:
    case UKEYEX2:
      return unwrapApdu(p, in, inLength, reply);
    case BINSTREAM:
      return unwrapBinStream(p, in, inLength, reply);
    case SMODULEBIN:
      return unwrapSModuleBin(p, in, inLength, reply);
    case SMODULE:
      return unwrapSModule(crypt, p, in, inLength, reply);
    case PUREBINSTREAM:
      if (!in) return COS_ERR_ARGUMENTBAD;
      // Every byte received is handed to the set with no framing check.
      return reply->storeReplyData(in, inLength);
    case UARTUKEYEX:
      return unwrapUartUKeyEx(crypt, p, in, inLength, reply);
    default:
      return COS_ERR_CMDSET_NOT_SUPPORT;
  }
}
