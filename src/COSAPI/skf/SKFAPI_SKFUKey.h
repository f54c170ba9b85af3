/*
 * SKFAPI_SKFUKey: the smart-token interface of a token on the WBF key link
 * (vendor-class USB). Every operation is the engine's (SKFTokenEngine); this
 * class supplies the link: APDUs in CmdSet_UKeyEx sets, each exchange one
 * BaseAPIEx_WBFKey::sendCommand with fresh frame parameters and neither a
 * crypt nor a control record.
 *
 * The transport is not owned; a null transport answers BASEAPI_INVALID to
 * every device operation.
 */
#ifndef COSAPI_SKF_SKFAPI_SKFUKEY_H
#define COSAPI_SKF_SKFAPI_SKFUKEY_H

#include "SKFTokenEngine.h"

class BaseAPIEx_WBFKey;

class SKFAPI_SKFUKey : public SKFTokenEngine {
 public:
  explicit SKFAPI_SKFUKey(BaseAPIEx_WBFKey* transport);
  ~SKFAPI_SKFUKey() override;

 protected:
  bool transportPresent() const override;
  std::unique_ptr<CmdSet_Apdu> newApduSet() const override;
  uint32_t exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request, CmdSet_Apdu& reply) override;
  uint32_t exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                       CmdSet_BinStream& reply) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
