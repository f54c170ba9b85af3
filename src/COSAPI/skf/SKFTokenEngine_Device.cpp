// SKFTokenEngine: device information, label and PIN state.
#include "COSCommon.h"
#include "SKFCommandData.h"
#include "SKFReplyReader.h"
#include "SKFTokenEngine.h"

namespace {

// Only the numeric values of these instruction bytes come from the code here; what each one makes
// the token do depends on the token.
constexpr uint8_t INS_SET_LABEL = 0x02;
constexpr uint8_t INS_GET_DEV_INFO = 0x04;
constexpr uint8_t INS_GET_PIN_INFO = 0x14;
constexpr uint8_t INS_CLEAR_SECURE_STATE = 0x1C;
// Longest label accepted. A label of 33 bytes returns DATA_LEN_ERROR before anything is sent,
// while one of 32 bytes goes out as exactly 32 bytes of command data.
constexpr uint64_t kLabelMax = 32;
constexpr uint64_t kDevInfoLen = 234;
// One byte each for max retries, remaining retries and extra. It sets both the requested Le and
// the exact reply length, so a reply of 2 or 4 bytes is refused.
constexpr uint64_t kPinInfoLen = 3;

}  // namespace

uint32_t SKFTokenEngine::setLabel(void* handle, const void* context, const uint8_t* label, uint64_t len) {
  // Every method here runs objectCheck first and passes its error straight back, so no argument
  // checks or transmission happen while it fails.
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!label) return COS_ERR_ARGUMENTBAD;
  if (len > kLabelMax) return COS_ERR_DATA_LEN_ERROR;
  SKFCommandData data(len, false);
  data.bytes(label, len);
  return transmitStatus(handle, context, 0x80, INS_SET_LABEL, 0x00, 0x00, &data);
}

uint32_t SKFTokenEngine::getDevInfo(void* handle, const void* context, _COSAPI_SKF_DevInfo* info) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!info) return COS_ERR_ARGUMENTBAD;
  Apdu apdu;
  apdu.ins = INS_GET_DEV_INFO;
  apdu.hasLe = true;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // At least the record's 234 bytes; only those are used. Every field keeps
  // the token's byte order.
  SKFReplyReader r(reply.data(), reply.length());
  rc = r.expectAtLeast(kDevInfoLen);
  if (rc != COS_OK) return rc;
  // Each field takes its own sizeof in raw bytes, in call order, so the struct's field sizes and
  // the order of these calls set every offset in the reply.
  auto field = [&r](auto& f) { r.bytes(reinterpret_cast<uint8_t*>(&f), sizeof f); };
  field(info->word0);
  field(info->word2);
  field(info->manufacturer);
  field(info->issuer);
  field(info->label);
  field(info->serialNumber);
  field(info->hardwareVersion);
  field(info->firmwareVersion);
  field(info->symmetricAlgs);
  field(info->asymmetricAlgs);
  field(info->hashAlgs);
  field(info->devAuthAlg);
  field(info->totalSpace);
  field(info->freeSpace);
  field(info->word224);
  field(info->word226);
  field(info->word228);
  field(info->byte230);
  field(info->byte231);
  field(info->word232);
  return COS_OK;
}

uint32_t SKFTokenEngine::getPinInfo(void* handle, const void* context, uint8_t pinType, uint16_t appId,
                                    _COSAPI_SKF_PinInfo* info) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // The checked pinType is the same value sent as P2.
  rc = checkPinType(pinType);
  if (rc != COS_OK) return rc;
  SKFCommandData data(2, false);
  // The application id goes out as two big-endian bytes.
  data.be16(appId);
  Apdu apdu;
  apdu.ins = INS_GET_PIN_INFO;
  apdu.p2 = pinType;
  apdu.data = &data;
  apdu.hasLe = true;
  apdu.le = kPinInfoLen;
  Reply reply;
  rc = transmit(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  SKFReplyReader r(reply.data(), reply.length());
  rc = r.expectExactly(kPinInfoLen);
  if (rc != COS_OK) return rc;
  // The results of these reads are not tested, because expectExactly has already confirmed all
  // three bytes are present.
  r.u8(&info->maxRetries);
  r.u8(&info->remainingRetries);
  r.u8(&info->extra);
  return COS_OK;
}

uint32_t SKFTokenEngine::clearSecureState(void* handle, const void* context, uint16_t appId) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  SKFCommandData data(2, false);
  // Unlike the other methods, this takes no pointer argument, so it has no argument check.
  data.be16(appId);
  return transmitStatus(handle, context, 0x80, INS_CLEAR_SECURE_STATE, 0x00, 0x00, &data);
}
