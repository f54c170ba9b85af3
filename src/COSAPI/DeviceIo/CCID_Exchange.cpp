/* CCID reader transport: bulk messages, exchanges and the power-on reset. */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CCIDMessage.h"
#include "CCID_Inner.h"
#include "CommUtil_Time.h"
#include "DeviceIo_CCID.h"

namespace {

/* libusb time-out for the next transfer: false when the deadline has passed. */
bool transferTimeout(uint64_t deadlineMs, unsigned int* timeout) {
  // A zero deadline means no limit, and a libusb time-out of 0 also waits without limit, so the
  // value passes straight through.
  if (deadlineMs == 0) {
    *timeout = 0;  // no limit
    return true;
  }
  uint64_t now = CommUtil_GetMonotonicMs();
  // Reaching the deadline exactly counts as expired, so a transfer never starts with a zero
  // time-out that libusb would read as unlimited.
  if (now >= deadlineMs) {
    return false;
  }
  // The remaining milliseconds are capped at the largest unsigned int; for example a deadline of
  // 1250 with now at 1000 gives a 250 ms time-out.
  uint64_t left = deadlineMs - now;
  *timeout = left > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                             : static_cast<unsigned int>(left);
  return true;
}

uint64_t contextTimeout(const _deviceContext* context) {
  return (context != nullptr && context->timeoutValid) ? context->timeout : 0;
}

// Keeps writing until every byte of the message has gone out, and each chunk gets only the time
// left before the shared deadline. A libusb error stops the loop at once with its transport code.
uint32_t writeAll(CCID_DEVICE* device, const uint8_t* message, uint32_t length, uint64_t deadlineMs) {
  uint32_t sent = 0;
  while (sent < length) {
    unsigned int timeout = 0;
    if (!transferTimeout(deadlineMs, &timeout)) {
      return DEVIO_ERR_TIMEOUT;
    }
    int transferred = 0;
    int r = libusb_bulk_transfer(device->handle, device->bulkOutEndpoint, const_cast<uint8_t*>(message + sent),
                                 static_cast<int>(length - sent), &transferred, timeout);
    if (r != LIBUSB_SUCCESS) {
      return CCID_Inner_Ret_Libusb2DeviceIo(r);
    }
    // A zero-byte transfer would make the loop spin without progress, and a count beyond the
    // remainder would push sent past length, so either one ends the write as a communication
    // failure.
    if (transferred <= 0 || static_cast<uint32_t>(transferred) > length - sent) {
      return DEVIO_ERR_COMMUNICATE_FAIL;
    }
    sent += static_cast<uint32_t>(transferred);
  }
  return DEVIO_OK;
}

/* Sends one message without data and receives its reply. */
uint32_t simpleMessage(CCID_DEVICE* device, uint8_t type, uint64_t timeoutMs, CCIDReplyView* reply) {
  // The message is the header alone, with a data length of 0. The sequence number is taken and
  // then advanced, and as a uint8_t it wraps from 255 to 0.
  uint8_t message[CCIDMessage::kHeaderLength];
  CCIDMessage::writeHeader(message, type, 0, device->sequence++);
  // One deadline covers the write and every read of the reply, so time-extension replies cannot
  // stretch the exchange past timeoutMs.
  uint64_t deadline = CCID_Inner_Deadline(timeoutMs);
  uint32_t code = CCID_Inner_sendcmd_out(device, message, sizeof message, deadline);
  if (code != DEVIO_OK) {
    return code;
  }
  // The read rejects a null view, so a caller that wants no data gets a local view whose contents
  // are dropped.
  CCIDReplyView ignored;
  return CCID_Inner_sendcmd_in(device, deadline, reply != nullptr ? reply : &ignored);
}

}  // namespace

// For example a monotonic time of 1000 and a timeoutMs of 250 give the deadline 1250; a timeoutMs
// of 0 stays 0, so no limit applies.
uint64_t CCID_Inner_Deadline(uint64_t timeoutMs) {
  return timeoutMs == 0 ? 0 : CommUtil_GetMonotonicMs() + timeoutMs;
}

uint32_t CCID_Inner_sendcmd_out(CCID_DEVICE* device, const uint8_t* message, uint32_t length, uint64_t deadlineMs) {
  if (device == nullptr || device->handle == nullptr || message == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  uint32_t code = writeAll(device, message, length, deadlineMs);
  // Only COMMUNICATE_FAIL leads to a second attempt. The interface is claimed again without
  // checking that result, and the whole message is written again from its first byte under the
  // same deadline.
  if (code == DEVIO_ERR_COMMUNICATE_FAIL) {
    CCID_Inner_claim_interface(device->handle, device->interfaceNumber, &device->detachedInterface);
    code = writeAll(device, message, length, deadlineMs);
  }
  return code;
}

uint32_t CCID_Inner_Ret_CCID2DeviceIo_Status(uint8_t status, uint8_t error) {
  CCIDMessage::Reply reply;
  reply.status = status;
  reply.error = error;
  return CCIDMessage::judge(reply);
}

uint32_t CCID_Inner_sendcmd_in(CCID_DEVICE* device, uint64_t deadlineMs, CCIDReplyView* reply) {
  if (device == nullptr || device->handle == nullptr || reply == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  // Each pass reads into the start of the connection's reply buffer, so the returned view stays
  // valid only until the next read on this connection.
  for (;;) {
    unsigned int timeout = 0;
    if (!transferTimeout(deadlineMs, &timeout)) {
      return DEVIO_ERR_TIMEOUT;
    }
    int received = 0;
    int r = libusb_bulk_transfer(device->handle, device->bulkInEndpoint, device->replyBuffer,
                                 static_cast<int>(CCID_REPLY_BUFFER_SIZE), &received, timeout);
    if (r != LIBUSB_SUCCESS) {
      return CCID_Inner_Ret_Libusb2DeviceIo(r);
    }
    if (received < 0 || static_cast<uint32_t>(received) > CCID_REPLY_BUFFER_SIZE) {
      return DEVIO_ERR_RECEIVE_DATA_INVALID;
    }
    // replyLength records the raw byte count of each read, even one whose parse or status check
    // then fails.
    device->replyLength = static_cast<uint64_t>(received);
    CCIDMessage::Reply parsed;
    uint32_t code = CCIDMessage::parseReply(device->replyBuffer, static_cast<size_t>(received), &parsed);
    if (code != DEVIO_OK) {
      return code;
    }
    // A reply asking for more time loops back to another read under the same deadline, so with a
    // deadline of 0 the reader can keep extending without end.
    code = CCID_Inner_Ret_CCID2DeviceIo_Status(parsed.status, parsed.error);
    if (code == DEVIO_ERR_DEV_WAITING) {
      continue;  // the reader asks for more time: its answer is still to come
    }
    if (code != DEVIO_OK) {
      return code;
    }
    reply->data = parsed.data;
    reply->length = parsed.length;
    return DEVIO_OK;
  }
}

uint32_t CCID_Inner_PowerOn(CCID_DEVICE* device, uint64_t timeoutMs, CCIDReplyView* reply) {
  return simpleMessage(device, CCIDMessage::kIccPowerOn, timeoutMs, reply);
}

uint32_t CCID_Inner_PowerOff(CCID_DEVICE* device, uint64_t timeoutMs) {
  return simpleMessage(device, CCIDMessage::kIccPowerOff, timeoutMs, nullptr);
}

uint32_t CCID_Inner_GetSlotStatus(CCID_DEVICE* device, uint64_t timeoutMs) {
  return simpleMessage(device, CCIDMessage::kGetSlotStatus, timeoutMs, nullptr);
}

uint32_t CCID_Inner_Transfer(CCID_DEVICE* device, uint64_t timeoutMs, const uint8_t* command, uint32_t commandLength,
                             uint8_t* reply, uint32_t* replyLength) {
  if (device == nullptr || command == nullptr || reply == nullptr || replyLength == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  // Bounding the command keeps commandLength plus the header far from overflowing uint32_t in
  // total.
  if (commandLength > CCID_REPLY_BUFFER_SIZE) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  uint32_t total = commandLength + static_cast<uint32_t>(CCIDMessage::kHeaderLength);
  auto* message = static_cast<uint8_t*>(std::malloc(total));
  if (message == nullptr) {
    return DEVIO_ERR_HOST_MEMORY;
  }
  CCIDMessage::writeHeader(message, CCIDMessage::kXfrBlock, commandLength, device->sequence++);
  if (commandLength != 0) {
    std::memcpy(message + CCIDMessage::kHeaderLength, command, commandLength);
  }
  uint64_t deadline = CCID_Inner_Deadline(timeoutMs);
  uint32_t code = CCID_Inner_sendcmd_out(device, message, total, deadline);
  // The copy is freed as soon as the write ends, whatever its result, because the read uses only
  // the connection's reply buffer.
  std::free(message);
  if (code != DEVIO_OK) {
    return code;
  }
  CCIDReplyView answer;
  code = CCID_Inner_sendcmd_in(device, deadline, &answer);
  if (code != DEVIO_OK) {
    return code;
  }
  // A short output buffer gets nothing copied but still learns the needed size: with *replyLength
  // 10 and a 12-byte answer the result is BUFFER_TOO_SMALL and *replyLength becomes 12.
  if (*replyLength < answer.length) {
    code = DEVIO_ERR_BUFFER_TOO_SMALL;
  } else if (answer.length != 0) {
    std::memcpy(reply, answer.data, answer.length);
  }
  *replyLength = answer.length;
  return code;
}

uint32_t CCID_Inner_Spec_Ex(CCID_DEVICE* device, const _deviceContext* context) {
  (void)device;
  (void)context;
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}

uint32_t CCID_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                         uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  auto* device = static_cast<CCID_DEVICE*>(handle);
  if (device == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  // The connection mutex is held for the rest of the call, so the sequence number and the reply
  // buffer are not shared between callers during an exchange. A lock failure maps the utility code
  // to a transport code.
  CommMutexGuard guard(device->mutex);
  if (guard.code() != 0) {
    return DEVComm_CommUtilRetConvert(guard.code());
  }
  // A nonzero context command is routed before the data pointers are checked, so such a call may
  // pass null buffers.
  if (context != nullptr && context->command != 0) {
    return CCID_Inner_Spec_Ex(device, context);
  }
  if (command == nullptr || reply == nullptr || replyLength == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  // When there is no context, or its time-out is not marked valid, the transfer runs with no time
  // limit.
  return CCID_Inner_Transfer(device, contextTimeout(context), command, commandLength, reply, replyLength);
}

uint32_t CCID_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length) {
  auto* device = static_cast<CCID_DEVICE*>(handle);
  if (device == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  CommMutexGuard guard(device->mutex);
  if (guard.code() != 0) {
    return DEVComm_CommUtilRetConvert(guard.code());
  }
  if (length == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  CCIDReplyView atr;
  // The card is powered on before the buffer is examined, so a length query with a null buffer
  // still performs the power-on.
  uint32_t code = CCID_Inner_PowerOn(device, contextTimeout(context), &atr);
  if (code != DEVIO_OK) {
    return code;
  }
  // When the buffer is too small the ATR is not copied, but *length still receives its size.
  if (buffer != nullptr && *length < atr.length) {
    code = DEVIO_ERR_BUFFER_TOO_SMALL;
  } else if (buffer != nullptr && atr.length != 0) {
    std::memcpy(buffer, atr.data, atr.length);
  }
  *length = atr.length;
  return code;
}
