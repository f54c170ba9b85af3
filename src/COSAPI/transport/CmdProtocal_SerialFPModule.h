/*
 * CmdProtocal_SerialFPModule: framing of the serial module link.
 *
 * Carries, compared in this order: "CMDSET_SMODULE" and "CMDSET_SMODULEBIN"
 * (the module frame, ModuleFrame), "CMDSET_BINSTREAM" (the set's bytes
 * unchanged; a reply is every received byte), and "CMDSET_UKEYEX" /
 * "CMDSET_UKEYBIN" (an ISO 7816 APDU as the body of a module frame,
 * enciphered like any module-frame body when a session key record is given).
 *
 * Module-frame replies take their CRC from the last two bytes received; APDU
 * replies from the two bytes right after the body. APDU replies: the frame
 * must be longer than 11 bytes and its CRC right (else
 * RECEIVE_DATA_INVALID); an enciphered body without a record is
 * ARGUMENTBAD; a body shorter than 2 bytes is RECEIVE_DATA_INVALID.
 * "CMDSET_UKEYEX" stores the last two body bytes as the status word and the
 * rest as reply data; "CMDSET_UKEYBIN" stores the whole body as reply data.
 *
 * Frames open with the synchronisation bytes EF 01 FF FF, which the link
 * hunts byte by byte (checkSyncByte). Pure: no I/O, no state.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SERIALFPMODULE_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SERIALFPMODULE_H

#include <vector>

#include "CmdProtocal.h"

class CmdProtocal_SerialFPModule : public CmdProtocal {
 public:
  static constexpr uint8_t m_sync[4] = {0xEF, 0x01, 0xFF, 0xFF};

  /* Stores 4. Null output: ARGUMENTBAD. */
  uint32_t getSyncByteLen(uint64_t* length) override;
  /* 0 when the first four bytes are EF 01 FF FF. Null bytes: ARGUMENTBAD;
   * fewer than 4 bytes or others: RECEIVE_DATA_INVALID. */
  uint32_t checkSyncBytes(const uint8_t* bytes, uint64_t length) override;
  /* 0 when byte equals m_sync[position], else RECEIVE_DATA_INVALID (also for
   * a position beyond 3). */
  uint32_t checkSyncByte(uint8_t byte, uint64_t position) override;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;

  uint32_t wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out, uint64_t* outLength);
  uint32_t wrapCmd_BinStream(const CmdSet* request, uint8_t* out, uint64_t* outLength);
  uint32_t wrapCmd_SModuleBin(const CmdSet* request, uint8_t* out, uint64_t* outLength);
  uint32_t wrapCmd_UKeyEx(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out, uint64_t* outLength);
  uint32_t wrapCmd_UKeyBin(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out, uint64_t* outLength);

  uint32_t unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet* reply);
  uint32_t unwrapCmd_BinStream(const uint8_t* in, uint64_t inLength, CmdSet* reply);
  uint32_t unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLength, CmdSet* reply);
  uint32_t unwrapCmd_UKeyEx(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet* reply);
  uint32_t unwrapCmd_UKeyBin(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet* reply);

 private:
  /* Frames an APDU as a module-frame body. */
  static uint32_t wrapApdu(const CmdCryptParam* crypt, const uint8_t* apdu, uint64_t apduLength, uint8_t* out,
                           uint64_t* outLength);
  /* The deciphered body of an APDU reply frame, at least 2 bytes. */
  static uint32_t unwrapApdu(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength,
                             std::vector<uint8_t>& body);
};

#endif
