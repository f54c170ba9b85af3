/*
 * WBFQDRNMOCFPModulePureCore: objects of the match-on-card module with FIDO data, transport level on the vendor-class
 * USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOCFPModulePure.
 * The fingerprint, test and FIDO-data objects of this family are not part
 * of the library yet: those slots stay empty, so their operations answer
 * NOT_SUPPORTED through the entry layer.
 */
#ifndef COSAPI_FRONT_WBFQDRNMOCFPMODULEPURECORE_H
#define COSAPI_FRONT_WBFQDRNMOCFPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFQDRNMOCFPModulePureCore : public CommonCore {
 public:
  explicit WBFQDRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
