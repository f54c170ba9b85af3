/*
 * Implements the R517 loader over two links. The shared Wexa serial link carries the text download
 * and the baud-rate switch. A module link owned by this object carries device info, the
 * frame-based update and, through an owned DevAPI_SerialMOCFPModulePure, raw commands. The update
 * first asks the module how many frames it already holds. It then resends only the rest, replaying
 * progress for the skipped frames.
 */
#include "DevAPI_SerialR517Loader.h"

#include <new>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialWexa.h"
#include "CmdSet.h"
#include "CmdSet_SModule.h"
#include "CmdSet_WexaBinCmd.h"
#include "CmdSet_WexaTextCmd.h"
#include "COSCommon.h"
#include "DevAPI_SerialMOCFPModulePure.h"
#include "FPLoaderConstants.h"
#include "FPLoaderImage.h"
#include "FPLoaderProgress.h"
#include "RecvParser_SKF.h"
#include "RecvParser_SModule.h"
#include "SerialLoaderExchange.h"

namespace {

constexpr uint32_t kInfoVersion = COSAPI_DEVINFO_VERSION;
/* Offsets in a module frame of the image. */
constexpr uint64_t kFrameCommand = 8;
// Counts the 8 bytes before the command plus 2 after the data. With the command byte, a frame
// carries length - 11 data bytes: a 20-byte frame sends 9.
constexpr uint64_t kFrameOverhead = 10;
/* The text link writes "U", the text and a line feed in one request. */
constexpr uint64_t kMaxText = CmdSet::kReplyBufferSize - 2;

}  // namespace

// The pass-through is built only when the module link was allocated. Any of the three allocations
// may fail and leave null, which callers check at use.
DevAPI_SerialR517Loader::DevAPI_SerialR517Loader(BaseAPIEx_SerialWexa* transport)
    : m_transport(transport),
      m_parser(new (std::nothrow) RecvParser_SModule),
      m_moduleLink(new (std::nothrow) BaseAPIEx_SerialFPModule),
      m_passThrough(m_moduleLink ? new (std::nothrow) DevAPI_SerialMOCFPModulePure(m_moduleLink) : nullptr) {}

DevAPI_SerialR517Loader::~DevAPI_SerialR517Loader() {
  // The pass-through is deleted before the module link it was built on.
  delete m_passThrough;
  delete m_moduleLink;
  delete m_parser;
}

uint32_t DevAPI_SerialR517Loader::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = kInfoVersion;
  return COS_OK;
}

uint32_t DevAPI_SerialR517Loader::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                                _COSAPI_DevInfo* info) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // Unlike the serial FP loader, a mask of 0 does not return early: the version read is still
  // sent.
  if (mask & ~kInfoVersion) return COS_ERR_NOT_SUPPORTED;
  CmdSet_SModule reply;
  uint32_t rc = SerialLoaderExchange::send(m_moduleLink, handle, static_cast<const _cosDeviceContext*>(context),
                                           kLoaderCmdEE, kR517ReadVersion.data(), kR517ReadVersion.size(), reply);
  if (rc != COS_OK) return rc;
  // The reply must hold at least the whole version field; its first bytes are copied unchanged and
  // any extra bytes are ignored.
  if (reply.m_length < sizeof info->version) return COS_ERR_RECEIVE_DATA_INVALID;
  for (size_t i = 0; i < sizeof info->version; ++i) info->version[i] = reply.m_inData[i];
  return COS_OK;
}

uint32_t DevAPI_SerialR517Loader::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_SerialR517Loader::downloadCOS(void* handle, const void* context, const uint8_t* image,
                                              uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  return downloadCOSFile(handle, context, image, length, progress, user);
}

uint32_t DevAPI_SerialR517Loader::updateCOS(void* handle, const void* context, const uint8_t* image,
                                            uint64_t length, _COSAPI_ProgressCallback progress, void* user,
                                            int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return updateFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_SerialR517Loader::updateFPModuleCOS(void* handle, const void* context, const uint8_t* image,
                                                    uint64_t length, _COSAPI_ProgressCallback progress,
                                                    void* user) {
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  // The update runs only on the owned module link, not on the Wexa transport.
  if (!m_moduleLink) return COS_ERR_BASEAPI_INVALID;
  std::vector<FPLoaderImage::Piece> frames;
  uint32_t rc = FPLoaderImage::moduleFrames(image, length, &frames);
  if (rc != COS_OK) return rc;

  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  uint64_t held = 0;
  {
    CmdSet_SModule reply;
    rc = SerialLoaderExchange::send(m_moduleLink, handle, ctx, kLoaderCmdEE, kR517ReadFrameCount.data(),
                                    kR517ReadFrameCount.size(), reply);
    if (rc != COS_OK) return rc;
    // The reply must carry at least 4 bytes, though only the first two are used.
    if (reply.m_length < 4) return COS_ERR_RECEIVE_DATA_INVALID;
    // The count is big-endian in bytes 0 and 1: 0x01 0x2C gives 300 frames already held.
    held = (static_cast<uint64_t>(reply.m_inData[0]) << 8) | reply.m_inData[1];
  }
  // A module that claims more frames than the image has is refused before anything is sent.
  if (held > frames.size()) return COS_ERR_IN_DATA_INVALID;

  // Frames already held are not resent, but their progress is still reported, so the callback sees
  // the same percentages as in a full run.
  for (uint64_t i = 0; i < held; ++i) FPLoaderProgress::report(progress, user, frames[i].offset, length);
  for (uint64_t i = held; i < frames.size(); ++i) {
    const FPLoaderImage::Piece& f = frames[i];
    FPLoaderProgress::report(progress, user, f.offset, length);
    // This is the data after the command byte, without the frame's overhead; see kFrameOverhead.
    const uint64_t dataLength = f.length - kFrameOverhead - 1;
    CmdSet_SModule reply;
    // The command byte comes from the frame itself, not from a fixed command.
    rc = SerialLoaderExchange::send(m_moduleLink, handle, ctx, image[f.offset + kFrameCommand],
                                    image + f.offset + kFrameCommand + 1, dataLength, reply);
    if (rc != COS_OK) return rc;
  }
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}

uint32_t DevAPI_SerialR517Loader::downloadCOSFile(void* handle, const void* context, const uint8_t* image,
                                                  uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  std::vector<FPLoaderImage::Piece> lines;
  uint64_t end = 0;
  uint32_t rc = FPLoaderImage::textLines(image, length, kMaxText, &lines, &end);
  if (rc != COS_OK) return rc;

  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  for (const FPLoaderImage::Piece& line : lines) {
    // Progress is reported at the position one byte before the line's text.
    FPLoaderProgress::report(progress, user, line.offset - 1, length);
    CmdSet_WexaTextCmd request, reply;
    // The text pointer stays inside the image even for an empty text (it
    // points at the line feed), as the link refuses a null one.
    if ((rc = request.compose(image + line.offset, line.length)) != COS_OK) return rc;
    if ((rc = reply.resetInData()) != COS_OK) return rc;
    rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, nullptr, &request, &reply);
    if (rc != COS_OK) return rc;
    // The status word is mapped by the static RecvParser_SKF function, not by the owned module
    // parser.
    if ((rc = RecvParser_SKF::receiveData2COSRet(reply.m_status)) != COS_OK) return rc;
  }
  // Bytes after the last line are not sent. Their start is still reported, e.g. length 1000 and
  // end 990 gives 99% before the final 100.
  if (end < length) FPLoaderProgress::report(progress, user, end, length);
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}

uint32_t DevAPI_SerialR517Loader::switchSerialParameter(void* handle, const void* context, uint32_t baudRate,
                                                        uint8_t, uint8_t, uint8_t, uint8_t) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // Only kR517SwitchRate is accepted, and the last four parameters are ignored. A fixed switch
  // command is sent whatever they hold.
  if (baudRate != kR517SwitchRate) return COS_ERR_ARGUMENTBAD;
  CmdSet_WexaBinCmd request, reply;
  uint32_t rc = request.compose(kR517Switch115200.data(), kR517Switch115200.size());
  if (rc != COS_OK) return rc;
  if ((rc = reply.resetInData()) != COS_OK) return rc;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, nullptr,
                                &request, &reply);
  if (rc != COS_OK) return rc;
  return RecvParser_SKF::receiveData2COSRet(reply.m_status);
}

uint32_t DevAPI_SerialR517Loader::sendCommand(void* handle, const void* context, const uint8_t* command,
                                              uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // Plain sendCommand always uses the module frame form.
  return sendCommandEx(handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply, replyLength);
}

uint32_t DevAPI_SerialR517Loader::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                uint64_t* replyLength) {
  // The pass-through is null only when an allocation in the constructor failed.
  if (!m_passThrough) return COS_ERR_BASEAPI_INVALID;
  return m_passThrough->sendCommandEx(handle, context, kind, command, commandLength, reply, replyLength);
}
