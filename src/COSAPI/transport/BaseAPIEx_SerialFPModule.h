/*
 * BaseAPIEx_SerialFPModule: the serial module link. Module frames (and APDUs
 * or raw byte streams) over a serial port of the serial transport.
 *
 * Reading a reply (sendInput): a synchronisation hunt one byte per read, each
 * byte checked against EF 01 FF FF at its position; a refused byte counts one
 * mismatch and the hunt starts again at position 0 with the next byte (the
 * refused byte is not looked at again). After kMaxSyncMismatches mismatches
 * the hunt gives up and the bytes that follow are read as if a frame had been
 * found, so the frame check decides. Then 4 header bytes, then N + 2 bytes of
 * body and CRC. Every read asks for an exact number of bytes under the
 * context's timeout or the serial transport's default; a time-out is
 * DEV_TIMEOUT.
 *
 * Exchanges: the generic one writes, pauses 5 ms, reads, and after a good read
 * pauses another 5 ms; one attempt. The module-command exchange (CmdSet_SModule
 * request and reply and a parser) repeats the generic exchange after a
 * CRYPTO_FAIL or DEV_TIMEOUT at most kCryptoTimeoutRetries times, and after a
 * reply whose return byte maps to COMMAND_CRC_ERROR at most kCrcRetries times;
 * the two counts are separate and never reset, so one call makes at most 15
 * attempts. When the CRC repeats are used up the result is 0 with the
 * module's return byte in the reply.
 *
 * The session key record and the pointer in force live here (CmdCryptSession);
 * the device-management object keys the channel. The feature record is a
 * non-owning reference that the device-management object's initdevice sets
 * for the other API objects of the device; the link never reads it.
 *
 * No lock of its own: the serial transport locks each write and each read
 * separately, so callers use one device from one thread at a time. The
 * control record and the frame parameters are accepted and not read.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SERIALFPMODULE_H
#define COSAPI_TRANSPORT_BASEAPIEX_SERIALFPMODULE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptSession.h"
#include "ProtocalParam_SerialFPModule.h"

class CmdSet;
class CmdSet_SModule;
class COSFeature_FPModule;
class RecvParser_SModule;

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
 public:
  static constexpr uint32_t kMaxSyncMismatches = 1024;
  static constexpr uint32_t kCryptoTimeoutRetries = 4;
  static constexpr uint32_t kCrcRetries = 10;
  static constexpr int32_t kPauseMs = 5;

  BaseAPIEx_SerialFPModule();
  ~BaseAPIEx_SerialFPModule() override = default;

  /* Writes one framed request. Null framing or request: ARGUMENTBAD. */
  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_SerialFPModule* params, const CmdSet* request);
  /* Reads one reply frame and unpacks it into `reply`. */
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_SerialFPModule* params, CmdSet* reply);
  /* The generic exchange: one attempt. */
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialFPModule* params, const CmdSet* request,
                       CmdSet* reply);
  /* The module-command exchange with its repeats. Null parser: ARGUMENTBAD. */
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialFPModule* params,
                       const CmdSet_SModule* request, CmdSet_SModule* reply, const RecvParser_SModule* parser);

  /* Session key record and the pointer in force. */
  CmdCryptSession& crypt() { return m_crypt; }
  const CmdCryptParam* cryptInForce() const { return m_crypt.inForce(); }

  /* Feature record of the module (not owned), null until initdevice. */
  COSFeature_FPModule* feature() const { return m_feature; }
  void setFeature(COSFeature_FPModule* feature) { m_feature = feature; }

 private:
  CmdCryptSession m_crypt;
  COSFeature_FPModule* m_feature = nullptr;
};

#endif
