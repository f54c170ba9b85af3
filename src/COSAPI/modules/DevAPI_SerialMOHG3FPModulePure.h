/*
 * DevAPI_SerialMOHG3FPModulePure: transport-level device management of the
 * serial G3 match-on-host modules. As the serial 80 module, except:
 *   - the device-information commands (A1, A7, A9) wait 300 ms, set in a copy
 *     of the caller's context;
 *   - the enrolment count is the second constructor number and the second
 *     count the first (both fixed, no B7);
 *   - FE carries the family's erase guard.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOHG3FPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOHG3FPMODULEPURE_H

#include <cstdint>

#include "DevAPI_SerialMOH80FPModulePure.h"

class DevAPI_SerialMOHG3FPModulePure : public DevAPI_SerialMOH80FPModulePure {
 public:
  static constexpr uint64_t kInfoTimeoutMs = 300;

  DevAPI_SerialMOHG3FPModulePure(BaseAPIEx_SerialFPModule* transport, uint64_t first, uint64_t second);

  uint64_t first() const { return m_first; }
  uint64_t second() const { return m_second; }

 protected:
  /* For the full class: the same with the device type the feature rules get. */
  DevAPI_SerialMOHG3FPModulePure(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType, uint64_t first,
                                 uint64_t second);

 private:
  uint64_t m_first;
  uint64_t m_second;
};

#endif
