/*
 * Library return codes, their names, and the conversion of transport and
 * utility codes into them.
 *
 * Every operation of the device library returns an unsigned 32-bit library
 * code: 0 is success (COS_OK), failures are 0x80000001..0x80000061;
 * 0x80000000 is no code. The transports (DEVIO_* in DeviceIo.h) and the
 * common utilities (COMMUTIL_* in CommUtil_RetCode.h) have code sets of their
 * own: each place that receives one of those passes it through the matching
 * converter below before handing it upwards.
 *
 * Every function here is pure (the trace hooks only print) and may be called
 * from any thread.
 */
#ifndef COSCOMMON_H
#define COSCOMMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Library device type: unsigned 32 bits, 0 to 196; the library's key of a
 * kind of device. Not the same number space as the transport device type
 * (_DEV_DEVTYPE): a library type maps to a transport type through the
 * library's type tables. In C++ a distinct enumeration type; in C a plain
 * unsigned 32-bit integer of the same size and calling convention.
 */
#ifdef __cplusplus
enum _COSAPI_COSTYPE : uint32_t {};
#else
typedef uint32_t _COSAPI_COSTYPE;
#endif

#define COS_OK 0x00000000u
#define COS_ERR_UNKOWN                        0x80000001u
#define COS_ERR_ARGUMENTBAD                   0x80000002u
#define COS_ERR_COMMUNICATE_FAIL              0x80000003u
#define COS_ERR_PERMISSION_INVALID            0x80000004u
#define COS_ERR_FILE_NOT_FOUND                0x80000005u
#define COS_ERR_3RD_LIB_LOAD_FAIL             0x80000006u
#define COS_ERR_3RD_LIB_INIT_FAIL             0x80000007u
#define COS_ERR_BUFFER_TOO_SMALL              0x80000008u
#define COS_ERR_HOST_MEMORY                   0x80000009u
#define COS_ERR_CONNECT_FAIL                  0x8000000Au
#define COS_ERR_MUTEX_ERROR                   0x8000000Bu
#define COS_ERR_NOT_SUPPORTED                 0x8000000Cu
#define COS_ERR_COMMAND_INVALID               0x8000000Du
#define COS_ERR_IN_DATA_INVALID               0x8000000Eu
#define COS_ERR_RECEIVE_DATA_INVALID          0x8000000Fu
#define COS_ERR_REGISTER_FAIL                 0x80000010u
#define COS_ERR_ENUM_FAIL                     0x80000011u
#define COS_ERR_DEVNAME_TOO_LONG              0x80000012u
#define COS_ERR_DEVNAME_PARSE_FAIL            0x80000013u
#define COS_ERR_DEVTYPE_INVALID               0x80000014u
#define COS_ERR_DEVDATA_BUFFER_TOO_SMALL      0x80000015u
#define COS_ERR_COSTYPE_UNSUPPORT             0x80000016u
#define COS_ERR_DISK_FORMAT_FAIL              0x80000017u
#define COS_ERR_FUNC_NOT_IMPLEMENT            0x80000018u
#define COS_ERR_CRYPTO_FAIL                   0x80000019u
#define COS_ERR_DEV_TIMEOUT                   0x8000001Au
#define COS_ERR_DEV_WAITING                   0x8000001Bu
#define COS_ERR_DEV_BUSY                      0x8000001Cu
#define COS_ERR_DEV_FUNC_INVALID              0x8000001Du
#define COS_ERR_DEV_FP_COMMON_ERROR           0x8000001Eu
#define COS_ERR_DEV_FP_NO_FINGER              0x8000001Fu
#define COS_ERR_DEV_FP_NOT_FULL_FINGER        0x80000020u
#define COS_ERR_DEV_FP_NO_FINGER_FEATURE      0x80000021u
#define COS_ERR_DEV_FP_BAD_IMAGE              0x80000022u
#define COS_ERR_DEV_FP_REDUNDANT              0x80000023u
#define COS_ERR_DEV_FP_GOOD_FINGER            0x80000024u
#define COS_ERR_DEV_STORAGE_FULL              0x80000025u
#define COS_ERR_DEV_SENSOR_ERROR              0x80000026u
#define COS_ERR_DEV_STORAGE_ERROR             0x80000027u
#define COS_ERR_DEV_PIN_VERIFY_FAIL           0x80000028u
#define COS_ERR_DEV_OP_CANCEL                 0x80000029u
#define COS_ERR_DEV_NEED_PIN                  0x8000002Au
#define COS_ERR_DEV_PIN_LOCKED                0x8000002Bu
#define COS_ERR_DEV_STATE_INVALID             0x8000002Cu
#define COS_ERR_DEV_RUN_COMMAND_FAIL          0x8000002Du
#define COS_ERR_DEV_AUTH_FAIL                 0x8000002Eu
#define COS_ERR_DEV_PIN_CONFIRM_FAIL          0x8000002Fu
#define COS_ERR_DEV_CHECKDATA_FAIL            0x80000030u
#define COS_ERR_DEV_DEV_OPERATING             0x80000031u
#define COS_ERR_DEV_PIN_UNINIT                0x80000032u
#define COS_ERR_DEV_ALREADY_AVAILABLE         0x80000033u
#define COS_ERR_DEV_DATA_NOT_FOUND            0x80000034u
#define COS_ERR_DATA_LEN_ERROR                0x80000035u
#define COS_ERR_BASEAPI_INVALID               0x80000036u
#define COS_ERR_DEV_TYPE_UNSUPPORT            0x80000037u
#define COS_ERR_CMD_COMPOSER_INVALID          0x80000038u
#define COS_ERR_DEV_STRUCT_INVALID            0x80000039u
#define COS_ERR_DEV_P1P2_INVALID              0x8000003Au
#define COS_ERR_DEV_LE_INVALID                0x8000003Bu
#define COS_ERR_SM_OBJ_ERROR                  0x8000003Cu
#define COS_ERR_APP_NOT_OPEN                  0x8000003Du
#define COS_ERR_APP_EXISTS                    0x8000003Eu
#define COS_ERR_APP_REOPEN                    0x8000003Fu
#define COS_ERR_APP_NOT_FOUND                 0x80000040u
#define COS_ERR_SYM_KEY_NOT_FOUND             0x80000041u
#define COS_ERR_APP_MUTLIOPEN_ERROR           0x80000042u
#define COS_ERR_CONT_NOT_FOUND                0x80000043u
#define COS_ERR_FILE_EXISTS                   0x80000044u
#define COS_ERR_CONT_KEYPAIR_NOT_FOUND        0x80000045u
#define COS_ERR_CERT_NOT_FOUND                0x80000046u
#define COS_ERR_DATA_WRITE_ERROR              0x80000047u
#define COS_ERR_ASYM_VERIFY_ERROR             0x80000048u
#define COS_ERR_SESSKEY_ALG_INVALID           0x80000049u
#define COS_ERR_ASYM_ENC_ERROR                0x8000004Au
#define COS_ERR_ASYM_DEC_ERROR                0x8000004Bu
#define COS_ERR_ASYM_SIG_ERROR                0x8000004Cu
#define COS_ERR_HASH_ALG_INVALID              0x8000004Du
#define COS_ERR_NEED_MORE_DATA                0x8000004Eu
#define COS_ERR_KEY_NOT_FOUND                 0x8000004Fu
#define COS_ERR_FILE_OFFSET_OVERFLOW          0x80000050u
#define COS_ERR_KEYAGREE_DATA_GEN_ERROR       0x80000051u
#define COS_ERR_KEYAGREE_ERROR                0x80000052u
#define COS_ERR_CON_EXISTS                    0x80000053u
#define COS_ERR_FILE_SIZE_OVERFLOW            0x80000054u
#define COS_ERR_DEV_FP_WAIT_FINGEROFF         0x80000055u
#define COS_ERR_VALUE_TYPE_ERROR              0x80000056u
#define COS_ERR_CMD_TYPE_INVALID              0x80000057u
#define COS_ERR_CMDSET_NOT_SUPPORT            0x80000058u
#define COS_ERR_DEV_RETURN_IDLE               0x80000059u
#define COS_ERR_RECVPARSER_INVALID            0x8000005Au
#define COS_ERR_DISK_ALREADY_LOCKED           0x8000005Bu
#define COS_ERR_DISK_ALREADY_UNLOCKED         0x8000005Cu
#define COS_ERR_COMMAND_CRC_ERROR             0x8000005Du
#define COS_ERR_DEV_FP_NOT_FULL_FINGER_ACCEPT 0x8000005Eu
#define COS_ERR_DEV_FP_SIMILAR                0x8000005Fu
#define COS_ERR_DEV_FP_MULTI_FINGER           0x80000060u
#define COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH 0x80000061u

/* Lowest and highest library failure code with a name. */
#define COS_ERR_FIRST COS_ERR_UNKOWN
#define COS_ERR_LAST  COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH

/*
 * Name of a library code: "OK" for 0, the code's name for
 * 0x80000001..0x80000061, "unknown error type" for every other value. The
 * text is constant and owned by the library.
 */
const char* COSCommon_GetCOSReturnString(uint32_t code);

/*
 * Name of a transport code (DEVIO_*): "OK" for 0, the code's name for
 * 0x80000001..0x80000019, "unknown error type" for every other value.
 */
const char* COSCommon_GetDeviceReturnString(uint32_t code);

/*
 * Transport code to library code. Total: every input has one result and only
 * 0 yields 0. Each named transport code becomes the library code of the same
 * meaning (CALL_NOT_SUPPORTED -> NOT_SUPPORTED, TIMEOUT -> DEV_TIMEOUT);
 * DEV_COMMAND_FAIL, DEV_COMMUNICATE_INTER and every unnamed nonzero value
 * become COS_ERR_UNKOWN.
 */
uint32_t COSCommon_DeviceIoRetConvert(uint32_t code);

/*
 * Utility code to library code. Total: every input has one result and only 0
 * yields 0. Mutex and thread failures become COS_ERR_MUTEX_ERROR, cipher,
 * digest and key failures COS_ERR_CRYPTO_FAIL, 0x8000000A COS_ERR_HOST_MEMORY,
 * 0x8000000B COS_ERR_BUFFER_TOO_SMALL; unnamed values COS_ERR_UNKOWN.
 */
uint32_t COSCommon_CommUtilRetConvert(uint32_t code);

/*
 * Trace hooks of the library front. A null text returns COS_ERR_ARGUMENTBAD
 * and prints nothing; otherwise the entry hook prints
 * "\n<module>: Enter <function>, Line <line>\n" and the exit hook
 * "<module>: Exit <function>, Line <line>\n\n" to standard output, and 0.
 */
uint32_t COSCommon_EntryStub(const char* module, const char* function, int32_t line);
uint32_t COSCommon_ExitStub(const char* module, const char* function, int32_t line);

#ifdef __cplusplus
}
#endif

#endif
