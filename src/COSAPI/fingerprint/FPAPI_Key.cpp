/*
 * Drives a HID key's fingerprint functions through APDUs of class FE, each sent by transmit over
 * the key's transport with a fresh report parameter record. Enrolment, verification, deletion and
 * abort are single commands, the first three carrying a fixed text as data; the state queries ask
 * for one byte that becomes a result code, and a ready enrolment then yields the new finger. Only
 * image APDUs are enciphered, with the session key in force. A sensor image is started, polled
 * until ready, fetched block by block and, once past the object check, always followed by an
 * abort.
 */
#include "FPAPI_Key.h"

#include "BaseAPIEx_HIDKey.h"
#include "COSAPI_Records.h"
#include "CmdSet_UKeyEx.h"
#include "CommUtil_Time.h"
#include "ProtocalParam_HIDKey.h"

namespace {
constexpr uint8_t kCla = 0xFE;
constexpr uint8_t kInsAbort = 0x10;
constexpr uint8_t kInsEnroll = 0x71;
constexpr uint8_t kInsVerify = 0x72;
constexpr uint8_t kInsDelete = 0x73;
constexpr uint8_t kInsState = 0x75;
constexpr uint8_t kInsList = 0x76;
constexpr uint8_t kInsImageStart = 0x77;
constexpr uint8_t kInsImage = 0x78;

// Fixed texts sent as command data with enrolment, verification and deletion.
constexpr uint8_t kEnrollText[] = {'u', '2', 'f', ' ', 'e', 'n', 'r', 'o', 'l', 'l', ' ', 'f', 'p'};
constexpr uint8_t kVerifyText[] = {'u', '2', 'f', ' ', 'v', 'e', 'r', 'i', 'f', 'y', ' ', 'f', 'p'};
constexpr uint8_t kDeleteText[] = {'u', '2', 'f', ' ', 'd', 'e', 'l', 'e', 't', 'e', ' ', 'f', 'p'};

// Deletion sends index + 1 as P1, and 255 + 1 would wrap to 0, the P1 sent when records is null,
// so indexes from 255 up are refused.
constexpr uint64_t kFirstUndeletableFinger = 255;
constexpr uint8_t kImageType = 3;

FPTokenApdu deleteApdu(uint8_t p1) {
  return FPTokenApdu::withData(kCla, kInsDelete, p1, 0x00, kDeleteText, sizeof kDeleteText);
}
// Image commands are the only ones flagged to go under the session key in force.
FPTokenApdu imageApdu(uint8_t ins, uint8_t p1, uint8_t p2) {
  FPTokenApdu apdu = FPTokenApdu::header(kCla, ins, p1, p2);
  apdu.underChannelKey = true;
  return apdu;
}

/* States in which the key is still taking its image. */
bool imageNotReady(uint32_t state) {
  // Not-ready states keep the image poll going; any other non-zero state ends it.
  return state == COS_ERR_DEV_WAITING || state == COS_ERR_DEV_FP_NO_FINGER ||
         state == COS_ERR_DEV_FP_NOT_FULL_FINGER || state == COS_ERR_DEV_FP_WAIT_FINGEROFF;
}
}  // namespace

FPAPI_Key::FPAPI_Key(BaseAPIEx_HIDKey* transport) : FPAPI_TokenBase(transport), m_transport(transport) {}

FPAPI_Key::~FPAPI_Key() = default;

uint32_t FPAPI_Key::transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                             std::vector<uint8_t>* data) {
  // Commands that are not flagged get a null key record and go plain.
  const CmdCryptParam* crypt = apdu.underChannelKey ? m_transport->cryptInForce() : nullptr;
  return runApdu<CmdSet_UKeyEx>(apdu, data, [&](const CmdSet_UKeyEx& request, CmdSet_UKeyEx& reply) {
    ProtocalParam_HIDKey params;
    return m_transport->sendCommand(handle, context, crypt, nullptr, &params, &request, &reply);
  });
}

uint32_t FPAPI_Key::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return startEnrolment(handle, context,
                        FPTokenApdu::withData(kCla, kInsEnroll, 0x00, 0x00, kEnrollText, sizeof kEnrollText));
}

uint32_t FPAPI_Key::getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                     _COSAPI_FPRecord* out) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  uint32_t state = COS_OK;
  rc = readState(handle, context, FPTokenApdu::withLe(kCla, kInsState, 0x00, 0x00, 1), &state);
  if (rc != COS_OK) return rc;
  // A non-zero state is returned as the result; only state 0 goes on to read the new finger.
  if (state != COS_OK) return state;
  return newFinger(handle, context, out);
}

uint32_t FPAPI_Key::verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, FPTokenApdu::withData(kCla, kInsVerify, 0x00, 0x00, kVerifyText, sizeof kVerifyText));
}

uint32_t FPAPI_Key::getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                     _COSAPI_VerifyFPResult*, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t state = COS_OK;
  rc = readState(handle, context, FPTokenApdu::withLe(kCla, kInsState, 0x00, 0x00, 1), &state);
  if (rc != COS_OK) return rc;
  if (state != COS_OK) return state;
  *count = 0;
  return COS_OK;
}

uint32_t FPAPI_Key::abortFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, FPTokenApdu::header(kCla, kInsAbort, 0x00, 0x00));
}

// Answers NOT_SUPPORTED without touching the key.
uint32_t FPAPI_Key::calibrateFP(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI_Key::getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> fingers;
  rc = send(handle, context, FPTokenApdu::withLe(kCla, kInsList, 0x80, 0x00, 0), &fingers);
  if (rc != COS_OK) return rc;
  // Each reply byte is one finger index; for example, the bytes 00 03 give the indexes 0 and 3.
  return deliverEntries(fingers, 1, records, count, [](const uint8_t* entry, _COSAPI_FPRecord* record) {
    if (record->kind == COSAPI_FP_DATA) COSAPI_FreeFPRecord(record);  // its buffer is not kept by an index
    return COSAPI_InitFPRecord_Index(record, entry[0]);
  });
}

uint32_t FPAPI_Key::deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // With null records one command with P1 0 is sent, and count is not read.
  if (records == nullptr) return send(handle, context, deleteApdu(0x00));
  // Records given with a count of 0 send nothing.
  if (count == 0) return COS_ERR_CMD_TYPE_INVALID;
  // All records are checked before the first command, so one bad record means nothing is deleted.
  for (uint64_t i = 0; i < count; ++i)
    if (records[i].kind != COSAPI_FP_INDEX || records[i].value >= kFirstUndeletableFinger) return COS_ERR_ARGUMENTBAD;
  for (uint64_t i = 0; i < count; ++i) {
    // One command goes per finger: index 3 is sent as P1 4. A failure stops the loop, and the
    // fingers before it are already deleted.
    rc = send(handle, context, deleteApdu(static_cast<uint8_t>(records[i].value + 1)));
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

uint32_t FPAPI_Key::getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                                   uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  rc = collectImage(handle, context, type, image, length);
  // The key leaves its image mode only when told to, however the transfer ended.
  (void)abortFP(handle, context);
  // The transfer's result is returned, not the abort's.
  return rc;
}

uint32_t FPAPI_Key::collectImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                                 uint64_t* length) {
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  // Only type 3 is offered, and it is checked before anything is sent.
  if (type != kImageType) return COS_ERR_NOT_SUPPORTED;
  uint32_t rc = send(handle, context, imageApdu(kInsImageStart, 0x00, 0x00));
  if (rc != COS_OK) return rc;

  std::vector<uint8_t> poll;
  // The wait limit runs from after the start command.
  const Deadline deadline(m_imageWaitLimitMs);
  for (;;) {
    poll.clear();
    rc = send(handle, context, imageApdu(kInsImage, 0x00, 0x00), &poll);
    if (rc != COS_OK) return rc;
    if (poll.empty()) return COS_ERR_RECEIVE_DATA_INVALID;
    // The first reply byte is the key's state.
    const uint32_t state = RecvParser_SKF::fpState2COSRet(poll[0]);
    if (state == COS_OK) break;
    if (!imageNotReady(state)) return state;
    // Checked only after a not-ready state, between polls spaced by the pause.
    if (deadline.expired()) return COS_ERR_DEV_TIMEOUT;
    CommUtil_Sleep(kImageWaitPauseMs);
  }
  // A ready reply must also carry the block count in its second byte.
  if (poll.size() < 2) return COS_ERR_IN_DATA_INVALID;
  const uint8_t blocks = poll[1];

  std::vector<uint8_t> whole;
  whole.reserve(static_cast<size_t>(blocks) * kImageBlockBytes);
  // Blocks are fetched with P1 1 and the block number as P2: a count of 3 gives P2 0, 1 and 2, and
  // a count of 0 gives an empty image.
  for (uint8_t i = 0; i < blocks; ++i) {
    std::vector<uint8_t> block;
    rc = send(handle, context, imageApdu(kInsImage, 0x01, i), &block);
    if (rc != COS_OK) return rc;
    // A longer block is refused, so the image never exceeds the block count times the block size
    // reserved above.
    if (block.size() > kImageBlockBytes) return COS_ERR_IN_DATA_INVALID;
    whole.insert(whole.end(), block.begin(), block.end());
  }
  // Size query: the whole image is still fetched, and only its length is returned.
  if (image == nullptr) {
    *length = whole.size();
    return COS_OK;
  }
  // With a short buffer the length is left unchanged and nothing is copied.
  if (*length < whole.size()) return COS_ERR_BUFFER_TOO_SMALL;
  if (!whole.empty()) std::memcpy(image, whole.data(), whole.size());
  *length = whole.size();
  return COS_OK;
}
