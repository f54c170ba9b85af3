#include "ORB_Util.h"

#include <iterator>

namespace {

// Names of 0x80000001 .. 0x8000003B, in code order.
const char* const kNames[] = {
    "UNKOWN",
    "ARGUMENTBAD",
    "COMMUNICATE_FAIL",
    "PERMISSION_INVALID",
    "FILE_NOT_FOUND",
    "3RD_LIB_LOAD_FAIL",
    "3RD_LIB_INIT_FAIL",
    "BUFFER_TOO_SMALL",
    "HOST_MEMORY",
    "CONNECT_FAIL",
    "MUTEX_ERROR",
    "NOT_SUPPORTED",
    "COMMAND_INVALID",
    "IN_DATA_INVALID",
    "RECEIVE_DATA_INVALID",
    "REGISTER_FAIL",
    "ENUM_FAIL",
    "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL",
    "DEVTYPE_INVALID",
    "DEVDATA_BUFFER_TOO_SMALL",
    "COSTYPE_UNSUPPORT",
    "DISK_FORMAT_FAIL",
    "FUNC_NOT_IMPLEMENT",
    "CRYPTO_FAIL",
    "DEV_TIMEOUT",
    "DEV_WAITING",
    "DEV_BUSY",
    "DEV_FUNC_INVALID",
    "DEV_FP_COMMON_ERROR",
    "DEV_FP_NO_FINGER",
    "DEV_FP_NOT_FULL_FINGER",
    "DEV_FP_NO_FINGER_FEATURE",
    "DEV_FP_BAD_IMAGE",
    "DEV_FP_REDUNDANT",
    "DEV_FP_GOOD_FINGER",
    "DEV_STORAGE_FULL",
    "DEV_SENSOR_ERROR",
    "DEV_STORAGE_ERROR",
    "DEV_PIN_VERIFY_FAIL",
    "DEV_OP_CANCEL",
    "DEV_NEED_PIN",
    "DEV_PIN_LOCKED",
    "DEV_STATE_INVALID",
    "DEV_RUN_COMMAND_FAIL",
    "DEV_AUTH_FAIL",
    "DEV_PIN_CONFIRM_FAIL",
    "DEV_CHECKDATA_FAIL",
    "DEV_DEV_OPERATING",
    "DEV_PIN_UNINIT",
    "DEV_ALREADY_AVAILABLE",
    "DEV_DATA_NOT_FOUND",
    "DATA_LEN_ERROR",
    "BASEAPI_INVALID",
    "DEV_TYPE_UNSUPPORT",
    "CMD_COMPOSER_INVALID",
    "DEV_STRUCT_INVALID",
    "DEV_P1P2_INVALID",
    "DEV_LE_INVALID",
};

constexpr uint32_t kFirst = 0x80000001u;

}  // namespace

const char* ORB_Util_GetCOSAPIRetString(uint32_t code) {
  if (code == 0) return "OK";
  if (code >= kFirst && code - kFirst < std::size(kNames)) return kNames[code - kFirst];
  if (code == 0x80000055u) return "DEV_FP_WAIT_FINGEROFF";
  if (code == 0x8000005Eu) return "DEV_FP_NOT_FULL_FINGER_ACCEPT";
  return "unknown error type";
}
