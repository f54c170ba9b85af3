/*
 * Device-management engine shared by the fingerprint-module classes. Each operation checks the
 * link and parser, composes a module command and sends it through FPModuleLink. The command goes
 * either with the transport's record in force or plain, and the module's return byte is then
 * mapped to a library code. The profile chooses fixed or queried device numbers, where the product
 * identifier comes from, how the loader reply is treated and a pause before channel set-up. Until
 * a feature record is set on the link, as initdevice does, setCommCryptKey returns 0 without
 * sending any key.
 */
#include "FPModuleFamily.h"

#include <cstring>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "CmdCryptParam.h"
#include "CmdCryptSession.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CommUtil_Log.h"
#include "CommUtil_Time.h"
#include "FPModuleGuards.h"
#include "FPModuleLink.h"
#include "FPModuleWrappedKey.h"
#include "RecvParser_SModule.h"

using namespace FPModuleCommands;

namespace {
/* Transport command that starts the link's idle monitor (argument: the idle
 * setting). */
constexpr uint32_t kCtxCommandSelectiveSuspend = 8;

const _cosDeviceContext* cosContext(const void* context) { return static_cast<const _cosDeviceContext*>(context); }

/* The output half of the size-query rule. */
uint32_t deliver(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t* outLength) {
  // Example: a 64-byte reply with *outLength 32 returns BUFFER_TOO_SMALL and leaves 32 in place.
  // With 64 or more, the data is copied and 64 is stored.
  if (out == nullptr) {
    *outLength = length;
    return COS_OK;
  }
  if (*outLength < length) return COS_ERR_BUFFER_TOO_SMALL;
  if (length) std::memcpy(out, data, length);
  *outLength = length;
  return COS_OK;
}
}  // namespace

// Owner and link are held by reference, so both must outlive this engine; the profile is copied.
FPModuleFamily::FPModuleFamily(DevAPI& owner, FPModuleLink& link, RecvParser_SModule* parser,
                               COSFeature_FPModule* feature, _COSAPI_COSTYPE cosType, const Profile& profile)
    : m_owner(owner), m_link(link), m_parser(parser), m_feature(feature), m_cosType(cosType), m_profile(profile) {}

uint32_t FPModuleFamily::exchange(void* handle, const void* context, uint8_t command, const uint8_t* data,
                                  uint64_t length, bool inForce, CmdSet_SModule& reply) {
  CmdSet_SModule request;
  uint32_t rc = request.compose(command, data, length);
  if (rc != COS_OK) return rc;
  // The reset gives the reply set a buffer to receive into. If it fails, the call returns before
  // anything is sent.
  rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  // With inForce, the session's current record is passed to the link; otherwise null is passed,
  // which the link sends plain.
  const CmdCryptParam* crypt = inForce ? m_link.session().inForce() : nullptr;
  rc = m_link.exchange(handle, cosContext(context), crypt, request, reply);
  if (rc != COS_OK) return rc;
  // A transport failure returns first; only a completed exchange has its return byte mapped.
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t FPModuleFamily::getSupportedDevInfo(uint32_t* mask) const {
  if (mask == nullptr) return COS_ERR_ARGUMENTBAD;
  *mask = m_profile.supportedMask;
  return COS_OK;
}

uint32_t FPModuleFamily::getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t supported = 0;
  // The supported set comes from the owner's virtual getSupportedDevInfo rather than the profile
  // directly, so an owner override changes what this call accepts.
  uint32_t rc = m_owner.getSupportedDevInfo(&supported);
  if (rc != COS_OK) return rc;
  // Any requested bit outside that set rejects the whole call before a command is sent. Example:
  // with supported 0x169818, asking 0x18 | 0x200000 fails because 0x200000 is not in the set.
  if ((mask & ~supported) != 0) return COS_ERR_NOT_SUPPORTED;

  // One A1 exchange serves serial, version and both device values. With fixedNumbers the two
  // values come from constants, but A1 is still sent for any of these four bits.
  if (mask & (kInfoSerial | kInfoVersion | kInfoValue1 | kInfoValue2)) {
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCmdDeviceInfo, nullptr, 0, true, reply);
    if (rc != COS_OK) return rc;
    // Replies shorter than 38 bytes are refused before any field is read; the serial number is
    // read from offset 6.
    if (reply.m_length < kA1MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply.m_inData;
    if (mask & kInfoValue1) info->deviceValue1 = m_profile.fixedNumbers ? kFixedValue1 : r[4];
    if (mask & kInfoValue2) info->deviceValue2 = m_profile.fixedNumbers ? kFixedValue2 : r[5];
    if (mask & kInfoVersion) {
      std::memcpy(info->version, r, sizeof info->version);
      // The version is copied from the start of the reply, and its first byte is then raised by
      // one. A reply byte of 2 is reported as 3, and 0xFF wraps to 0.
      info->version[0] = static_cast<uint8_t>(r[0] + 1);
    }
    if (mask & kInfoSerial) std::memcpy(info->serialNumber, r + 6, sizeof info->serialNumber);
  }

  if (mask & (kInfoEnrollCount | kInfoEnrollCount2)) {
    // Fixed profiles send no B7 and report the profile's two counts. Otherwise the first B7 reply
    // byte fills both counts, so an empty B7 reply is refused.
    if (m_profile.fixedNumbers) {
      info->enrollCount = m_profile.enrollCount;
      info->enrollCount2 = m_profile.enrollCount2;
    } else {
      CmdSet_SModule reply;
      rc = exchange(handle, context, kCmdEnrollCount, nullptr, 0, true, reply);
      if (rc != COS_OK) return rc;
      if (reply.m_length == 0) return COS_ERR_RECEIVE_DATA_INVALID;
      info->enrollCount = reply.m_inData[0];
      info->enrollCount2 = reply.m_inData[0];
    }
  }

  if (mask & kInfoProductId) {
    // A7 is asked when the profile always requires it or when the feature record's
    // m_read_product_id is set. Otherwise the feature record's m_customer is reported.
    const bool askModule = m_profile.productId == ProductIdRule::AlwaysA7 || m_feature->m_read_product_id;
    if (askModule) {
      CmdSet_SModule reply;
      rc = exchange(handle, context, kCmdProductId, nullptr, 0, true, reply);
      if (rc != COS_OK) return rc;
      if (reply.m_length < kA7MinReply) return COS_ERR_RECEIVE_DATA_INVALID;
      // The first two reply bytes form the identifier, high byte first: 0x12 and 0x34 give 0x1234.
      info->productId = (static_cast<uint32_t>(reply.m_inData[0]) << 8) | reply.m_inData[1];
    } else {
      info->productId = m_feature->m_customer;
    }
  }

  if (mask & kInfoText) {
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCmdInfoText, nullptr, 0, true, reply);
    if (rc != COS_OK) return rc;
    // Up to 127 bytes are taken, and a zero byte is written right after the copied text.
    if (reply.m_length > kA9MaxReply) return COS_ERR_RECEIVE_DATA_INVALID;
    if (reply.m_length) std::memcpy(info->text, reply.m_inData, reply.m_length);
    info->text[reply.m_length] = '\0';
  }

  if (mask & kInfoDataBlock) {
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCmdDataBlock, nullptr, 0, true, reply);
    if (rc != COS_OK) return rc;
    if (reply.m_length > kFCMaxReply) return COS_ERR_RECEIVE_DATA_INVALID;
    // The device-data field is filled with 0xFF first, so a 20-byte reply leaves 0xFF in every
    // byte after the twentieth.
    std::memset(info->deviceData, 0xFF, sizeof info->deviceData);
    if (reply.m_length) std::memcpy(info->deviceData, reply.m_inData, reply.m_length);
  }
  // The bits are served in a fixed order. The first failing command returns its code, and fields
  // filled before it stay in info.
  return COS_OK;
}

uint32_t FPModuleFamily::formatDevice(void* handle, const void* context) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  // Format carries no data; its result is the mapped return byte.
  return exchange(handle, context, kCmdFormat, nullptr, 0, true, reply);
}

uint32_t FPModuleFamily::signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length,
                                     uint8_t* signature, uint64_t* signatureLength) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // Only the length pointer is required. A null signature buffer turns the call into a size query,
  // but B4 has still been sent and signed by then.
  if (signatureLength == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  uint32_t rc = exchange(handle, context, kCmdSign, data, length, true, reply);
  if (rc != COS_OK) return rc;
  return deliver(reply.m_inData, reply.m_length, signature, signatureLength);
}

uint32_t FPModuleFamily::initdevice(void* handle, const void* context, const uint8_t* deviceName,
                                    uint64_t nameLength) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // The per-device lock from the device name is set up before any exchange in this call.
  uint32_t rc = m_link.initCommunicateMutex(deviceName, nameLength);
  if (rc != COS_OK) return rc;

  _COSAPI_DevInfo local;
  std::memset(&local, 0, sizeof local);
  // Device information is asked through the owner's getDeviceInfo, so an override there supplies
  // the version and serial used for the feature rules.
  rc = m_owner.getDeviceInfo(handle, context, kInfoSerial | kInfoVersion, &local);
  if (rc != COS_OK) return rc;
  constexpr uint64_t kInfoBlock = 16;
  // The feature rules receive the whole version field and the last 16 bytes of the serial number
  // field.
  rc = m_feature->setFeatures(m_cosType, local.version, sizeof local.version,
                              local.serialNumber + sizeof local.serialNumber - kInfoBlock, kInfoBlock);
  if (rc != COS_OK) return rc;
  // The feature record is placed on the link only after the rules succeed; setCommCryptKey later
  // reads m_secure_channel from it there.
  m_link.setFeature(m_feature);

  if (m_profile.ivPauseMs) CommUtil_Sleep(m_profile.ivPauseMs);

  CmdSet_SModule reply;
  rc = exchange(handle, context, kCmdChannelIv, nullptr, 0, false, reply);
  if (rc != COS_OK) return rc;
  // An IV longer than 128 bytes is logged and refused, and the session record is left untouched.
  if (reply.m_length > kMaxIvLength) {
    COMMUTIL_LOG(nullptr, 1, "channel IV of %llu bytes refused (at most %llu)",
                 static_cast<unsigned long long>(reply.m_length), static_cast<unsigned long long>(kMaxIvLength));
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  CmdCryptSession& session = m_link.session();
  // An empty B1 reply still sets SM4 in CBC mode on the record but installs no IV. A non-empty
  // reply goes to setIV with the same algorithm and mode.
  if (reply.m_length == 0) {
    session.record().m_algorithm = CmdCryptParam::ALG_SM4;
    session.record().m_mode = CmdCryptParam::MODE_CBC;
    return COS_OK;
  }
  return session.setIV(reply.m_inData, reply.m_length, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t FPModuleFamily::setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // A null key or zero length goes to setKey with no key and sends nothing to the module. This
  // happens before the feature and length checks.
  if (key == nullptr || length == 0) {
    return m_link.session().setKey(nullptr, 0, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
  }
  // A module without the secure channel takes no key, whatever its length.
  const COSFeature_FPModule* feature = m_link.feature();
  if (feature == nullptr || !feature->m_secure_channel) return COS_OK;
  // With the secure channel, keys of 16 to 128 bytes are accepted; 15 or 129 bytes give
  // ARGUMENTBAD.
  if (length < kMinKeyLength || length > kMaxKeyLength) return COS_ERR_ARGUMENTBAD;

  // Only the wrapped key travels, as a plain B5. The session key is set locally only after the
  // module accepts it, so a refused B5 leaves the session key as it was.
  FPModuleWrappedKey wrapped;
  uint32_t rc = wrapped.wrap(key, length);
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  rc = exchange(handle, context, kCmdWrappedKey, wrapped.data(), wrapped.length(), false, reply);
  if (rc != COS_OK) return rc;

  return m_link.session().setKey(key, length, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC);
}

uint32_t FPModuleFamily::importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  // The key bytes go plainly as B0 data, with no length check and no change to the session record.
  CmdSet_SModule reply;
  return exchange(handle, context, kCmdImportKey, key, length, false, reply);
}

uint32_t FPModuleFamily::toLoader(void* handle, const void* context, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t FPModuleFamily::fpModuleToLoader(void* handle, const void* context) {
  // Here the parser is checked before the link, so with neither present the result is
  // RECVPARSER_INVALID rather than BASEAPI_INVALID.
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModule request;
  uint32_t rc = request.compose(kCmdToLoader, kFPModuleLoaderGuard.data(), kFPModuleLoaderGuard.size());
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  // A null crypt record is passed, so the hand-over is sent plain whatever session key is
  // installed.
  rc = m_link.exchange(handle, cosContext(context), nullptr, request, reply);
  // With loaderMapsReply, any transport failure is returned and the return byte is mapped.
  // Otherwise the return byte is never read.
  if (m_profile.loaderMapsReply) {
    if (rc != COS_OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
  }
  // A module that restarts into its loader may drop the link before it answers.
  if (rc == COS_ERR_COMMUNICATE_FAIL) return COS_OK;
  // Other transport codes pass through unchanged, and a completed exchange returns 0 whatever the
  // return byte.
  return rc;
}

uint32_t FPModuleFamily::clearUserCOS(void* handle, const void* context) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  if (m_parser == nullptr) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_SModule reply;
  return exchange(handle, context, kCmdErase, kFPModuleEraseGuard.data(), kFPModuleEraseGuard.size(), true, reply);
}

uint32_t FPModuleFamily::passThrough(void* handle, const void* context, const CmdSet& request, CmdSet& reply,
                                     uint8_t* out, uint64_t* outLength) {
  // The caller's reply set is reset so the raw exchange has a buffer. No return byte is mapped
  // here: a completed exchange ends in the size-rule result.
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  rc = m_link.exchange(handle, cosContext(context), nullptr, request, reply);
  if (rc != COS_OK) return rc;
  return deliver(reply.m_inData, reply.m_length, out, outLength);
}

uint32_t FPModuleFamily::sendCommand(void* handle, const void* context, const uint8_t* frame, uint64_t length,
                                     uint8_t* reply, uint64_t* replyLength, uint32_t nullArgs) {
  // The link is checked before the arguments, and the parser is not checked at all on this path.
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  // The null-argument code comes from the caller; sendCommandEx passes BASEAPI_INVALID.
  if (frame == nullptr || replyLength == nullptr) return nullArgs;
  CmdSet_SModuleBin request;
  // The caller's whole frame becomes a binary module set and is passed through without the
  // engine's own command composition.
  uint32_t rc = request.compose(frame, length);
  if (rc != COS_OK) return rc;
  CmdSet_SModuleBin replySet;
  return passThrough(handle, context, request, replySet, reply, replyLength);
}

uint32_t FPModuleFamily::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                       const uint8_t* command, uint64_t length, uint8_t* reply,
                                       uint64_t* replyLength) {
  // A missing link, null command and null reply length all give BASEAPI_INVALID here, before the
  // set type is examined.
  if (!m_link.present() || command == nullptr || replyLength == nullptr) return COS_ERR_BASEAPI_INVALID;
  switch (static_cast<uint32_t>(kind)) {
    case COSAPI_CMDSET_SMODULE:
      // The module set reuses sendCommand, whose null checks cannot trigger after the test above.
      return sendCommand(handle, context, command, length, reply, replyLength, COS_ERR_BASEAPI_INVALID);
    case COSAPI_CMDSET_BINSTREAM: {
      CmdSet_BinStream request;
      uint32_t rc = request.compose(command, length);
      if (rc != COS_OK) return rc;
      CmdSet_BinStream replySet;
      return passThrough(handle, context, request, replySet, reply, replyLength);
    }
    default:
      // Any set type other than the module and byte-stream sets gives NOT_SUPPORTED.
      return COS_ERR_NOT_SUPPORTED;
  }
}

uint32_t FPModuleFamily::setUSBSelectiveSuspend(void* handle, const void* context, uint64_t setting) {
  if (!m_link.present()) return COS_ERR_BASEAPI_INVALID;
  _cosDeviceContext ctx;
  // A copy of the caller's context carries command 8 and a pointer to the local setting. That
  // pointer stays valid only until this call returns.
  uint32_t rc = BaseAPIEx::init_cosctx(cosContext(context), &ctx);
  if (rc != COS_OK) return rc;
  ctx.command = kCtxCommandSelectiveSuspend;
  ctx.argument = &setting;
  CmdSet_SModule request;
  // An FE frame without data and without the erase guard is composed only to give sendOutput a
  // request.
  rc = request.compose(kCmdErase, nullptr, 0);
  if (rc != COS_OK) return rc;
  return m_link.sendOutput(handle, &ctx, request);
}
