/*
 * The device library's C entry layer.
 *
 * Calling order: COSAPI_EnumDevice (a count query, then the fill),
 * COSAPI_Connect with one element, any operations on the returned library
 * context, COSAPI_DisConnect. The context is invalid after COSAPI_DisConnect,
 * whatever that returns. Calls on one context must not overlap with its
 * disconnection; exchanges with one device are serialised below this layer.
 *
 * Every function returns an unsigned 32-bit library code (COS_OK or one of the
 * COS_ERR_* codes of COSCommon.h; COSCommon_GetCOSReturnString names them)
 * unless stated otherwise.
 *
 * Operations on a connected device take the library context, then the
 * per-call device context (null for the defaults; handed to the device's
 * object unchanged), then their own arguments. Their only own answers are
 * "ARGUMENTBAD" for a null library context and "NOT_SUPPORTED" when the
 * device type has no object of the kind the operation needs; every other code
 * comes from the device type, which answers "NOT_SUPPORTED" for an operation
 * it does not implement. Output buffers with an in/out length follow the size
 * query: a null buffer asks for the needed length, a short one gives
 * "BUFFER_TOO_SMALL" with the needed length.
 */
#ifndef COSAPI_H
#define COSAPI_H

#include <stdbool.h>
#include <stdint.h>

#include "COSAPI_Records.h"
#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library context of one connected device; opaque to callers. */
typedef struct _COSAPIContext _COSAPIContext;

/* ---- Enumeration, connection, device types ----------------------------- */

/*
 * Lists every pair (attached device, library device type that can serve the
 * device's transport type). enumParam is handed unchanged to the transport
 * layer (null is fine). *count is the capacity of `elements` on input and the
 * number of elements on output; a null `elements` asks for the number only.
 * A capacity smaller than the number gives "BUFFER_TOO_SMALL" with the number
 * in *count and nothing written. A device whose transport type no library
 * device type serves is left out (and logged). Transport failures are
 * returned converted, with *count unchanged; more than 256 attached devices
 * end in "BUFFER_TOO_SMALL" with *count unchanged. Null count: "ARGUMENTBAD".
 */
uint32_t COSAPI_EnumDevice(void* enumParam, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count);

/*
 * Opens the device named by `element` as its library device type and makes
 * the library context into *libraryContextOut. `context` carries the
 * connection's settings (serial line parameters for serial devices), null for
 * the defaults. A failure leaves nothing behind: the device is closed again,
 * everything made is released and *libraryContextOut is not written. Codes:
 * "ARGUMENTBAD" (null element or output), "DEV_TYPE_UNSUPPORT" (a type
 * without a transport type; nothing is opened), a converted transport code,
 * "NOT_SUPPORTED" (a type the library cannot drive), or the device's own
 * answer to its initialisation.
 */
uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, const _cosDeviceContext* context,
                        _COSAPIContext** libraryContextOut);

/*
 * Closes the device and frees the library context in every case; returns the
 * device's answer to closing ("NOT_SUPPORTED" when the context holds no
 * device-management object). A device that failed to close stays open below;
 * its context is gone all the same. Null context: "ARGUMENTBAD".
 */
uint32_t COSAPI_DisConnect(_COSAPIContext* libraryContext, const _cosDeviceContext* context);

/* The transport device type of a library device type, written only on
 * success. Null devTypeOut: "ARGUMENTBAD"; no transport type:
 * "DEV_TYPE_UNSUPPORT". */
uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devTypeOut);

/* The library device types serving a transport device type, in list order.
 * *count is the capacity of cosTypes on input (not read when cosTypes is
 * null) and the list's length on output; a short array gives
 * "BUFFER_TOO_SMALL" with nothing written. Null count: "ARGUMENTBAD"; no
 * library type: "DEV_TYPE_UNSUPPORT". No list is longer than 14. */
uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* cosTypes, uint32_t* count);

/* Stores the process-wide library configuration word (0 at start); returns 0.
 * No operation of the library reads it. */
uint32_t COSAPI_SetLibraryConfigure(uint32_t word);

/* Sets the fingerprint modules' SM2 public key (64 bytes, X || Y on the SM2
 * curve) that session keys are wrapped under and module signatures checked
 * against; process-wide, any thread. A null key or length 0 removes it (the
 * operations that need it then answer "CRYPTO_FAIL"); another length or a
 * point off the curve gives "ARGUMENTBAD" and keeps the previous key. */
uint32_t COSAPI_SetFPModulePublicKey(const uint8_t* key, uint64_t length);

/* Makes a library context for an open device handle, with the device
 * instance of cosType. On failure *libraryContextOut is null (when the
 * pointer is given) and the handle is left open. */
uint32_t COSAPI_Inner_InitContext(_COSAPIContext** libraryContextOut, void* deviceHandle, _COSAPI_COSTYPE cosType);
/* Releases the context's device instance and frees the context; does not
 * close the device handle. Null is accepted. Returns 0. */
uint32_t COSAPI_Inner_FreeContext(_COSAPIContext* libraryContext);

/* ---- Mass-storage disk names --------------------------------------------- */
/*
 * A disk's device name is read as text separated by '&' and one '#': the
 * first part lies between the first and second '&', the second part between
 * the third and fourth '&', the number is a signed decimal right after the
 * fourth '&', the tail is everything after the first '#' that follows the
 * fourth '&'. Names are read up to their terminator and at most
 * COSAPI_DEVNAME_SIZE bytes.
 */

/* True for the transport device types of mass-storage disks. */
bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType);

/* Splits a disk name; each part is copied with its terminator into a buffer
 * of the given capacity. Codes: "ARGUMENTBAD" (a null pointer, or no number
 * after the fourth '&'), "DEVNAME_PARSE_FAIL" (a separator missing),
 * "DEVNAME_TOO_LONG" (no terminator within COSAPI_DEVNAME_SIZE bytes),
 * "BUFFER_TOO_SMALL" (a capacity not above the part's length). */
uint32_t COSAPI_Inner_GetDiskSeperateNames(const char* name, char* firstPart, uint64_t firstLength, char* secondPart,
                                           uint64_t secondLength, char* tail, uint64_t tailLength,
                                           uint64_t* numberOut);

/* Compares two disk names: when their first parts, second parts and tails are
 * equal, *sameDiskOut = 1 and *newerOut = 1 if nameA's number is the smaller
 * (compared unsigned), else 0; otherwise both are 0. A part longer than 511
 * characters gives "DEVNAME_PARSE_FAIL"; other split failures pass through. */
uint32_t KO_COSAPI_Inner_IsDiskNameNeedUpdate(const char* nameA, const char* nameB, uint8_t* sameDiskOut,
                                              uint8_t* newerOut);

/* ---- Device management ----------------------------------------------------- */

/* Session key handed to the device in plain. */
uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* key,
                                   uint64_t keyLength);
/* Session key of the enciphered channel. */
uint32_t COSAPI_SetCommCryptKey(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* key,
                                uint64_t keyLength);
/* Zeroes *info, fills its device-type field itself when the mask has
 * COSAPI_DEVINFO_DEVTYPE, and asks the device for the other bits of the mask
 * (never for COSAPI_DEVINFO_DEVTYPE). Null info: "ARGUMENTBAD". */
uint32_t COSAPI_GetDeviceInfo(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint32_t mask,
                              _COSAPI_DevInfo* info);
uint32_t COSAPI_FormatDevice(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t mode,
                             const uint8_t* data, uint64_t length);
/* The device signs `data` with its own SM2 key. */
uint32_t COSAPI_SignWithSM2(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* data,
                            uint64_t length, uint8_t* signature, uint64_t* signatureLength);
/* Orders the device to change its line settings; the host port keeps its own
 * until the device is connected again. */
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                      uint32_t baudRate, uint8_t flowControl, uint8_t dataBits, uint8_t parity,
                                      uint8_t stopBits);
/* A raw command in the device's own command form. */
uint32_t COSAPI_SendCommand(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* command,
                            uint64_t commandLength, uint8_t* reply, uint64_t* replyLength);
/* A raw command of the given form (COSAPI_CMDSET_*). */
uint32_t COSAPI_SendCommandEx(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                              _COSAPI_CMDSET_TYPE kind, const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                              uint64_t* replyLength);
uint32_t COSAPI_Shuffle(_COSAPIContext* libraryContext, const _cosDeviceContext* context);
uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                       uint64_t setting);
/* Firmware update; progress (may be null) gets `user` and whole percentages. */
uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                   const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback progress,
                                   void* user);
/* Hands the module over to its loader. */
uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint64_t word1,
                                  uint64_t word2);
/* Firmware download through a loader; progress as for UpdateCOS. */
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                     const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback progress,
                                     void* user);
uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context);
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* sn,
                                 uint64_t length);
uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                      uint8_t* buffer, uint64_t* length);

/* ---- PIN (the PIN kind's meaning belongs to the device type) ------------ */

uint32_t COSAPI_InitPIN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                        const uint8_t* pin, uint64_t pinLength);
uint32_t COSAPI_VerifyPIN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                          const uint8_t* pin, uint64_t pinLength);
uint32_t COSAPI_ChangePIN(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                          const uint8_t* oldPin, uint64_t oldLength, const uint8_t* newPin, uint64_t newLength);
uint32_t COSAPI_GetRetryCount(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                              uint64_t* count);
uint32_t COSAPI_GetPINInitState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                                uint8_t* state);
uint32_t COSAPI_ClearPINState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind);
uint32_t COSAPI_GetPINVerifyState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t pinKind,
                                  uint8_t* state);

/* ---- Fingerprint ------------------------------------------------------------ */
/*
 * Enrolment and verification are started by one call and polled with the
 * matching status call, which answers "DEV_WAITING" or a finger-placement
 * code while the operation runs and 0 with the result when it is done.
 */

uint32_t COSAPI_EnrollFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                         const _COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* enrolled);
/* COSAPI_GetEnrollFPStateEx without a status parameter. */
uint32_t COSAPI_GetEnrollFPState(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 _COSAPI_FPRecord* enrolled);
uint32_t COSAPI_VerifyFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                         const _COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                   uint64_t* resultCount);
/* COSAPI_GetVerifyFPStateEx without a status parameter. */
uint32_t COSAPI_GetVerifyFPState(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 _COSAPI_VerifyFPResult* results, uint64_t* resultCount);
uint32_t COSAPI_GetFPList(_COSAPIContext* libraryContext, const _cosDeviceContext* context, _COSAPI_FPRecord* records,
                          uint64_t* count);
uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                               _COSAPI_FPRecord* records, uint64_t* count);
uint32_t COSAPI_AbortFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context);
uint32_t COSAPI_DeleteFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                         const _COSAPI_FPRecord* records, uint64_t count);
uint32_t COSAPI_CalibrateFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context);
uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 const _COSAPI_FPRecord* first, const _COSAPI_FPRecord* second);
uint32_t COSAPI_EnrollImage(_COSAPIContext* libraryContext, const _cosDeviceContext* context);
uint32_t COSAPI_GetSensorImage(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t imageKind,
                               uint8_t* image, uint64_t* length);
uint32_t COSAPI_GetEnrollFPData(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t* buffer,
                                uint64_t* length);
uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t* buffer,
                                  uint64_t* length);
uint32_t COSAPI_ImportFPData(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* data,
                             uint64_t length);
uint32_t COSAPI_ImportFPModule(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* data,
                               uint64_t length);
uint32_t COSAPI_WriteFPName(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                            const _COSAPI_FPRecord* record, const char* name);
uint32_t COSAPI_ReadFPName(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                           const _COSAPI_FPRecord* record, char* name, uint64_t* length);
uint32_t COSAPI_SetFPSensorParam(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 const _COSAPI_FPSensorParam* param);
uint32_t COSAPI_GetFPSensorParam(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 _COSAPI_FPSensorParam* param);
uint32_t COSAPI_GetFPVerifyState(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 const _COSAPI_FPRecord* record, uint8_t* state);

/* Where the connected device's fingers are matched, without any exchange:
 * COSAPI_FP_MATCH_ON_DEVICE when the device keeps the templates in its own
 * numbered slots and matches them itself (a match-on-card module: a finger
 * record names a slot of that one module), COSAPI_FP_MATCH_ON_HOST
 * otherwise. Null arguments "ARGUMENTBAD"; "NOT_SUPPORTED" when the device
 * type's Core makes no fingerprint object, or one that neither enrols,
 * verifies nor lists fingers (an image-only sensor): the fingers of such a
 * device are matched nowhere. */
#define COSAPI_FP_MATCH_ON_DEVICE 1u
#define COSAPI_FP_MATCH_ON_HOST 2u
uint32_t COSAPI_GetFPMatchPlace(_COSAPIContext* libraryContext, uint32_t* place);

/* Whether the store of the connected device's finger templates is there,
 * asking the device nothing (`context` is handed to the fingerprint object
 * as it is). COSAPI_FP_STORE_ABSENT only for a device whose templates the host
 * keeps in files (a match-on-host module) while their store does not exist:
 * COSAPI_GetFPList then lists no fingers, as for an empty store, but the
 * store may be away with every template in it (moved aside, a mount not
 * there yet) as well as never written or emptied by deletions; a caller
 * that keeps records naming the device's fingers tells the two apart and
 * does not take such records for stale while it is absent. A store that
 * is there and lists no template may be away just as well (a mount point
 * whose file system is not mounted yet): the answer tells only whether its
 * directory exists. COSAPI_FP_STORE_PRESENT otherwise (a device that keeps its fingers itself
 * always answers it). Null arguments "ARGUMENTBAD"; "NOT_SUPPORTED" as for
 * COSAPI_GetFPMatchPlace; "DEV_STORAGE_ERROR" when the store cannot be
 * examined this time; "PERMISSION_INVALID" when something else stands in
 * its place (a symbolic link, a file), which every operation on it refuses. */
#define COSAPI_FP_STORE_PRESENT 1u
#define COSAPI_FP_STORE_ABSENT 2u
uint32_t COSAPI_GetFPStoreState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint32_t* state);

#ifdef __cplusplus
}
#endif

#endif /* COSAPI_H */
