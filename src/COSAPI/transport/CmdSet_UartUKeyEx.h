/*
 * CmdSet_UartUKeyEx ("CMDSET_UARTUKEYEX"): an ISO 7816 command APDU, as CmdSet_UKeyEx; carried as the body of a module
 * frame. Layout and rules: CmdSet_Apdu.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_UARTUKEYEX_H
#define COSAPI_TRANSPORT_CMDSET_UARTUKEYEX_H

#include "CmdSet_Apdu.h"

class CmdSet_UartUKeyEx : public CmdSet_Apdu {
 public:
  static constexpr const char NAME[] = "CMDSET_UARTUKEYEX";

  CmdSet_UartUKeyEx() : CmdSet_Apdu(NAME, LENGTH_EXTENDED) {}
};

#endif
