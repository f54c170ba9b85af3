/*
 * Carries command exchanges to a HID key as reports. sendCommand copies the link parameters, takes
 * the named lock when one was made, and frames the request with m_protocal. It then drains reports
 * left by an earlier exchange, writes and reads under one deadline, and unpacks the reply.
 * m_replyOwed and m_unsettled are set when an exchange fails and are read and cleared by
 * drainLeftovers at the start of the next sendCommand. write_report and read_report use the same
 * report layer but take no lock, do no drain, apply no extra-read override and leave both flags
 * alone.
 */
#include "BaseAPIEx_HIDKey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CmdProtocal_HIDKey.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "CommUtil_Log.h"
#include "CommUtil_Time.h"
#include "HidReportCodec.h"
#include "HidReportIo.h"
#include "ProtocalParam_HIDKey.h"

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() { m_protocal = std::make_unique<CmdProtocal_HIDKey>(); }

// Delegates first so the framing object exists. The override reaches only sendCommand's copy of
// the parameters; direct write_report and read_report calls use the caller's record as given.
BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t extraRead) : BaseAPIEx_HIDKey() {
  m_overrideExtraRead = 1;
  m_overrideValue = extraRead;
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() {
  // m_lock stays null when initCommunicateMutex was never called or failed.
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
}

std::string BaseAPIEx_HIDKey::lockName(const uint8_t* deviceName, uint64_t nameLength) {
  char name[kMaxDeviceName + 1] = {};
  // The buffer is one byte longer than the copy and zero-filled, so the name always ends in NUL;
  // an embedded NUL cuts it short. A null name leaves just the prefix.
  if (deviceName) std::memcpy(name, deviceName, std::min(nameLength, kMaxDeviceName));
  const char* part = name;
  const char* first = std::strchr(name, '&');
  if (first) {
    const char* second = std::strchr(first + 1, '&');
    // The part starts at the second '&' itself. Example: "a&b&c" gives "COSAPI_Lock_&c", and "a&b"
    // gives "COSAPI_Lock_a&b".
    if (second) part = second;
  }
  return std::string(kLockPrefix) + part;
}

uint32_t BaseAPIEx_HIDKey::initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) {
  // A null name with zero length is accepted and names the lock by the prefix alone.
  if (!deviceName && nameLength != 0) return COS_ERR_ARGUMENTBAD;
  COMMUTIL_MUTEX_HANDLE made = nullptr;
  uint32_t rc = CommUtil_Mutex_Init(lockName(deviceName, nameLength).c_str(), &made);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  // The new mutex is made before the old one is destroyed, so a failed init leaves the earlier
  // lock in use.
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
  m_lock = made;
  return COS_OK;
}

uint32_t BaseAPIEx_HIDKey::writeReports(void* device, const _cosDeviceContext* context,
                                        const ProtocalParam_HIDKey& params, const uint8_t* bytes, uint64_t length,
                                        const Deadline& deadline) {
  return HidReportIo::write(device, context, params, bytes, length, deadline);
}

uint32_t BaseAPIEx_HIDKey::readReports(void* device, const _cosDeviceContext* context,
                                       const ProtocalParam_HIDKey& params, uint8_t* buffer, uint64_t* capacity,
                                       const Deadline& deadline) {
  // Reports of another channel are passed over.
  auto first = [&params](const uint8_t* report, uint32_t length, bool* skip) {
    *skip = HidReportCodec::isForeign(params, report, length);
    // Always returning COS_OK means this check never ends the read itself; it only marks foreign
    // reports to be skipped.
    return COS_OK;
  };
  return HidReportIo::read(device, context, params, first, kMaxSkippedReports, buffer, capacity, deadline);
}

uint32_t BaseAPIEx_HIDKey::write_report(void* device, const _cosDeviceContext* context,
                                        const ProtocalParam_HIDKey* params, const uint8_t* bytes, uint64_t length) {
  if (!params || !bytes) return COS_ERR_ARGUMENTBAD;
  // Each direct call starts a fresh deadline of the whole exchange time.
  Deadline deadline(m_exchangeTimeoutMs);
  return writeReports(device, context, *params, bytes, length, deadline);
}

uint32_t BaseAPIEx_HIDKey::read_report(void* device, const _cosDeviceContext* context,
                                       const ProtocalParam_HIDKey* params, uint8_t* buffer, uint64_t* capacity) {
  if (!params) return COS_ERR_ARGUMENTBAD;
  // A time-out here does not set m_replyOwed, so the next sendCommand does not wait for this
  // reply.
  Deadline deadline(m_exchangeTimeoutMs);
  return readReports(device, context, *params, buffer, capacity, deadline);
}

uint32_t BaseAPIEx_HIDKey::sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, const ProtocalParam_HIDKey* params,
                                       const CmdSet* request, CmdSet* reply) {
  (void)control;
  if (!m_protocal || !params) return COS_ERR_ARGUMENTBAD;
  // Works on a copy so the extra-read override never changes the caller's record.
  ProtocalParam_HIDKey local = *params;
  if (m_overrideExtraRead) local.m_extraRead = m_overrideValue;

  std::unique_ptr<CommMutexGuard> lock;
  if (m_lock) {
    lock = std::make_unique<CommMutexGuard>(m_lock);
    // A guard that could not take the lock reports this through code(); the exchange is then not
    // attempted.
    if (lock->code() != 0) {
      uint32_t code = lock->code();
      lock.reset();
      return COSCommon_CommUtilRetConvert(code);
    }
  }
  // One buffer holds the framed request and later the reply, which is why length is reset to the
  // full size before the read.
  WipedBytes wiped(kReceiveBufferSize);
  WipedVector& buffer = wiped.bytes;
  uint64_t length = buffer.size();
  // length goes in as the buffer capacity and comes back as the framed request length.
  uint32_t rc = m_protocal->wrapCmd(crypt, &local, request, buffer.data(), &length);
  if (rc != COS_OK) return rc;
  // The drain has bounds of its own; the exchange's time starts after it.
  drainLeftovers(device, context, local);
  Deadline deadline(m_exchangeTimeoutMs);
  rc = writeReports(device, context, local, buffer.data(), length, deadline);
  if (rc != COS_OK) {
    // Part of the request may have gone out and be answered.
    m_unsettled = true;
    return rc;
  }
  length = buffer.size();
  rc = readReports(device, context, local, buffer.data(), &length, deadline);
  // Only a time-out marks a reply as owed, so the next drain waits for it. Every read failure,
  // including a time-out, also marks the link unsettled.
  if (rc == COS_ERR_DEV_TIMEOUT) m_replyOwed = true;
  if (rc != COS_OK) {
    m_unsettled = true;
    return rc;
  }
  // A framing failure here sets neither flag, because the whole reply was read.
  return m_protocal->unwrapCmd(crypt, &local, buffer.data(), length, reply);
}

void BaseAPIEx_HIDKey::drainLeftovers(void* device, const _cosDeviceContext* context,
                                      const ProtocalParam_HIDKey& params) {
  if (!m_replyOwed && !m_unsettled) return;
  // Example with the default 30000 ms exchange time: an owed reply waits min(30000, 1000) = 1000
  // ms. With an exchange time of 500 ms it waits 500 ms, and an unsettled link waits only
  // kSettleMs (20 ms).
  const uint64_t wait = m_replyOwed ? std::min(m_exchangeTimeoutMs, kMaxOwedWaitMs) : kSettleMs;
  // Both flags are cleared before draining, so the drain runs once per failure whatever it finds.
  m_replyOwed = false;
  m_unsettled = false;
  const uint32_t dropped = HidReportIo::drain(device, context, params, wait, kSettleMs, kMaxDrainMs);
  if (dropped > 0) COMMUTIL_LOG(nullptr, 3, "dropped %u reports that answer no request waiting", dropped);
}

// Returns NOT_SUPPORTED for any arguments and sends nothing.
uint32_t BaseAPIEx_HIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      const ProtocalParam_HIDKey*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     const ProtocalParam_HIDKey*, const CmdSet*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}
