/*
 * Gives names to library and transport codes and converts transport and utility codes into library
 * codes. The name and conversion lookups use constant tables indexed by the code minus the first
 * failure code. A static_assert ties each table's length to its code range, so adding a code
 * without a matching entry fails to compile. Lookup is by offset, so each table's order must
 * follow its code macros exactly. Two trace hooks print entry and exit lines to standard output.
 */
#include "COSCommon.h"

#include <cstdio>

#include "CommUtil_RetCode.h"
#include "DeviceIo.h"

namespace {

// Returned for every nonzero value outside a table's range, including 0x80000000.
constexpr const char* kUnknownName = "unknown error type";

// Names of the library codes 0x80000001.. in order.
constexpr const char* kCosNames[] = {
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
    "SM_OBJ_ERROR",
    "APP_NOT_OPEN",
    "APP_EXISTS",
    "APP_REOPEN",
    "APP_NOT_FOUND",
    "SYM_KEY_NOT_FOUND",
    "APP_MUTLIOPEN_ERROR",
    "CONT_NOT_FOUND",
    "FILE_EXISTS",
    "CONT_KEYPAIR_NOT_FOUND",
    "CERT_NOT_FOUND",
    "DATA_WRITE_ERROR",
    "ASYM_VERIFY_ERROR",
    "SESSKEY_ALG_INVALID",
    "ASYM_ENC_ERROR",
    "ASYM_DEC_ERROR",
    "ASYM_SIG_ERROR",
    "HASH_ALG_INVALID",
    "NEED_MORE_DATA",
    "KEY_NOT_FOUND",
    "FILE_OFFSET_OVERFLOW",
    "KEYAGREE_DATA_GEN_ERROR",
    "KEYAGREE_ERROR",
    "CON_EXISTS",
    "FILE_SIZE_OVERFLOW",
    "DEV_FP_WAIT_FINGEROFF",
    "VALUE_TYPE_ERROR",
    "CMD_TYPE_INVALID",
    "CMDSET_NOT_SUPPORT",
    "DEV_RETURN_IDLE",
    "RECVPARSER_INVALID",
    "DISK_ALREADY_LOCKED",
    "DISK_ALREADY_UNLOCKED",
    "COMMAND_CRC_ERROR",
    "DEV_FP_NOT_FULL_FINGER_ACCEPT",
    "DEV_FP_SIMILAR",
    "DEV_FP_MULTI_FINGER",
    "DEV_FP_VERIFY_OK_WITHOUT_AUTH",
};
// The count matches the range but not the order; a name out of place still compiles and gives the
// wrong text. Example: 0x80000061 - 0x80000001 + 1 = 97 entries.
static_assert(sizeof(kCosNames) / sizeof(kCosNames[0]) == COS_ERR_LAST - COS_ERR_FIRST + 1,
              "one name per library code");

// Names of the transport codes 0x80000001.. in order.
constexpr const char* kDeviceNames[] = {
    "UNKOWN",
    "ARGUMENTBAD",
    "COMMUNICATE_FAIL",
    "3RD_LIB_LOAD_FAIL",
    "3RD_LIB_INIT_FAIL",
    "BUFFER_TOO_SMALL",
    "HOST_MEMORY",
    "CONNECT_FAIL",
    "MUTEX_ERROR",
    "CALL_NOT_SUPPORTED",
    "COMMAND_INVALID",
    "RECEIVE_DATA_INVALID",
    "REGISTER_FAIL",
    "ENUM_FAIL",
    "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL",
    "DEVTYPE_INVALID",
    "CRYPTO_FAIL",
    "TIMEOUT",
    "DEV_WAITING",
    "DEV_BUSY",
    "PERMISSION_INVALID",
    "DEV_FUNC_INVALID",
    "DEV_COMMAND_FAIL",
    "DEV_COMMUNICATE_INTER",
};
// The transport order differs from the library order (PERMISSION_INVALID is offset 21 here but
// offset 3 in the library table), so transport codes need the mapping table below and not a fixed
// offset.
static_assert(sizeof(kDeviceNames) / sizeof(kDeviceNames[0]) == DEVIO_ERR_LAST - DEVIO_ERR_UNKOWN + 1,
              "one name per transport code");

// Library code of each transport code 0x80000001.. in order.
constexpr uint32_t kDeviceToCos[] = {
    COS_ERR_UNKOWN,               // UNKOWN
    COS_ERR_ARGUMENTBAD,          // ARGUMENTBAD
    COS_ERR_COMMUNICATE_FAIL,     // COMMUNICATE_FAIL
    COS_ERR_3RD_LIB_LOAD_FAIL,    // 3RD_LIB_LOAD_FAIL
    COS_ERR_3RD_LIB_INIT_FAIL,    // 3RD_LIB_INIT_FAIL
    COS_ERR_BUFFER_TOO_SMALL,     // BUFFER_TOO_SMALL
    COS_ERR_HOST_MEMORY,          // HOST_MEMORY
    COS_ERR_CONNECT_FAIL,         // CONNECT_FAIL
    COS_ERR_MUTEX_ERROR,          // MUTEX_ERROR
    COS_ERR_NOT_SUPPORTED,        // CALL_NOT_SUPPORTED
    COS_ERR_COMMAND_INVALID,      // COMMAND_INVALID
    COS_ERR_RECEIVE_DATA_INVALID, // RECEIVE_DATA_INVALID
    COS_ERR_REGISTER_FAIL,        // REGISTER_FAIL
    COS_ERR_ENUM_FAIL,            // ENUM_FAIL
    COS_ERR_DEVNAME_TOO_LONG,     // DEVNAME_TOO_LONG
    COS_ERR_DEVNAME_PARSE_FAIL,   // DEVNAME_PARSE_FAIL
    COS_ERR_DEVTYPE_INVALID,      // DEVTYPE_INVALID
    COS_ERR_CRYPTO_FAIL,          // CRYPTO_FAIL
    COS_ERR_DEV_TIMEOUT,          // TIMEOUT
    COS_ERR_DEV_WAITING,          // DEV_WAITING
    COS_ERR_DEV_BUSY,             // DEV_BUSY
    COS_ERR_PERMISSION_INVALID,   // PERMISSION_INVALID
    COS_ERR_DEV_FUNC_INVALID,     // DEV_FUNC_INVALID
    COS_ERR_UNKOWN,               // DEV_COMMAND_FAIL: the library has no code for it
    COS_ERR_UNKOWN,               // DEV_COMMUNICATE_INTER: the library has no code for it
};
// Indexed like kDeviceNames. Example: TIMEOUT is offset 18, code 0x80000013, and maps to
// COS_ERR_DEV_TIMEOUT (0x8000001A).
static_assert(sizeof(kDeviceToCos) / sizeof(kDeviceToCos[0]) == DEVIO_ERR_LAST - DEVIO_ERR_UNKOWN + 1,
              "one library code per transport code");

}  // namespace

extern "C" {

const char* COSCommon_GetCOSReturnString(uint32_t code) {
  // 0 lies below the table range, so it is handled before the range test.
  if (code == COS_OK) return "OK";
  // Example: 0x8000000F gives index 14, "RECEIVE_DATA_INVALID".
  if (code >= COS_ERR_FIRST && code <= COS_ERR_LAST) return kCosNames[code - COS_ERR_FIRST];
  return kUnknownName;
}

const char* COSCommon_GetDeviceReturnString(uint32_t code) {
  if (code == DEVIO_OK) return "OK";
  // Same scheme as the library names, over the transport range.
  if (code >= DEVIO_ERR_UNKOWN && code <= DEVIO_ERR_LAST) return kDeviceNames[code - DEVIO_ERR_UNKOWN];
  return kUnknownName;
}

uint32_t COSCommon_DeviceIoRetConvert(uint32_t code) {
  // Only 0 maps to 0; every nonzero input, named or not, yields a failure code.
  if (code == DEVIO_OK) return COS_OK;
  if (code >= DEVIO_ERR_UNKOWN && code <= DEVIO_ERR_LAST) return kDeviceToCos[code - DEVIO_ERR_UNKOWN];
  // Unnamed values such as 0x80000000 or anything above the transport range fall here.
  return COS_ERR_UNKOWN;
}

uint32_t COSCommon_CommUtilRetConvert(uint32_t code) {
  // Utility codes are matched as raw numbers and ranges, not through a table. Example: 0x80000005
  // gives COS_ERR_MUTEX_ERROR, while 0x80000001 and anything from 0x8000001C up give
  // COS_ERR_UNKOWN.
  if (code == COMMUTIL_OK) return COS_OK;
  if (code == 0x80000002u) return COS_ERR_ARGUMENTBAD;
  if (code >= 0x80000003u && code <= 0x80000008u) return COS_ERR_MUTEX_ERROR;
  if (code == 0x80000009u) return COS_ERR_NOT_SUPPORTED;
  if (code == 0x8000000Au) return COS_ERR_HOST_MEMORY;
  if (code == 0x8000000Bu) return COS_ERR_BUFFER_TOO_SMALL;
  if (code >= 0x8000000Cu && code <= 0x8000000Eu) return COS_ERR_CRYPTO_FAIL;
  if (code >= 0x8000000Fu && code <= 0x80000012u) return COS_ERR_MUTEX_ERROR;
  if (code >= 0x80000013u && code <= 0x8000001Bu) return COS_ERR_CRYPTO_FAIL;
  return COS_ERR_UNKOWN;
}

uint32_t COSCommon_EntryStub(const char* module, const char* function, int32_t line) {
  // Checked before printing, so printf never receives a null string for %s.
  if (module == nullptr || function == nullptr) return COS_ERR_ARGUMENTBAD;
  // `line` is cast to int to match the %d conversion.
  std::printf("\n%s: Enter %s, Line %d\n", module, function, static_cast<int>(line));
  return COS_OK;
}

uint32_t COSCommon_ExitStub(const char* module, const char* function, int32_t line) {
  if (module == nullptr || function == nullptr) return COS_ERR_ARGUMENTBAD;
  // The exit line ends with a blank line, the entry line begins with one, so each traced call
  // prints as its own block.
  std::printf("%s: Exit %s, Line %d\n\n", module, function, static_cast<int>(line));
  return COS_OK;
}

}  // extern "C"
