/*
 * Builds the G3 information rules from the two constructor numbers and hands them, with the family
 * erase guard, to the 80 Pure base.
 */
#include "DevAPI_SerialMOHG3FPModulePure.h"

#include "FPModuleGuards.h"

// The public form passes device type 0 to the protected constructor.
DevAPI_SerialMOHG3FPModulePure::DevAPI_SerialMOHG3FPModulePure(BaseAPIEx_SerialFPModule* transport, uint64_t first,
                                                               uint64_t second)
    : DevAPI_SerialMOHG3FPModulePure(transport, static_cast<_COSAPI_COSTYPE>(0), first, second) {}

// The counts are swapped and narrowed: first 15 and second 16 give an enrolment count of 16 and a
// second count of 15. Values above 32 bits lose their high bits in the rules, while m_first and
// m_second keep the full values.
DevAPI_SerialMOHG3FPModulePure::DevAPI_SerialMOHG3FPModulePure(BaseAPIEx_SerialFPModule* transport,
                                                               _COSAPI_COSTYPE cosType, uint64_t first,
                                                               uint64_t second)
    : DevAPI_SerialMOH80FPModulePure(
          transport, cosType,
          InfoRules{kInfoTimeoutMs, Exchange::Generic, true, static_cast<uint32_t>(second),
                    static_cast<uint32_t>(first)},
          kFPModuleEraseGuard),
      m_first(first),
      m_second(second) {}
