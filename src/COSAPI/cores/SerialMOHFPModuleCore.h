// SerialMOHFPModuleCore, SerialBIOSFPModuleCore, SerialMOSFPModuleCore: the
// Cores of the serial image modules. Each makes the serial module link and
// the image module's device management (given the library device type).
// SerialMOHFPModuleCore also makes the fingerprint object
// FPAPI_SerialMOHFPModule (given the Core's byte): the image and sensor
// commands. All three make the self-test object TestAPI_SerialFPModule.
#ifndef COSAPI_FRONT_SERIALMOHFPMODULECORE_H
#define COSAPI_FRONT_SERIALMOHFPMODULECORE_H

#include "CommonCore.h"

class SerialMOHFPModuleCore : public CommonCore {
public:
  // `byte` is the fingerprint object's constructor argument.
  SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t byte) : CommonCore(cosType), m_byte(byte) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  uint8_t byteArgument() const { return m_byte; }

private:
  uint8_t m_byte;
};

#endif  // COSAPI_FRONT_SERIALMOHFPMODULECORE_H
