/*
 * CmdProtocal_VeltorModule: framing of the mass-storage module link. Module
 * frames travel inside two vendor SCSI commands; what the framing hands the
 * mass-storage transport starts with the command block's length (0x10) and
 * the 16-byte block:
 *   write request: 10 | EF 01 + 14 zero bytes | module frame (data-out);
 *   read request:  10 | EF 02 + 14 zero bytes (17 bytes; the data-in is the
 *                  reply frame).
 *
 * Names carried, compared in this order: "CMDSET_SMODULE",
 * "CMDSET_SMODULEBIN".
 *
 * wrapCmd: the frame parameter record (ProtocalParam_VeltorModule) is
 * required (null or another record: ARGUMENTBAD); its direction selects the
 * request. A write builds the module frame ("CMDSET_SMODULE": command byte and
 * data, SM4-CBC body with a session key record; "CMDSET_SMODULEBIN": the
 * caller's frame of at least 9 bytes with its CRC). A read only checks the
 * set (a data length without data: ARGUMENTBAD).
 *
 * unwrapCmd: the module frame starts at the first byte of the data-in, which
 * is normally longer than the frame; the CRC is read from the two bytes after
 * the N body bytes. 10 bytes or fewer, N + 10 beyond the data, or a CRC
 * mismatch: RECEIVE_DATA_INVALID.
 *   "CMDSET_SMODULE": return byte and (deciphered) reply data;
 *   "CMDSET_SMODULEBIN": every received byte except the last two goes to the
 *   reply buffer (the frame, its CRC and what the module sent after it).
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_VELTORMODULE_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_VELTORMODULE_H

#include "CmdProtocal.h"

class CmdProtocal_VeltorModule : public CmdProtocal {
 public:
  /* Length byte and block of each request. */
  static constexpr uint8_t kBlockLength = 16;
  static constexpr uint8_t kOpcode = 0xEF;
  static constexpr uint8_t kWriteSubcode = 0x01;
  static constexpr uint8_t kReadSubcode = 0x02;
  /* Bytes of a read request: length byte and block. */
  static constexpr uint64_t kReadRequestLength = 1 + kBlockLength;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
