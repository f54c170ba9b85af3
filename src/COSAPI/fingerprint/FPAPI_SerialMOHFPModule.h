/*
 * FPAPI_SerialMOHFPModule: image and sensor commands of a match-on-host module
 * on a serial port (the commands: FPAPI_MOHImageBase).
 *
 * Each command goes through the link's general exchange, one attempt, with a
 * fresh link parameter record and the session key record the transport has in
 * force. Unlike the match-on-card objects it does not use the link's
 * module-command exchange with its repeats: a damaged or refused reply is
 * returned at once (a CRC error as COMMAND_CRC_ERROR, a line time-out as
 * DEV_TIMEOUT), and the caller decides whether to ask again.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALMOHFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALMOHFPMODULE_H

#include <cstdint>

#include "FPAPI_MOHImageBase.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOHFPModule : public FPAPI_MOHImageBase {
 public:
  /* The transport is kept, never owned; the byte is accepted and not kept. */
  FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport, unsigned char unused);
  ~FPAPI_SerialMOHFPModule() override;

  /* One module command on this link as described above. */
  static uint32_t send(BaseAPIEx_SerialFPModule* transport, void* handle, const _cosDeviceContext* context,
                       const CmdSet_SModule& request, CmdSet_SModule& reply);

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;

 private:
  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
