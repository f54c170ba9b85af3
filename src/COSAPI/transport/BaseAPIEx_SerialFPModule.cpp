#include "BaseAPIEx_SerialFPModule.h"

#include <algorithm>
#include <memory>
#include <new>

#include "CmdProtocal_SerialFPModule.h"
#include "CmdSet.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_Time.h"
#include "RecvParser_SModule.h"

namespace {

constexpr uint64_t kBufferSize = CmdSet::kReplyBufferSize;

/* How long a request's reply may take: the context's timeout when it has
 * one, kept within the settle time and the longest owed wait. */
uint64_t replyTimeMs(const _cosDeviceContext* ctx) {
  const uint64_t t =
      ctx != nullptr && ctx->timeoutValid != 0 ? ctx->timeout : BaseAPIEx_SerialFPModule::kMaxOwedWaitMs;
  return std::clamp(t, BaseAPIEx_SerialFPModule::kSettleMs, BaseAPIEx_SerialFPModule::kMaxOwedWaitMs);
}

/* Follows module frames through bytes fed one at a time: the opening as the
 * framing checks it, 4 header bytes, then N body bytes and the CRC. Bytes
 * outside a frame are passed over. */
class FrameCounter {
 public:
  FrameCounter(CmdProtocal& framing, uint64_t syncLength) : m_framing(framing), m_sync(syncLength) {}

  /* True when `byte` ends a frame. */
  bool feed(uint8_t byte) {
    if (m_position < m_sync) {
      if (m_framing.checkSyncByte(byte, m_position) == COS_OK) {
        ++m_position;
      } else {
        m_position = m_position > 0 && m_framing.checkSyncByte(byte, 0) == COS_OK ? 1 : 0;
      }
      return false;
    }
    if (m_position < m_sync + 4) {
      m_header[m_position - m_sync] = byte;
      if (++m_position == m_sync + 4) m_left = ((static_cast<uint64_t>(m_header[2]) << 8) | m_header[3]) + 2;
      return false;
    }
    if (--m_left > 0) return false;
    m_position = 0;
    return true;
  }
  /* Inside a frame whose opening was seen. */
  bool inFrame() const { return m_position > 0; }

 private:
  CmdProtocal& m_framing;
  uint64_t m_sync;
  uint64_t m_position = 0;
  uint8_t m_header[4] = {};
  uint64_t m_left = 0;
};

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
  return output(dev, ctx, crypt, request, Drain::ForOwedReplies);
}

uint32_t BaseAPIEx_SerialFPModule::output(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdSet* request, Drain drain) {
  // The framing reads nothing from the link parameters.
  bool written = false;
  const uint32_t rc = framedOutput(dev, ctx, crypt, nullptr, request, [&] {
    drainLine(dev, ctx, drain);
    written = true;
  });
  if (rc == COS_OK) {
    ++m_owed;
    m_owedWaitMs = replyTimeMs(ctx);
  } else if (written) {
    // A write that failed part-way may still be answered.
    m_unsettled = true;
  }
  return rc;
}

void BaseAPIEx_SerialFPModule::drainLine(void* dev, const _cosDeviceContext* ctx, Drain drain) {
  if (!m_unsettled && m_owed == 0) return;
  m_unsettled = false;
  uint64_t syncLength = 0;
  _deviceContext context;
  if (m_protocal->getSyncByteLen(&syncLength) != COS_OK || init_devctx(ctx, &context) != COS_OK) return;
  context.mode = 2;
  context.timeoutValid = 1;

  const Deadline limit(kMaxDrainMs);
  FrameCounter frames(*m_protocal, syncLength);
  uint32_t dropped = 0;
  uint32_t framesDropped = 0;
  for (;;) {
    uint64_t quiet =
        drain == Drain::ForOwedReplies && m_owed > 0 && !frames.inFrame() ? m_owedWaitMs : kSettleMs;
    quiet = std::min(quiet, limit.remainingMs());
    if (quiet == 0) break;
    context.timeout = quiet;
    uint8_t byte = 0;
    uint32_t got = 1;
    // Quiet for that long, or a port that fails (the write will say so).
    if (DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, &byte, &got) != DEVIO_OK) break;
    ++dropped;
    if (frames.feed(byte)) {
      ++framesDropped;
      if (m_owed > 0) --m_owed;
    }
  }
  // What has not come by now is not waited for again.
  if (drain == Drain::ForOwedReplies) m_owed = 0;
  if (dropped > 0) {
    COMMUTIL_LOG(nullptr, 3, "dropped %u bytes (%u whole frames) that answer no request waiting", dropped,
                 framesDropped);
  }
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

  /* A read that ends without a whole frame leaves the line unsettled; a
   * time-out leaves the reply owed. */
  struct Unsettle {
    bool& flag;
    bool armed = true;
    ~Unsettle() {
      if (armed) flag = true;
    }
  } unsettle{m_unsettled};

  /* Synchronisation hunt. */
  uint64_t position = 0;
  uint32_t mismatches = 0;
  while (position < syncLength) {
    rc = readExact(dev, context, buffer.get(), position, 1);
    if (rc != COS_OK) {
      // Nothing taken and nothing owed: no reply was on its way.
      if (position == 0 && mismatches == 0 && m_owed == 0) unsettle.armed = false;
      return rc;
    }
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
  if (m_owed > 0) --m_owed;
  rc = m_protocal->unwrapCmd(crypt, nullptr, buffer.get(), syncLength + 4 + n + 2, reply);
  // A frame that does not check may have been cut where it was not meant to.
  if (rc == COS_OK) unsettle.armed = false;
  return rc;
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam*, const ProtocalParam_SerialFPModule*,
                                               const CmdSet* request, CmdSet* reply) {
  return exchange(dev, ctx, crypt, request, reply, Drain::ForOwedReplies);
}

uint32_t BaseAPIEx_SerialFPModule::exchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdSet* request, CmdSet* reply, Drain drain) {
  uint32_t rc = output(dev, ctx, crypt, request, drain);
  if (rc != COS_OK) return rc;
  CommUtil_Sleep(kPauseMs);
  rc = sendInput(dev, ctx, crypt, nullptr, nullptr, reply);
  if (rc == COS_OK) CommUtil_Sleep(kPauseMs);
  return rc;
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam*, const ProtocalParam_SerialFPModule*,
                                               const CmdSet_SModule* request, CmdSet_SModule* reply,
                                               const RecvParser_SModule* parser) {
  if (parser == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t cryptoTimeoutRepeats = 0;
  uint32_t crcRepeats = 0;
  /* Each attempt starts with the reply capacity the caller prepared. */
  const uint64_t capacity = reply != nullptr ? reply->m_length : 0;
  /* A repeat answers the same command: a late reply to the attempt it
   * repeats may be taken for its own. */
  Drain drain = Drain::ForOwedReplies;
  for (;;) {
    if (reply != nullptr) reply->m_length = capacity;
    const uint32_t rc =
        exchange(dev, ctx, crypt, static_cast<const CmdSet*>(request), static_cast<CmdSet*>(reply), drain);
    drain = Drain::UntilQuiet;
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
