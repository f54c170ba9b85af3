/*
 * Mass storage over Bulk-Only: USB mass-storage devices whose interface the
 * library claims with libusb (detaching the kernel's storage driver) to run
 * the Bulk-Only Transport itself: a 31-byte command block wrapper on the bulk
 * OUT endpoint, an optional data phase, a 13-byte command status wrapper on
 * the bulk IN endpoint.
 *
 * Paths are "%04x:%04x:%02x" of the bus number, the device address and the
 * number of the first mass-storage Bulk-Only interface (class 8, subclass 1
 * or 6, protocol 0x50). Each connection owns the named lock
 * "MassStorage_Lock_" followed by the path; tags are taken under it.
 *
 * Command given to an exchange: byte 0 is N, the length of the SCSI command
 * block (1 to 16); bytes 1..N the block; for a write, the bytes after the
 * block are the data-out phase.
 *
 * Every function returns a transport code (DEVIO_*).
 */
#ifndef MASSSTORAGELIBUSB_H
#define MASSSTORAGELIBUSB_H

#include <stdint.h>

#include "DeviceIo.h"
#include "USBWBF_VendorId.h"

#ifdef __cplusplus
extern "C" {
struct libusb_device;
struct libusb_device_handle;
struct libusb_device_descriptor;
#else
typedef struct libusb_device libusb_device;
typedef struct libusb_device_handle libusb_device_handle;
typedef struct libusb_device_descriptor libusb_device_descriptor;
#endif

/* The maker's USB vendor identifier (the vendor half of most filter pairs). */
#define MASSSTORAGE_MAKER_VENDOR_ID USBWBF_MAKER_VENDOR_ID

#define MASSSTORAGE_CBW_LENGTH 31u
#define MASSSTORAGE_CSW_LENGTH 13u
#define MASSSTORAGE_CBW_SIGNATURE 0x43425355u /* "USBC" */
#define MASSSTORAGE_CBW_FLAG_OUT 0x00u
#define MASSSTORAGE_CBW_FLAG_IN 0x80u
/* Attempts of one transfer on a halted endpoint (each after clearing the halt). */
#define MASSSTORAGE_PIPE_ATTEMPTS 5u
/* Pause after opening a device. */
#define MASSSTORAGE_CONNECT_SETTLE_MS 100u

/* Answers 0 when the device descriptor carries the filter's pair, UNKOWN for
 * another pair, ARGUMENTBAD for a null descriptor. */
typedef uint32_t (*MASSSTORAGE_USB_FILTER_FUNC)(const libusb_device_descriptor* descriptor);

/* Enumerators of the Bulk-Only types: 24, 28, 34, 43, 50, 107, 108. */
uint32_t MassStorage_EnumDevice_Libusb_24(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Libusb_28(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Libusb_34(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Libusb_43(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Libusb_50(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Libusb_107(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t MassStorage_EnumDevice_Libusb_108(void* reserved, char* list, uint32_t* length, uint32_t* count);

/* Opens the device of a path and creates the path's lock; the interface is
 * claimed by the first exchange. ARGUMENTBAD (null or empty path, null handle
 * out), ENUM_FAIL (no device list), UNKOWN (no device with that path), the
 * converted code of a failed open or of the lock. The context is not read. */
uint32_t MassStorage_Connect_Ex_Libusb(const char* path, const _deviceContext* context, void** handle);

/* Releases the interface, gives a detached kernel driver its interface back,
 * closes the device and frees the connection. */
uint32_t MassStorage_DisConnect_Ex_Libusb(void* handle, const _deviceContext* context);

/*
 * One Bulk-Only exchange under the path's lock. A context is required
 * (CALL_NOT_SUPPORTED without one); its timeout applies when valid, else
 * 60000 ms, and bounds the whole exchange. The LUN is the context's when
 * valid, else 0. Tags run 1, 2, ... per connection.
 *   mode 1: wrapper (flags 0x00, data length = the bytes after the block),
 *           data-out, status;
 *   mode 2: wrapper (flags 0x80, data length = *replyLength), then bulk IN
 *           reads until *replyLength + 13 bytes have arrived: the data and
 *           the status wrapper. *replyLength is left as it was. A device that
 *           sends less data than asked makes the read wait for the time-out
 *           (TIMEOUT);
 *   any other mode: CALL_NOT_SUPPORTED.
 * A wrapper that fails with COMMUNICATE_FAIL or DEV_BUSY (the kernel's driver
 * still holds the interface) is sent once more after claiming the interface.
 * Halted endpoints are cleared and the transfer repeated, 5 attempts in all.
 * Codes: ARGUMENTBAD (null pointers, block length 0 or above 16, command
 * shorter than its block, read command with bytes after its block, read
 * length above 102400), RECEIVE_DATA_INVALID (status of wrong length or tag),
 * COMMAND_INVALID (status 1), COMMUNICATE_FAIL (other status, failed status
 * phase), DEV_BUSY, TIMEOUT, or a converted libusb code.
 */
uint32_t MassStorage_SendCmd_Ex_Libusb(void* handle, const _deviceContext* context, const uint8_t* command,
                                       uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);

/* Does nothing and returns 0. */
uint32_t MassStorage_Reset_Ex_Libusb(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/* ---- Inner functions ---------------------------------------------------- */

/* Lists the path of every device that the filter accepts and that has a
 * Bulk-Only mass-storage interface (its first such alternate setting), at
 * most one path per device; list conventions of DEV_ENUM_FUNC. */
uint32_t MassStorage_Inner_EnumDevice_Ex_Libusb(MASSSTORAGE_USB_FILTER_FUNC filter, void* reserved, char* list,
                                                uint32_t* length, uint32_t* count);

/* Writes the path of (device, interface). Null text: *length gets the size
 * with the terminator; a short text: BUFFER_TOO_SMALL with that size. */
uint32_t MassStorage_Inner_MakePath_Libusb(libusb_device* device, uint8_t interfaceNumber, char* text,
                                           uint32_t* length);

/* Finds the Bulk-Only setting whose path equals `path` and its first bulk IN
 * and bulk OUT endpoints. ARGUMENTBAD (null device, empty path), converted
 * descriptor failures, ENUM_FAIL (no setting or an endpoint missing). */
uint32_t MassStorage_Inner_ComparePath_Libusb(libusb_device* device, const char* path, uint16_t* vendorId,
                                              uint16_t* productId, uint8_t* interfaceNumber, uint8_t* inEndpoint,
                                              uint8_t* outEndpoint);

/* Claims the interface; on BUSY detaches the kernel driver (then *detached is
 * the interface, else 255) and claims again. */
uint32_t MassStorage_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);

/* Releases the interface; when that succeeds and a kernel driver was
 * detached, attaches it again and sets *detached back to 255. */
uint32_t MassStorage_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);

/* Sends one command block wrapper (see MassStorage_SendCmd_Ex_Libusb for
 * retries and codes). ARGUMENTBAD: null block, an OUT endpoint with the IN
 * bit, block length outside 1..16. */
uint32_t MassStorage_Inner_SendCommand_Libusb(libusb_device_handle* handle, uint8_t outEndpoint, uint8_t lun,
                                              const uint8_t* block, uint32_t blockLength, uint8_t flags,
                                              uint32_t dataLength, uint32_t tag, uint32_t timeoutMs);

/* Reads and checks one status wrapper carrying `tag`. */
uint32_t MassStorage_Inner_GetStatus_Libusb(libusb_device_handle* handle, uint8_t inEndpoint, uint32_t tag,
                                            uint32_t timeoutMs);

/* The transport code of a libusb result (LIBUSB_ERROR_NOT_FOUND: UNKOWN). */
uint32_t MassStorage_Inner_Ret_Libusb2DeviceIo(int libusbResult);

#ifdef __cplusplus
}
#endif

#endif
