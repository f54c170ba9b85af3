/*
 * CmdProtocal_SerialWexa: the serial text link. One line per command and one
 * per answer.
 *
 * Names carried, compared in this order: "CMDSET_WEXATEXTCMD",
 * "CMDSET_WEXABINCMD".
 *
 * wrapCmd:
 *   "CMDSET_WEXATEXTCMD": "U", the command text unchanged, line feed;
 *   "CMDSET_WEXABINCMD":  "U", the command bytes as uppercase hex (two digits
 *                         each, no separators), line feed; an empty command
 *                         gives ARGUMENTBAD.
 *   A null data pointer or a null outLength gives ARGUMENTBAD; output rules
 *   of CmdProtocal::deliverFrame.
 * unwrapCmd (the same for both names): the line must be at least 6 bytes,
 * open with "U" and end with a line feed; the text between (up to a NUL, if
 * one occurs) must be a non-empty, even number of hex digits of either case
 * decoding to at least 2 bytes; anything else is ARGUMENTBAD. The last two
 * decoded bytes are the status word (first byte high, stored in m_status);
 * the bytes before them are the reply data (CmdSet::storeReplyData).
 * The parameter and session key records are not read.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SERIALWEXA_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SERIALWEXA_H

#include "CmdProtocal.h"

class CmdProtocal_SerialWexa : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
