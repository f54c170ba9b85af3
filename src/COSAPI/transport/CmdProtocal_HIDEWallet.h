/*
 * CmdProtocal_HIDEWallet: framing of the HID e-wallet link.
 *
 * Names carried, in this order: "CMDSET_UKEY", "CMDSET_UKEYEX",
 * "CMDSET_UKEYEX_LITTLEENDIAN", "CMDSET_BINSTREAM".
 *   APDU sets: the serialised APDU; with a session key record, its envelope.
 *   "CMDSET_UKEYEX_LITTLEENDIAN": the APDU, never enciphered.
 *   "CMDSET_BINSTREAM": the data; with a record, its envelope (an empty
 *   stream with a record: ARGUMENTBAD).
 * Replies: APDU sets: the envelope deciphered first when a record is given
 * (never for "CMDSET_UKEYEX_LITTLEENDIAN"); at least 2 bytes, else
 * RECEIVE_DATA_INVALID; the last two are the status word (SW1 high), the rest
 * the reply data. "CMDSET_BINSTREAM": the data, deciphered when a record is
 * given; a short reply buffer gives BUFFER_TOO_SMALL with the needed length.
 *
 * Envelope (both directions): [n, 2 bytes big-endian][n payload bytes]
 * [p bytes of value p], p = (-(n + 2)) mod 16, enciphered with AES-256-CBC
 * without cipher padding under the record's key (32 bytes) and IV
 * (16 bytes). A record with a shorter key or IV gives ARGUMENTBAD.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_HIDEWALLET_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_HIDEWALLET_H

#include "CmdProtocal.h"

class CmdProtocal_HIDEWallet : public CmdProtocal {
 public:
  static constexpr uint64_t kKeyLength = 32;
  static constexpr uint64_t kIvLength = 16;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;

  /* Envelope of n payload bytes: B = ((n + 1) & ~15) + 16 bytes.
   * ARGUMENTBAD: no outLength, n = 0, no payload, no key or IV. A null out
   * stores B and returns 0 (size query); a capacity below B stores B and
   * returns BUFFER_TOO_SMALL. A cipher failure: its converted code. */
  static uint32_t encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* payload, uint64_t n, uint8_t* out,
                              uint64_t* outLength);
  /* Payload of an m-byte envelope. ARGUMENTBAD: m = 0, no outLength, no
   * block, no key or IV. A null out or a capacity below m stores m
   * (BUFFER_TOO_SMALL when out was given, else 0). A cipher failure: its
   * converted code. A block that is not well formed (fewer than 2 bytes, a
   * length beyond the block, pad bytes other than the pad count, or a pad
   * count of 16 or more): RECEIVE_DATA_INVALID. */
  static uint32_t decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* block, uint64_t m, uint8_t* out,
                              uint64_t* outLength);
};

#endif
