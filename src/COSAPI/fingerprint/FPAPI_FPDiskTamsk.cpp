/*
 * Lets the host name the enrolment slot: enrollFP remembers the index it sends, and the enrolment
 * poll reports that remembered index once a single poll succeeds.
 */
#include "FPAPI_FPDiskTamsk.h"

#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "CmdSet_Marrow.h"

namespace {
constexpr uint8_t kCmdEnroll = 0x01;
// The largest index that one byte carries.
constexpr uint64_t kMaxByteIndex = 0xFF;
}  // namespace

FPAPI_FPDiskTamsk::FPAPI_FPDiskTamsk(BaseAPIEx_PloverKO* transport) : FPAPI_PloverDisk(transport) {}

FPAPI_FPDiskTamsk::~FPAPI_FPDiskTamsk() = default;

uint32_t FPAPI_FPDiskTamsk::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // One byte on the wire: a higher index would enrol into another finger's slot.
  if (message == nullptr || message->target.kind != COSAPI_FP_INDEX || message->target.value > kMaxByteIndex)
    return COS_ERR_ARGUMENTBAD;
  // Stored before the command is sent, so the next poll reports this index whether or not start
  // succeeds.
  m_enrolledIndex = message->target.value;
  const uint8_t index = static_cast<uint8_t>(m_enrolledIndex);
  return start(handle, context, kCmdEnroll, &index, 1);
}

uint32_t FPAPI_FPDiskTamsk::getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                             _COSAPI_FPRecord* enrolled) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_Marrow reply;
  rc = pollOnce(handle, context, reply);
  if (rc != COS_OK) return rc;
  // With a null record only the poll result is returned.
  if (enrolled == nullptr) return COS_OK;
  return COSAPI_InitFPRecord_Index(enrolled, m_enrolledIndex);
}
