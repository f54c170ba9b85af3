/*
 * CCIDMessage: the bulk and interrupt messages of the CCID reader transport,
 * built and checked without any I/O.
 *
 * Bulk messages have a 10-byte header, multi-byte fields little-endian:
 *   0 type, 1..4 length of the data after the header, 5 slot, 6 sequence,
 *   7..9 host to reader: 0 0 0 (automatic power select, no block waiting
 *        extension, level 0);
 *        reader to host: bStatus (bits 6-7 command status: 0 processed,
 *        1 failed, 2 time extension), bError, one byte of the message.
 * Interrupt message RDR_to_PC_NotifySlotChange: 0x50, then bytes of four
 * 2-bit fields, low bits first: bit 0 card present, bit 1 changed.
 */
#ifndef DEVICEIO_CCIDMESSAGE_H
#define DEVICEIO_CCIDMESSAGE_H

#include <cstddef>
#include <cstdint>

class CCIDMessage {
 public:
  static constexpr size_t kHeaderLength = 10;

  static constexpr uint8_t kIccPowerOn = 0x62;
  static constexpr uint8_t kIccPowerOff = 0x63;
  static constexpr uint8_t kGetSlotStatus = 0x65;
  static constexpr uint8_t kXfrBlock = 0x6F;
  static constexpr uint8_t kNotifySlotChange = 0x50;

  static constexpr uint8_t kStatusProcessed = 0;
  static constexpr uint8_t kStatusFailed = 1;
  static constexpr uint8_t kStatusTimeExtension = 2;

  /* A reader-to-host bulk message whose length field has been checked
   * against the bytes received: data points into the received bytes and holds
   * exactly length bytes. */
  struct Reply {
    uint8_t type = 0;
    uint32_t length = 0;
    uint8_t slot = 0;
    uint8_t sequence = 0;
    uint8_t status = 0;
    uint8_t error = 0;
    const uint8_t* data = nullptr;

    uint8_t commandStatus() const { return static_cast<uint8_t>(status >> 6); }
  };

  /* Writes the 10-byte host-to-reader header of a message to slot 0 into
   * out[0..9]; the data follows it in the caller's buffer. */
  static void writeHeader(uint8_t* out, uint8_t type, uint32_t dataLength, uint8_t sequence);

  /* Checks one received bulk message. DEVIO_ERR_ARGUMENTBAD for null
   * pointers; DEVIO_ERR_RECEIVE_DATA_INVALID when fewer than 10 bytes arrived
   * or the length field claims more data than arrived. Bytes after the
   * claimed data are ignored. Never reads outside in[0, received). */
  static uint32_t parseReply(const uint8_t* in, size_t received, Reply* reply);

  /* Transport code of a checked reply's status: 0 for a processed command
   * with bError 0; DEVIO_ERR_DEV_WAITING for a time extension (read again);
   * DEVIO_ERR_DEV_COMMAND_FAIL for a failed command or a nonzero bError. */
  static uint32_t judge(const Reply& reply);

  /* Calls report(argument, slot, present) for every slot whose changed bit is
   * set in a NotifySlotChange message, in slot order; slot 4 x (i - 1) + j for
   * field j of byte i. Other messages, and messages shorter than 2 bytes,
   * report nothing. Returns the number of reports. */
  static size_t forEachSlotChange(const uint8_t* in, size_t received,
                                  void (*report)(void* argument, uint32_t slot, bool present), void* argument);
};

#endif
