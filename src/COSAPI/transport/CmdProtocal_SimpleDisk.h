/*
 * CmdProtocal_SimpleDisk: framing of the disk loader link. Each loader
 * command ("CMDSET_YAXT") is one vendor SCSI command whose block carries the
 * command byte and its parameters; there is no frame around the data.
 *
 * wrapCmd builds what the mass-storage transport takes: the block length
 * (one byte), the block, then the payload when the set has one.
 *   without parameters: block FC <command>                        (2 bytes)
 *   with parameters:    block FC <command> <parameters> 00..       (16 bytes)
 * Parameters longer than kMaxParamsLength give DATA_LEN_ERROR; a payload
 * length without a payload, or a null output length, gives ARGUMENTBAD.
 * Output under CmdProtocal's rules (size query, BUFFER_TOO_SMALL).
 *
 * unwrapCmd: the received bytes are the reply data of the set as they are
 * (CmdSet::storeReplyData). Null bytes give ARGUMENTBAD.
 *
 * Only "CMDSET_YAXT" is carried (other names CMDSET_NOT_SUPPORT, a null set
 * ARGUMENTBAD). The session key record and the parameters are not read.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SIMPLEDISK_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SIMPLEDISK_H

#include "CmdProtocal.h"

class CmdProtocal_SimpleDisk : public CmdProtocal {
 public:
  static constexpr uint8_t kOpcode = 0xFC;
  static constexpr uint8_t kShortBlockLength = 2;
  static constexpr uint8_t kLongBlockLength = 16;
  static constexpr uint64_t kMaxParamsLength = kLongBlockLength - 2;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
