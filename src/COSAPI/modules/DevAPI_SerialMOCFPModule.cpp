/*
 * Implements the match-on-card serial module's operations over DevAPI_SerialFPModuleBase, choosing
 * per command its code, receive time, exchange form and whether it runs under the channel key.
 * Per-model times and switches live in a Profile copied into the object, so a subclass reuses
 * every method with other numbers through the protected constructor. initdevice comes first: it
 * sets up the transport's lock, calibrates the link, then learns the feature record and channel IV
 * that later key setting relies on. Most calls check the transport, and where a reply is mapped
 * the parser, before sending anything.
 */
#include "DevAPI_SerialMOCFPModule.h"

#include <cstring>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "FPModuleCommands.h"
#include "FPModuleGuards.h"
#include "CommUtil_Log.h"
#include "RecvParser_SModule.h"

using FPModuleCommands::kCmdFormat;
using FPModuleCommands::kCmdToLoader;

namespace {

/* Commands only the serial module has. */
enum : uint8_t {
  // Codes sent only by this class; the shared ones come from FPModuleCommands.
  kCmdSpeed = 0xA0,
  kCmdWriteSN = 0xA2,
  kCmdCalibrate = 0xA5,
};

// Shared by kMatchOnCard for the device-information reads, the IV request and calibration.
constexpr uint64_t kInfoTimeoutMs = 300;
// Used by formatDevice whatever the profile says.
constexpr uint64_t kFormatTimeoutMs = 1000;
constexpr uint64_t kKeyTimeoutMs = 800;

struct SpeedCode {
  uint32_t rate;
  uint8_t code;
};
// A code is the rate's position in the module's list, looked up exactly: 38400 sends code byte 2,
// while an unlisted rate such as 14400 is refused.
constexpr SpeedCode kSpeedCodes[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};

}  // namespace

// calibrationCounts false turns a failed calibration into a log line; fixedNumbers false makes the
// counts come from the device, so both enroll counts stay unused.
const DevAPI_SerialMOCFPModule::Profile DevAPI_SerialMOCFPModule::kMatchOnCard = {
    .infoTimeoutMs = kInfoTimeoutMs,
    .fixedNumbers = false,
    .enrollCount = 0,
    .enrollCount2 = 0,
    .keyTimeoutMs = kKeyTimeoutMs,
    .ivTimeoutMs = kInfoTimeoutMs,
    .calibrateTimeoutMs = kInfoTimeoutMs,
    .calibrationCounts = false,
};

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModule(transport, cosType, kMatchOnCard) {}

// The profile is stored by value, so the caller's record need not outlive the object.
DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType,
                                                   const Profile& profile)
    : DevAPI_SerialFPModuleBase(transport, cosType), m_profile(profile) {}

// Only the A1 exchange form is fixed here; the other information commands are chosen inside
// queryDeviceInfo.
uint32_t DevAPI_SerialMOCFPModule::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                 _COSAPI_DevInfo* info) {
  const InfoRules rules{m_profile.infoTimeoutMs, Exchange::Module, m_profile.fixedNumbers, m_profile.enrollCount,
                        m_profile.enrollCount2};
  return queryDeviceInfo(handle, context, mask, info, rules);
}

// mode and data are ignored; formatting always runs under the channel key with its own 1000 ms
// time.
uint32_t DevAPI_SerialMOCFPModule::formatDevice(void* handle, const void* context, uint8_t, const uint8_t*,
                                                uint64_t) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  return command(handle, context, kCmdFormat, nullptr, 0, kFormatTimeoutMs, true, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::signWithSM2(void* handle, const void* context, const uint8_t* data,
                                               uint64_t length, uint8_t* signature, uint64_t* signatureLength) {
  return signData(handle, context, data, length, signature, signatureLength, m_profile.keyTimeoutMs,
                  Exchange::Module);
}

uint32_t DevAPI_SerialMOCFPModule::calibrate_communication(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  uint8_t pattern[kCalibrationLength];
  // Even positions get 0x55 and odd ones 0xAA, so the 200 bytes run 55 AA 55 ... and end with AA
  // at index 199.
  for (uint64_t i = 0; i < kCalibrationLength; ++i) pattern[i] = (i % 2 == 0) ? 0x55 : 0xAA;
  CmdSet_SModule reply;
  // Only profiles that count calibration return the exchange's own result.
  if (m_profile.calibrationCounts) {
    /* The exchange's own result; the module's status byte is not mapped. */
    _cosDeviceContext ctx;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &ctx);
    // Here the time is set even when calibrateTimeoutMs is 0, whereas command keeps the caller's
    // time on 0.
    ctx.timeoutValid = 1;
    ctx.timeout = m_profile.calibrateTimeoutMs;
    CmdSet_SModule request;
    const uint32_t rc = request.compose(kCmdCalibrate, pattern, sizeof pattern);
    if (rc != COS_OK) return rc;
    reply.resetInData();
    // The module-command exchange with the parser, so its repeats still apply.
    return m_transport->sendCommand(handle, &ctx, m_transport->cryptInForce(), nullptr, nullptr, &request, &reply,
                                    m_parser);
  }
  const uint32_t rc = command(handle, context, kCmdCalibrate, pattern, sizeof pattern, m_profile.calibrateTimeoutMs,
                              true, Exchange::Module, reply);
  // Any failure, including one from composing, is logged and swallowed, so initdevice goes on to
  // learn the features.
  if (rc != COS_OK) COMMUTIL_LOG(nullptr, 3, "link calibration unanswered (0x%x); going on", rc);
  return COS_OK;
}

uint32_t DevAPI_SerialMOCFPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                              uint64_t nameLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // The transport's lock for this device name is set up before any exchange.
  uint32_t rc = m_transport->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  // Under kMatchOnCard this step returns 0 whatever the module answered.
  if ((rc = calibrate_communication(handle, context)) != COS_OK) return rc;

  // Its result, device information, feature record and IV included, is the result of initdevice.
  return learnFeaturesAndIv(handle, context, m_profile.ivTimeoutMs, Exchange::Module);
}

uint32_t DevAPI_SerialMOCFPModule::clearUserCOS(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  return eraseUserCOS(handle, context, kFPModuleEraseGuard, Exchange::Module);
}

uint32_t DevAPI_SerialMOCFPModule::clearCOS(void* handle, const void* context) {
  return clearUserCOS(handle, context);
}

uint32_t DevAPI_SerialMOCFPModule::fpModuleToLoader(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule request;
  // The result is that of the write alone, so it succeeds once the bytes are out even if the
  // module never answers.
  const uint32_t rc = request.compose(kCmdToLoader, kFPModuleLoaderGuard.data(), kFPModuleLoaderGuard.size());
  if (rc != COS_OK) return rc;
  // The caller's context is passed as is, so only the caller's receive time applies.
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), m_transport->cryptInForce(),
                                 nullptr, nullptr, &request);
}

uint32_t DevAPI_SerialMOCFPModule::toLoader(void* handle, const void* context, uint64_t, uint64_t, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_SerialMOCFPModule::writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // Only a null pointer is refused; the length is passed on unchecked, and the command runs plain
  // on the caller's time.
  if (sn == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  return command(handle, context, kCmdWriteSN, sn, length, 0, false, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::switchSerialParameter(void* handle, const void* context, uint32_t baudRate,
                                                         uint8_t, uint8_t, uint8_t, uint8_t) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  const SpeedCode* found = nullptr;
  // Rates in the table are unique, so the scan finds at most one entry; none gives
  // COS_ERR_ARGUMENTBAD before any command.
  for (const SpeedCode& s : kSpeedCodes) {
    if (s.rate == baudRate) found = &s;
  }
  if (found == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  // Runs under the channel key on the caller's time; only the module's rate changes.
  return command(handle, context, kCmdSpeed, &found->code, 1, 0, true, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength) {
  // installUnwrapped true lets the key take effect on this side even when no wrapped key is sent.
  return setKey(handle, context, key, keyLength, m_profile.keyTimeoutMs, Exchange::Module, true);
}

uint32_t DevAPI_SerialMOCFPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                      uint64_t keyLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  // The key is only delivered in plain; the channel stays as it was.
  return importKey(handle, context, key, keyLength, m_profile.keyTimeoutMs, Exchange::Module);
}
