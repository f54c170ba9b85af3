/*
 * FPAPI_WBFMOHFPModule: image and sensor commands of a match-on-host module on
 * the vendor-class USB link (the commands: FPAPI_MOHImageBase). Each command
 * carries a fresh link parameter record and the session key record the
 * transport has in force. The module's own siblings FPAPI_WBFMOH96FPModule and
 * FPAPI_WBFMOH160FPModule behave the same.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOHFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOHFPMODULE_H

#include <cstdint>

#include "FPAPI_MOHImageBase.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOHFPModule : public FPAPI_MOHImageBase {
 public:
  /* The transport is kept, never owned; the byte is accepted and not kept. */
  FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, unsigned char unused);
  ~FPAPI_WBFMOHFPModule() override;

  /* One module command on this link: a fresh link parameter record and the
   * session key record `transport` has in force. */
  static uint32_t send(BaseAPIEx_WBFKey* transport, void* handle, const _cosDeviceContext* context,
                       const CmdSet_SModule& request, CmdSet_SModule& reply);

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
