/*
 * BaseAPIEx_WBFKey: transport of the WBF key link, the vendor-class USB
 * devices (fingerprint modules, their boot loaders, U-key tokens). Framing:
 * CmdProtocal_WBFKey; frame parameters: ProtocalParam_WBFKey.
 *
 * Each send is one call of the transport layer (DeviceIo_SendCmd_Ex), which
 * takes the device path's lock around it; this class takes no lock of its own.
 * A caller that needs a request and its reply to stay together uses
 * sendCommand. Transport codes are converted with COSCommon_DeviceIoRetConvert;
 * framing codes are returned as they are. After a successful send the
 * transport pauses for its delay (0: none); a failed send returns at once.
 * Nothing is retried here. The control record is accepted and ignored.
 *
 * The session key record starts unkeyed; the device-management object sets
 * its IV and key and senders pass cryptInForce() to encipher module frames.
 * The module feature record is the device-management object's, stored once by
 * its initdevice and read by the device's other API objects.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_WBFKEY_H
#define COSAPI_TRANSPORT_BASEAPIEX_WBFKEY_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptSession.h"

class CmdSet;
class COSFeature_FPModule;
class ProtocalParam;

class BaseAPIEx_WBFKey : public BaseAPIEx {
 public:
  /* A buffer of every send: no frame or reply of the link is longer. */
  static constexpr uint64_t kFrameBufferSize = 102400;
  /* Read time of sendInput, whatever the caller's context says. */
  static constexpr uint64_t kInputTimeoutMs = 16;

  BaseAPIEx_WBFKey();
  /* With a pause of `delayMs` after every successful send. */
  explicit BaseAPIEx_WBFKey(uint64_t delayMs);
  ~BaseAPIEx_WBFKey() override = default;

  /* One write of one request (transfer mode 1). */
  uint32_t sendOutput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam* params, const CmdSet* request);
  /* One read of one reply (transfer mode 2, 16 ms). */
  uint32_t sendInput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam* params, CmdSet* reply);
  /* One write-then-read exchange: the operation of every ordinary command.
   * Its transfer mode and time-out are the caller's. */
  uint32_t sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam* params, const CmdSet* request,
                       CmdSet* reply);

  /* The session key record to encipher with, null for plaintext. */
  const CmdCryptParam* cryptInForce() const { return m_session.inForce(); }
  CmdCryptSession& session() { return m_session; }

  COSFeature_FPModule* getFeature() const { return m_feature; }
  void setFeature(COSFeature_FPModule* feature) { m_feature = feature; }

  uint64_t getDelay() const { return m_delay; }

 private:
  /* Record in force and the transport's own session key record. */
  CmdCryptSession m_session;
  /* Not owned; null until the device-management object's initdevice. */
  COSFeature_FPModule* m_feature = nullptr;
  uint64_t m_delay = 0;
};

#endif
