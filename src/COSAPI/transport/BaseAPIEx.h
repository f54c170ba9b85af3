/*
 * BaseAPIEx: root of every transport class (BaseAPIEx_ + link name).
 *
 * A transport carries the commands of one connected device over one link. It
 * owns the framing object of its link, which each subclass installs in its
 * constructor (m_protocal; the root deletes it). A transport without a framing
 * object answers every send with ARGUMENTBAD.
 *
 * The send operations are not virtual: each link declares its own
 * sendOutput / sendInput / sendCommand taking, in this order, the device
 * handle, the caller's per-call context (null for defaults), the session key
 * record to use (null for plaintext), the control record (may be null), the
 * link's frame parameter record, the request set and (sendInput,
 * sendCommand) the reply set. Every send starts with init_devctx on the
 * caller's context and changes only its own copy.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_H
#define COSAPI_TRANSPORT_BASEAPIEX_H

#include <cstdint>
#include <functional>
#include <memory>

#include "CmdProtocal.h"
#include "COSDeviceContext.h"
#include "DeviceIo.h"

class BaseAPIEx {
 public:
  BaseAPIEx() = default;
  virtual ~BaseAPIEx() = default;

  BaseAPIEx(const BaseAPIEx&) = delete;
  BaseAPIEx& operator=(const BaseAPIEx&) = delete;

  /* Creates the link's per-device lock from the device name, before the
   * first exchange. The root has none and returns 0 whatever it is given. */
  virtual uint32_t initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength);

  /* Fills the transport layer's context from the caller's: a null `in`
   * gives every field 0, otherwise every field is copied. A null `out`
   * gives ARGUMENTBAD and touches nothing. */
  static uint32_t init_devctx(const _cosDeviceContext* in, _deviceContext* out);

  /* The same for a library-level copy (`in` copied whole). */
  static uint32_t init_cosctx(const _cosDeviceContext* in, _cosDeviceContext* out);

  CmdProtocal* getProtocal() const { return m_protocal.get(); }

 protected:
  /* The plain framed sends of a link whose framing object does all the work:
   * frames and replies of at most CmdSet::kReplyBufferSize bytes, one
   * transport call each on the caller's context copy. framedOutput wraps
   * and writes (mode 1); framedInput reads at most `wanted` bytes (capped at
   * the buffer size; mode 2) and unwraps them; framedExchange writes and
   * reads in one call (mode 0). ARGUMENTBAD without a framing object or
   * set; transport failures come back as library codes; a transport that
   * reports more than was asked for gives RECEIVE_DATA_INVALID.
   * framedOutput runs `beforeWrite`, when given, once the request is framed
   * and right before it is written (not when the framing failed). */
  uint32_t framedOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                        const ProtocalParam* params, const CmdSet* request,
                        const std::function<void()>& beforeWrite = {});
  uint32_t framedInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const ProtocalParam* params, CmdSet* reply, uint64_t wanted);
  uint32_t framedExchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                          const ProtocalParam* params, const CmdSet* request, CmdSet* reply);

  std::unique_ptr<CmdProtocal> m_protocal;
};

#endif
