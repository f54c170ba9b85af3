// SerialMOH80FPModuleCore: the Core of the serial 80 match-on-host module: the
// serial module link and DevAPI_SerialMOH80FPModule (given the library device
// type), the fingerprint object FPAPI_SerialMOH80FPModule (its VU520 set-up
// is built in) and the self-test object TestAPI_SerialFPModule. The byte
// argument is kept and not passed on.
#ifndef COSAPI_FRONT_SERIALMOH80FPMODULECORE_H
#define COSAPI_FRONT_SERIALMOH80FPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class SerialMOH80FPModuleCore : public CommonCore {
public:
  SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType, uint8_t byte) : CommonCore(cosType), m_byte(byte) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  uint8_t byteArgument() const { return m_byte; }

private:
  uint8_t m_byte;
};

#endif  // COSAPI_FRONT_SERIALMOH80FPMODULECORE_H
