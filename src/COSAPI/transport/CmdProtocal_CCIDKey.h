/*
 * CmdProtocal_CCIDKey: framing of the CCID key link. A CCID reader carries
 * bare ISO 7816 APDUs, so there is no frame around them.
 *
 * Names carried, compared in this order: "CMDSET_BINSTREAM", "CMDSET_UKEYEX",
 * "CMDSET_UKEY".
 *
 * wrapCmd:
 *   "CMDSET_UKEY" / "CMDSET_UKEYEX": the set's serialised APDU (null params or
 *   null outLength: ARGUMENTBAD; serialisation failures returned as they are);
 *   "CMDSET_BINSTREAM": the set's bytes unchanged (bytes without a data
 *   pointer, or a null outLength: ARGUMENTBAD).
 * unwrapCmd:
 *   "CMDSET_UKEY" / "CMDSET_UKEYEX": null bytes or params: ARGUMENTBAD; fewer
 *   than 2 bytes: RECEIVE_DATA_INVALID. The last two bytes are the status word
 *   (SW1 high, stored in m_status even when the data does not fit), the bytes
 *   before them the reply data (CmdSet::storeReplyData);
 *   "CMDSET_BINSTREAM": every byte, status word included, is the reply data.
 * The session key record is never read: this link does not encipher.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_CCIDKEY_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_CCIDKEY_H

#include "CmdProtocal.h"

class CmdProtocal_CCIDKey : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
