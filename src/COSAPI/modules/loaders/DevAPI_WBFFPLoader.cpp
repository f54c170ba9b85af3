/*
 * Sends a loader's firmware as text, one hexadecimal line per command, over the WBF key link.
 * updateCOS accepts version 1 only and hands over to updateFPModuleCOS. That method first splits
 * and checks the whole text with FPLoaderImage::hexLines. Then, for each line, it converts the
 * digits to bytes, exchanges them as a CmdSet_BinStream through WBFLoaderLink, and maps the module
 * frame's return byte in the reply. The parser is created here without throwing, so a failed
 * allocation shows up later as RECVPARSER_INVALID.
 */
#include "DevAPI_WBFFPLoader.h"

#include <cstring>
#include <new>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_BinStream.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "CommUtil_Bytes.h"
#include "FPLoaderConstants.h"
#include "FPLoaderImage.h"
#include "FPLoaderProgress.h"
#include "RecvParser_SModule.h"
#include "WBFLoaderLink.h"

namespace {

/* Where a module frame carries its return byte. */
constexpr uint64_t kReturnByte = 8;

}  // namespace

DevAPI_WBFFPLoader::DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* transport)
    : m_transport(transport),
      m_parser(new (std::nothrow) RecvParser_SModule),
      m_feature(new (std::nothrow) COSFeature_FPModule) {}

// Only the two owned members are freed; the transport belongs to the device.
DevAPI_WBFFPLoader::~DevAPI_WBFFPLoader() {
  delete m_feature;
  delete m_parser;
}

uint32_t DevAPI_WBFFPLoader::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader::getDeviceInfo(void*, const void*, uint32_t mask, _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  uint32_t supported = 0;
  getSupportedDevInfo(&supported);
  // Nothing is supported, so only mask 0 succeeds, and only after the transport, parser and info
  // checks; nothing is sent.
  if (mask & ~supported) return COS_ERR_NOT_SUPPORTED;
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader::updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                       _COSAPI_ProgressCallback progress, void* user, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return updateFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_WBFFPLoader::updateFPModuleCOS(void* handle, const void* context, const uint8_t* text,
                                               uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  std::vector<FPLoaderImage::Piece> lines;
  // Every line is parsed and checked here, so a bad line anywhere stops the update before the
  // first exchange and before any progress.
  uint32_t rc = FPLoaderImage::hexLines(text, length, kWbfTextLoaderMaxDigits, &lines);
  if (rc != COS_OK) return rc;

  // The line buffer holds the longest line hexLines lets through plus its terminating NUL. Two
  // digits make one byte, so the byte buffer needs half as many entries.
  char line[kWbfTextLoaderMaxDigits + 1];
  uint8_t bytes[kWbfTextLoaderMaxDigits / 2];
  uint64_t consumed = 0;
  for (const FPLoaderImage::Piece& l : lines) {
    // Progress before each line is the line's start offset over the whole text length: a line
    // starting at character 50 of 200 reports 25.
    FPLoaderProgress::report(progress, user, l.offset, length);
    std::memcpy(line, text + l.offset, l.length);
    line[l.length] = '\0';
    // count goes in as the byte buffer's capacity and comes back as the number of bytes converted.
    uint64_t count = sizeof bytes;
    rc = CommUtil_String2Hex(line, bytes, &count);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    CmdSet_BinStream request, reply;
    if ((rc = request.compose(bytes, count)) != COS_OK) return rc;
    if ((rc = WBFLoaderLink::exchange(m_transport, handle, context, request, reply)) != COS_OK) return rc;
    // The reply must reach offset 8, that is, hold at least 9 bytes, before its return byte is
    // read.
    if (reply.m_length <= kReturnByte) return COS_ERR_RECEIVE_DATA_INVALID;
    if ((rc = RecvParser_SModule::receiveData2COSRet(reply.m_inData[kReturnByte])) != COS_OK) return rc;
    // next is the position just after this line, so after the loop consumed marks where the lines
    // end; with no lines it stays 0.
    consumed = l.next;
  }
  // The final fraction reflects where the lines ended, which can be short of length when trailing
  // text follows the last line; then 100 is reported.
  FPLoaderProgress::report(progress, user, consumed, length);
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}

uint32_t DevAPI_WBFFPLoader::sendCommand(void* handle, const void* context, const uint8_t* command,
                                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  return WBFLoaderLink::passThrough(m_transport, handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply,
                                    replyLength);
}

uint32_t DevAPI_WBFFPLoader::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                           const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                           uint64_t* replyLength) {
  return WBFLoaderLink::passThrough(m_transport, handle, context, kind, command, commandLength, reply, replyLength);
}
