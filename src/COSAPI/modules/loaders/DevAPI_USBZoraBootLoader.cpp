/*
 * Drives a sensor boot loader over the WBF key link with raw byte commands. Every loader command
 * goes through command(), which wraps the bytes as a CmdSet_PureBinStream, exchanges them through
 * WBFLoaderLink and accepts only a reply opening with 00 00. downloadCOS hands over to
 * downloadFPModuleCOS, which sends two opening commands, then the image as addressed data blocks
 * built by putBlockHeader, then a closing command. sendCommand and sendCommandEx skip command()
 * and go straight to WBFLoaderLink::passThrough.
 */
#include "DevAPI_USBZoraBootLoader.h"

#include <cstring>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_PureBinStream.h"
#include "COSCommon.h"
#include "FPLoaderConstants.h"
#include "FPLoaderProgress.h"
#include "WBFLoaderLink.h"

namespace {

// Little-endian, low byte first, so 0x80001000 is written as 00 10 00 80.
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/* The data block header: 21, LE32 address, 01, LE16 length, 00 00. */
void putBlockHeader(uint8_t* p, uint32_t address, uint16_t length) {
  p[0] = kZoraDataCommand;
  putLe32(p + 1, address);
  p[5] = kZoraDataFlag;
  // The length is also stored low byte first, so a length of 1808 (0x0710) becomes 10 07.
  p[6] = static_cast<uint8_t>(length & 0xFF);
  p[7] = static_cast<uint8_t>(length >> 8);
  p[8] = 0;
  p[9] = 0;
}

}  // namespace

uint32_t DevAPI_USBZoraBootLoader::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

// No bit is supported, so any nonzero mask gives NOT_SUPPORTED. The info argument is checked but
// never written, and nothing reaches the device.
uint32_t DevAPI_USBZoraBootLoader::getDeviceInfo(void*, const void*, uint32_t mask, _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  uint32_t supported = 0;
  getSupportedDevInfo(&supported);
  if (mask & ~supported) return COS_ERR_NOT_SUPPORTED;
  return COS_OK;
}

uint32_t DevAPI_USBZoraBootLoader::downloadCOS(void* handle, const void* context, const uint8_t* image,
                                               uint64_t length, _COSAPI_ProgressCallback progress, void* user) {
  return downloadFPModuleCOS(handle, context, image, length, progress, user);
}

uint32_t DevAPI_USBZoraBootLoader::command(void* handle, const void* context, const uint8_t* bytes,
                                           uint64_t length) {
  CmdSet_PureBinStream request, reply;
  uint32_t rc = request.compose(bytes, length);
  if (rc != COS_OK) return rc;
  if ((rc = WBFLoaderLink::exchange(m_transport, handle, context, request, reply)) != COS_OK) return rc;
  // A reply shorter than 2 bytes also counts as a failure, so the status is never read past the
  // reply's end.
  if (reply.m_length < 2 || reply.m_inData[0] != 0 || reply.m_inData[1] != 0) return COS_ERR_DEV_RUN_COMMAND_FAIL;
  return COS_OK;
}

uint32_t DevAPI_USBZoraBootLoader::downloadFPModuleCOS(void* handle, const void* context, const uint8_t* image,
                                                       uint64_t length, _COSAPI_ProgressCallback progress,
                                                       void* user) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // A null image with length 0 passes this check: no full block is sent, and the last block goes
  // out as a bare header with length 0.
  if (!image && length) return COS_ERR_ARGUMENTBAD;
  // The last block's address, 0x80000000 + the whole blocks before it, must fit 32 bits.
  if (length / kZoraBlock > (0xFFFFFFFFull - kZoraLoadAddress) / kZoraBlock) return COS_ERR_IN_DATA_INVALID;

  // Reporting 0 of 1 gives progress 0 whatever the length, including 0, before anything is sent.
  FPLoaderProgress::report(progress, user, 0, 1);
  uint32_t rc = command(handle, context, kZoraFirstCommand.data(), kZoraFirstCommand.size());
  if (rc != COS_OK) return rc;
  if ((rc = command(handle, context, kZoraSecondCommand.data(), kZoraSecondCommand.size())) != COS_OK) return rc;

  // One buffer serves every block: the header is rewritten and the data overwritten each time, so
  // nothing carries over from the previous block.
  std::vector<uint8_t> block(kZoraBlockHeader + kZoraBlock);
  uint32_t address = kZoraLoadAddress;
  uint64_t sent = 0;
  // sent never exceeds length, so length - sent cannot wrap. For 10000 bytes, two full blocks go
  // out here and 1808 bytes remain.
  while (length - sent >= kZoraBlock) {
    putBlockHeader(block.data(), address, kZoraBlock);
    std::memcpy(block.data() + kZoraBlockHeader, image + sent, kZoraBlock);
    if ((rc = command(handle, context, block.data(), block.size())) != COS_OK) return rc;
    address += kZoraBlock;
    sent += kZoraBlock;
    FPLoaderProgress::report(progress, user, sent, length);
  }
  const uint64_t rest = length - sent;
  // rest is below kZoraBlock, so the 16-bit cast keeps it whole. An image that is an exact
  // multiple of the block size still ends with a block of length 0.
  putBlockHeader(block.data(), address, static_cast<uint16_t>(rest));
  if (rest) std::memcpy(block.data() + kZoraBlockHeader, image + sent, rest);
  if ((rc = command(handle, context, block.data(), kZoraBlockHeader + rest)) != COS_OK) return rc;

  (void)command(handle, context, kZoraLastCommand.data(), kZoraLastCommand.size());
  FPLoaderProgress::finish(progress, user);
  return COS_OK;
}

uint32_t DevAPI_USBZoraBootLoader::sendCommand(void* handle, const void* context, const uint8_t* command,
                                               uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // The bytes always go as a module frame; the caller builds the whole frame and reads the whole
  // reply.
  return WBFLoaderLink::passThrough(m_transport, handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply,
                                    replyLength);
}

uint32_t DevAPI_USBZoraBootLoader::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                 const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                 uint64_t* replyLength) {
  // The caller's form is passed on as given.
  return WBFLoaderLink::passThrough(m_transport, handle, context, kind, command, commandLength, reply, replyLength);
}
