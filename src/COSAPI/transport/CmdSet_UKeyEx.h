/*
 * CmdSet_UKeyEx ("CMDSET_UKEYEX"): an ISO 7816 command APDU, extended form: a 00 byte, then two-byte big-endian
 * lengths. Layout and rules: CmdSet_Apdu.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_UKEYEX_H
#define COSAPI_TRANSPORT_CMDSET_UKEYEX_H

#include "CmdSet_Apdu.h"

class CmdSet_UKeyEx : public CmdSet_Apdu {
 public:
  static constexpr const char NAME[] = "CMDSET_UKEYEX";

  CmdSet_UKeyEx() : CmdSet_Apdu(NAME, LENGTH_EXTENDED) {}
};

#endif
