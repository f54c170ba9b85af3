/*
 * CmdProtocal_CCore: framing of the TF-card secure element: bare extended
 * APDUs, no wrapper.
 *
 * Names carried, compared in this order: "CMDSET_BINSTREAM", "CMDSET_UKEYEX".
 *
 * wrapCmd: "CMDSET_UKEYEX": the APDU as the set serialises it (serialisation
 * failures returned); "CMDSET_BINSTREAM": the bytes unchanged (bytes without
 * a data pointer: ARGUMENTBAD). A null outLength gives ARGUMENTBAD; output
 * rules of CmdProtocal::deliverFrame.
 * unwrapCmd: "CMDSET_UKEYEX": null bytes ARGUMENTBAD, fewer than 2 bytes
 * RECEIVE_DATA_INVALID; the last two bytes are the status word (SW1 high, in
 * m_status), the bytes before them the reply data. "CMDSET_BINSTREAM": every
 * byte is reply data.
 * The parameter and session key records are not read.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_CCORE_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_CCORE_H

#include "CmdProtocal.h"

class CmdProtocal_CCore : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
