/*
 * ReaderAPI_HIDMultiCard: the card slots of the USB multi-card reader.
 *
 * Each operation is one reader command (CmdSet_Reader: INS, P1 = the slot's
 * low byte, P2 0, data) over the HID key link ("KRVN" both ways, channel C0,
 * 64-byte reports, one trailing read), sent with the transport's session
 * record in force (null while plain). The reply's status word, mapped by
 * RecvParser_SKF, is the result; the bytes before it are the reply data.
 *
 *   powerOn    INS 20, no data; the card's answer to reset under the
 *              size-query rules (PassThroughReply)
 *   sendAPDU   INS 22, data = the APDU (at most 255 bytes); the card's reply
 *              under the size-query rules
 *   powerOff   INS 24, no data; only the status
 *   warmReset, coldReset  NOT_SUPPORTED
 *
 * Checks in order: transport (BASEAPI_INVALID), reply parser
 * (RECVPARSER_INVALID), then the length and APDU pointers (ARGUMENTBAD).
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_READERAPI_HIDMULTICARD_H
#define COSAPI_DEVICES_READERAPI_HIDMULTICARD_H

#include <cstdint>

#include "ReaderAPI.h"

class BaseAPIEx_HIDKey;
class RecvParser_SKF;

class ReaderAPI_HIDMultiCard : public ReaderAPI {
 public:
  static constexpr uint8_t kPowerOn = 0x20;
  static constexpr uint8_t kTransmit = 0x22;
  static constexpr uint8_t kPowerOff = 0x24;

  explicit ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* transport);
  ~ReaderAPI_HIDMultiCard() override;

  uint32_t powerOn(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) override;
  uint32_t powerOff(void* handle, const void* context, uint64_t slot) override;
  uint32_t sendAPDU(void* handle, const void* context, uint64_t slot, const uint8_t* command,
                    uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;
  uint32_t warmReset(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) override;
  uint32_t coldReset(void* handle, const void* context, uint64_t slot, uint8_t* atr, uint64_t* length) override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }
  /* Host byte order when the object was made (1: little-endian); not used by the commands. */
  uint8_t littleEndian() const { return m_littleEndian; }

 private:
  /* One reader command; `out`/`outLength` null: the reply data is dropped. */
  uint32_t command(void* handle, const void* context, uint8_t ins, uint64_t slot, const uint8_t* data,
                   uint64_t length, uint8_t* out, uint64_t* outLength);

  uint8_t m_littleEndian;
  BaseAPIEx_HIDKey* m_transport;
  RecvParser_SKF* m_parser;
};

#endif
