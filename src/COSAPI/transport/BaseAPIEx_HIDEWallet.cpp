#include "BaseAPIEx_HIDEWallet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

#include "BaseAPIEx_HIDKey.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "HidReportCodec.h"
#include "ProtocalParam_HIDKey.h"

namespace {

/* The transport time-out of one report: the parameters' own when they have
 * one, else the caller's per-call time-out when given, never past the
 * deadline; 0 once the deadline has passed. */
uint64_t reportTimeout(uint64_t own, const _cosDeviceContext* context, const Deadline& deadline) {
  const uint64_t left = deadline.remainingMs();
  if (left == 0) return 0;
  if (own == 0 && context && context->timeoutValid) own = context->timeout;
  return own ? std::min(own, left) : left;
}

struct WipedBytes {
  std::vector<uint8_t> bytes;
  explicit WipedBytes(size_t n) : bytes(n) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

uint32_t transportContext(const _cosDeviceContext* in, uint32_t mode, _deviceContext* out) {
  const uint32_t rc = BaseAPIEx::init_devctx(in, out);
  if (rc != COS_OK) return rc;
  out->mode = mode;
  out->timeoutValid = 1;
  return COS_OK;
}

}  // namespace

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet() { m_protocal = std::make_unique<CmdProtocal_HIDEWallet>(); }

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet(uint8_t extraRead) : BaseAPIEx_HIDEWallet() {
  m_overrideExtraRead = 1;
  m_overrideValue = extraRead;
}

BaseAPIEx_HIDEWallet::~BaseAPIEx_HIDEWallet() {
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
}

uint32_t BaseAPIEx_HIDEWallet::initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) {
  if (!deviceName && nameLength != 0) return COS_ERR_ARGUMENTBAD;
  COMMUTIL_MUTEX_HANDLE made = nullptr;
  const uint32_t rc = CommUtil_Mutex_Init(BaseAPIEx_HIDKey::lockName(deviceName, nameLength).c_str(), &made);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
  m_lock = made;
  return COS_OK;
}

uint32_t BaseAPIEx_HIDEWallet::switchPalinChannelID() {
  m_plainChannel = m_plainChannel == kPlainChannelA ? kPlainChannelB : kPlainChannelA;
  return COS_OK;
}

ProtocalParam_HIDKey BaseAPIEx_HIDEWallet::reportParams(const ProtocalParam_HIDEWallet& params, uint8_t channel) {
  ProtocalParam_HIDKey p;
  p.m_writePrefix = params.m_writePrefix;
  p.m_readPrefix = params.m_readPrefix;
  p.m_channelFlag = 1;
  p.m_channelByte = channel;
  p.m_channelPos = params.m_statusPos;
  p.m_timeout = params.m_timeout;
  p.m_reportSize = params.m_reportSize;
  p.m_extraRead = params.m_extraRead;
  return p;
}

uint32_t BaseAPIEx_HIDEWallet::writeReports(void* device, const _cosDeviceContext* context,
                                            const ProtocalParam_HIDEWallet& params, uint8_t channel,
                                            const uint8_t* bytes, uint64_t length, const Deadline& deadline) {
  std::vector<std::vector<uint8_t>> reports;
  struct Wipe {
    std::vector<std::vector<uint8_t>>& r;
    ~Wipe() {
      for (auto& v : r) OPENSSL_cleanse(v.data(), v.size());
    }
  } wipe{reports};
  uint32_t rc = HidReportCodec::split(reportParams(params, channel), bytes, length, reports);
  if (rc != COS_OK) return rc;
  _deviceContext ctx{};
  rc = transportContext(context, 1, &ctx);
  if (rc != COS_OK) return rc;
  for (size_t i = 0; i < reports.size(); ++i) {
    ctx.timeout = reportTimeout(params.m_timeout, context, deadline);
    if (ctx.timeout == 0) return COS_ERR_DEV_TIMEOUT;
    ctx.command = i == 0 ? kFirstReportCommand : 0;
    const uint32_t t = DeviceIo_SendCmd_Ex(device, &ctx, reports[i].data(),
                                           static_cast<uint32_t>(reports[i].size()), nullptr, nullptr);
    if (t != 0) return COSCommon_DeviceIoRetConvert(t);
  }
  return COS_OK;
}

uint32_t BaseAPIEx_HIDEWallet::readReports(void* device, const _cosDeviceContext* context,
                                           const ProtocalParam_HIDEWallet& params, uint8_t* buffer,
                                           uint64_t* capacity, const Deadline& deadline) {
  // The channel byte of a reply is not compared; only its layout matters here.
  const ProtocalParam_HIDKey layout = reportParams(params, 0);
  if (!capacity || HidReportCodec::checkParams(layout) != COS_OK) return COS_ERR_ARGUMENTBAD;
  _deviceContext ctx{};
  uint32_t rc = transportContext(context, 2, &ctx);
  if (rc != COS_OK) return rc;
  WipedBytes wiped(params.m_reportSize);
  std::vector<uint8_t>& report = wiped.bytes;
  uint32_t skipped = 0;

  auto readOne = [&](uint32_t* got) -> uint32_t {
    ctx.timeout = reportTimeout(params.m_timeout, context, deadline);
    if (ctx.timeout == 0) return COS_ERR_DEV_TIMEOUT;
    *got = static_cast<uint32_t>(report.size());
    const uint32_t t = DeviceIo_SendCmd_Ex(device, &ctx, nullptr, 0, report.data(), got);
    if (t != 0) return COSCommon_DeviceIoRetConvert(t);
    if (*got > report.size()) return COS_ERR_RECEIVE_DATA_INVALID;
    return COS_OK;
  };
  auto skip = [&]() { return ++skipped > kMaxSkippedReports ? COS_ERR_RECEIVE_DATA_INVALID : COS_OK; };

  uint32_t got = 0;
  for (;;) {
    rc = readOne(&got);
    if (rc != COS_OK) return rc;
    if (got > params.m_statusPos && report[params.m_statusPos] == kChannelRefused) return COS_ERR_COMMAND_INVALID;
    if (got != 0) break;
    rc = skip();
    if (rc != COS_OK) return rc;
  }
  uint64_t total = 0;
  const uint8_t* payload = nullptr;
  uint64_t n = 0;
  rc = HidReportCodec::parseFirst(layout, report.data(), got, &total, &payload, &n);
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
    rc = HidReportCodec::parseNext(layout, report.data(), got, &payload, &n);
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

uint32_t BaseAPIEx_HIDEWallet::write_report(void* device, const _cosDeviceContext* context,
                                            const CmdCryptParam* crypt, const ProtocalParam_HIDEWallet* params,
                                            const uint8_t* bytes, uint64_t length) {
  if (!params || params->m_writePrefix.empty() || !bytes) return COS_ERR_ARGUMENTBAD;
  const Deadline deadline(m_exchangeTimeoutMs);
  return writeReports(device, context, *params, channelFor(crypt), bytes, length, deadline);
}

uint32_t BaseAPIEx_HIDEWallet::read_report(void* device, const _cosDeviceContext* context,
                                           const CmdCryptParam* crypt, const ProtocalParam_HIDEWallet* params,
                                           uint8_t* buffer, uint64_t* capacity) {
  (void)crypt;
  if (!params || params->m_writePrefix.empty() || !capacity) return COS_ERR_ARGUMENTBAD;
  const Deadline deadline(m_exchangeTimeoutMs);
  return readReports(device, context, *params, buffer, capacity, deadline);
}

uint32_t BaseAPIEx_HIDEWallet::sendCommand(void* device, const _cosDeviceContext* context,
                                           const CmdCryptParam* crypt, const CmdControlParam* control,
                                           const ProtocalParam_HIDEWallet* params, const CmdSet* request,
                                           CmdSet* reply) {
  (void)control;
  if (!m_protocal || !params) return COS_ERR_ARGUMENTBAD;
  ProtocalParam_HIDEWallet local = *params;
  if (m_overrideExtraRead) local.m_extraRead = m_overrideValue;

  std::unique_ptr<CommMutexGuard> lock;
  if (m_lock) {
    lock = std::make_unique<CommMutexGuard>(m_lock);
    if (lock->code() != 0) {
      const uint32_t code = lock->code();
      lock.reset();
      return COSCommon_CommUtilRetConvert(code);
    }
  }
  const Deadline deadline(m_exchangeTimeoutMs);

  WipedBytes framed(kReceiveBufferSize);
  uint64_t framedLength = framed.bytes.size();
  uint32_t rc = m_protocal->wrapCmd(crypt, &local, request, framed.bytes.data(), &framedLength);
  if (rc != COS_OK) return rc;
  rc = writeReports(device, context, local, channelFor(crypt), framed.bytes.data(), framedLength, deadline);
  if (rc != COS_OK) return rc;

  WipedBytes received(kReceiveBufferSize);
  uint64_t length = received.bytes.size();
  rc = readReports(device, context, local, received.bytes.data(), &length, deadline);
  if (rc == COS_ERR_COMMAND_INVALID) {
    // The device refuses this channel: the other plain channel, one resend.
    switchPalinChannelID();
    rc = writeReports(device, context, local, channelFor(crypt), framed.bytes.data(), framedLength, deadline);
    if (rc != COS_OK) return rc;
    length = received.bytes.size();
    rc = readReports(device, context, local, received.bytes.data(), &length, deadline);
  }
  if (rc != COS_OK) return rc;
  return m_protocal->unwrapCmd(crypt, &local, received.bytes.data(), length, reply);
}

uint32_t BaseAPIEx_HIDEWallet::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                          const CmdControlParam*, const ProtocalParam_HIDEWallet*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDEWallet::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                         const CmdControlParam*, const ProtocalParam_HIDEWallet*, const CmdSet*,
                                         CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}
