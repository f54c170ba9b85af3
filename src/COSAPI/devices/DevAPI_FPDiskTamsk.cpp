/*
 * Specialises the fingerprint-disk device management: encryption is always on, the settle pause is
 * shorter, and firmware operations are added. toLoader and updateCOS accept only version 1. They
 * lead to fpModuleToLoader, which sends a guard block taken from DeviceSecrets, and to
 * updateFPModuleCOS, which checks the whole record image before streaming each record as one
 * packet. shuffle is refused, while formatDevice still formats through the base.
 */
#include "DevAPI_FPDiskTamsk.h"

#include <vector>

#include "BaseAPIEx_PloverKO.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "DeviceSecrets.h"
#include "ProtocalParam_Plover.h"
#include "RecvParser_Marrow.h"

namespace {
constexpr uint8_t kCmdToLoader = 0x7A;
constexpr const char* kGuardName = "tamsk.guard_block";
constexpr uint64_t kEchoAt = 3, kStatusAt = 5;

// Truncated percentage capped at 100; it is only called with a nonzero length. Example: offset 504
// of 2016 gives 25.
uint64_t percentOf(uint64_t offset, uint64_t length) {
  const double p = static_cast<double>(offset) / static_cast<double>(length) * 100.0;
  return p >= 100.0 ? 100 : static_cast<uint64_t>(p);
}
}  // namespace

DevAPI_FPDiskTamsk::DevAPI_FPDiskTamsk(BaseAPIEx_PloverKO* transport) : DevAPI_FPDiskBase(transport, true) {
  // Replaces the base's default pause before initdevice can use it.
  setSettleMs(kTamskSettleMs);
}

// Skips the initCommunicateMutex call that the base initdevice makes; it only checks ready(), then
// connects and pauses.
uint32_t DevAPI_FPDiskTamsk::initdevice(void* handle, const void* context, const uint8_t*, uint64_t) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return connectAndSettle(handle, context);
}

uint32_t DevAPI_FPDiskTamsk::shuffle(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI_FPDiskTamsk::toLoader(void* handle, const void* context, uint64_t, uint64_t, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_FPDiskTamsk::updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                       _COSAPI_ProgressCallback progress, void* user, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return updateFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_FPDiskTamsk::writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::writeSN(m_channel, handle, context, sn, length);
}

uint32_t DevAPI_FPDiskTamsk::fpModuleToLoader(void* handle, const void* context) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  DeviceSecrets::Secret guard;
  // A missing secret ends the call before anything is sent.
  if (!DeviceSecrets::get(kGuardName, kGuardLength, guard)) return COS_ERR_CRYPTO_FAIL;
  CmdSet_Marrow reply;
  rc = m_channel.command(handle, context, m_channel.own(), kCmdToLoader, guard.data(), guard.size(), reply);
  // The guard copy is reset right after the exchange, whatever the exchange returned.
  guard.reset();
  if (rc != COS_OK) return rc;
  CommUtil_Sleep(static_cast<int32_t>(m_loaderPauseMs));
  return COS_OK;
}

uint32_t DevAPI_FPDiskTamsk::updateFPModuleCOS(void* handle, const void* context, const uint8_t* image,
                                               uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  // A zero length, null image or missing transport all give BASEAPI_INVALID before any check of
  // the image.
  if (length == 0 || image == nullptr || m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
  // The whole image first: no record may run past the end or past a packet.
  std::vector<uint64_t> records;
  for (uint64_t offset = 0; offset < length;) {
    if (length - offset < kRecordHeader) return COS_ERR_ARGUMENTBAD;
    // A record's size is the 8-byte header plus the big-endian payload length in header bytes 6
    // and 7. Example: bytes 01 F0 give 496, so the record is 504 bytes, the largest allowed.
    const uint64_t size = kRecordHeader + (static_cast<uint64_t>(image[offset + 6]) << 8 | image[offset + 7]);
    // The size is checked against the bytes left before offset advances, so the next header read
    // stays inside the image.
    if (size > length - offset || size > kMaxRecord) return COS_ERR_ARGUMENTBAD;
    records.push_back(size);
    offset += size;
  }
  uint64_t offset = 0;
  for (uint64_t size : records) {
    if (progress != nullptr) progress(user, percentOf(offset, length));
    CmdSet_BinStream request, reply;
    uint32_t rc = request.compose(image + offset, size);
    if (rc != COS_OK) return rc;
    if ((rc = reply.resetInData()) != COS_OK) return rc;
    ProtocalParam_Plover params;
    CmdControlParam control;
    control.m_keepPolling = 1;
    // Each packet goes under the channel's own record, with m_keepPolling set in the control.
    rc = m_channel.transport()->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), m_channel.own(),
                                            &control, &params, &request, &reply);
    if (rc != COS_OK) return rc;
    // The answer must reach byte kStatusAt; the echo at byte kEchoAt and the status together
    // decide the result.
    if (reply.m_length <= kStatusAt) return COS_ERR_RECEIVE_DATA_INVALID;
    rc = RecvParser_Marrow::receiveData2COSRet(reply.m_inData[kEchoAt], reply.m_inData[kStatusAt]);
    if (rc != COS_OK) return rc;
    // Records sent before a failure stay sent; the final 100 is reported only after every record
    // has succeeded.
    offset += size;
  }
  if (progress != nullptr) progress(user, 100);
  return COS_OK;
}
