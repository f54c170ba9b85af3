/*
 * CmdSet_UKey ("CMDSET_UKEY"): an ISO 7816 command APDU, short form: Lc and Le one byte each.
 * Layout and rules: CmdSet_Apdu.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_UKEY_H
#define COSAPI_TRANSPORT_CMDSET_UKEY_H

#include "CmdSet_Apdu.h"

class CmdSet_UKey : public CmdSet_Apdu {
 public:
  static constexpr const char NAME[] = "CMDSET_UKEY";

  CmdSet_UKey() : CmdSet_Apdu(NAME, LENGTH_SHORT) {}
};

#endif
