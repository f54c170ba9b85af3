/*
 * CmdProtocal_7315Tevrak: frame of the radio device's security element.
 *
 * Request (wrapCmd), padded with zeros to a multiple of kBlockSize bytes:
 *   0  "SAFE"
 *   4  tag, big-endian                (ProtocalParam_7315Tevrak::m_tag)
 *   6  command word, LOW byte first   (m_command; 0x0470 -> 70 04)
 *   8  P, payload length, big-endian
 *   10 checksum, big-endian: low 16 bits of ~(sum of bytes 0..11+P), this
 *      field taken as zero
 *   12 payload: the serialised APDU ("CMDSET_UKEYEX") or the stream's bytes
 *      ("CMDSET_BINSTREAM")
 * Reply (unwrapCmd):
 *   0  "EFAS"; 4 tag; 6 status; 8 P; 10 checksum (as above, bytes 10 and 11
 *   left out); 12 payload, whose last two bytes are the card's status word
 *   for "CMDSET_UKEYEX".
 *
 * Names carried, compared in this order: "CMDSET_UKEYEX", "CMDSET_BINSTREAM".
 * Both operations need a ProtocalParam_7315Tevrak (else ARGUMENTBAD).
 *
 * wrapCmd: serialisation failures are returned; a payload that the 16-bit
 * length field cannot hold gives BUFFER_TOO_SMALL; output rules of
 * CmdProtocal::deliverFrame.
 * unwrapCmd, checks in order: null bytes or params ARGUMENTBAD; 11 bytes or
 * fewer RECEIVE_DATA_INVALID; null set ARGUMENTBAD; unknown name
 * CMDSET_NOT_SUPPORT; no "EFAS" RECEIVE_DATA_INVALID; status 1..5 its code
 * (COMMAND_INVALID, DEV_TIMEOUT, COMMUNICATE_FAIL, DEV_BUSY, CMD_TYPE_INVALID),
 * above 5 UNKOWN; "CMDSET_UKEYEX" with P < 2, "CMDSET_BINSTREAM" with another
 * tag, or fewer than P + 12 bytes RECEIVE_DATA_INVALID; checksum mismatch
 * DEV_CHECKDATA_FAIL; reply data over the set's capacity BUFFER_TOO_SMALL.
 * Bytes after the announced payload are ignored. The link never enciphers.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_7315TEVRAK_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_7315TEVRAK_H

#include <cstdint>
#include <vector>

#include "CmdProtocal.h"

class CmdProtocal_7315Tevrak : public CmdProtocal {
 public:
  static constexpr uint64_t kHeaderLength = 12;
  static constexpr uint64_t kBlockSize = 8192;
  static constexpr uint64_t kMaxPayload = 0xFFFF;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;

  /* ~(32-bit sum of bytes[0, length)); with skip the bytes at offsets 10 and
   * 11 are left out. A null pointer or length 0 gives all ones. */
  static uint32_t calc_checksum(const uint8_t* bytes, uint64_t length, bool skip);
  static uint32_t calc_checksum(const std::vector<uint8_t>& bytes, bool skip);
};

#endif
