/*
 * Puts a SimScsiTarget behind the user-device send callback. Byte 0 of a request is the CDB
 * length. Mode 1 sends the CDB and the remaining bytes to write. Mode 2 sends the CDB and the
 * buffer size to read, and returns the data-in with its real length.
 */
#include "SimDiskDispatch.h"

#include <cstring>

SimDiskDispatch::SimDiskDispatch(SimScsiTarget* target, uint32_t code)
    : m_target(target),
      m_device("simdiskdispatch", code,
               [this](const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                      uint32_t* replyLength) { return onSendCmd(context, command, commandLength, reply, replyLength); }) {}

uint32_t SimDiskDispatch::onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                                    uint8_t* reply, uint32_t* replyLength) {
  if (context == nullptr || (context->mode != 1 && context->mode != 2)) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  // Example: request 03 A B C D E with length 6 gives CDB A B C and, in mode 1, data D E; a length
  // byte promising more than was sent is refused.
  if (command == nullptr || commandLength == 0 || commandLength < 1u + command[0]) return DEVIO_ERR_ARGUMENTBAD;
  const SimBytes cdb(command + 1, command + 1 + command[0]);
  if (context->mode == 1) {
    const SimBytes data(command + 1 + command[0], command + commandLength);
    return m_target->write(cdb, data).ok ? DEVIO_OK : DEVIO_ERR_COMMUNICATE_FAIL;
  }
  if (reply == nullptr || replyLength == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  const SimScsiOutcome out = m_target->read(cdb, *replyLength);
  // On entry *replyLength is the buffer size; more data-in than fits fails instead of being cut.
  if (!out.ok || out.dataIn.size() > *replyLength) return DEVIO_ERR_COMMUNICATE_FAIL;
  if (!out.dataIn.empty()) std::memcpy(reply, out.dataIn.data(), out.dataIn.size());
  *replyLength = static_cast<uint32_t>(out.dataIn.size());
  return DEVIO_OK;
}
