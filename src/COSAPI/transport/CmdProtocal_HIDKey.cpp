/*
 * Frames the HID key link by command-set name. APDU sets are serialised directly and reader
 * commands are built as a five-byte header plus data. Binary streams pass through unchanged, and
 * the two module sets are delegated to ModuleFrame, which is the only code here that receives the
 * crypt record. On replies, the APDU and reader sets split off a trailing status word, binary
 * streams are stored whole, and the module sets go to ModuleFrame::unwrap.
 */
#include "CmdProtocal_HIDKey.h"

#include <vector>

#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Reader.h"
#include "COSCommon.h"
#include "ModuleFrame.h"

namespace {

// The Treatment values must follow the order of kNames, because the index that findCmdSet returns
// is switched on directly.
enum Treatment { UKEY, UKEYEX, UKEYEX_LE, SMODULE, READER, BINSTREAM, SMODULEBIN };
const char* const kNames[] = {"CMDSET_UKEY",   "CMDSET_UKEYEX",    "CMDSET_UKEYEX_LITTLEENDIAN", "CMDSET_SMODULE",
                              "CMDSET_READER", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN"};

uint32_t wrapApdu(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  const auto* apdu = dynamic_cast<const CmdSet_Apdu*>(request);
  if (!apdu || !outLength) return COS_ERR_ARGUMENTBAD;
  // Only cases 3 and 4 carry command data, so a nonzero Lc without a data pointer is refused only
  // for those cases.
  if (apdu->m_lc != 0 && !apdu->m_data && (apdu->m_case == 3 || apdu->m_case == 4)) return COS_ERR_ARGUMENTBAD;
  uint64_t needed = 0;
  // The first serialize call only measures. A null out returns that size as a query; otherwise
  // serialize writes into out and checks the caller's capacity itself.
  uint32_t rc = apdu->serialize(nullptr, &needed);
  if (rc != COS_OK) return rc;
  if (!out) {
    *outLength = needed;
    return COS_OK;
  }
  return apdu->serialize(out, outLength);
}

uint32_t wrapReader(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  const auto* r = dynamic_cast<const CmdSet_Reader*>(request);
  if (!r || !outLength) return COS_ERR_ARGUMENTBAD;
  if (r->m_dataLen != 0 && !r->m_data) return COS_ERR_ARGUMENTBAD;
  // Lc is a single byte, so more data could not be announced. For example, INS A4, P1 00, P2 0C
  // and 2 data bytes give 80 A4 00 0C 02 d0 d1, which is 7 bytes.
  if (r->m_dataLen > CmdProtocal_HIDKey::kReaderMaxData) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> frame = {CmdProtocal_HIDKey::kReaderClass, r->m_ins, r->m_p1, r->m_p2,
                                static_cast<uint8_t>(r->m_dataLen)};
  if (r->m_dataLen) frame.insert(frame.end(), r->m_data, r->m_data + r->m_dataLen);
  return CmdProtocal::deliverFrame(frame.data(), frame.size(), out, outLength);
}

uint32_t wrapBinStream(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  const auto* b = dynamic_cast<const CmdSet_BinStream*>(request);
  if (!b || !outLength) return COS_ERR_ARGUMENTBAD;
  if (b->m_dataLen != 0 && !b->m_data) return COS_ERR_ARGUMENTBAD;
  return CmdProtocal::deliverFrame(b->m_data, b->m_dataLen, out, outLength);
}

/* Reply data followed by the status word (SW1 high). */
uint32_t unwrapStatusWord(const uint8_t* in, uint64_t inLength, CmdSet* reply, uint16_t* status) {
  if (inLength < 2) return COS_ERR_RECEIVE_DATA_INVALID;
  // The data is stored before the status word is set, so a storage failure leaves the status
  // unchanged.
  uint32_t rc = reply->storeReplyData(in, inLength - 2);
  if (rc != COS_OK) return rc;
  *status = static_cast<uint16_t>((in[inLength - 2] << 8) | in[inLength - 1]);
  return COS_OK;
}

}  // namespace

uint32_t CmdProtocal_HIDKey::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const CmdSet* request,
                                     uint8_t* out, uint64_t* outLength) {
  if (!request) return COS_ERR_ARGUMENTBAD;
  switch (findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0])) {
    case UKEY:
    case UKEYEX:
    case UKEYEX_LE:
      return wrapApdu(request, out, outLength);
    case SMODULE:
    case SMODULEBIN:
      return ModuleFrame::wrap(crypt, request, out, outLength);
    case READER:
      return wrapReader(request, out, outLength);
    case BINSTREAM:
      return wrapBinStream(request, out, outLength);
    default:
      return COS_ERR_CMDSET_NOT_SUPPORT;
  }
}

uint32_t CmdProtocal_HIDKey::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const uint8_t* in,
                                       uint64_t inLength, CmdSet* reply) {
  if (!reply) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (!in && inLength != 0) return COS_ERR_ARGUMENTBAD;
  switch (which) {
    case UKEY:
    case UKEYEX:
    case UKEYEX_LE: {
      auto* apdu = dynamic_cast<CmdSet_Apdu*>(reply);
      if (!apdu) return COS_ERR_ARGUMENTBAD;
      return unwrapStatusWord(in, inLength, reply, &apdu->m_status);
    }
    case READER: {
      auto* r = dynamic_cast<CmdSet_Reader*>(reply);
      if (!r) return COS_ERR_ARGUMENTBAD;
      return unwrapStatusWord(in, inLength, reply, &r->m_status);
    }
    case BINSTREAM:
      // Binary streams accept a null input only when its length is 0, as the earlier check
      // enforces.
      return reply->storeReplyData(in, inLength);
    case SMODULE:
      // Only SMODULE is checked for a null or too-short reply before parsing. SMODULEBIN leaves
      // all validation to ModuleFrame::unwrap.
      if (!in || inLength <= ModuleFrame::kHeaderLength + ModuleFrame::kCrcLength) return COS_ERR_RECEIVE_DATA_INVALID;
      return ModuleFrame::unwrap(crypt, in, inLength, reply);
    // Unknown sets have already returned, so this branch is reached only by SMODULEBIN.
    default:  // SMODULEBIN
      return ModuleFrame::unwrap(crypt, in, inLength, reply);
  }
}
