/*
 * BaseAPIEx_SimpleDisk: transport of a fingerprint disk in its boot loader.
 * Each loader command ("CMDSET_YAXT") is one vendor SCSI command (framing:
 * CmdProtocal_SimpleDisk) over either mass-storage transport, which locks
 * each call on its own. No session key, no polling, no retry.
 *
 * sendOutput: one write request (context mode 1); the set's payload is the
 * data-out.
 * sendInput: one read request (context mode 2) asking for the parameters'
 * reply length of data-in, stored as the same set's reply data; the set must
 * carry no payload (the mass-storage transports refuse one).
 * sendCommand: not supported on this link (NOT_SUPPORTED, nothing sent).
 *
 * Results are library codes: a missing framing object, set or parameter
 * record, or a reply length above CmdSet::kReplyBufferSize, gives
 * ARGUMENTBAD and nothing is sent; framing codes pass unchanged; transport
 * failures are converted (COSCommon_DeviceIoRetConvert), with the context's
 * time-out or the transport's default. The session key and control records
 * are accepted and not read; the caller's context is never changed.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SIMPLEDISK_H
#define COSAPI_TRANSPORT_BASEAPIEX_SIMPLEDISK_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_SimpleDisk.h"

class CmdSet;

class BaseAPIEx_SimpleDisk : public BaseAPIEx {
 public:
  BaseAPIEx_SimpleDisk();
  ~BaseAPIEx_SimpleDisk() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_SimpleDisk* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_SimpleDisk* params, CmdSet* set);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SimpleDisk* params, const CmdSet* request,
                       CmdSet* reply);
};

#endif
