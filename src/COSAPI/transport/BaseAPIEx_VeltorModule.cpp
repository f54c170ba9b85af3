/*
 * Sends module frames to the mass-storage fingerprint module as one write request and one read
 * request. Each send first makes a private copy of the frame parameters and forces its direction.
 * It then copies the caller's device context and overrides the transfer mode. The framing object
 * builds the frame into a buffer that is wiped after use, and DeviceIo_SendCmd_Ex carries it. The
 * read side also unpacks the data-in into the reply set, and sendCommand runs the write and then
 * the read.
 */
#include "BaseAPIEx_VeltorModule.h"

#include <cstdlib>
#include <memory>

#include "CmdProtocal_VeltorModule.h"
#include "CmdSet.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "DeviceIo.h"

namespace {

// Capacity of every frame buffer here, and the ceiling on both the requested and the received read
// length.
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);

// A null `params` yields a default-constructed record with only the direction set. The caller's
// record is copied and never written.
ProtocalParam_VeltorModule copyOf(const ProtocalParam_VeltorModule* params, uint8_t direction) {
  ProtocalParam_VeltorModule copy;
  if (params) copy = *params;
  copy.m_direction = direction;
  return copy;
}

}  // namespace

// Each send checks `m_protocal` before anything else and returns ARGUMENTBAD when it is null.
BaseAPIEx_VeltorModule::BaseAPIEx_VeltorModule() { m_protocal = std::make_unique<CmdProtocal_VeltorModule>(); }

uint32_t BaseAPIEx_VeltorModule::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam* control, const ProtocalParam_VeltorModule* params,
                                            const CmdSet* request) {
  (void)control;
  // Checked before any context or buffer is built, so a bad call sends nothing.
  if (!m_protocal || request == nullptr) return COS_ERR_ARGUMENTBAD;
  const ProtocalParam_VeltorModule p = copyOf(params, ProtocalParam_VeltorModule::DIRECTION_WRITE);
  _deviceContext context;
  // A failure here is returned as it is, without conversion.
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  // Overrides whatever mode the caller's context holds, so this transfer is write only.
  context.mode = 1;

  // `scratch` only takes whatever data-in the transport hands back on a write; its contents and
  // length are discarded.
  WipedBytes wrapped, scratch;  // frames may carry PINs and keys
  if (!wrapped.allocate(kBufferSize) || !scratch.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  // In: the buffer capacity; out: the frame length wrapCmd wrote.
  uint64_t length = kBufferSize;
  rc = m_protocal->wrapCmd(crypt, &p, request, wrapped.data(), &length);
  if (rc != COS_OK) return rc;
  uint32_t scratchLength = kBufferSize;
  const uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, wrapped.data(), static_cast<uint32_t>(length),
                                            scratch.data(), &scratchLength);
  // Only the transport code decides the result; the scratch reply is not unpacked.
  return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code);
}

uint32_t BaseAPIEx_VeltorModule::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* control, const ProtocalParam_VeltorModule* params,
                                           CmdSet* reply) {
  (void)control;
  if (!m_protocal || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  const ProtocalParam_VeltorModule p = copyOf(params, ProtocalParam_VeltorModule::DIRECTION_READ);
  _deviceContext context;
  uint32_t rc = init_devctx(ctx, &context);
  if (rc != COS_OK) return rc;
  context.mode = 2;

  // Example: when `m_readLengthGiven` is false, the request asks for 1000 bytes whatever
  // `m_readLength` holds.
  const uint64_t readLength = p.m_readLengthGiven ? p.m_readLength : kDefaultReadLength;
  // Rejected before the read request is built, so nothing goes to the device.
  if (readLength > kBufferSize) return COS_ERR_ARGUMENTBAD;

  // The read request is a fixed-size frame built from the reply set, so it fits on the stack.
  uint8_t request[CmdProtocal_VeltorModule::kReadRequestLength];
  uint64_t length = sizeof request;
  rc = m_protocal->wrapCmd(crypt, &p, reply, request, &length);
  if (rc != COS_OK) return rc;

  WipedBytes in;
  if (!in.allocate(kBufferSize)) return COS_ERR_HOST_MEMORY;
  // Starts as the requested length; the transport overwrites it with the count actually received.
  uint32_t inLength = static_cast<uint32_t>(readLength);
  const uint32_t code = DeviceIo_SendCmd_Ex(dev, &context, request, static_cast<uint32_t>(length), in.data(), &inLength);
  if (code != DEVIO_OK) return COSCommon_DeviceIoRetConvert(code);
  // Keeps unwrapCmd from reading past the buffer if the transport reports more than it was given.
  if (inLength > kBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;
  return m_protocal->unwrapCmd(crypt, &p, in.data(), inLength, reply);
}

uint32_t BaseAPIEx_VeltorModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam* control, const ProtocalParam_VeltorModule* params,
                                             const CmdSet* request, CmdSet* reply) {
  // Both sets are checked here so that a missing reply is refused before the write has gone out.
  if (!m_protocal || request == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t rc = sendOutput(dev, ctx, crypt, control, params, request);
  if (rc != COS_OK) return rc;
  // Runs only when the write succeeded. It gets the same `params` pointer, and sendInput makes its
  // own copy with the read direction.
  return sendInput(dev, ctx, crypt, control, params, reply);
}
