/*
 * Implements the exchange shared by the sector-disk links. sendCommand copies the parameters and
 * writes the request through sendOutput with the write command block. It then reads through
 * sendInput, which repeats sendInputCore and unwrapCmd while the disk answers idle. m_plover,
 * fixed by the subclass at construction, decides how many bytes each read asks for. Framed
 * requests and replies sit in WipedBytes buffers sized to the reply buffer.
 */
#include "BaseAPIEx_SectorDisk.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "CommUtil_Time.h"
#include "DeviceIo.h"
#include "DiskLinkKeys.h"

namespace {

// Narrowed to 32 bits to match the length arguments of DeviceIo_SendCmd_Ex.
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);

}  // namespace

const uint8_t BaseAPIEx_SectorDisk::kThirdPartyWrite[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const uint8_t BaseAPIEx_SectorDisk::kThirdPartyRead[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

void BaseAPIEx_SectorDisk::installLinkKey(const uint8_t* key) {
  m_crypt.setKey(key, DiskLinkKeys::kKeyLength);
  // ECB takes no IV, so any IV held before is cleared. key must point to DiskLinkKeys::kKeyLength
  // bytes.
  m_crypt.setIV(nullptr, 0);
  m_crypt.m_algorithm = CmdCryptParam::ALG_AES256;
  m_crypt.m_mode = CmdCryptParam::MODE_ECB;
}

uint32_t BaseAPIEx_SectorDisk::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam* control, ProtocalParam_SafeDisk* params,
                                          const CmdSet* request) {
  (void)control;
  if (request == nullptr || params == nullptr || !m_protocal) return COS_ERR_ARGUMENTBAD;
  // Writes the direction into the caller's record; sendCommand passes its own copy.
  params->m_direction = ProtocalParam_SafeDisk::DIRECTION_WRITE;
  _deviceContext context;
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  context.mode = 1;

  // scratch only receives whatever the device returns for the write, and that data is dropped.
  WipedBytes wrapped, scratch;  // frames may carry PINs and keys
  if (!wrapped.allocate(kBufferSize) || !scratch.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  uint64_t length = kBufferSize;
  rc = m_protocal->wrapCmd(crypt, params, request, wrapped.data(), &length);
  if (rc != COS_OK) return rc;
  uint32_t scratchLength = kBufferSize;
  // The framed length fits in 32 bits because wrapCmd was given kBufferSize as its capacity.
  const uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, wrapped.data(), static_cast<uint32_t>(length),
                                            scratch.data(), &scratchLength);
  return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code);
}

uint32_t BaseAPIEx_SectorDisk::sendInputCore(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam* control, ProtocalParam_SafeDisk* params,
                                             const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  (void)control;
  if (outLength == nullptr || params == nullptr || !m_protocal) return COS_ERR_ARGUMENTBAD;
  // Example: the non-Plover link asks for m_replyLength. A Plover link asks for m_replyLength only
  // when m_replyLengthGiven is set, and for 512 bytes otherwise.
  const uint64_t asked =
      (!m_plover || params->m_replyLengthGiven) ? params->m_replyLength : static_cast<uint64_t>(kPacketLength);
  // Checked before anything is sent, so a too-large request never reaches the device.
  if (asked > kBufferSize) return COS_ERR_ARGUMENTBAD;
  params->m_direction = ProtocalParam_SafeDisk::DIRECTION_READ;
  _deviceContext context;
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  context.mode = 2;

  // Holds only the framed command block, with no packet, so 256 bytes are enough.
  uint8_t block[1 + 0xFF];
  uint64_t length = sizeof block;
  rc = m_protocal->wrapCmd(crypt, params, request, block, &length);
  if (rc != COS_OK) return rc;

  WipedBytes in;
  if (!in.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  // In: the bytes asked for. Out: the bytes the device returned.
  uint32_t inLength = static_cast<uint32_t>(asked);
  const uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, block, static_cast<uint32_t>(length), in.data(), &inLength);
  if (code != DEVIO_OK) return COSCommon_DeviceIoRetConvert(code);
  if (inLength > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  // With no output buffer the read still happens; its data is dropped and only the length is
  // returned.
  if (out == nullptr) {
    *outLength = inLength;
    return COS_OK;
  }
  // The needed length is returned with BUFFER_TOO_SMALL so the caller can size the buffer and try
  // again.
  if (*outLength < inLength) {
    *outLength = inLength;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (inLength != 0) std::memcpy(out, in.data(), inLength);
  *outLength = inLength;
  return COS_OK;
}

uint32_t BaseAPIEx_SectorDisk::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam* control, ProtocalParam_SafeDisk* params,
                                         CmdSet* reply) {
  if (!m_protocal) return COS_ERR_ARGUMENTBAD;
  // With no control record the disk is polled while idle.
  const bool keepPolling = control == nullptr || control->m_keepPolling != 0;
  WipedBytes in;
  if (!in.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  // The bound starts before the first read. Even with a bound of 0 one read is made; an idle reply
  // then gives DEV_TIMEOUT on the next pass.
  const Deadline bound(m_idlePollBoundMs);
  for (bool first = true;; first = false) {
    if (!first && bound.expired()) return COS_ERR_DEV_TIMEOUT;
    // Reset on every pass because sendInputCore overwrites it with the length received.
    uint64_t length = kBufferSize;
    uint32_t rc = sendInputCore(dev, ctx, crypt, control, params, reply, in.data(), &length);
    if (rc != COS_OK) return rc;
    rc = m_protocal->unwrapCmd(crypt, params, in.data(), length, reply);
    // An idle reply with polling on loops at once with no pause, so the bound alone limits the
    // repeats.
    if (rc != COS_ERR_DEV_RETURN_IDLE || !keepPolling) return rc;
  }
}

uint32_t BaseAPIEx_SectorDisk::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* control, const ProtocalParam_SafeDisk* params,
                                           const CmdSet* request, CmdSet* reply) {
  if (params == nullptr) return COS_ERR_ARGUMENTBAD;
  // The caller's record is const, so the command blocks and the direction are set on a copy.
  ProtocalParam_SafeDisk copy(*params);
  copy.m_cdb = kThirdPartyWrite;
  copy.m_cdbLen = sizeof kThirdPartyWrite;
  const uint32_t rc = sendOutput(dev, ctx, crypt, control, &copy, request);
  if (rc != COS_OK) return rc;
  copy.m_cdb = kThirdPartyRead;
  copy.m_cdbLen = sizeof kThirdPartyRead;
  // Only the non-Plover link forces one 512-byte packet; Plover keeps the caller's reply length
  // and flag.
  if (!m_plover) copy.m_replyLength = kPacketLength;
  return sendInput(dev, ctx, crypt, control, &copy, reply);
}
