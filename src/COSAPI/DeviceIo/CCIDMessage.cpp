/*
 * Encodes and checks CCID messages in caller-supplied buffers, with no I/O and no state between
 * calls. A sender writes the header before its data. A received bulk message goes through
 * parseReply, and the resulting Reply, whose data points into the caller's bytes, then goes to
 * judge. An interrupt message goes to forEachSlotChange.
 */
#include "CCIDMessage.h"

#include "DeviceIo.h"

// out must have room for 10 bytes. The length is little-endian: dataLength 0x0105 gives out[1] =
// 0x05 and out[2] = 0x01. The slot byte is 0.
void CCIDMessage::writeHeader(uint8_t* out, uint8_t type, uint32_t dataLength, uint8_t sequence) {
  out[0] = type;
  out[1] = static_cast<uint8_t>(dataLength & 0xFF);
  out[2] = static_cast<uint8_t>((dataLength >> 8) & 0xFF);
  out[3] = static_cast<uint8_t>((dataLength >> 16) & 0xFF);
  out[4] = static_cast<uint8_t>((dataLength >> 24) & 0xFF);
  out[5] = 0;
  out[6] = sequence;
  out[7] = 0;
  out[8] = 0;
  out[9] = 0;
}

uint32_t CCIDMessage::parseReply(const uint8_t* in, size_t received, Reply* reply) {
  if (in == nullptr || reply == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  if (received < kHeaderLength) {
    return DEVIO_ERR_RECEIVE_DATA_INVALID;
  }
  uint32_t length = static_cast<uint32_t>(in[1]) | (static_cast<uint32_t>(in[2]) << 8) |
                    (static_cast<uint32_t>(in[3]) << 16) | (static_cast<uint32_t>(in[4]) << 24);
  // received is known to be at least 10 here, so the subtraction cannot wrap. Example: 12 bytes
  // received with length 3 is refused.
  if (length > received - kHeaderLength) {
    return DEVIO_ERR_RECEIVE_DATA_INVALID;
  }
  reply->type = in[0];
  reply->length = length;
  reply->slot = in[5];
  reply->sequence = in[6];
  reply->status = in[7];
  reply->error = in[8];
  reply->data = in + kHeaderLength;
  return DEVIO_OK;
}

uint32_t CCIDMessage::judge(const Reply& reply) {
  // The command status is bits 6-7 of bStatus: 0x80 gives 2 (waiting), 0x40 gives 1, and 0xC0
  // gives 3, which also counts as a failure.
  switch (reply.commandStatus()) {
    case kStatusTimeExtension:
      return DEVIO_ERR_DEV_WAITING;
    case kStatusProcessed:
      return reply.error == 0 ? DEVIO_OK : DEVIO_ERR_DEV_COMMAND_FAIL;
    default:
      return DEVIO_ERR_DEV_COMMAND_FAIL;
  }
}

size_t CCIDMessage::forEachSlotChange(const uint8_t* in, size_t received,
                                      void (*report)(void* argument, uint32_t slot, bool present), void* argument) {
  if (in == nullptr || received < 2 || in[0] != kNotifySlotChange) {
    return 0;
  }
  size_t reports = 0;
  for (size_t i = 1; i < received; ++i) {
    for (uint32_t j = 0; j < 4; ++j) {
      // Example: byte 0x0E at i = 1 yields field 2 for slot 0 (changed, absent) and field 3 for
      // slot 1 (changed, present).
      uint8_t field = static_cast<uint8_t>((in[i] >> (2 * j)) & 0x3);
      if ((field & 0x2) == 0) {
        continue;
      }
      // A null report still counts the changes.
      if (report != nullptr) {
        report(argument, static_cast<uint32_t>(4 * (i - 1)) + j, (field & 0x1) != 0);
      }
      ++reports;
    }
  }
  return reports;
}
