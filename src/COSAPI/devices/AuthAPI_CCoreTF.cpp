/*
 * Implements the TF-card element's PIN commands as single class-80 APDUs through m_link. The PIN
 * operations run checkPins first, so bad input never reaches the card. initPIN and changePIN frame
 * their data in a WipedBytes buffer. The two queries share readByte, which accepts only a one-byte
 * reply.
 */
#include "AuthAPI_CCoreTF.h"

#include <vector>

#include "COSCommon.h"
#include "CommUtil_Wipe.h"

namespace {

constexpr uint8_t kInsSetPin = 0x8A;
constexpr uint8_t kInsVerify = 0x20;
constexpr uint8_t kInsInitState = 0x8C;
constexpr uint8_t kInsClearState = 0x8E;
constexpr uint8_t kNewPinTag = 0x0A;

// A PIN is usable only when it is non-null and 1 to kMaxPinLength (32) bytes long. Its length
// therefore always fits the single length byte the commands carry.
bool pinFits(const uint8_t* pin, uint64_t length) {
  return pin && length >= 1 && length <= AuthAPI_CCoreTF::kMaxPinLength;
}

}  // namespace

// The transport is checked before the parser. The second PIN is checked only when twoPins is set.
// Both argument faults share RECVPARSER_INVALID with a missing parser.
uint32_t AuthAPI_CCoreTF::checkPins(const uint8_t* pin, uint64_t length, bool twoPins, const uint8_t* second,
                                    uint64_t secondLength) const {
  if (!m_link.transport()) return COS_ERR_BASEAPI_INVALID;
  if (!m_link.parser() || !pinFits(pin, length) || (twoPins && !pinFits(second, secondLength))) {
    return COS_ERR_RECVPARSER_INVALID;
  }
  return COS_OK;
}

uint32_t AuthAPI_CCoreTF::initPIN(void* handle, const void* context, uint8_t, const uint8_t* pin,
                                  uint64_t pinLength) {
  uint32_t rc = checkPins(pin, pinLength);
  if (rc != COS_OK) return rc;
  WipedBytes data;
  data.bytes.reserve(2 + pinLength);
  data.append(kNewPinTag);
  // The layout is 0A, length, PIN. A 6-byte PIN gives 0A 06 and then the six bytes, 8 bytes in
  // all.
  data.append(static_cast<uint8_t>(pinLength));
  data.append(pin, pinLength);
  return m_link.exchange(handle, context, kInsSetPin, 0x00, 0x00, data.bytes.data(), data.bytes.size());
}

uint32_t AuthAPI_CCoreTF::verifyPIN(void* handle, const void* context, uint8_t, const uint8_t* pin,
                                    uint64_t pinLength) {
  uint32_t rc = checkPins(pin, pinLength);
  if (rc != COS_OK) return rc;
  return m_link.exchange(handle, context, kInsVerify, 0x00, 0x00, pin, pinLength);
}

uint32_t AuthAPI_CCoreTF::changePIN(void* handle, const void* context, uint8_t, const uint8_t* oldPin,
                                    uint64_t oldLength, const uint8_t* newPin, uint64_t newLength) {
  uint32_t rc = checkPins(oldPin, oldLength, true, newPin, newLength);
  if (rc != COS_OK) return rc;
  WipedBytes data;
  // The buffer reserves the three framing bytes plus both PINs. An old PIN of 4 bytes and a new
  // one of 6 give 04, the old PIN, 0A, 06, the new PIN: 13 bytes. P1 = 01 separates this from
  // initPIN, which uses the same INS.
  data.bytes.reserve(3 + oldLength + newLength);
  data.append(static_cast<uint8_t>(oldLength));
  data.append(oldPin, oldLength);
  data.append(kNewPinTag);
  data.append(static_cast<uint8_t>(newLength));
  data.append(newPin, newLength);
  return m_link.exchange(handle, context, kInsSetPin, 0x01, 0x00, data.bytes.data(), data.bytes.size());
}

uint32_t AuthAPI_CCoreTF::readByte(void* handle, const void* context, uint8_t ins, uint8_t* out) const {
  if (!m_link.transport()) return COS_ERR_BASEAPI_INVALID;
  if (!m_link.parser()) return COS_ERR_RECVPARSER_INVALID;
  if (!out) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  // With no command data, exchange composes the data-less form. reply receives only the bytes
  // before the status word.
  uint32_t rc = m_link.exchange(handle, context, ins, 0x00, 0x00, nullptr, 0, &reply);
  if (rc != COS_OK) return rc;
  // An empty or longer reply is rejected rather than truncated.
  if (reply.size() != 1) return COS_ERR_IN_DATA_INVALID;
  *out = reply[0];
  return COS_OK;
}

uint32_t AuthAPI_CCoreTF::getRetryCount(void* handle, const void* context, uint8_t, uint64_t* count) {
  uint8_t value = 0;
  // A null count becomes a null out for readByte, which reports ARGUMENTBAD after its transport
  // and parser checks. *count is written only on success, widened from the byte.
  uint32_t rc = readByte(handle, context, kInsVerify, count ? &value : nullptr);
  if (rc == COS_OK) *count = value;
  return rc;
}

uint32_t AuthAPI_CCoreTF::getPINInitState(void* handle, const void* context, uint8_t, uint8_t* state) {
  return readByte(handle, context, kInsInitState, state);
}

uint32_t AuthAPI_CCoreTF::clearPINState(void* handle, const void* context, uint8_t) {
  // There are no local checks here. exchange itself returns BASEAPI_INVALID or RECVPARSER_INVALID
  // when the transport or parser is missing.
  return m_link.exchange(handle, context, kInsClearState, 0x00, 0x00, nullptr, 0);
}
