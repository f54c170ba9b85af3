#include "BaseAPIEx_SerialFPModule.h"

#include <memory>
#include <new>

#include "CmdProtocal_SerialFPModule.h"
#include "CmdSet.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "RecvParser_SModule.h"

namespace {

constexpr uint64_t kBufferSize = CmdSet::kReplyBufferSize;

/* One exact-length read of the serial transport into buffer[at, at + length). */
uint32_t readExact(void* dev, const _deviceContext& ctx, uint8_t* buffer, uint64_t at, uint64_t length) {
  if (at + length > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  uint32_t got = static_cast<uint32_t>(length);
  const uint32_t rc = DeviceIo_SendCmd_Ex(dev, &ctx, nullptr, 0, buffer + at, &got);
  return COSCommon_DeviceIoRetConvert(rc);
}

}  // namespace

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() {
  m_protocal.reset(new (std::nothrow) CmdProtocal_SerialFPModule());
}

uint32_t BaseAPIEx_SerialFPModule::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                              const CmdControlParam*, const ProtocalParam_SerialFPModule*,
                                              const CmdSet* request) {
  // The framing reads nothing from the link parameters.
  return framedOutput(dev, ctx, crypt, nullptr, request);
}

uint32_t BaseAPIEx_SerialFPModule::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam*, const ProtocalParam_SerialFPModule*,
                                             CmdSet* reply) {
  if (!m_protocal || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  _deviceContext context;
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  context.mode = 2;

  uint64_t syncLength = 0;
  rc = m_protocal->getSyncByteLen(&syncLength);
  if (rc != COS_OK) return rc;
  if (syncLength == 0 || syncLength + 4 > kBufferSize) return COS_ERR_ARGUMENTBAD;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize]);
  if (!buffer) return COS_ERR_HOST_MEMORY;

  /* Synchronisation hunt. */
  uint64_t position = 0;
  uint32_t mismatches = 0;
  while (position < syncLength) {
    rc = readExact(dev, context, buffer.get(), position, 1);
    if (rc != COS_OK) return rc;
    if (m_protocal->checkSyncByte(buffer[position], position) == COS_OK) {
      ++position;
      continue;
    }
    position = 0;
    if (++mismatches >= kMaxSyncMismatches) {
      /* Give up hunting: read on as if the opening had been found. */
      position = syncLength;
    }
  }

  rc = readExact(dev, context, buffer.get(), syncLength, 4);
  if (rc != COS_OK) return rc;
  const uint64_t n = (static_cast<uint64_t>(buffer[syncLength + 2]) << 8) | buffer[syncLength + 3];
  rc = readExact(dev, context, buffer.get(), syncLength + 4, n + 2);
  if (rc != COS_OK) return rc;
  return m_protocal->unwrapCmd(crypt, nullptr, buffer.get(), syncLength + 4 + n + 2, reply);
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam* control,
                                               const ProtocalParam_SerialFPModule* params, const CmdSet* request,
                                               CmdSet* reply) {
  uint32_t rc = sendOutput(dev, ctx, crypt, control, params, request);
  if (rc != COS_OK) return rc;
  CommUtil_Sleep(kPauseMs);
  rc = sendInput(dev, ctx, crypt, control, params, reply);
  if (rc == COS_OK) CommUtil_Sleep(kPauseMs);
  return rc;
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam* control,
                                               const ProtocalParam_SerialFPModule* params,
                                               const CmdSet_SModule* request, CmdSet_SModule* reply,
                                               const RecvParser_SModule* parser) {
  if (parser == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t cryptoTimeoutRepeats = 0;
  uint32_t crcRepeats = 0;
  /* Each attempt starts with the reply capacity the caller prepared. */
  const uint64_t capacity = reply != nullptr ? reply->m_length : 0;
  for (;;) {
    if (reply != nullptr) reply->m_length = capacity;
    const uint32_t rc = sendCommand(dev, ctx, crypt, control, params, static_cast<const CmdSet*>(request),
                                    static_cast<CmdSet*>(reply));
    if (rc == COS_ERR_CRYPTO_FAIL || rc == COS_ERR_DEV_TIMEOUT) {
      if (cryptoTimeoutRepeats++ < kCryptoTimeoutRetries) continue;
      return rc;
    }
    if (rc == COS_OK && RecvParser_SModule::receiveData2COSRet(reply->m_returnByte) == COS_ERR_COMMAND_CRC_ERROR) {
      if (crcRepeats++ < kCrcRetries) continue;
    }
    return rc;
  }
}
