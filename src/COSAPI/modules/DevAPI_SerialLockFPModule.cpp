/*
 * Drives the serial lock fingerprint module through lock packets: each managed operation becomes
 * one command packet to the broadcast address, written with sendOutput and answered at once
 * through sendInput, whose confirmation code is mapped to a COS return code. The loader hand-over,
 * the user-firmware erase and the speed change all go through instruction, which alone sets
 * receive times. The pass-through calls skip it and hand caller-built packets or byte streams to
 * the transport's combined sendCommand, returning the reply under the size-query rule. Device
 * information is not offered: the mask is empty and getDeviceInfo refuses.
 */
#include "DevAPI_SerialLockFPModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_LockModule.h"
#include "CmdSet_LockModuleBin.h"
#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "RecvParser_LockModule.h"

namespace {

constexpr uint8_t kBroadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};

/* Reply data under the size-query rule; the length argument is left as it
 * was when the buffer is too small. */
uint32_t deliver(const CmdSet& reply, uint8_t* out, uint64_t* outLength) {
  // A null output buffer asks only for the size: the reply length is written and no bytes are
  // copied.
  if (out == nullptr) {
    *outLength = reply.m_length;
    return COS_OK;
  }
  // The caller's length is left unchanged, so this call does not report the needed size; e.g. a
  // 64-byte buffer for a 100-byte reply returns COS_ERR_BUFFER_TOO_SMALL with *outLength still 64.
  if (*outLength < reply.m_length) return COS_ERR_BUFFER_TOO_SMALL;
  // An empty reply copies nothing and sets the length to 0.
  if (reply.m_length) std::memcpy(out, reply.m_inData, reply.m_length);
  *outLength = reply.m_length;
  return COS_OK;
}

}  // namespace

// The transport is the device's and is not owned; the parser is owned and deleted in the
// destructor.
DevAPI_SerialLockFPModule::DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_LockModule()) {}

DevAPI_SerialLockFPModule::~DevAPI_SerialLockFPModule() { delete m_parser; }

// Reports an empty mask, in line with getDeviceInfo, which answers COS_ERR_NOT_SUPPORTED for any
// mask without touching the device.
uint32_t DevAPI_SerialLockFPModule::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_SerialLockFPModule::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_SerialLockFPModule::instruction(void* handle, const void* context, uint8_t code,
                                                const uint8_t* params, uint64_t length, uint64_t timeoutMs) {
  // Checked before any packet is built, so a missing transport fails with no traffic.
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  _cosDeviceContext ctx;
  // Working on a copy keeps the receive time set below out of the caller's record.
  BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &ctx);
  // 0 leaves whatever receive time the caller's context carried; clearUserCOS passes 0 and so runs
  // on the caller's time.
  if (timeoutMs != 0) {
    ctx.timeoutValid = 1;
    ctx.timeout = timeoutMs;
  }
  CmdSet_LockModule request;
  uint32_t rc = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast, code, params, length);
  if (rc != COS_OK) return rc;
  // Both the write and the read use the cipher the transport has in force, and the read follows at
  // once so the acknowledgement received is taken as the answer to this packet.
  rc = m_transport->sendOutput(handle, &ctx, m_transport->cryptInForce(), nullptr, nullptr, &request);
  if (rc != COS_OK) return rc;
  CmdSet_LockModule reply;
  rc = m_transport->sendInput(handle, &ctx, m_transport->cryptInForce(), nullptr, nullptr, &reply);
  if (rc != COS_OK) return rc;
  // Link failures have already been returned as is; only a received acknowledgement reaches this
  // mapping of its confirmation code.
  return RecvParser_LockModule::receiveData2COSRet(reply.m_code);
}

uint32_t DevAPI_SerialLockFPModule::fpModuleToLoader(void* handle, const void* context) {
  // The acknowledgement is awaited for up to kToLoaderTimeoutMs, so the hand-over reports the
  // module's confirmation code.
  return instruction(handle, context, kInsToLoader, kLoaderGuard.data(), kLoaderGuard.size(), kToLoaderTimeoutMs);
}

uint32_t DevAPI_SerialLockFPModule::clearUserCOS(void* handle, const void* context) {
  const uint8_t one = 0x01;
  return instruction(handle, context, kInsErase, &one, 1, 0);
}

uint32_t DevAPI_SerialLockFPModule::clearCOS(void* handle, const void* context) {
  return clearUserCOS(handle, context);
}

uint32_t DevAPI_SerialLockFPModule::toLoader(void* handle, const void* context, uint64_t, uint64_t, int32_t version) {
  // Only version 1 is accepted; both words are ignored.
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_SerialLockFPModule::switchSerialParameter(void* handle, const void* context, uint32_t baudRate,
                                                          uint8_t, uint8_t, uint8_t, uint8_t) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  // The rate is sent as a multiple of 9600 after the fixed byte 04; e.g. 57600 gives 04 06 and
  // 115200 gives 04 0C.
  if (baudRate < 9600 || baudRate > 115200) return COS_ERR_ARGUMENTBAD;
  const uint8_t params[2] = {0x04, static_cast<uint8_t>(baudRate / 9600)};
  return instruction(handle, context, kInsSpeed, params, sizeof params, kSpeedTimeoutMs);
}

uint32_t DevAPI_SerialLockFPModule::sendCommand(void* handle, const void* context, const uint8_t* command,
                                                uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // The module-packet kind here means a caller-built lock packet.
  return sendCommandEx(handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply, replyLength);
}

uint32_t DevAPI_SerialLockFPModule::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                  const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                  uint64_t* replyLength) {
  // Missing pointers are reported as COS_ERR_BASEAPI_INVALID, not as an argument error; reply
  // itself may be null for a size query.
  if (command == nullptr || replyLength == nullptr || m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  // The caller's context is passed unchanged, so any receive time comes only from the caller.
  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  uint32_t rc;
  if (kind == COSAPI_CMDSET_SMODULE) {
    CmdSet_LockModuleBin request;
    rc = request.compose(command, commandLength);
    if (rc != COS_OK) return rc;
    CmdSet_LockModuleBin answer;
    // Cleared before the exchange so deliver sees only this reply's data.
    answer.resetInData();
    rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, nullptr, &request, &answer);
    if (rc != COS_OK) return rc;
    return deliver(answer, reply, replyLength);
  }
  if (kind == COSAPI_CMDSET_BINSTREAM) {
    CmdSet_BinStream request;
    rc = request.compose(command, commandLength);
    if (rc != COS_OK) return rc;
    CmdSet_BinStream answer;
    answer.resetInData();
    rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, nullptr, &request, &answer);
    if (rc != COS_OK) return rc;
    return deliver(answer, reply, replyLength);
  }
  // Any other command-set kind is refused without traffic.
  return COS_ERR_NOT_SUPPORTED;
}
