/*
 * BaseAPIEx_7315Tevrak: transport of the radio device's security element.
 *
 * The device type has no built-in row in the transport layer: its bytes go
 * through the functions of a user device type registered under its code.
 *
 * sendCommand is one command and its answer: the request is wrapped into one
 * frame of at most kFrameSize bytes (a longer payload gives BUFFER_TOO_SMALL
 * and nothing is written) and written with context mode 1; then up to
 * kMaxReads reads (mode 2, kReadSize bytes each) follow:
 *   - an answer opening with "EFAS" is unwrapped into the reply set, and any
 *     result but DEV_BUSY ends the call with that result;
 *   - any other answer is written to standard output as "invalid response: "
 *     and its first 12 bytes (fewer when fewer came) in lowercase hex, then a
 *     line feed;
 *   - after the k-th read that did not end the call the link sleeps k ms, and
 *     after the last one it returns DEV_TIMEOUT (4950 ms of pauses in all).
 * A transport failure of the write or of any read ends the call with its
 * library code. The session key and control records are accepted and not
 * read; the link never enciphers and holds no lock of its own, so a caller
 * uses one device from one thread at a time.
 *
 * sendOutput and sendInput are not carried: NOT_SUPPORTED.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_7315TEVRAK_H
#define COSAPI_TRANSPORT_BASEAPIEX_7315TEVRAK_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_7315Tevrak.h"

class CmdSet;

class BaseAPIEx_7315Tevrak : public BaseAPIEx {
 public:
  static constexpr uint32_t kFrameSize = 8192;
  static constexpr uint32_t kReadSize = 16384;
  static constexpr uint32_t kMaxReads = 100;

  BaseAPIEx_7315Tevrak();
  ~BaseAPIEx_7315Tevrak() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_7315Tevrak* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_7315Tevrak* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_7315Tevrak* params, const CmdSet* request,
                       CmdSet* reply);

  /* The record in force: always null on this link. */
  const CmdCryptParam* m_cryptInForce = nullptr;
  /* A session key record of the link's own; the framing never reads it. */
  CmdCryptParam m_cryptParam;
};

#endif
