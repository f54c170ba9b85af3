/*
 * CmdSet_UKeyEx_LittleEndian ("CMDSET_UKEYEX_LITTLEENDIAN"): an ISO 7816 command APDU, a 00 byte, then two-byte lengths
 * low byte first. Layout and rules: CmdSet_Apdu.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_UKEYEX_LITTLEENDIAN_H
#define COSAPI_TRANSPORT_CMDSET_UKEYEX_LITTLEENDIAN_H

#include "CmdSet_Apdu.h"

class CmdSet_UKeyEx_LittleEndian : public CmdSet_Apdu {
 public:
  static constexpr const char NAME[] = "CMDSET_UKEYEX_LITTLEENDIAN";

  CmdSet_UKeyEx_LittleEndian() : CmdSet_Apdu(NAME, LENGTH_EXTENDED_LE) {}
};

#endif
