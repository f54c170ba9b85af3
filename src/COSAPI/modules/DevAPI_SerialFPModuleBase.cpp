/*
 * Device-management operations shared by the serial fingerprint modules. Each operation sends one
 * or more module commands through command(), which builds the request, optionally applies the
 * transport's channel key, and maps the module's return byte to a library code. The object owns a
 * reply parser and a feature record; both come from nothrow new and may be null, so operations
 * check them before use. learnFeaturesAndIv fills the feature record from the device's version and
 * serial number and hands it to the transport. setKey later reads the record back from the
 * transport to decide whether a key must be sent wrapped.
 */
#include "DevAPI_SerialFPModuleBase.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "CmdSet_SModule.h"
#include "FPModuleCommands.h"
#include "FPModuleWrappedKey.h"
#include "RecvParser_SModule.h"

using namespace FPModuleCommands;

DevAPI_SerialFPModuleBase::DevAPI_SerialFPModuleBase(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModulePure(transport),
      m_parser(new (std::nothrow) RecvParser_SModule()),
      m_feature(new (std::nothrow) COSFeature_FPModule()),
      m_cosType(cosType) {}

// Both objects are owned here, including the feature record that learnFeaturesAndIv passes to the
// transport.
DevAPI_SerialFPModuleBase::~DevAPI_SerialFPModuleBase() {
  delete m_parser;
  delete m_feature;
}

uint32_t DevAPI_SerialFPModuleBase::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = kSupportedMask;
  return COS_OK;
}

uint32_t DevAPI_SerialFPModuleBase::command(void* handle, const void* context, uint8_t code, const uint8_t* data,
                                            uint64_t length, uint64_t timeoutMs, bool keyed, Exchange form,
                                            CmdSet_SModule& reply) {
  _cosDeviceContext ctx;
  // The caller's context is copied so that a per-call timeout can be set without changing it; with
  // a zero timeout the caller's own context is sent and the copy goes unused.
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
  // Keyed commands go out with the crypt parameters the transport has in force; unkeyed ones, such
  // as the IV and wrapped-key commands, are sent with no crypt parameters.
  const CmdCryptParam* crypt = keyed ? m_transport->cryptInForce() : nullptr;
  // The module form passes the reply parser so the reply is split into module fields; the generic
  // form uses the plain CmdSet overload without a parser.
  if (form == Exchange::Module) {
    rc = m_transport->sendCommand(handle, use, crypt, nullptr, nullptr, &request, &reply, m_parser);
  } else {
    rc = m_transport->sendCommand(handle, use, crypt, nullptr, nullptr, static_cast<const CmdSet*>(&request),
                                  static_cast<CmdSet*>(&reply));
  }
  if (rc != COS_OK) return rc;
  // A transport success still fails here when the module's return byte maps to an error code.
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t DevAPI_SerialFPModuleBase::queryDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                    _COSAPI_DevInfo* info, const InfoRules& rules) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  // A mask with any bit outside kSupportedMask is refused as a whole, before any command is sent.
  if ((mask & ~kSupportedMask) != 0) return COS_ERR_NOT_SUPPORTED;
  uint32_t rc;

  // One device-info command serves all four fields, so asking for several costs one exchange; it
  // is sent even when fixedNumbers will replace the two values.
  if (mask & (kInfoSerial | kInfoVersion | kInfoValue1 | kInfoValue2)) {
    CmdSet_SModule reply;
    rc = command(handle, context, kCmdDeviceInfo, nullptr, 0, rules.timeoutMs, true, rules.a1, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length < kA1MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply.m_inData;
    // The reply layout used here puts the version from byte 0, the two values at bytes 4 and 5,
    // and the serial number from byte 6.
    if (mask & kInfoValue1) info->deviceValue1 = rules.fixedNumbers ? kFixedValue1 : r[4];
    if (mask & kInfoValue2) info->deviceValue2 = rules.fixedNumbers ? kFixedValue2 : r[5];
    if (mask & kInfoVersion) {
      std::memcpy(info->version, r, sizeof info->version);
      // The reported first version byte is one above what the module sent, so 0x02 becomes 0x03;
      // COSFeature_FPModule reads its family from this raised value.
      info->version[0] = static_cast<uint8_t>(r[0] + 1);
    }
    if (mask & kInfoSerial) std::memcpy(info->serialNumber, r + 6, sizeof info->serialNumber);
  }
  // With fixedNumbers both counts come from the rules and no command is sent; otherwise the
  // module's single count byte fills both.
  if ((mask & (kInfoEnrollCount | kInfoEnrollCount2)) && rules.fixedNumbers) {
    info->enrollCount = rules.enrollCount;
    info->enrollCount2 = rules.enrollCount2;
  } else if (mask & (kInfoEnrollCount | kInfoEnrollCount2)) {
    CmdSet_SModule reply;
    rc = command(handle, context, kCmdEnrollCount, nullptr, 0, rules.timeoutMs, true, rules.a1, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length == 0) return COS_ERR_RECEIVE_DATA_INVALID;
    info->enrollCount = reply.m_inData[0];
    info->enrollCount2 = reply.m_inData[0];
  }
  if (mask & kInfoProductId) {
    // When the feature record says the product identifier is readable, it is fetched as two
    // big-endian bytes, so 0x12 0x34 gives 0x1234. Otherwise the record's customer code is
    // reported instead, or kCustomerUnknown when there is no record.
    if (m_feature != nullptr && m_feature->m_read_product_id) {
      CmdSet_SModule reply;
      rc = command(handle, context, kCmdProductId, nullptr, 0, rules.timeoutMs, true, Exchange::Generic, reply);
      if (rc != COS_OK) return rc;
      if (reply.m_length < kA7MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
      info->productId = (static_cast<uint32_t>(reply.m_inData[0]) << 8) | reply.m_inData[1];
    } else {
      info->productId = m_feature != nullptr ? m_feature->m_customer : COSFeature_FPModule::kCustomerUnknown;
    }
  }
  if (mask & kInfoText) {
    CmdSet_SModule reply;
    rc = command(handle, context, kCmdInfoText, nullptr, 0, rules.timeoutMs, true, Exchange::Generic, reply);
    if (rc != COS_OK) return rc;
    // The text reply is bounded by kA9MaxReply and NUL-terminated after its last byte, so an empty
    // reply gives an empty string.
    if (reply.m_length > kA9MaxReply) return COS_ERR_RECEIVE_DATA_INVALID;
    if (reply.m_length) std::memcpy(info->text, reply.m_inData, reply.m_length);
    info->text[reply.m_length] = '\0';
  }
  return COS_OK;
}

uint32_t DevAPI_SerialFPModuleBase::learnFeaturesAndIv(void* handle, const void* context, uint64_t ivTimeoutMs,
                                                       Exchange ivForm) {
  _COSAPI_DevInfo info;
  std::memset(&info, 0, sizeof info);
  // Only the serial number and version are read, since those are the inputs setFeatures needs.
  uint32_t rc = getDeviceInfo(handle, context, kInfoSerial | kInfoVersion, &info);
  if (rc != COS_OK) return rc;
  if (m_feature != nullptr) {
    // The whole version field is passed, and the info block is the 16 bytes starting at offset 16
    // of the serial number. The record is given to the transport only when it was filled without
    // error.
    rc = m_feature->setFeatures(m_cosType, info.version, sizeof info.version, info.serialNumber + 16, 16);
    if (rc != COS_OK) return rc;
    m_transport->setFeature(m_feature);
  }

  CmdSet_SModule reply;
  // The IV request is unkeyed and has its own timeout and form. An empty reply sets a null IV of
  // length 0, and a reply longer than the largest key length is refused before setIV.
  rc = command(handle, context, kCmdChannelIv, nullptr, 0, ivTimeoutMs, false, ivForm, reply);
  if (rc != COS_OK) return rc;
  if (reply.m_length > CmdCryptParam::kMaxKeyLength) return COS_ERR_RECEIVE_DATA_INVALID;
  return m_transport->crypt().setIV(reply.m_length ? reply.m_inData : nullptr, reply.m_length,
                                    CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_SerialFPModuleBase::signData(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                             uint8_t* signature, uint64_t* signatureLength, uint64_t timeoutMs,
                                             Exchange form) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (signatureLength == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  // The data are signed in a keyed exchange, and deliver gets the module's reply together with the
  // caller's buffer and length.
  const uint32_t rc = command(handle, context, kCmdSign, data, length, timeoutMs, true, form, reply);
  if (rc != COS_OK) return rc;
  return deliver(reply.m_inData, reply.m_length, signature, signatureLength);
}

uint32_t DevAPI_SerialFPModuleBase::sendWrappedKey(void* handle, const void* context, const uint8_t* key,
                                                   uint64_t keyLength, uint64_t timeoutMs, Exchange form) {
  FPModuleWrappedKey wrapped;
  // A wrapping failure returns before anything is sent; the wrapped key then goes out unkeyed.
  const uint32_t rc = wrapped.wrap(key, keyLength);
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  return command(handle, context, kCmdWrappedKey, wrapped.data(), wrapped.length(), timeoutMs, false, form, reply);
}

uint32_t DevAPI_SerialFPModuleBase::setKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength,
                                           uint64_t timeoutMs, Exchange form, bool installUnwrapped) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // A null or empty key clears the channel key at SM4-CBC without any exchange.
  if (key == nullptr || keyLength == 0) {
    return m_transport->crypt().setKey(nullptr, 0, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
  }
  if (keyLength < kMinKeyLength || keyLength > CmdCryptParam::kMaxKeyLength) return COS_ERR_ARGUMENTBAD;
  const COSFeature_FPModule* feature = m_transport->feature();
  // For a secure-channel module the key is first sent wrapped, and it is installed locally only if
  // the module accepted it. Without a secure channel, installUnwrapped chooses between installing
  // the key locally without telling the module and returning success with nothing changed. The
  // flag is read from the transport's record, so a transport with no record counts as having no
  // secure channel.
  if (feature != nullptr && feature->m_secure_channel) {
    const uint32_t rc = sendWrappedKey(handle, context, key, keyLength, timeoutMs, form);
    if (rc != COS_OK) return rc;
  } else if (!installUnwrapped) {
    return COS_OK;
  }
  return m_transport->crypt().setKey(key, keyLength, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t DevAPI_SerialFPModuleBase::importKey(void* handle, const void* context, const uint8_t* key,
                                              uint64_t keyLength, uint64_t timeoutMs, Exchange form) {
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule reply;
  // The key bytes are sent as given, in an unkeyed exchange, and the local channel key is left as
  // it is.
  return command(handle, context, kCmdImportKey, key, keyLength, timeoutMs, false, form, reply);
}

uint32_t DevAPI_SerialFPModuleBase::eraseUserCOS(void* handle, const void* context,
                                                 const std::array<uint8_t, 128>& guard, Exchange form) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule reply;
  // The 128-byte guard goes out keyed, and the timeout of 0 makes command send the caller's
  // context with its own timeout.
  return command(handle, context, kCmdErase, guard.data(), guard.size(), 0, true, form, reply);
}
