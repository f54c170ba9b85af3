/*
 * CmdSet_UKeyEx2 ("CMDSET_UKEYEX2"): an ISO 7816 command APDU, two-byte big-endian lengths without the 00 byte.
 * Layout and rules: CmdSet_Apdu.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_UKEYEX2_H
#define COSAPI_TRANSPORT_CMDSET_UKEYEX2_H

#include "CmdSet_Apdu.h"

class CmdSet_UKeyEx2 : public CmdSet_Apdu {
 public:
  static constexpr const char NAME[] = "CMDSET_UKEYEX2";

  CmdSet_UKeyEx2() : CmdSet_Apdu(NAME, LENGTH_EXTENDED_NO_ZERO) {}
};

#endif
