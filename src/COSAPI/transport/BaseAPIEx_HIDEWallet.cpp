/*
 * HID e-wallet transport built on HidReportIo. Each exchange writes the framed command as reports
 * carrying a channel byte and reads the reply reports, all under one deadline. sendCommand takes
 * the optional named lock, wraps the request with CmdProtocal_HIDEWallet, writes and reads. When
 * the device refuses the channel, it toggles the plain channel byte, resends once and unwraps the
 * result. The plain channel byte and the lock persist across exchanges, and the second constructor
 * forces the extra-read value of every exchange.
 */
#include "BaseAPIEx_HIDEWallet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "CommUtil_Time.h"
#include "HidReportCodec.h"
#include "HidReportIo.h"
#include "ProtocalParam_HIDKey.h"

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet() { m_protocal = std::make_unique<CmdProtocal_HIDEWallet>(); }

// Delegates so that the framing is installed, then marks the override that sendCommand applies to
// its local parameter copy.
BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet(uint8_t extraRead) : BaseAPIEx_HIDEWallet() {
  m_overrideExtraRead = 1;
  m_overrideValue = extraRead;
}

BaseAPIEx_HIDEWallet::~BaseAPIEx_HIDEWallet() {
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
}

uint32_t BaseAPIEx_HIDEWallet::initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) {
  // A null name is accepted only together with a zero length.
  if (!deviceName && nameLength != 0) return COS_ERR_ARGUMENTBAD;
  COMMUTIL_MUTEX_HANDLE made = nullptr;
  // The new mutex is made before the old one is destroyed, so a failed init keeps the previous
  // lock in place.
  const uint32_t rc = CommUtil_Mutex_Init(BaseAPIEx_HIDKey::lockName(deviceName, nameLength).c_str(), &made);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  if (m_lock) CommUtil_Mutex_Destroy(m_lock);
  m_lock = made;
  return COS_OK;
}

uint32_t BaseAPIEx_HIDEWallet::switchPalinChannelID() {
  // Any value other than 0xD0 becomes 0xD0.
  m_plainChannel = m_plainChannel == kPlainChannelA ? kPlainChannelB : kPlainChannelA;
  return COS_OK;
}

ProtocalParam_HIDKey BaseAPIEx_HIDEWallet::reportParams(const ProtocalParam_HIDEWallet& params, uint8_t channel) {
  ProtocalParam_HIDKey p;
  p.m_writePrefix = params.m_writePrefix;
  p.m_readPrefix = params.m_readPrefix;
  // The flag makes the first report carry the channel byte at the status position, the same byte
  // readReports checks for refusal.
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
  return HidReportIo::write(device, context, reportParams(params, channel), bytes, length, deadline);
}

uint32_t BaseAPIEx_HIDEWallet::readReports(void* device, const _cosDeviceContext* context,
                                           const ProtocalParam_HIDEWallet& params, uint8_t* buffer,
                                           uint64_t* capacity, const Deadline& deadline) {
  // The channel byte of a reply is not compared; only its layout matters
  // here. A device that refuses the channel says so in its first report;
  // empty reads are passed over.
  auto first = [&params](const uint8_t* report, uint32_t length, bool* skip) {
    // The refusal check applies only when the report is long enough to hold the status byte.
    if (length > params.m_statusPos && report[params.m_statusPos] == kChannelRefused) return COS_ERR_COMMAND_INVALID;
    *skip = length == 0;
    return COS_OK;
  };
  // Channel 0 is passed because the channel byte of a reply is not compared.
  return HidReportIo::read(device, context, reportParams(params, 0), first, kMaxSkippedReports, buffer, capacity,
                           deadline);
}

uint32_t BaseAPIEx_HIDEWallet::write_report(void* device, const _cosDeviceContext* context,
                                            const CmdCryptParam* crypt, const ProtocalParam_HIDEWallet* params,
                                            const uint8_t* bytes, uint64_t length) {
  // Each direct call gets its own deadline of m_exchangeTimeoutMs.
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
  // A local copy, so the extra-read override never changes the caller's parameters.
  ProtocalParam_HIDEWallet local = *params;
  if (m_overrideExtraRead) local.m_extraRead = m_overrideValue;

  std::unique_ptr<CommMutexGuard> lock;
  // The lock is taken only after initCommunicateMutex has succeeded. It is held until return,
  // through the resend.
  if (m_lock) {
    lock = std::make_unique<CommMutexGuard>(m_lock);
    if (lock->code() != 0) {
      const uint32_t code = lock->code();
      lock.reset();
      return COSCommon_CommUtilRetConvert(code);
    }
  }
  // A single deadline covers the write, the read and any resend.
  const Deadline deadline(m_exchangeTimeoutMs);

  WipedBytes framed(kReceiveBufferSize);
  uint64_t framedLength = framed.bytes.size();
  // In: the capacity kReceiveBufferSize. Out: the framed length, which is reused unchanged by the
  // resend.
  uint32_t rc = m_protocal->wrapCmd(crypt, &local, request, framed.bytes.data(), &framedLength);
  if (rc != COS_OK) return rc;
  rc = writeReports(device, context, local, channelFor(crypt), framed.bytes.data(), framedLength, deadline);
  if (rc != COS_OK) return rc;

  WipedBytes received(kReceiveBufferSize);
  uint64_t length = received.bytes.size();
  rc = readReports(device, context, local, received.bytes.data(), &length, deadline);
  // Only a refusal triggers the resend; other errors return at once.
  if (rc == COS_ERR_COMMAND_INVALID) {
    // The device refuses this channel: the other plain channel, one resend.
    switchPalinChannelID();
    // When a record is given, channelFor takes its channel identifier, so the switch changes only
    // the channel used for plain exchanges.
    rc = writeReports(device, context, local, channelFor(crypt), framed.bytes.data(), framedLength, deadline);
    if (rc != COS_OK) return rc;
    // Restored to full capacity because the first read overwrote it with that reply's length.
    length = received.bytes.size();
    rc = readReports(device, context, local, received.bytes.data(), &length, deadline);
  }
  if (rc != COS_OK) return rc;
  // The key record of the exchange also drives unwrapping.
  return m_protocal->unwrapCmd(crypt, &local, received.bytes.data(), length, reply);
}

// Not offered on this link: always NOT_SUPPORTED.
uint32_t BaseAPIEx_HIDEWallet::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                          const CmdControlParam*, const ProtocalParam_HIDEWallet*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDEWallet::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                         const CmdControlParam*, const ProtocalParam_HIDEWallet*, const CmdSet*,
                                         CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}
