/*
 * BaseAPIEx_SerialWexa: the serial text link of the serial module's boot
 * loader. One text line per command, one line per answer.
 *
 * sendOutput: wraps the request line (at most CmdSet::kReplyBufferSize bytes)
 * and writes it with context mode 1.
 * sendInput: reads one byte per transport call (context mode 2) until a line
 * feed has come, and unwraps the line, line feed included. A line that has
 * not ended after kMaxLine transport calls gives RECEIVE_DATA_INVALID; what
 * is left of it stays in the port. A transport failure ends the read with
 * its library code (a serial time-out as DEV_TIMEOUT).
 * sendCommand: sendOutput (without the control record), then on success
 * sendInput; no pause, no retry.
 * A missing framing object or set gives ARGUMENTBAD. No session key; no lock
 * of the link's own: the byte-by-byte read is many separately locked calls,
 * so callers use one port from one thread at a time.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SERIALWEXA_H
#define COSAPI_TRANSPORT_BASEAPIEX_SERIALWEXA_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_SerialWexa.h"

class CmdSet;

class BaseAPIEx_SerialWexa : public BaseAPIEx {
 public:
  /* Longest answer line, line feed included. */
  static constexpr uint32_t kMaxLine = 102400;

  BaseAPIEx_SerialWexa();
  ~BaseAPIEx_SerialWexa() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_SerialWexa* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_SerialWexa* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialWexa* params, const CmdSet* request,
                       CmdSet* reply);
};

#endif
