/*
 * Device I/O dispatch: the one C layer through which every byte between the
 * library and a device passes.
 *
 * A fixed table of 128 rows maps a transport device type (_DEV_DEVTYPE) to the
 * five operations of one transport (_DEV_FUNCLIST). The built-in rows come
 * first; the rows after them start free and take user device types. Callers
 * enumerate every attached device of every type, connect one enumeration
 * record, exchange frames through the device handle and disconnect it.
 *
 * Every function returns a transport code (DEVIO_*): 0 on success. The device
 * library turns these into its own codes with COSCommon_DeviceIoRetConvert
 * before they leave a link.
 *
 * Transport device types and the library's device types (_COSAPI_COSTYPE) are
 * two number spaces whose values overlap with different meanings: the C++
 * declarations below make them distinct types so that one cannot be passed
 * where the other is meant without an explicit cast.
 */
#ifndef DEVICEIO_H
#define DEVICEIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Transport return codes ---------------------------------------------- */

#define DEVIO_OK                        0x00000000u
#define DEVIO_ERR_UNKOWN                0x80000001u /* failure without a closer code */
#define DEVIO_ERR_ARGUMENTBAD           0x80000002u /* null pointer, empty path, unfit length or mode */
#define DEVIO_ERR_COMMUNICATE_FAIL      0x80000003u /* a transfer failed */
#define DEVIO_ERR_3RD_LIB_LOAD_FAIL     0x80000004u
#define DEVIO_ERR_3RD_LIB_INIT_FAIL     0x80000005u /* a serial line cannot be configured */
#define DEVIO_ERR_BUFFER_TOO_SMALL      0x80000006u /* the needed size is returned with it */
#define DEVIO_ERR_HOST_MEMORY           0x80000007u
#define DEVIO_ERR_CONNECT_FAIL          0x80000008u /* a device node cannot be opened */
#define DEVIO_ERR_MUTEX_ERROR           0x80000009u
#define DEVIO_ERR_CALL_NOT_SUPPORTED    0x8000000Au /* the transport or mode lacks the operation */
#define DEVIO_ERR_COMMAND_INVALID       0x8000000Bu
#define DEVIO_ERR_RECEIVE_DATA_INVALID  0x8000000Cu /* a reply is malformed */
#define DEVIO_ERR_REGISTER_FAIL         0x8000000Du
#define DEVIO_ERR_ENUM_FAIL             0x8000000Eu
#define DEVIO_ERR_DEVNAME_TOO_LONG      0x8000000Fu /* a path is longer than 511 characters */
#define DEVIO_ERR_DEVNAME_PARSE_FAIL    0x80000010u
#define DEVIO_ERR_DEVTYPE_INVALID       0x80000011u /* type not in the table, or no free row */
#define DEVIO_ERR_CRYPTO_FAIL           0x80000012u
#define DEVIO_ERR_TIMEOUT               0x80000013u
#define DEVIO_ERR_DEV_WAITING           0x80000014u
#define DEVIO_ERR_DEV_BUSY              0x80000015u
#define DEVIO_ERR_PERMISSION_INVALID    0x80000016u
#define DEVIO_ERR_DEV_FUNC_INVALID      0x80000017u /* the type's function list lacks the operation */
#define DEVIO_ERR_DEV_COMMAND_FAIL      0x80000018u
#define DEVIO_ERR_DEV_COMMUNICATE_INTER 0x80000019u

/* Highest code with a name. */
#define DEVIO_ERR_LAST DEVIO_ERR_DEV_COMMUNICATE_INTER

/* ---- Device types and the type table ------------------------------------- */

/*
 * Transport device type: unsigned 32 bits; 0 marks a free table row.
 * In C++ a distinct enumeration type (no implicit conversion from integers or
 * from _COSAPI_COSTYPE); in C a plain unsigned 32-bit integer. Both have the
 * same size and calling convention.
 */
#ifdef __cplusplus
enum _DEV_DEVTYPE : uint32_t { DEV_DEVTYPE_FREE = 0 };
#else
typedef uint32_t _DEV_DEVTYPE;
#define DEV_DEVTYPE_FREE 0u
#endif

/* Rows of the type table; user types live in rows DEVIO_USER_ROW_FIRST..DEVIO_TYPE_ROWS-1. */
#define DEVIO_TYPE_ROWS      128u
#define DEVIO_USER_ROW_FIRST 32u

/* Longest device path, without its terminator, and the path field's size. */
#define DEVIO_PATH_MAX  511u
#define DEVIO_PATH_SIZE 512u

/* Size of the list buffer that enumeration hands to each type's enumerator. */
#define DEVIO_ENUM_BUFFER_SIZE 131072u

/*
 * Per-call device context. The device library's _cosDeviceContext has the same
 * fields and is copied into it field by field. A null context means the
 * transport's defaults (stated by each transport).
 */
typedef struct _deviceContext {
  /* 1 write only, 2 read only, any other value write the command then read the reply. */
  uint32_t mode;
  /* 0 for a plain exchange; 8 starts the vendor-class USB idle monitor. */
  uint32_t command;
  /* Belongs to the command (command 8: pointer to a uint64_t idle time in ms). */
  void* argument;
  uint8_t reserved1;
  /* Serial connect only: bits per second. */
  uint32_t baudRate;
  /* 0 none, 1 hardware (RTS/CTS), 2 software (XON/XOFF). */
  uint8_t flowControl;
  /* 0, 1, 2 for 5, 6, 7 bits; any other value 8 bits. */
  uint8_t dataBits;
  /* 1 odd, 2 even, any other value none. */
  uint8_t parity;
  /* 1 two stop bits, any other value one. */
  uint8_t stopBits;
  /* Nonzero when timeout applies. */
  uint8_t timeoutValid;
  /* Milliseconds for each transfer or wait. */
  uint64_t timeout;
  uint8_t reserved2;
  /* Nonzero when lun applies. */
  uint8_t lunValid;
  /* Logical unit of Bulk-Only command blocks. */
  uint32_t lun;
} _deviceContext;

/*
 * The five operations of one transport. Any may be null; the dispatch answers
 * DEVIO_ERR_DEV_FUNC_INVALID for a missing one.
 *
 * Enum(reserved, list, length, count): writes each attached device's path of
 *   the type as a NUL-terminated text, one after the other, plus one extra NUL;
 *   *length is the list's capacity in bytes on input and the bytes used (or
 *   needed) on output, *count the number of devices. A null list asks for the
 *   length and count only; a short list gives DEVIO_ERR_BUFFER_TOO_SMALL with
 *   the needed length. reserved is handed through unchanged.
 * Connect(path, context, handle): opens the device of a path and stores an
 *   opaque transport handle.
 * DisConnect(handle, context): closes the device and frees the transport
 *   handle; on failure the handle stays valid.
 * SendCmd(handle, context, command, commandLength, reply, replyLength): one
 *   exchange; the context's mode says whether it writes, reads or both. On
 *   success *replyLength holds the bytes received; DEVIO_ERR_BUFFER_TOO_SMALL
 *   returns the needed length.
 * Reset(handle, context, buffer, length): resets the device; a transport with
 *   nothing to return answers 0 and leaves the buffer alone.
 */
typedef uint32_t (*DEV_ENUM_FUNC)(void* reserved, char* list, uint32_t* length, uint32_t* count);
typedef uint32_t (*DEV_CONNECT_FUNC)(const char* path, const _deviceContext* context, void** handle);
typedef uint32_t (*DEV_DISCONNECT_FUNC)(void* handle, const _deviceContext* context);
typedef uint32_t (*DEV_SENDCMD_FUNC)(void* handle, const _deviceContext* context, const uint8_t* command,
                                     uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);
typedef uint32_t (*DEV_RESET_FUNC)(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

typedef struct _DEV_FUNCLIST {
  DEV_ENUM_FUNC Enum;
  DEV_CONNECT_FUNC Connect;
  DEV_DISCONNECT_FUNC DisConnect;
  DEV_SENDCMD_FUNC SendCmd;
  DEV_RESET_FUNC Reset;
} _DEV_FUNCLIST;

/*
 * Device handle, made by DeviceIo_Connect_Ex and freed by a successful
 * DeviceIo_DisConnect_Ex. The dispatch functions take it as an opaque void*.
 * funcList points at the handle's own copy of the row's list taken at connect
 * time, so a later change of the type table does not affect a live handle.
 */
typedef struct _DEV_HANDLE {
  _DEV_DEVTYPE devType;
  void* transportHandle;
  const _DEV_FUNCLIST* funcList;
} _DEV_HANDLE;

/* Enumeration record: the device type and its NUL-terminated path, the rest zero. */
typedef struct _DEV_ENUM_ELEMENT {
  _DEV_DEVTYPE devType;
  char path[DEVIO_PATH_SIZE];
} _DEV_ENUM_ELEMENT;

/* ---- Dispatch ------------------------------------------------------------ */

/*
 * Enumerates every row's devices in table order. records may be null; *count
 * is the array's capacity on input (not read when records is null) and the
 * number of devices found on output. A row whose enumerator fails is skipped.
 * More devices than the capacity: the records that fit are written, *count is
 * the total and the result DEVIO_ERR_BUFFER_TOO_SMALL. A path longer than
 * DEVIO_PATH_MAX gives DEVIO_ERR_DEVNAME_TOO_LONG, a list shorter than its
 * count DEVIO_ERR_DEVNAME_PARSE_FAIL. Null count: DEVIO_ERR_ARGUMENTBAD.
 */
uint32_t DeviceIo_EnumDevice_Ex(void* reserved, _DEV_ENUM_ELEMENT* records, uint32_t* count);

/*
 * Opens the device of one enumeration record through the first row holding the
 * record's type. *handle is a _DEV_HANDLE* on success and null on failure.
 * Codes: DEVIO_ERR_ARGUMENTBAD (null record or handle),
 * DEVIO_ERR_DEVNAME_TOO_LONG (no terminator in the path field),
 * DEVIO_ERR_DEVTYPE_INVALID (no such row),
 * DEVIO_ERR_DEV_FUNC_INVALID (row without list or Connect), DEVIO_ERR_HOST_MEMORY,
 * or the transport's own code.
 */
uint32_t DeviceIo_Connect_Ex(const _DEV_ENUM_ELEMENT* record, const _deviceContext* context, void** handle);

/* Closes and frees the handle; when the transport fails the handle stays usable. */
uint32_t DeviceIo_DisConnect_Ex(void* handle, const _deviceContext* context);

/* One exchange through the handle's transport; its code passes through unchanged. */
uint32_t DeviceIo_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                             uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);

/* Resets the device through the handle's transport; its code passes through unchanged. */
uint32_t DeviceIo_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/* ---- User device types (rows 32..127) ----------------------------------- */
/*
 * The type table is read without a lock: add or delete user types only while
 * no other thread enumerates or connects.
 */

/*
 * Copies the list of the row among 32..127 holding code into *list (when list
 * is not null). Codes: DEVIO_ERR_ARGUMENTBAD (code 0), DEVIO_ERR_DEVTYPE_INVALID
 * (no such row), DEVIO_ERR_DEV_FUNC_INVALID (row without a list).
 */
uint32_t DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE code, _DEV_FUNCLIST* list);

/*
 * Installs a copy of list for code in rows 32..127: the row already holding
 * code (a built-in one included, whose list is kept aside), else the first free
 * row. Codes: DEVIO_ERR_ARGUMENTBAD (code 0, null list),
 * DEVIO_ERR_DEVTYPE_INVALID (no free row), DEVIO_ERR_HOST_MEMORY.
 * A code also held by a built-in row before row 32 gets a second row;
 * DeviceIo_Connect_Ex keeps using the built-in one (the first match).
 */
uint32_t DeviceIo_AddUserDeviceType(_DEV_DEVTYPE code, const _DEV_FUNCLIST* list);

/*
 * Removes code from rows 32..127: the row becomes free (code 0, no list),
 * also a built-in row, whether a user list replaced its list or not; a list
 * that DeviceIo_AddUserDeviceType allocated is freed, a built-in list never.
 * Codes: DEVIO_ERR_ARGUMENTBAD (code 0), DEVIO_ERR_DEVTYPE_INVALID (no such
 * row).
 */
uint32_t DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE code);

/* ---- Utility codes -------------------------------------------------------- */

/*
 * Turns a common-utility code (CommUtil_RetCode.h) into a transport code:
 * 0 -> 0; 0x80000002 -> ARGUMENTBAD; 0x80000003..0x80000008 -> MUTEX_ERROR;
 * 0x80000009 -> CALL_NOT_SUPPORTED; 0x8000000C..0x8000000E -> CRYPTO_FAIL;
 * every other nonzero value -> UNKOWN.
 */
uint32_t DEVComm_CommUtilRetConvert(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif
