/*
 * CmdSet_Apdu: the common layout of the field-based ISO 7816 command sets
 * (CmdSet_UKey, CmdSet_UKeyEx, CmdSet_UKeyEx2, CmdSet_UKeyEx_LittleEndian,
 * CmdSet_UartUKeyEx). The subclasses differ only in their name and in how the
 * lengths are written, which each fixes in its constructor.
 *
 * Request: case (1..4), header CLA INS P1 P2, data (kept by pointer, not
 * copied), Lc and Le. Reply: the status word (SW1 high) in m_status; map it
 * with RecvParser_SKF.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_APDU_H
#define COSAPI_TRANSPORT_CMDSET_APDU_H

#include "CmdSet.h"

class CmdSet_Apdu : public CmdSet {
 public:
  /* How Lc and Le go on the wire. */
  enum LengthForm {
    LENGTH_SHORT,            /* one byte each */
    LENGTH_EXTENDED,         /* 00, then two bytes big-endian */
    LENGTH_EXTENDED_NO_ZERO, /* two bytes big-endian without the 00 */
    LENGTH_EXTENDED_LE,      /* 00, then two bytes low byte first */
  };

  /* Largest Lc and Le each form can carry. Le of the maximum is written as
   * 00 (short) or 00 00 (extended), as ISO 7816 does. */
  static constexpr uint64_t kShortMaxLc = 255;
  static constexpr uint64_t kShortMaxLe = 256;
  static constexpr uint64_t kExtendedMaxLc = 65535;
  static constexpr uint64_t kExtendedMaxLe = 65536;

  /* The four ISO 7816 cases. Each stores what it is given and returns 0. */
  uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
  uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le);
  uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc);
  uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc, uint64_t le);

  /* Writes the APDU in this set's length form. `length` in: capacity of
   * `out`; out: the APDU length.
   *   null length -> ARGUMENTBAD;
   *   case outside 1..4 -> CMD_TYPE_INVALID;
   *   Lc or Le beyond the form's range -> ARGUMENTBAD (never truncated);
   *   null out -> the length only, 0;
   *   capacity below the length -> BUFFER_TOO_SMALL, length unchanged.
   * A null data pointer with nonzero Lc sends Lc zero bytes as the data. */
  uint32_t serialize(uint8_t* out, uint64_t* length) const;

  LengthForm lengthForm() const { return m_form; }

  uint32_t m_case = 0;
  uint8_t m_header[4] = {0, 0, 0, 0};
  const uint8_t* m_data = nullptr;
  uint64_t m_lc = 0;
  uint64_t m_le = 0;
  uint16_t m_status = 0;

 protected:
  CmdSet_Apdu(const char* name, LengthForm form) : CmdSet(name), m_form(form) {}

 private:
  void setHeader(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);

  const LengthForm m_form;
};

#endif
