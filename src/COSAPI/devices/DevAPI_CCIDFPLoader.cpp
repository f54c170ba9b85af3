/*
 * Loads firmware given as text onto a device reached through a CCID transport. Each LF-ended line
 * of hexadecimal digits becomes one command APDU, which is sent and judged by its status word
 * alone. initdevice opens the pass-through device and then resets the reader. downloadCOS checks
 * the text pointer and hands over to downloadCOSFile, which walks the lines, reports progress and
 * calls sendLine for each line. sendLine decodes the line, checks the header and makes the single
 * exchange; the owned reply parser m_parser then turns the status word into the return code.
 */
#include "DevAPI_CCIDFPLoader.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_CCIDKey.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "CommUtil_Bytes.h"
#include "ProtocalParam_CCIDKey.h"
#include "RecvParser_SKF.h"

namespace {

/* CLA INS P1 P2 Lc. */
constexpr uint64_t kApduHead = 5;

// Turns position within length into a whole percentage for the callback, truncated and capped at
// 100. A zero length gives 0 instead of dividing by zero. Example: position 1500 of 4000 gives
// 37.5, reported as 37.
void report(_COSAPI_ProgressCallback progress, void* user, uint64_t position, uint64_t length) {
  if (!progress) return;
  double share = length ? static_cast<double>(position) / static_cast<double>(length) * 100.0 : 0.0;
  progress(user, share >= 100.0 ? 100 : static_cast<uint64_t>(share));
}

}  // namespace

// The nothrow new leaves m_parser null if allocation fails, and downloadCOSFile refuses to run in
// that case before any line is sent.
DevAPI_CCIDFPLoader::DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* transport)
    : DevAPI_CCIDPassThrough(transport), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_CCIDFPLoader::~DevAPI_CCIDFPLoader() { delete m_parser; }

uint32_t DevAPI_CCIDFPLoader::initdevice(void* handle, const void* context, const uint8_t* devName,
                                         uint64_t nameLength) {
  uint32_t rc = DevAPI_CCIDPassThrough::initdevice(handle, context, devName, nameLength);
  if (rc != COS_OK) return rc;
  uint32_t atrLength = 0;
  // Only the ATR length is asked for, with a null buffer; the reset's result becomes initdevice's
  // result.
  return m_transport->resetReader(handle, static_cast<const _cosDeviceContext*>(context), nullptr, &atrLength);
}

uint32_t DevAPI_CCIDFPLoader::downloadCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                                          _COSAPI_ProgressCallback progress, void* user) {
  if (!image) return COS_ERR_ARGUMENTBAD;
  return downloadCOSFile(handle, context, image, length, progress, user);
}

uint32_t DevAPI_CCIDFPLoader::downloadCOSFile(void* handle, const void* context, const uint8_t* text,
                                              uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!text) return COS_ERR_ARGUMENTBAD;
  uint64_t position = 0;
  for (;;) {
    report(progress, user, position, length);
    // The search is bounded by the bytes left, so it never reads past length; a length of 0 finds
    // nothing and the loop ends at once.
    const auto* feed = static_cast<const uint8_t*>(std::memchr(text + position, '\n', length - position));
    // No further LF, or an LF right at the current position (an empty line), ends the download
    // with success, so text after the last LF is never sent.
    if (!feed || feed == text + position) break;
    const uint64_t lineLength = static_cast<uint64_t>(feed - (text + position));
    uint32_t rc = sendLine(handle, context, text + position, lineLength);
    if (rc != COS_OK) return rc;
    // Steps over the line and its LF; position never passes length because feed lies inside the
    // text.
    position += lineLength + 1;
  }
  if (progress) progress(user, 100);
  return COS_OK;
}

uint32_t DevAPI_CCIDFPLoader::sendLine(void* handle, const void* context, const uint8_t* line, uint64_t length) {
  // The limit counts the raw line, a trailing CR included, and it also bounds the hex buffer and
  // the decoded array below.
  if (length > kMaxLineLength) return COS_ERR_BUFFER_TOO_SMALL;
  if (length && line[length - 1] == '\r') --length;
  // A NUL would end the text early for the decoder: it is a bad digit here.
  if (std::memchr(line, '\0', length)) return COS_ERR_ARGUMENTBAD;
  // hex holds up to kMaxLineLength characters plus the terminator the decoder relies on; apdu
  // holds half as many bytes, enough for an even digit count.
  char hex[kMaxLineLength + 1];
  std::memcpy(hex, line, length);
  hex[length] = '\0';
  uint8_t apdu[kMaxLineLength / 2];
  uint64_t apduLength = sizeof apdu;
  uint32_t rc = CommUtil_String2Hex(hex, apdu, &apduLength);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  // Needs the 5 header bytes, and an Lc at byte 4 no larger than the bytes after the header.
  // Example: 7 decoded bytes allow Lc up to 2, and Lc 3 is rejected; bytes past Lc are never sent.
  if (apduLength < kApduHead || apdu[4] > apduLength - kApduHead) return COS_ERR_ARGUMENTBAD;

  CmdSet_UKey request, answer;
  const uint8_t lc = apdu[4];
  // An Lc of 0 uses the header-only form of compose, so no empty data field goes out.
  rc = lc ? request.compose(apdu[0], apdu[1], apdu[2], apdu[3], apdu + kApduHead, lc)
          : request.compose(apdu[0], apdu[1], apdu[2], apdu[3]);
  if (rc != COS_OK) return rc;
  const ProtocalParam_CCIDKey params;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                &request, &answer);
  if (rc != COS_OK) return rc;
  // Only the answer's status word decides the result; the answer's data is not read.
  return m_parser->receiveData2COSRet(answer.m_status);
}
