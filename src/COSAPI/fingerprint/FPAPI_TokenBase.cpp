/*
 * Holds the SKF parser, the transport pointer and two fixed 128-record finger lists that are used
 * to detect a newly enrolled finger. The helpers check the object, send an APDU through the
 * subclass's transmit, read a state byte and hand list entries out to callers. startEnrolment must
 * run before newFinger: it records the baseline, which newFinger then compares with the current
 * list.
 */
#include "FPAPI_TokenBase.h"

#include <new>

#include "COSAPI_Records.h"

FPAPI_TokenBase::FPAPI_TokenBase(BaseAPIEx* link) : m_parser(new (std::nothrow) RecvParser_SKF()), m_link(link) {
  // Without memory for the lists every list into them fails as too small.
  if (COSAPI_NewFPRecord(kListCapacity, &m_baseline) != COS_OK) m_baseline = nullptr;
  if (COSAPI_NewFPRecord(kListCapacity, &m_current) != COS_OK) m_current = nullptr;
}

// Each list is freed with the same capacity it was allocated with.
FPAPI_TokenBase::~FPAPI_TokenBase() {
  COSAPI_DeleteFPRecord(m_baseline, kListCapacity);
  COSAPI_DeleteFPRecord(m_current, kListCapacity);
}

uint32_t FPAPI_TokenBase::checkObject() const {
  if (m_link == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

uint32_t FPAPI_TokenBase::send(void* handle, const void* context, const FPTokenApdu& apdu, std::vector<uint8_t>* data) {
  return transmit(handle, static_cast<const _cosDeviceContext*>(context), apdu, data);
}

uint32_t FPAPI_TokenBase::readState(void* handle, const void* context, const FPTokenApdu& apdu, uint32_t* state) {
  std::vector<uint8_t> reply;
  const uint32_t rc = send(handle, context, apdu, &reply);
  if (rc != COS_OK) return rc;
  // An empty reply carries no state byte; in that case *state is left untouched.
  if (reply.empty()) return COS_ERR_RECEIVE_DATA_INVALID;
  *state = RecvParser_SKF::fpState2COSRet(reply[0]);
  return COS_OK;
}

uint32_t FPAPI_TokenBase::deliverEntries(const std::vector<uint8_t>& reply, uint64_t entryBytes,
                                         _COSAPI_FPRecord* records, uint64_t* count, const FillRecord& fill) {
  const uint64_t n = reply.size() / entryBytes;  // a shorter remainder is no entry
  if (records == nullptr) {
    *count = n;
    return COS_OK;
  }
  // For example, a 5-entry reply with *count 3 sets *count to 5 and returns BUFFER_TOO_SMALL
  // before any record is filled.
  if (*count < n) {
    *count = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // A fill failure ends the loop with *count unchanged, although the earlier records have
    // already been written.
    const uint32_t rc = fill(reply.data() + i * entryBytes, &records[i]);
    if (rc != COS_OK) return rc;
  }
  *count = n;
  return COS_OK;
}

uint32_t FPAPI_TokenBase::startEnrolment(void* handle, const void* context, const FPTokenApdu& start) {
  // Without a baseline list the room passed is 0, and any success of getFPList is then turned into
  // HOST_MEMORY below, so no start APDU is sent.
  uint64_t count = m_baseline ? kListCapacity : 0;
  uint32_t rc = getFPList(handle, context, m_baseline, &count);
  if (rc == COS_OK && m_baseline == nullptr) rc = COS_ERR_HOST_MEMORY;
  if (rc != COS_OK) return rc;
  m_baselineCount = count;
  return send(handle, context, start);
}

uint32_t FPAPI_TokenBase::newFinger(void* handle, const void* context, _COSAPI_FPRecord* out) {
  // The comparison needs both lists, so a failed allocation of either one gives HOST_MEMORY before
  // anything is read.
  if (m_current == nullptr || m_baseline == nullptr) return COS_ERR_HOST_MEMORY;
  uint64_t count = kListCapacity;
  uint32_t rc = getFPList(handle, context, m_current, &count);
  if (rc != COS_OK) return rc;
  m_currentCount = count;
  // A room of one lets findDiff report a single new finger into out.
  uint64_t room = 1;
  return FPAPI::findDiff(m_current, m_currentCount, m_baseline, m_baselineCount, out, &room);
}
