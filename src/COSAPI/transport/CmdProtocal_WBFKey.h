/*
 * CmdProtocal_WBFKey: framing of the WBF key link (vendor-class USB devices).
 *
 * Every frame but the raw stream sits in a wrapper: the magic of the frame
 * parameters (ProtocalParam_WBFKey, "KRVN" C0), a 2-byte big-endian length L
 * and L bytes of payload. Carried sets, in dispatch order, and their payloads:
 *   "CMDSET_UKEYEX", "CMDSET_UKEYEX2"  the APDU as the set serializes it (never
 *                                      enciphered); reply: data, SW1 SW2
 *   "CMDSET_BINSTREAM"                 the data; reply: raw data
 *   "CMDSET_SMODULEBIN"                the caller's frame and its CRC; reply: a
 *                                      module frame, handed back less its CRC
 *   "CMDSET_SMODULE"                   a module frame (ModuleFrame.h),
 *                                      enciphered with the record given
 *   "CMDSET_PUREBINSTREAM"             no wrapper: the data as it is; reply:
 *                                      every byte received
 *   "CMDSET_UARTUKEYEX"                a module frame whose body is the APDU
 *                                      (enciphered with the record given);
 *                                      reply: body = data, SW1 SW2
 *
 * Refusals: missing set, frame parameters (all but the raw stream), magic,
 * data or output length -> ARGUMENTBAD; a payload longer than L can carry ->
 * ARGUMENTBAD; an unknown set name -> CMDSET_NOT_SUPPORT. A reply that is too
 * short, carries another magic, announces more bytes than were received, or
 * whose module frame does not fill L exactly or fails its CRC ->
 * RECEIVE_DATA_INVALID. Output and reply-data rules: CmdProtocal.h.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_WBFKEY_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_WBFKEY_H

#include "CmdProtocal.h"

class CmdProtocal_WBFKey : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
