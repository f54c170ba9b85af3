#include "BaseAPIEx_HIDKey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "CmdProtocal_HIDKey.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "HidReportCodec.h"
#include "ProtocalParam_HIDKey.h"

namespace {

/* The transport time-out of one report: the record's own when it has one,
 * else the caller's per-call time-out when its context gives one, never past
 * the deadline; 0 once the deadline has passed. */
uint64_t reportTimeout(const ProtocalParam_HIDKey& params, const _cosDeviceContext* context,
                       const Deadline& deadline) {
  uint64_t left = deadline.remainingMs();
  if (left == 0) return 0;
  uint64_t own = params.m_timeout;
  if (own == 0 && context && context->timeoutValid) own = context->timeout;
  return own ? std::min(own, left) : left;
}

/* A byte buffer wiped before it is freed: frames and reports may carry keys. */
struct WipedBytes {
  std::vector<uint8_t> bytes;
  explicit WipedBytes(size_t n) : bytes(n) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

uint32_t transportContext(const _cosDeviceContext* in, uint32_t mode, _deviceContext* out) {
  uint32_t rc = BaseAPIEx::init_devctx(in, out);
  if (rc != COS_OK) return rc;
  out->mode = mode;
  out->timeoutValid = 1;
  return COS_OK;
}

}  // namespace

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() { m_protocal = std::make_unique<CmdProtocal_HIDKey>(); }

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t extraRead) : BaseAPIEx_HIDKey() {
  m_overrideExtraRead = 1;
  m_overrideValue = extraRead;
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() {
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
}

std::string BaseAPIEx_HIDKey::lockName(const uint8_t* deviceName, uint64_t nameLength) {
  char name[kMaxDeviceName + 1] = {};
  if (deviceName) std::memcpy(name, deviceName, std::min(nameLength, kMaxDeviceName));
  const char* part = name;
  const char* first = std::strchr(name, '&');
  if (first) {
    const char* second = std::strchr(first + 1, '&');
    if (second) part = second;
  }
  return std::string(kLockPrefix) + part;
}

uint32_t BaseAPIEx_HIDKey::initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) {
  if (!deviceName && nameLength != 0) return COS_ERR_ARGUMENTBAD;
  COMMUTIL_MUTEX_HANDLE made = nullptr;
  uint32_t rc = CommUtil_Mutex_Init(lockName(deviceName, nameLength).c_str(), &made);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
  m_lock = made;
  return COS_OK;
}

uint32_t BaseAPIEx_HIDKey::writeReports(void* device, const _cosDeviceContext* context,
                                        const ProtocalParam_HIDKey& params, const uint8_t* bytes, uint64_t length,
                                        const Deadline& deadline) {
  std::vector<std::vector<uint8_t>> reports;
  struct Wipe {
    std::vector<std::vector<uint8_t>>& r;
    ~Wipe() {
      for (auto& v : r) OPENSSL_cleanse(v.data(), v.size());
    }
  } wipe{reports};
  uint32_t rc = HidReportCodec::split(params, bytes, length, reports);
  if (rc != COS_OK) return rc;
  _deviceContext ctx{};
  rc = transportContext(context, 1, &ctx);
  if (rc != COS_OK) return rc;
  for (size_t i = 0; i < reports.size(); ++i) {
    ctx.timeout = reportTimeout(params, context, deadline);
    if (ctx.timeout == 0) return COS_ERR_DEV_TIMEOUT;
    ctx.command = i == 0 ? kFirstReportCommand : 0;
    uint32_t t = DeviceIo_SendCmd_Ex(device, &ctx, reports[i].data(), static_cast<uint32_t>(reports[i].size()),
                                     nullptr, nullptr);
    if (t != 0) return COSCommon_DeviceIoRetConvert(t);
  }
  return COS_OK;
}

uint32_t BaseAPIEx_HIDKey::readReports(void* device, const _cosDeviceContext* context,
                                       const ProtocalParam_HIDKey& params, uint8_t* buffer, uint64_t* capacity,
                                       const Deadline& deadline) {
  if (!capacity || HidReportCodec::checkParams(params) != COS_OK) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx{};
  uint32_t rc = transportContext(context, 2, &ctx);
  if (rc != COS_OK) return rc;
  WipedBytes wiped(params.m_reportSize);
  std::vector<uint8_t>& report = wiped.bytes;
  uint32_t skipped = 0;

  // One report from the transport; *got its length.
  auto readOne = [&](uint32_t* got) -> uint32_t {
    ctx.timeout = reportTimeout(params, context, deadline);
    if (ctx.timeout == 0) return COS_ERR_DEV_TIMEOUT;
    *got = static_cast<uint32_t>(report.size());
    uint32_t t = DeviceIo_SendCmd_Ex(device, &ctx, nullptr, 0, report.data(), got);
    return t == 0 ? COS_OK : COSCommon_DeviceIoRetConvert(t);
  };
  auto skip = [&]() { return ++skipped > kMaxSkippedReports ? COS_ERR_RECEIVE_DATA_INVALID : COS_OK; };

  uint32_t got = 0;
  for (;;) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
    if (!HidReportCodec::isForeign(params, report.data(), got)) break;
    rc = skip();
    if (rc != COS_OK) return rc;
  }
  uint64_t total = 0;
  const uint8_t* payload = nullptr;
  uint64_t n = 0;
  rc = HidReportCodec::parseFirst(params, report.data(), got, &total, &payload, &n);
  if (rc != COS_OK) return rc;
  if (total > *capacity) {
    *capacity = total;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (!buffer && total != 0) return COS_ERR_ARGUMENTBAD;
  if (n) std::memcpy(buffer, payload, n);
  uint64_t have = n;
  while (have < total) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
    if (got == 0) {
      rc = skip();
      if (rc != COS_OK) return rc;
      continue;
    }
    rc = HidReportCodec::parseNext(params, report.data(), got, &payload, &n);
    if (rc != COS_OK) return rc;
    n = std::min(n, total - have);
    std::memcpy(buffer + have, payload, n);
    have += n;
  }
  if (params.m_extraRead) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
  }
  *capacity = total;
  return COS_OK;
}

uint32_t BaseAPIEx_HIDKey::write_report(void* device, const _cosDeviceContext* context,
                                        const ProtocalParam_HIDKey* params, const uint8_t* bytes, uint64_t length) {
  if (!params || !bytes) return COS_ERR_ARGUMENTBAD;
  Deadline deadline(m_exchangeTimeoutMs);
  return writeReports(device, context, *params, bytes, length, deadline);
}

uint32_t BaseAPIEx_HIDKey::read_report(void* device, const _cosDeviceContext* context,
                                       const ProtocalParam_HIDKey* params, uint8_t* buffer, uint64_t* capacity) {
  if (!params) return COS_ERR_ARGUMENTBAD;
  Deadline deadline(m_exchangeTimeoutMs);
  return readReports(device, context, *params, buffer, capacity, deadline);
}

uint32_t BaseAPIEx_HIDKey::sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, const ProtocalParam_HIDKey* params,
                                       const CmdSet* request, CmdSet* reply) {
  (void)control;
  if (!m_protocal || !params) return COS_ERR_ARGUMENTBAD;
  ProtocalParam_HIDKey local = *params;
  if (m_overrideExtraRead) local.m_extraRead = m_overrideValue;

  std::unique_ptr<CommMutexGuard> lock;
  if (m_lock) {
    lock = std::make_unique<CommMutexGuard>(m_lock);
    if (lock->code() != 0) {
      uint32_t code = lock->code();
      lock.reset();
      return COSCommon_CommUtilRetConvert(code);
    }
  }
  Deadline deadline(m_exchangeTimeoutMs);

  WipedBytes wiped(kReceiveBufferSize);
  std::vector<uint8_t>& buffer = wiped.bytes;
  uint64_t length = buffer.size();
  uint32_t rc = m_protocal->wrapCmd(crypt, &local, request, buffer.data(), &length);
  if (rc != COS_OK) return rc;
  rc = writeReports(device, context, local, buffer.data(), length, deadline);
  if (rc != COS_OK) return rc;
  length = buffer.size();
  rc = readReports(device, context, local, buffer.data(), &length, deadline);
  if (rc != COS_OK) return rc;
  return m_protocal->unwrapCmd(crypt, &local, buffer.data(), length, reply);
}

uint32_t BaseAPIEx_HIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      const ProtocalParam_HIDKey*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     const ProtocalParam_HIDKey*, const CmdSet*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}
