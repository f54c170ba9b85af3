#include "ORB_Util.h"

#include "COSCommon.h"

namespace {

constexpr uint32_t kFirstNamed = 0x80000001u;
constexpr uint32_t kLastNamed = 0x8000003Bu;
constexpr uint32_t kWaitFingerOff = 0x80000055u;
constexpr uint32_t kNotFullFingerAccepted = 0x8000005Eu;

// The service names fewer codes than the library: the rest are unknown to
// its clients.
bool namedByService(uint32_t code) {
  return code == 0 || (code >= kFirstNamed && code <= kLastNamed) || code == kWaitFingerOff ||
         code == kNotFullFingerAccepted;
}

}  // namespace

const char* ORB_Util_GetCOSAPIRetString(uint32_t code) {
  return namedByService(code) ? COSCommon_GetCOSReturnString(code) : "unknown error type";
}

uint32_t ORB_Util_ReplyCode(uint32_t code) {
  if (namedByService(code)) return code;
  if (code == COS_ERR_FILE_SIZE_OVERFLOW) return COS_ERR_IN_DATA_INVALID;
  return COS_ERR_UNKOWN;
}
