/*
 * Stores the fields of an ISO 7816 command through the four compose overloads, and serialize
 * writes them out. serialize sizes the APDU from the case and the set's length form, checks the
 * ranges, then writes the header, Lc and data, and Le. Each compose overwrites every request
 * field, so fields from an earlier case never carry into the next.
 */
#include "CmdSet_Apdu.h"

#include <cstring>

#include "COSCommon.h"

void CmdSet_Apdu::setHeader(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
  m_header[0] = cla;
  m_header[1] = ins;
  m_header[2] = p1;
  m_header[3] = p2;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
  setHeader(cla, ins, p1, p2);
  m_case = 1;
  m_data = nullptr;
  m_lc = 0;
  m_le = 0;
  return COS_OK;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
  setHeader(cla, ins, p1, p2);
  m_case = 2;
  m_data = nullptr;
  m_lc = 0;
  m_le = le;
  return COS_OK;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc) {
  setHeader(cla, ins, p1, p2);
  m_case = 3;
  m_data = data;
  m_lc = lc;
  m_le = 0;
  return COS_OK;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc,
                              uint64_t le) {
  setHeader(cla, ins, p1, p2);
  m_case = 4;
  m_data = data;
  m_lc = lc;
  m_le = le;
  return COS_OK;
}

namespace {

/* Writes one length field (Lc or Le) in the given form; returns the bytes
 * written. `marker` asks for the extended forms' leading 00. */
size_t putLength(uint8_t* p, CmdSet_Apdu::LengthForm form, uint64_t value, bool marker) {
  // Example: 256 written with the marker gives 00 01 00 in LENGTH_EXTENDED, 00 00 01 in
  // LENGTH_EXTENDED_LE and 00 in LENGTH_SHORT. 65536 in LENGTH_EXTENDED becomes 00 00 after the
  // marker, since only the low 16 bits are written.
  size_t n = 0;
  switch (form) {
    case CmdSet_Apdu::LENGTH_SHORT: p[n++] = static_cast<uint8_t>(value & 0xFF); break;
    case CmdSet_Apdu::LENGTH_EXTENDED:
      if (marker) p[n++] = 0x00;
      p[n++] = static_cast<uint8_t>((value >> 8) & 0xFF);
      p[n++] = static_cast<uint8_t>(value & 0xFF);
      break;
    case CmdSet_Apdu::LENGTH_EXTENDED_NO_ZERO:
      p[n++] = static_cast<uint8_t>((value >> 8) & 0xFF);
      p[n++] = static_cast<uint8_t>(value & 0xFF);
      break;
    case CmdSet_Apdu::LENGTH_EXTENDED_LE:
      if (marker) p[n++] = 0x00;
      p[n++] = static_cast<uint8_t>(value & 0xFF);
      p[n++] = static_cast<uint8_t>((value >> 8) & 0xFF);
      break;
  }
  return n;
}

// Must agree with putLength byte for byte, because serialize sizes the output with it before
// writing.
size_t lengthFieldSize(CmdSet_Apdu::LengthForm form, bool marker) {
  switch (form) {
    case CmdSet_Apdu::LENGTH_SHORT: return 1;
    case CmdSet_Apdu::LENGTH_EXTENDED_NO_ZERO: return 2;
    default: return marker ? 3 : 2;
  }
}

}  // namespace

uint32_t CmdSet_Apdu::serialize(uint8_t* out, uint64_t* length) const {
  if (length == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (m_case < 1 || m_case > 4) {
    return COS_ERR_CMD_TYPE_INVALID;
  }
  const bool shortForm = (m_form == LENGTH_SHORT);
  const uint64_t maxLc = shortForm ? kShortMaxLc : kExtendedMaxLc;
  const uint64_t maxLe = shortForm ? kShortMaxLe : kExtendedMaxLe;
  const bool hasLc = (m_case == 3 || m_case == 4);
  const bool hasLe = (m_case == 2 || m_case == 4);
  if ((hasLc && m_lc > maxLc) || (hasLe && m_le > maxLe)) {
    return COS_ERR_ARGUMENTBAD;
  }

  /* Only the first length field of an extended APDU carries the 00 marker. */
  uint64_t total = 4;
  // Example, extended case 4 with Lc 3 and Le 256: 4 header bytes + 3 for 00 00 03 + 3 data bytes
  // + 2 for 01 00 = 12 bytes.
  if (hasLc) total += lengthFieldSize(m_form, true) + m_lc;
  if (hasLe) total += lengthFieldSize(m_form, !hasLc);

  if (out == nullptr) {
    *length = total;
    return COS_OK;
  }
  // The capacity is compared with the full total before any byte is written, so a short buffer is
  // left untouched.
  if (*length < total) {
    return COS_ERR_BUFFER_TOO_SMALL;
  }

  uint8_t* p = out;
  std::memcpy(p, m_header, 4);
  p += 4;
  if (hasLc) {
    // The marker flag is always set for Lc; LENGTH_EXTENDED_NO_ZERO ignores it.
    p += putLength(p, m_form, m_lc, true);
    if (m_lc != 0) {
      if (m_data != nullptr) {
        std::memcpy(p, m_data, m_lc);
      } else {
        std::memset(p, 0, m_lc);
      }
      p += m_lc;
    }
  }
  if (hasLe) {
    p += putLength(p, m_form, m_le, !hasLc);
  }
  *length = total;
  return COS_OK;
}
