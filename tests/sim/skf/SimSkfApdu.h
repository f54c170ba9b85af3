/*
 * Command APDUs as the simulated SKF token reads them (ISO 7816-4), in the
 * extended form (00, then two-byte lengths) and in the short form (one-byte
 * lengths). An extended case 3 with Lc 0 cannot be told from a case 2 and is
 * read as case 2 with no data.
 */
#ifndef KO_SIM_SKF_APDU_H
#define KO_SIM_SKF_APDU_H

#include <optional>

#include "SimBytes.h"

struct SimSkfApdu {
  uint8_t cla = 0;
  uint8_t ins = 0;
  uint8_t p1 = 0;
  uint8_t p2 = 0;
  SimBytes data;
  bool hasLe = false;
  uint32_t le = 0; /* as on the wire: 0 is "00" or "00 00" */
  bool extended = false;
};

/* Empty when the bytes are no well-formed command APDU. */
std::optional<SimSkfApdu> SimSkfParseApdu(const SimBytes& bytes);

#endif
