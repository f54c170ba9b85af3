/*
 * Implements the serial fingerprint loader on the shared serial module link. getDeviceInfo reads
 * one version byte through SerialLoaderExchange. The update splits the image with
 * FPLoaderImage::eeRecords before any exchange. It then sends each record as the data of command
 * EE, using a copy of the caller's context with the update timeout forced on. The owned
 * RecvParser_SModule is checked before each update. Raw pass-through comes from
 * DevAPI_SerialMOCFPModulePure.
 */
#include "DevAPI_SerialFPLoader.h"

#include <new>
#include <vector>

#include "BaseAPIEx.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "FPLoaderConstants.h"
#include "FPLoaderImage.h"
#include "FPLoaderProgress.h"
#include "RecvParser_SModule.h"
#include "SerialLoaderExchange.h"

namespace {

// The only info bit this loader answers; getSupportedDevInfo reports exactly this mask.
constexpr uint32_t kInfoVersion = COSAPI_DEVINFO_VERSION;
/* A frame body holds the command byte and at most 65534 data bytes. */
constexpr uint64_t kMaxPayload = 0xFFFF - 1 - 7;

}  // namespace

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* transport)
    : DevAPI_SerialMOCFPModulePure(transport), m_parser(new (std::nothrow) RecvParser_SModule) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() { delete m_parser; }

uint32_t DevAPI_SerialFPLoader::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = kInfoVersion;
  return COS_OK;
}

uint32_t DevAPI_SerialFPLoader::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                              _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // Any bit besides the version bit is refused, even when the version bit is also set.
  if (mask & ~kInfoVersion) return COS_ERR_NOT_SUPPORTED;
  // A mask without the version bit succeeds without sending anything and leaves info untouched.
  if (!(mask & kInfoVersion)) return COS_OK;
  CmdSet_SModule reply;
  uint32_t rc = SerialLoaderExchange::send(m_transport, handle, static_cast<const _cosDeviceContext*>(context),
                                           kLoaderCmdEE, kSerialLoaderReadInfo.data(), kSerialLoaderReadInfo.size(),
                                           reply);
  if (rc != COS_OK) return rc;
  // An empty reply has no byte to read; any reply of at least one byte is accepted.
  if (reply.m_length < 1) return COS_ERR_RECEIVE_DATA_INVALID;
  // The byte is raised by one with uint8_t wrap: a reply byte of 0x03 gives 0x04, and 0xFF gives
  // 0x00. The other version bytes keep whatever the caller left there.
  info->version[0] = static_cast<uint8_t>(reply.m_inData[0] + 1);
  return COS_OK;
}

uint32_t DevAPI_SerialFPLoader::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_SerialFPLoader::downloadCOS(void* handle, const void* context, const uint8_t* image,
                                            uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  return downloadCOSFile(handle, context, image, length, progress, user);
}

// Every argument but the object's transport is ignored: with a transport this returns success at
// once.
uint32_t DevAPI_SerialFPLoader::downloadCOSFile(void*, const void*, const uint8_t*, uint64_t,
                                                _COSAPI_ProgressCallback, void*) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return COS_OK;
}

uint32_t DevAPI_SerialFPLoader::updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                          _COSAPI_ProgressCallback progress, void* user, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return updateFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_SerialFPLoader::updateFPModuleCOS(void* handle, const void* context, const uint8_t* image,
                                                  uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  std::vector<FPLoaderImage::Piece> records;
  // The whole image is split and checked here, so a malformed record is refused before the first
  // exchange and before any progress call.
  uint32_t rc = FPLoaderImage::eeRecords(image, length, kMaxPayload, &records);
  if (rc != COS_OK) return rc;

  // The caller's context is copied so that forcing the timeout below does not change the caller's
  // structure.
  _cosDeviceContext ctx;
  if ((rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &ctx)) != COS_OK) return rc;
  ctx.timeoutValid = 1;
  ctx.timeout = kSerialLoaderUpdateTimeoutMs;
  for (const FPLoaderImage::Piece& r : records) {
    FPLoaderProgress::report(progress, user, r.offset, length);
    CmdSet_SModule reply;
    // The first failing exchange returns its code; records already sent stay on the module.
    rc = SerialLoaderExchange::send(m_transport, handle, &ctx, kLoaderCmdEE, image + r.offset, r.length, reply);
    if (rc != COS_OK) return rc;
  }
  // The final 100 is reported only after every record has gone through.
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}
