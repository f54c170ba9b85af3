/*
 * CmdProtocal_SectorDisk: the 512-byte sector packets of the secure and
 * Plover disks, shared by CmdProtocal_SafeDisk and CmdProtocal_Plover.
 *
 * What wrapCmd hands the mass-storage transport: the command block's length
 * (one byte), the block (from the frame parameters, ProtocalParam_SafeDisk or
 * ProtocalParam_Plover), and in the write direction the packet. In the read
 * direction the block alone, whatever the set.
 *
 * Command packet (512 bytes, big-endian numbers):
 *   0   N + 10          2   55 AA      4  00      5  command byte (00 for APDUs)
 *   6   00 00           8   N          10 payload (N <= 496)
 *   10+N CRC-16 of offsets 2 .. 9+N, high byte first (CmdProtocal::crc16_calc)
 *   zero bytes up to 508, then F6 28 55 AA.
 * "CMDSET_BINSTREAM": S + 2 at 0, the caller's S bytes (1..504) at 2, the CRC
 * of those S bytes, zeros, the trailer.
 * With a session key record the whole packet is enciphered with AES-256-ECB
 * under the first 32 bytes of the record's key (fewer than 32: ARGUMENTBAD).
 * "CMDSET_MARROW" with the raw flag: the command data alone (enciphered when a
 * record is given, so a whole number of AES blocks) follows the block.
 *
 * Reply packet (deciphered first with a record; a length that is not a whole
 * number of blocks fails the cipher):
 *   3 echo of the command byte, 5 status byte, 6 N, 8 payload,
 *   8+N CRC-16 of offsets 0 .. 7+N, high byte first.
 * Data starting 00 D0 00 01 is an idle reply: DEV_RETURN_IDLE. A reply too
 * short for its N, or a CRC mismatch, gives RECEIVE_DATA_INVALID.
 *   "CMDSET_MARROW": command := echo, status := status byte, data := payload
 *                    (raw flag: the whole data-in is the data);
 *   "CMDSET_UKEY", "CMDSET_UKEYEX": status word := the last two payload
 *                    bytes, data := the rest (N < 2: RECEIVE_DATA_INVALID);
 *   "CMDSET_BINSTREAM": data := offsets 0 .. 7+N;
 *   "CMDSET_UKEYBIN": data := the payload, status word included.
 *
 * Argument failures ARGUMENTBAD (null parameters, block or output length, a
 * block of 0 or more than 255 bytes, "CMDSET_MARROW" data length without
 * data); packets too long DATA_LEN_ERROR; cipher failures their converted
 * utility code; output under CmdProtocal's rules.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SECTORDISK_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SECTORDISK_H

#include "CmdProtocal.h"

class CmdProtocal_SectorDisk : public CmdProtocal {
 public:
  static constexpr uint64_t kPacketLength = 512;
  static constexpr uint64_t kMaxPayload = 496;
  static constexpr uint64_t kMaxStream = 504;
  static constexpr uint64_t kTrailerOffset = 508;
  static constexpr uint64_t kKeyLength = 32;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;

  /* True for data starting 00 D0 00 01 (the disk is still working). */
  static bool isIdleReply(const uint8_t* in, uint64_t inLength);

 protected:
  /* ukeyBin: "CMDSET_UKEYBIN" is carried; strictData: "CMDSET_MARROW" also
   * refuses a data pointer with a zero length. */
  CmdProtocal_SectorDisk(bool ukeyBin, bool strictData) : m_ukeyBin(ukeyBin), m_strictData(strictData) {}

 private:
  int which(const CmdSet* set) const;

  const bool m_ukeyBin;
  const bool m_strictData;
};

#endif
