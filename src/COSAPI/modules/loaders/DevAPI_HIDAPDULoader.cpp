/*
 * Implements the APDU loader's device management on the HID key link. An update first splits the
 * whole image with FPLoaderImage::apduRecords, so a bad image is refused before anything is sent.
 * Each record then becomes one CmdSet_UKeyEx_LittleEndian request, built from the record's CLA INS
 * P1 P2 and its body after the 7-byte head. The link's code or the status word, mapped by the
 * owned RecvParser_SKF, ends the run. Raw commands go through HidPassThrough as a binary stream.
 * Both paths carry this instance's extra-read value in a fresh ProtocalParam_HIDKey.
 */
#include "DevAPI_HIDAPDULoader.h"

#include <new>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_UKeyEx_LittleEndian.h"
#include "COSCommon.h"
#include "FPLoaderImage.h"
#include "FPLoaderProgress.h"
#include "HidPassThrough.h"
#include "HidReportCodec.h"
#include "ProtocalParam_HIDKey.h"
#include "RecvParser_SKF.h"

namespace {

/* CLA INS P1 P2 and the three length bytes of an extended APDU. */
constexpr uint64_t kApduHead = 7;

}  // namespace

// The parser is allocated with nothrow and may be null; updates then return RECVPARSER_INVALID
// before sending anything.
DevAPI_HIDAPDULoader::DevAPI_HIDAPDULoader(BaseAPIEx_HIDKey* transport, uint8_t extraRead)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_SKF), m_extraRead(extraRead) {}

DevAPI_HIDAPDULoader::~DevAPI_HIDAPDULoader() { delete m_parser; }

uint32_t DevAPI_HIDAPDULoader::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_HIDAPDULoader::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_HIDAPDULoader::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_HIDAPDULoader::updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                         _COSAPI_ProgressCallback progress, void* user, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return updateFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_HIDAPDULoader::updateFPModuleCOS(void* handle, const void* context, const uint8_t* image,
                                                 uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  std::vector<FPLoaderImage::Piece> records;
  // Records are limited to the longest HID message minus the 7-byte APDU head, so each record's
  // body fits one message.
  uint32_t rc = FPLoaderImage::apduRecords(image, length, HidReportCodec::kMaxMessageLength - kApduHead, &records);
  if (rc != COS_OK) return rc;

  ProtocalParam_HIDKey params;
  params.m_extraRead = m_extraRead;
  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  for (const FPLoaderImage::Piece& r : records) {
    // The progress call comes before the record is sent and counts only the bytes of earlier
    // records.
    FPLoaderProgress::report(progress, user, r.offset, length);
    const uint8_t* head = image + r.offset;
    // The image's own three length bytes are not passed on: compose gets n instead. For example, a
    // 12-byte record gives n = 5 data bytes starting at head + 7.
    const uint64_t n = r.length - kApduHead;
    CmdSet_UKeyEx_LittleEndian request, reply;
    // A record with no body passes a null data pointer with length 0.
    request.compose(head[0], head[1], head[2], head[3], n ? head + kApduHead : nullptr, n);
    if ((rc = reply.resetInData()) != COS_OK) return rc;
    rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, &params, &request, &reply);
    if (rc != COS_OK) return rc;
    // A successful exchange is not enough: a failing status word also ends the run at this record.
    rc = m_parser->receiveData2COSRet(reply.m_status);
    if (rc != COS_OK) return rc;
  }
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}

uint32_t DevAPI_HIDAPDULoader::sendCommand(void* handle, const void* context, const uint8_t* command,
                                           uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // A null command or reply length gives BASEAPI_INVALID, not ARGUMENTBAD.
  if (!command || !replyLength || !m_transport) return COS_ERR_BASEAPI_INVALID;
  ProtocalParam_HIDKey params;
  params.m_extraRead = m_extraRead;
  return HidPassThrough::send(m_transport, handle, context, params, COSAPI_CMDSET_BINSTREAM, command, commandLength,
                              reply, replyLength);
}
