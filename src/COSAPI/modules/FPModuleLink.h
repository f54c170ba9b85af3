/*
 * FPModuleLink: what the device-management family of the fingerprint modules
 * needs of the device's shared transport, whatever link carries the module
 * frames. One adapter per link (FPModuleLink_WBFKey, FPModuleLink_HIDKey)
 * wraps the device's transport without owning it and builds that link's
 * per-call frame parameters for every exchange.
 *
 * The channel state reached through it (session-key record, record in force,
 * feature-record reference) is the transport's own and is shared by every API
 * object of the device. No lock is taken here: the transport serialises its
 * exchanges.
 */
#ifndef COSAPI_MODULES_FPMODULELINK_H
#define COSAPI_MODULES_FPMODULELINK_H

#include <cstdint>

#include "COSDeviceContext.h"

class CmdCryptParam;
class CmdCryptSession;
class CmdSet;
class COSFeature_FPModule;

class FPModuleLink {
 public:
  virtual ~FPModuleLink() = default;

  /* False when the API object was given no transport; every other operation
   * may be called only when this is true. */
  virtual bool present() const = 0;
  /* The transport's per-device lock from the device name. */
  virtual uint32_t initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) = 0;
  /* One write-then-read exchange with the link's frame parameters; `crypt`
   * null sends plain. Returns a library code; the reply set holds the reply. */
  virtual uint32_t exchange(void* handle, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                            const CmdSet& request, CmdSet& reply) = 0;
  /* One write without a reply, plain; NOT_SUPPORTED on links without it. */
  virtual uint32_t sendOutput(void* handle, const _cosDeviceContext* context, const CmdSet& request) = 0;

  /* The transport's session-key record and the record in force. */
  virtual CmdCryptSession& session() = 0;
  /* The module feature record the transport refers to (null until set). */
  virtual COSFeature_FPModule* feature() const = 0;
  virtual void setFeature(COSFeature_FPModule* feature) = 0;
};

#endif
