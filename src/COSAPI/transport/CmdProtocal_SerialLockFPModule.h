/*
 * CmdProtocal_SerialLockFPModule: framing of the serial lock-module link.
 *
 * Packet (big-endian numbers):
 *   0   EF 01
 *   2   module address (4 bytes, as the command set holds them)
 *   6   identifier: 01 command, 02 data, 08 end of data, 07 acknowledgement
 *   7   L = payload length + 2 (2 bytes)
 *   9   payload (L - 2 bytes): code byte and data (01, 07) or data (02, 08)
 *   7+L checksum: 16-bit sum of the bytes from offset 6 to 6+L, high byte first
 * A packet is L + 9 bytes long. The link never enciphers.
 *
 * Carries, compared in this order: "CMDSET_LOCKMODULE" (packets composed from
 * and unpacked into a CmdSet_LockModule), "CMDSET_BINSTREAM" (bytes unchanged;
 * a reply is the whole packet) and "CMDSET_LOCKMODULEBIN" (caller-built
 * packets; the framing appends the checksum; a reply is the packet less its
 * checksum).
 *
 * Received packets: a length field that does not fit the received bytes, or
 * is too small for the identifier's code byte, is RECEIVE_DATA_INVALID; no
 * byte outside in[0, inLength) is read. Pure: no I/O, no state.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SERIALLOCKFPMODULE_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SERIALLOCKFPMODULE_H

#include "CmdProtocal.h"

class CmdProtocal_SerialLockFPModule : public CmdProtocal {
 public:
  static constexpr uint8_t m_sync[2] = {0xEF, 0x01};
  static constexpr uint64_t kHeaderLength = 9;

  /* Stores 2. Null output: ARGUMENTBAD. */
  uint32_t getSyncByteLen(uint64_t* length) override;
  /* 0 for EF 01; null bytes, fewer than 2 bytes or other bytes: ARGUMENTBAD. */
  uint32_t checkSyncBytes(const uint8_t* bytes, uint64_t length) override;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;

  /* Null set or output length: ARGUMENTBAD; package type outside 1..4:
   * NOT_SUPPORTED; a payload that L cannot express: ARGUMENTBAD. */
  uint32_t wrapCmd_LockModule(const CmdSet* request, uint8_t* out, uint64_t* outLength);
  uint32_t wrapCmd_BinStream(const CmdSet* request, uint8_t* out, uint64_t* outLength);
  /* More than 8 bytes and data needed, else ARGUMENTBAD. */
  uint32_t wrapCmd_LockModuleBin(const CmdSet* request, uint8_t* out, uint64_t* outLength);

  uint32_t unwrapCmd_LockModule(const uint8_t* in, uint64_t inLength, CmdSet* reply);
  uint32_t unwrapCmd_BinStream(const uint8_t* in, uint64_t inLength, CmdSet* reply);
  uint32_t unwrapCmd_LockModuleBin(const uint8_t* in, uint64_t inLength, CmdSet* reply);

  /* 16-bit sum of bytes[from, to). */
  static uint16_t checksum(const uint8_t* bytes, uint64_t from, uint64_t to);
};

#endif
