/*
 * Drives the mass-storage fingerprint module through one helper, exchange. exchange composes a
 * module frame and sends it plain or under the transport's record in force. It then maps the
 * reply's return byte. getDeviceInfo groups the mask bits so that each command is sent at most
 * once. initdevice must run before the keyed operations: it fills the owned feature record, hands
 * it to the transport and sets SM4-CBC with the module's IV on the transport session.
 * setCommCryptKey sends a wrapped key in plain and installs it on the session only after the
 * module accepts it.
 */
#include "DevAPI_VeltorModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_VeltorModule.h"
#include "CmdCryptParam.h"
#include "CmdCryptSession.h"
#include "CmdSet_SModule.h"
#include "COSFeature_FPModule.h"
#include "CommUtil_Log.h"
#include "FPModuleCommands.h"
#include "FPModuleGuards.h"
#include "FPModuleWrappedKey.h"
#include "RecvParser_SModule.h"

using namespace FPModuleCommands;

namespace {

// Gives the caller's opaque context the type the transport expects; no copy is made.
const _cosDeviceContext* cosContext(const void* context) { return static_cast<const _cosDeviceContext*>(context); }

}  // namespace

// The nothrow allocations can leave m_parser or m_feature null; the methods check for this and
// return RECVPARSER_INVALID or HOST_MEMORY instead of failing at construction.
DevAPI_VeltorModule::DevAPI_VeltorModule(BaseAPIEx_VeltorModule* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_VeltorModulePure(transport),
      m_parser(new (std::nothrow) RecvParser_SModule()),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_cosType(cosType) {}

// Both objects are owned here, and the transport is not deleted.
DevAPI_VeltorModule::~DevAPI_VeltorModule() {
  delete m_parser;
  delete m_feature;
}

uint32_t DevAPI_VeltorModule::exchange(void* handle, const void* context, uint8_t command, const uint8_t* data,
                                       uint64_t length, bool inForce, CmdSet_SModule& reply) {
  CmdSet_SModule request;
  // A compose failure returns before the reply is touched or anything is sent.
  uint32_t rc = request.compose(command, data, length);
  if (rc != COS_OK) return rc;
  rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_VeltorModule params;
  // With inForce false no crypt parameter is passed, so the frame goes in plain even when a
  // session key is installed.
  const CmdCryptParam* crypt = inForce ? m_transport->cryptInForce() : nullptr;
  rc = m_transport->sendCommand(handle, cosContext(context), crypt, nullptr, &params, &request, &reply);
  if (rc != COS_OK) return rc;
  // The link may succeed while the module still rejects the command; in that case the reply buffer
  // is filled but the mapped code is returned.
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t DevAPI_VeltorModule::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return COS_ERR_ARGUMENTBAD;
  *mask = kSupportedMask;
  return COS_OK;
}

uint32_t DevAPI_VeltorModule::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t supported = 0;
  // The supported mask comes through the virtual call, so an override also changes what is
  // accepted here.
  uint32_t rc = getSupportedDevInfo(&supported);
  if (rc != COS_OK) return rc;
  // A single unsupported bit fails the whole request before any command: 0x18 passes, and 0x18 |
  // 0x1 gives NOT_SUPPORTED.
  if ((mask & ~supported) != 0) return COS_ERR_NOT_SUPPORTED;

  // One A1 exchange serves serial, version and both device values; the reply must reach
  // kA1MinReply bytes before any offset is read.
  if (mask & (kInfoSerial | kInfoVersion | kInfoValue1 | kInfoValue2)) {
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCmdDeviceInfo, nullptr, 0, true, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length < kA1MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply.m_inData;
    if (mask & kInfoValue1) info->deviceValue1 = r[4];
    if (mask & kInfoValue2) info->deviceValue2 = r[5];
    if (mask & kInfoVersion) {
      std::memcpy(info->version, r, sizeof info->version);
      // The reported first version byte is one above the module's, and the uint8_t cast wraps it,
      // so 2 gives 3 and 255 gives 0.
      info->version[0] = static_cast<uint8_t>(r[0] + 1);
    }
    if (mask & kInfoSerial) std::memcpy(info->serialNumber, r + 6, sizeof info->serialNumber);
  }
  if (mask & (kInfoEnrollCount | kInfoEnrollCount2)) {
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCmdEnrollCount, nullptr, 0, true, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length == 0) return COS_ERR_RECEIVE_DATA_INVALID;
    // B7 returns a single byte, and it fills both enrolment counts.
    info->enrollCount = reply.m_inData[0];
    info->enrollCount2 = reply.m_inData[0];
  }
  if (mask & kInfoProductId) {
    // Before initdevice, the record holds whatever state COSFeature_FPModule is constructed with.
    if (m_feature != nullptr && m_feature->m_read_product_id) {
      CmdSet_SModule reply;
      rc = exchange(handle, context, kCmdProductId, nullptr, 0, true, reply);
      if (rc != COS_OK) return rc;
      if (reply.m_length < kA7MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
      // Big-endian: reply bytes 0x12 0x34 give product identifier 0x1234.
      info->productId = static_cast<uint32_t>(reply.m_inData[0]) << 8 | reply.m_inData[1];
    } else {
      // Without a record, the identifier becomes the kCustomerUnknown value.
      info->productId = m_feature != nullptr ? m_feature->m_customer : COSFeature_FPModule::kCustomerUnknown;
    }
  }
  return COS_OK;
}

// The mode and data are ignored: B2 is sent with no data, under the record in force.
uint32_t DevAPI_VeltorModule::formatDevice(void* handle, const void* context, uint8_t, const uint8_t*, uint64_t) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  return exchange(handle, context, kCmdFormat, nullptr, 0, true, reply);
}

uint32_t DevAPI_VeltorModule::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                          uint8_t* signature, uint64_t* signatureLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (signatureLength == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  // The signature command is sent even when the caller only asks for the size, so a size query
  // followed by a fetch signs twice.
  uint32_t rc = exchange(handle, context, kCmdSign, data, length, true, reply);
  if (rc != COS_OK) return rc;
  if (signature == nullptr) {
    *signatureLength = reply.m_length;
    return COS_OK;
  }
  // On BUFFER_TOO_SMALL the signature from this exchange is discarded, and *signatureLength keeps
  // the caller's value.
  if (*signatureLength < reply.m_length) return COS_ERR_BUFFER_TOO_SMALL;
  if (reply.m_length) std::memcpy(signature, reply.m_inData, reply.m_length);
  *signatureLength = reply.m_length;
  return COS_OK;
}

uint32_t DevAPI_VeltorModule::initdevice(void* handle, const void* context, const uint8_t* deviceName,
                                         uint64_t nameLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // Feature setup depends on the record allocated at construction, so a failed allocation is
  // reported as a memory error here.
  if (m_feature == nullptr) return COS_ERR_HOST_MEMORY;
  uint32_t rc = m_transport->initCommunicateMutex(deviceName, nameLength);
  if (rc != COS_OK) return rc;
  _COSAPI_DevInfo local;
  std::memset(&local, 0, sizeof local);
  // Only serial and version are read, with the record in force as it stands before features and IV
  // are set.
  rc = getDeviceInfo(handle, context, kInfoSerial | kInfoVersion, &local);
  if (rc != COS_OK) return rc;
  // The feature rules get the full version and the last 16 bytes of the serial-number field.
  rc = m_feature->setFeatures(m_cosType, local.version, sizeof local.version,
                              local.serialNumber + sizeof local.serialNumber - 16, 16);
  if (rc != COS_OK) return rc;
  // The transport keeps a pointer to the record, which stays owned here.
  m_transport->setFeature(m_feature);

  CmdSet_SModule reply;
  // The IV is asked for in plain, because the session may not have its algorithm set yet.
  rc = exchange(handle, context, kCmdChannelIv, nullptr, 0, false, reply);
  if (rc != COS_OK) return rc;
  CmdCryptSession& session = m_transport->session();
  // An IV longer than the record can hold is refused before the session is changed.
  if (reply.m_length > CmdCryptParam::kMaxKeyLength) {
    COMMUTIL_LOG(nullptr, 1, "channel IV of %llu bytes refused", static_cast<unsigned long long>(reply.m_length));
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  // An empty IV still sets SM4-CBC, leaving whatever IV bytes the session record already has.
  if (reply.m_length == 0) {
    session.record().m_algorithm = CmdCryptParam::ALG_SM4;
    session.record().m_mode = CmdCryptParam::MODE_CBC;
    return COS_OK;
  }
  return session.setIV(reply.m_inData, reply.m_length, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_VeltorModule::uninitdevice(void* handle, const void* context) {
  // Uninitialisation is the generic device's; the record and the parser stay allocated until
  // destruction.
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_VeltorModule::toLoader(void* handle, const void* context, uint64_t, uint64_t, int32_t version) {
  // Only version word 1 is accepted; both numeric words are ignored.
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_VeltorModule::fpModuleToLoader(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule request;
  uint32_t rc = request.compose(kCmdToLoader, kFPModuleLoaderGuard.data(), kFPModuleLoaderGuard.size());
  if (rc != COS_OK) return rc;
  ProtocalParam_VeltorModule params;
  // The frame is only written with sendOutput, and no reply is read, so the result is the write's
  // alone.
  return m_transport->sendOutput(handle, cosContext(context), nullptr, nullptr, &params, &request);
}

uint32_t DevAPI_VeltorModule::setCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                              uint64_t length) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdCryptSession& session = m_transport->session();
  // A null or empty key returns the session to plain without sending anything to the module.
  if (key == nullptr || length == 0) {
    return session.setKey(nullptr, 0, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
  }
  // The length must lie between the SM4 minimum and what the crypt record holds, and it is checked
  // before wrapping.
  if (length < kMinKeyLength || length > CmdCryptParam::kMaxKeyLength) return COS_ERR_ARGUMENTBAD;

  FPModuleWrappedKey wrapped;
  uint32_t rc = wrapped.wrap(key, length);
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  // The wrapped key goes in plain; if the module rejects it, the session keeps its previous key.
  rc = exchange(handle, context, kCmdWrappedKey, wrapped.data(), wrapped.length(), false, reply);
  if (rc != COS_OK) return rc;
  // The key is installed only after the module accepts it, so host and module switch keys
  // together.
  return session.setKey(key, length, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_VeltorModule::importCommCryptKey(void* handle, const void* context, const uint8_t* key,
                                                 uint64_t length) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  // The key goes to the module in plain with no length check here; the session is not changed.
  return exchange(handle, context, kCmdImportKey, key, length, false, reply);
}
