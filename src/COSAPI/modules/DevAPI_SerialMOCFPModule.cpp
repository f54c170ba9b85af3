#include "DevAPI_SerialMOCFPModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "FPModuleGuards.h"
#include "CommUtil_Log.h"
#include "RecvParser_SModule.h"

namespace {

enum : uint8_t {
  kCmdSpeed = 0xA0,
  kCmdDeviceInfo = 0xA1,
  kCmdWriteSN = 0xA2,
  kCmdCalibrate = 0xA5,
  kCmdProductId = 0xA7,
  kCmdInfoText = 0xA9,
  kCmdImportKey = 0xB0,
  kCmdChannelIv = 0xB1,
  kCmdFormat = 0xB2,
  kCmdSign = 0xB4,
  kCmdWrappedKey = 0xB5,
  kCmdEnrollCount = 0xB7,
  kCmdToLoader = 0xFD,
  kCmdErase = 0xFE,
};

enum : uint32_t {
  kInfoSerial = 0x8,
  kInfoVersion = 0x10,
  kInfoValue1 = 0x800,
  kInfoValue2 = 0x1000,
  kInfoText = 0x8000,
  kInfoEnrollCount = 0x20000,
  kInfoProductId = 0x40000,
  kInfoEnrollCount2 = 0x100000,
};

constexpr uint64_t kInfoTimeoutMs = 300;
constexpr uint64_t kFormatTimeoutMs = 1000;
constexpr uint64_t kKeyTimeoutMs = 800;
constexpr uint64_t kA1MinReply = 38;
constexpr uint64_t kA7MinReply = 64;
constexpr uint64_t kA9MaxReply = 127;

struct SpeedCode {
  uint32_t rate;
  uint8_t code;
};
constexpr SpeedCode kSpeedCodes[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};

}  // namespace

const DevAPI_SerialMOCFPModule::Profile DevAPI_SerialMOCFPModule::kMatchOnCard = {
    kInfoTimeoutMs, false, 0, 0, kKeyTimeoutMs, kInfoTimeoutMs, kInfoTimeoutMs, false};

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModule(transport, cosType, kMatchOnCard) {}

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType,
                                                   const Profile& profile)
    : DevAPI_SerialMOCFPModulePure(transport),
      m_parser(new (std::nothrow) RecvParser_SModule()),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_cosType(cosType),
      m_profile(profile) {}

DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() {
  delete m_parser;
  delete m_feature;
}

uint32_t DevAPI_SerialMOCFPModule::command(void* handle, const void* context, uint8_t code, const uint8_t* data,
                                           uint64_t length, uint64_t timeoutMs, bool keyed, Exchange form,
                                           CmdSet_SModule& reply) {
  _cosDeviceContext ctx;
  BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &ctx);
  if (timeoutMs != 0) {
    ctx.timeoutValid = 1;
    ctx.timeout = timeoutMs;
  }
  const _cosDeviceContext* use = timeoutMs != 0 ? &ctx : static_cast<const _cosDeviceContext*>(context);
  CmdSet_SModule request;
  uint32_t rc = request.compose(code, data, length);
  if (rc != COS_OK) return rc;
  if ((rc = reply.resetInData()) != COS_OK) return rc;
  const CmdCryptParam* crypt = keyed ? m_transport->cryptInForce() : nullptr;
  if (form == Exchange::Module) {
    rc = m_transport->sendCommand(handle, use, crypt, nullptr, nullptr, &request, &reply, m_parser);
  } else {
    rc = m_transport->sendCommand(handle, use, crypt, nullptr, nullptr, static_cast<const CmdSet*>(&request),
                                  static_cast<CmdSet*>(&reply));
  }
  if (rc != COS_OK) return rc;
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t DevAPI_SerialMOCFPModule::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = kSupportedMask;
  return COS_OK;
}

uint32_t DevAPI_SerialMOCFPModule::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                 _COSAPI_DevInfo* info) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  if ((mask & ~kSupportedMask) != 0) return COS_ERR_NOT_SUPPORTED;
  uint32_t rc;

  if (mask & (kInfoSerial | kInfoVersion | kInfoValue1 | kInfoValue2)) {
    CmdSet_SModule reply;
    rc = command(handle, context, kCmdDeviceInfo, nullptr, 0, m_profile.infoTimeoutMs, true, Exchange::Module, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length < kA1MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply.m_inData;
    if (mask & kInfoValue1) info->deviceValue1 = m_profile.fixedNumbers ? 1000 : r[4];
    if (mask & kInfoValue2) info->deviceValue2 = m_profile.fixedNumbers ? 0 : r[5];
    if (mask & kInfoVersion) {
      std::memcpy(info->version, r, sizeof info->version);
      info->version[0] = static_cast<uint8_t>(r[0] + 1);
    }
    if (mask & kInfoSerial) std::memcpy(info->serialNumber, r + 6, sizeof info->serialNumber);
  }
  if ((mask & (kInfoEnrollCount | kInfoEnrollCount2)) && m_profile.fixedNumbers) {
    info->enrollCount = m_profile.enrollCount;
    info->enrollCount2 = m_profile.enrollCount2;
  } else if (mask & (kInfoEnrollCount | kInfoEnrollCount2)) {
    CmdSet_SModule reply;
    rc = command(handle, context, kCmdEnrollCount, nullptr, 0, m_profile.infoTimeoutMs, true, Exchange::Module, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length == 0) return COS_ERR_RECEIVE_DATA_INVALID;
    info->enrollCount = reply.m_inData[0];
    info->enrollCount2 = reply.m_inData[0];
  }
  if (mask & kInfoProductId) {
    if (m_feature != nullptr && m_feature->m_read_product_id) {
      CmdSet_SModule reply;
      rc = command(handle, context, kCmdProductId, nullptr, 0, m_profile.infoTimeoutMs, true, Exchange::Generic, reply);
      if (rc != COS_OK) return rc;
      if (reply.m_length < kA7MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
      info->productId = (static_cast<uint32_t>(reply.m_inData[0]) << 8) | reply.m_inData[1];
    } else {
      info->productId = m_feature != nullptr ? m_feature->m_customer : COSFeature_FPModule::kCustomerUnknown;
    }
  }
  if (mask & kInfoText) {
    CmdSet_SModule reply;
    rc = command(handle, context, kCmdInfoText, nullptr, 0, m_profile.infoTimeoutMs, true, Exchange::Generic, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length > kA9MaxReply) return COS_ERR_RECEIVE_DATA_INVALID;
    if (reply.m_length) std::memcpy(info->text, reply.m_inData, reply.m_length);
    info->text[reply.m_length] = '\0';
  }
  return COS_OK;
}

uint32_t DevAPI_SerialMOCFPModule::formatDevice(void* handle, const void* context, uint8_t, const uint8_t*,
                                                uint64_t) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  return command(handle, context, kCmdFormat, nullptr, 0, kFormatTimeoutMs, true, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::signWithSM2(void* handle, const void* context, const uint8_t* data,
                                               uint64_t length, uint8_t* signature, uint64_t* signatureLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (signatureLength == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  const uint32_t rc = command(handle, context, kCmdSign, data, length, m_profile.keyTimeoutMs, true, Exchange::Module, reply);
  if (rc != COS_OK) return rc;
  return deliver(reply.m_inData, reply.m_length, signature, signatureLength);
}

uint32_t DevAPI_SerialMOCFPModule::calibrate_communication(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  uint8_t pattern[kCalibrationLength];
  for (uint64_t i = 0; i < kCalibrationLength; ++i) pattern[i] = (i % 2 == 0) ? 0x55 : 0xAA;
  CmdSet_SModule reply;
  if (m_profile.calibrationCounts) {
    /* The exchange's own result; the module's status byte is not mapped. */
    _cosDeviceContext ctx;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &ctx);
    ctx.timeoutValid = 1;
    ctx.timeout = m_profile.calibrateTimeoutMs;
    CmdSet_SModule request;
    const uint32_t rc = request.compose(kCmdCalibrate, pattern, sizeof pattern);
    if (rc != COS_OK) return rc;
    reply.resetInData();
    return m_transport->sendCommand(handle, &ctx, m_transport->cryptInForce(), nullptr, nullptr, &request, &reply,
                                    m_parser);
  }
  const uint32_t rc = command(handle, context, kCmdCalibrate, pattern, sizeof pattern, m_profile.calibrateTimeoutMs,
                              true, Exchange::Module, reply);
  if (rc != COS_OK) COMMUTIL_LOG(nullptr, 3, "link calibration unanswered (0x%x); going on", rc);
  return COS_OK;
}

uint32_t DevAPI_SerialMOCFPModule::initdevice(void* handle, const void* context, const uint8_t* devName,
                                              uint64_t nameLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  uint32_t rc = m_transport->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  if ((rc = calibrate_communication(handle, context)) != COS_OK) return rc;

  _COSAPI_DevInfo info;
  std::memset(&info, 0, sizeof info);
  if ((rc = getDeviceInfo(handle, context, kInfoSerial | kInfoVersion, &info)) != COS_OK) return rc;
  if (m_feature != nullptr) {
    rc = m_feature->setFeatures(m_cosType, info.version, sizeof info.version, info.serialNumber + 16, 16);
    if (rc != COS_OK) return rc;
    m_transport->setFeature(m_feature);
  }

  CmdSet_SModule reply;
  rc = command(handle, context, kCmdChannelIv, nullptr, 0, m_profile.ivTimeoutMs, false, Exchange::Module, reply);
  if (rc != COS_OK) return rc;
  if (reply.m_length > CmdCryptParam::kMaxKeyLength) return COS_ERR_RECEIVE_DATA_INVALID;
  return m_transport->crypt().setIV(reply.m_length ? reply.m_inData : nullptr, reply.m_length,
                                    CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_SerialMOCFPModule::clearUserCOS(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule reply;
  return command(handle, context, kCmdErase, kFPModuleEraseGuard.data(), kFPModuleEraseGuard.size(), 0, true, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::clearCOS(void* handle, const void* context) {
  return clearUserCOS(handle, context);
}

uint32_t DevAPI_SerialMOCFPModule::fpModuleToLoader(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule request;
  const uint32_t rc = request.compose(kCmdToLoader, kFPModuleLoaderGuard.data(), kFPModuleLoaderGuard.size());
  if (rc != COS_OK) return rc;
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
  if (sn == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  return command(handle, context, kCmdWriteSN, sn, length, 0, false, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::switchSerialParameter(void* handle, const void* context, uint32_t baudRate,
                                                         uint8_t, uint8_t, uint8_t, uint8_t) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  const SpeedCode* found = nullptr;
  for (const SpeedCode& s : kSpeedCodes) {
    if (s.rate == baudRate) found = &s;
  }
  if (found == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  return command(handle, context, kCmdSpeed, &found->code, 1, 0, true, Exchange::Module, reply);
}

uint32_t DevAPI_SerialMOCFPModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (key == nullptr || keyLength == 0) {
    return m_transport->crypt().setKey(nullptr, 0, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
  }
  if (keyLength < kMinKeyLength || keyLength > CmdCryptParam::kMaxKeyLength) return COS_ERR_ARGUMENTBAD;
  const COSFeature_FPModule* feature = m_transport->feature();
  if (feature != nullptr && feature->m_secure_channel) {
    /* The module takes its key only SM2-wrapped (B5) to the module's public
     * key, which this build does not carry: refuse rather than key one side. */
    COMMUTIL_LOG(nullptr, 1, "the module wants an SM2-wrapped session key; no module public key is available");
    return COS_ERR_CRYPTO_FAIL;
  }
  (void)handle;
  (void)context;
  return m_transport->crypt().setKey(key, keyLength, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_SerialMOCFPModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                      uint64_t keyLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  return command(handle, context, kCmdImportKey, key, keyLength, m_profile.keyTimeoutMs, false, Exchange::Module, reply);
}
