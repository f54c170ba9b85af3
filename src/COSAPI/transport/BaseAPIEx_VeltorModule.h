/*
 * BaseAPIEx_VeltorModule: transport of the mass-storage fingerprint module.
 * Module frames travel inside two vendor SCSI commands (framing:
 * CmdProtocal_VeltorModule) over either mass-storage transport (SCSI generic
 * or Bulk-Only), which locks each call on its own.
 *
 * sendOutput: one write request (context mode 1) whose data-out is the
 * request frame. sendInput: one read request (context mode 2) asking for the
 * frame parameters' read length when given, else kDefaultReadLength bytes,
 * and the unpacking of the data-in. sendCommand: sendOutput and, when it
 * succeeded, sendInput with the same session key record and parameters; no
 * pause, no retry. A write and its read are two transport calls, so callers
 * use one device from one thread at a time.
 *
 * Results are library codes: a missing framing object or set, or a read
 * length above CmdSet::kReplyBufferSize, gives ARGUMENTBAD and nothing is
 * sent; transport failures are converted (COSCommon_DeviceIoRetConvert); the
 * framing's codes pass unchanged. The caller's context and frame parameters
 * are never changed. The control record is accepted and not read.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_VELTORMODULE_H
#define COSAPI_TRANSPORT_BASEAPIEX_VELTORMODULE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdCryptSession.h"
#include "ProtocalParam_VeltorModule.h"

class CmdSet;
class COSFeature_FPModule;

class BaseAPIEx_VeltorModule : public BaseAPIEx {
 public:
  /* Bytes of data-in a read request asks for when the parameters give none. */
  static constexpr uint64_t kDefaultReadLength = 1000;

  BaseAPIEx_VeltorModule();
  ~BaseAPIEx_VeltorModule() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_VeltorModule* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_VeltorModule* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_VeltorModule* params, const CmdSet* request,
                       CmdSet* reply);

  /* The session key record to encipher with, null for plaintext. */
  const CmdCryptParam* cryptInForce() const { return m_session.inForce(); }
  /* The link's own session key record (128-byte key and IV buffers) and the
   * record in force; the device-management object drives its states. */
  CmdCryptSession& session() { return m_session; }
  /* The module's feature record, stored by its device-management object for
   * the other API objects; not owned, never read by the link. */
  COSFeature_FPModule* getFeature() const { return m_feature; }
  void setFeature(COSFeature_FPModule* feature) { m_feature = feature; }

 private:
  CmdCryptSession m_session;
  COSFeature_FPModule* m_feature = nullptr;
};

#endif
