/*
 * Builds the data of the fingerprint-disk PIN commands and sends each one as a single Marrow
 * command through DiskVendorChannel::command, with the crypt record the caller passes. Each public
 * function checks its pointers first, then builds the data in a WipedBytes buffer, starting with
 * the optional type byte, and sends it. retryCount and initState share the private info exchange
 * and differ only in which reply byte they read and how they turn it into the output. Nothing is
 * kept between calls.
 */
#include "FPDiskPin.h"

#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"

namespace FPDiskPin {

namespace {

constexpr uint8_t kCmdVerifyState = 0x51;
constexpr uint8_t kCmdInfo = 0x52;
constexpr uint8_t kCmdVerify = 0x53;
constexpr uint8_t kCmdChange = 0x54;
constexpr uint8_t kCmdReload = 0x58;
// Goes between the old and new PIN in change. For example, type 01, old 31 32 and new 33 give the
// data 01 31 32 FF 33; without a type byte they give 31 32 FF 33.
constexpr uint8_t kSeparator = 0xFF;

// A field counts as given when its pointer is non-null or its length is zero. So (null, 0) is an
// empty field, (null, 5) is refused, and a non-null pointer with length 0 also passes.
bool given(const uint8_t* p, uint64_t length) { return p != nullptr || length == 0; }

// With std::nullopt nothing is added, so on the base disks the data begins directly with the PIN.
void start(WipedBytes& data, TypeByte typeByte) {
  if (typeByte) data.append(*typeByte);
}

// An empty buffer is passed with size 0, which the channel takes as a command without data.
uint32_t send(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
              uint8_t code, const WipedBytes& data, CmdSet_Marrow& reply) {
  return channel.command(handle, context, crypt, code, data.bytes.data(), data.bytes.size(), reply);
}

// Command 52 carries only the optional type byte, so on the base disks it goes out with no data at
// all; the caller owns the reply set and reads it.
uint32_t info(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
              TypeByte typeByte, CmdSet_Marrow& reply) {
  WipedBytes data;
  start(data, typeByte);
  return send(channel, handle, context, crypt, kCmdInfo, data, reply);
}

}  // namespace

// The reply set is a local and is discarded, so the result is only the mapped status of the
// exchange; a rejected PIN comes back as that status code.
uint32_t verify(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                TypeByte typeByte, const uint8_t* pin, uint64_t pinLength) {
  if (!given(pin, pinLength)) return COS_ERR_ARGUMENTBAD;
  WipedBytes data;
  start(data, typeByte);
  data.append(pin, pinLength);
  CmdSet_Marrow reply;
  return send(channel, handle, context, crypt, kCmdVerify, data, reply);
}

uint32_t change(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                TypeByte typeByte, const uint8_t* oldPin, uint64_t oldLength, const uint8_t* newPin,
                uint64_t newLength) {
  if (!given(oldPin, oldLength) || !given(newPin, newLength)) return COS_ERR_ARGUMENTBAD;
  WipedBytes data;
  start(data, typeByte);
  data.append(oldPin, oldLength);
  data.append(kSeparator);
  data.append(newPin, newLength);
  CmdSet_Marrow reply;
  return send(channel, handle, context, crypt, kCmdChange, data, reply);
}

// Unlike the other commands, the type byte here is not optional. For example, type 02 and new PIN
// 31 32 give 02 31 32.
uint32_t reload(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                uint8_t type, const uint8_t* newPin, uint64_t newLength) {
  if (!given(newPin, newLength)) return COS_ERR_ARGUMENTBAD;
  WipedBytes data;
  data.append(type);
  data.append(newPin, newLength);
  CmdSet_Marrow reply;
  return send(channel, handle, context, crypt, kCmdReload, data, reply);
}

uint32_t retryCount(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                    TypeByte typeByte, uint64_t* count) {
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  const uint32_t rc = info(channel, handle, context, crypt, typeByte, reply);
  if (rc != COS_OK) return rc;
  // Byte 1 is read, so the reply needs at least two bytes. For example, a reply 00 05 gives *count
  // = 5.
  if (reply.m_length < 2) return COS_ERR_DATA_LEN_ERROR;
  *count = reply.m_inData[1];
  return COS_OK;
}

uint32_t initState(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                   TypeByte typeByte, uint8_t* state) {
  if (state == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  const uint32_t rc = info(channel, handle, context, crypt, typeByte, reply);
  if (rc != COS_OK) return rc;
  // The value is inverted: a reply whose byte 0 is 00 gives *state = 1, and any nonzero byte 0
  // gives 0.
  if (reply.m_length < 1) return COS_ERR_DATA_LEN_ERROR;
  *state = reply.m_inData[0] == 0 ? 1 : 0;
  return COS_OK;
}

uint32_t verifyState(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                     uint8_t type, uint8_t* state) {
  if (state == nullptr) return COS_ERR_ARGUMENTBAD;
  WipedBytes data;
  // The type goes in the high nibble with 1 in the low nibble. For example, type 2 gives 0x21. The
  // product is cut to 8 bits, so type 16 gives 0x101, which becomes 0x01.
  data.append(static_cast<uint8_t>(type * 16 + 1));
  CmdSet_Marrow reply;
  const uint32_t rc = send(channel, handle, context, crypt, kCmdVerifyState, data, reply);
  // A failed verification is turned into success with state 0, so the caller can tell "not
  // verified" apart from a link or device error, which keeps its own code.
  if (rc == COS_ERR_DEV_PIN_VERIFY_FAIL) {
    *state = 0;
    return COS_OK;
  }
  if (rc != COS_OK) return rc;
  *state = 1;
  return COS_OK;
}

}  // namespace FPDiskPin
