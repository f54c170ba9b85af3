/*
 * SKFAPI_SKFUartUKey: the smart-token interface of a token behind a UART
 * bridge on the WBF key link. It is SKFAPI_SKFUKey with another APDU set,
 * CmdSet_UartUKeyEx, which the link carries as the body of a module frame;
 * every operation answers as SKFAPI_SKFUKey's does.
 */
#ifndef COSAPI_SKF_SKFAPI_SKFUARTUKEY_H
#define COSAPI_SKF_SKFAPI_SKFUARTUKEY_H

#include "SKFAPI_SKFUKey.h"

class SKFAPI_SKFUartUKey : public SKFAPI_SKFUKey {
 public:
  explicit SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey* transport);
  ~SKFAPI_SKFUartUKey() override;

 protected:
  std::unique_ptr<CmdSet_Apdu> newApduSet() const override;
};

#endif
