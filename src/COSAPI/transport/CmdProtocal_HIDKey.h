/*
 * CmdProtocal_HIDKey: the framed commands of the HID key link, before they are
 * cut into reports (BaseAPIEx_HIDKey) and after the reports of a reply are
 * joined again. Pure: no I/O, no state.
 *
 * Command sets, in the order the names are compared:
 *   "CMDSET_UKEY"                  the short APDU; reply data, SW1, SW2
 *   "CMDSET_UKEYEX"                the extended APDU; reply data, SW1, SW2
 *   "CMDSET_UKEYEX_LITTLEENDIAN"   the extended APDU, lengths low byte first
 *   "CMDSET_SMODULE"               the module frame (enciphered with a record)
 *   "CMDSET_READER"                80 INS P1 P2 Lc data; reply data, SW1, SW2
 *   "CMDSET_BINSTREAM"             the data as is; every reply byte is data
 *   "CMDSET_SMODULEBIN"            the caller's frame and its CRC
 * Refused requests: an APDU or reader command whose Lc is nonzero without
 * data, reader data over 255 bytes (its length byte cannot hold more), a
 * binary stream with a length but no data (ARGUMENTBAD). Replies of the APDU
 * and reader sets shorter than 2 bytes, module-frame replies of 10 bytes or
 * fewer: RECEIVE_DATA_INVALID. A module-frame reply is the R bytes that the
 * reply's first report announces (the padding of the last report is not part
 * of it); its CRC is the last two of them. The params are not read by the
 * framing.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_HIDKEY_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_HIDKEY_H

#include "CmdProtocal.h"

class CmdProtocal_HIDKey : public CmdProtocal {
 public:
  static constexpr uint8_t kReaderClass = 0x80;
  static constexpr uint64_t kReaderMaxData = 255;

  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override;
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override;
};

#endif
