/*
 * HID transport: keys, e-wallets, HID fingerprint and lock modules and their
 * loaders, reached through libusb-1.0 on the two interrupt endpoints of their
 * HID interface (class 3). The operating system's HID layer is not used; the
 * caller's reports pass through unchanged (their layout is the link's).
 *
 * Paths are "%04x:%04x:%02x" of the bus number, the device address and the HID
 * interface's number. Each connection owns the named mutex "Hid_Lock_" + path;
 * named mutexes are shared by name, so every connection to one path in the
 * process is serialised by the same lock.
 *
 * Every function returns a transport code (DEVIO_*).
 */
#ifndef HID_H
#define HID_H

#include <stdint.h>

#include "DeviceIo.h"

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

/* Interface class of the HID interface that gives a device its path. */
#define HID_INTERFACE_CLASS 3u
/* Size of a connection's reply buffer: the most one read takes. */
#define HID_REPLY_BUFFER_SIZE 102400u
/* Size of the enumeration's own path list. */
#define HID_ENUM_LIST_SIZE 131072u
/* Pause after the open, before the connection is handed out. */
#define HID_CONNECT_SETTLE_MS 128u
/* Prefix of the named mutex of a path. */
#define HID_LOCK_PREFIX "Hid_Lock_"

/* ---- The transport's operations (function lists: DeviceIo_TableHid.cpp) -- */

/* Opens the device of a path; the interface is claimed by the first transfer
 * that needs it. The context is not read. ARGUMENTBAD (null or empty path,
 * null handle out), ENUM_FAIL (no device list), UNKOWN (no device with that
 * path), HOST_MEMORY, the converted libusb code of a failed open, or the
 * converted utility code of the pause or the lock. */
uint32_t Hid_Connect_Ex(const char* path, const _deviceContext* context, void** handle);

/* Releases the interface (a kernel driver that a claim detached is attached
 * again), closes the device and frees the connection. ARGUMENTBAD for null. */
uint32_t Hid_DisConnect_Ex(void* handle, const _deviceContext* context);

/*
 * One exchange under the path's lock. The context's mode: 1 write only,
 * 2 read only, otherwise write then read (also without a context). The
 * context's timeout, when valid, limits each phase; otherwise a phase waits
 * without limit. Writes go out on the interrupt OUT endpoint until every byte
 * is sent; a read is one interrupt IN transfer of at most *replyLength bytes
 * (at most HID_REPLY_BUFFER_SIZE).
 * Retries: a write-only or read-only phase that fails with COMMUNICATE_FAIL
 * (the kernel's HID driver still holds the interface) is repeated once after
 * a claim; in a write-then-read exchange only the write is. A phase that timed
 * out is never repeated.
 * A reply longer than *replyLength gives BUFFER_TOO_SMALL with that length.
 */
uint32_t Hid_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                        uint8_t* reply, uint32_t* replyLength);

/* Does nothing and returns 0. */
uint32_t Hid_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/* ---- Inner functions ------------------------------------------------------ */

/* Lists the path of every device whose (vendor, product) pair is among the
 * `number` given pairs and that has a HID interface (its first class-3
 * alternate setting); at most one path per device; list conventions of
 * DEV_ENUM_FUNC. */
uint32_t Hid_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t number, char* list,
                                 uint32_t* length, uint32_t* count);

/* 0 when the descriptor's pair is among the given ones; ARGUMENTBAD for null
 * arguments or number 0; UNKOWN otherwise. */
uint32_t Hid_Inner_CheckPidVid(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                               const uint16_t* productIds, uint32_t number);

/* Writes the path of (device, interface); conventions of USBWBF_Inner_MakePath. */
uint32_t Hid_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length);

/* Finds the class-3 alternate setting whose path equals `path` and its first
 * interrupt IN and interrupt OUT endpoints. ARGUMENTBAD (null arguments, empty
 * path), the converted code of a descriptor failure, ENUM_FAIL (no such
 * setting or an endpoint missing). */
uint32_t Hid_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                               uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint);

/* Claims the interface; on BUSY detaches the kernel driver and claims again.
 * *detached becomes the interface when this claim detached a driver and keeps
 * its value otherwise, so a driver detached by an earlier claim is still
 * given back at disconnect. */
uint32_t Hid_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);

/* Releases the interface; when that succeeds and *detached names a detached
 * kernel driver, attaches it again and sets *detached to 255. A failure gives
 * its converted code. */
uint32_t Hid_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);

/* The transport code of a libusb result (the table of the vendor-class USB
 * transport). */
uint32_t Hid_Inner_Ret_Libusb2DeviceIo(int libusbResult);

#ifdef __cplusplus
}
#endif

#endif
