/*
 * Vendor-class USB fingerprint transport: devices with a vendor-specific
 * interface (class 0xFF) and two bulk endpoints, driven through libusb-1.0.
 *
 * Paths are "%04x:%04x:%02x" of the bus number, the device address and the
 * interface number. Each connection is one USB_WBF_DEVICE (USB_WBF_DEVICE.h);
 * all connections of one path in the process share one recursive lock.
 *
 * Every function returns a transport code (DEVIO_*).
 */
#ifndef USBWBF_H
#define USBWBF_H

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

/* Size of an exchange's reply buffer: the longest reply a read takes. */
#define USBWBF_REPLY_BUFFER_SIZE 102400u
/* Size of the enumeration's own path list. */
#define USBWBF_ENUM_LIST_SIZE 131072u
/* Idle time of the monitor when command 8 carries no argument. */
#define USBWBF_DEFAULT_IDLE_MS 300u
/* Context command that starts the idle monitor. */
#define USBWBF_COMMAND_IDLE_MONITOR 8u

/* Enumerator of type 30; every type of the transport has one (DeviceIo_TableUSBWBF.cpp). */
uint32_t USBWBF_EnumDevice_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);

/* Opens the device of a path and claims its interface (a failed claim does not
 * stop the connect). The context is not read. ARGUMENTBAD (null or empty path,
 * null handle out), ENUM_FAIL (no device list), UNKOWN (no device with that
 * path), or the converted libusb code of a failed open. */
uint32_t USBWBF_Connect_Ex(const char* path, const _deviceContext* context, void** handle);

/* Closes and destroys the connection. The interface is not released and a
 * detached kernel driver is not attached again. */
uint32_t USBWBF_DisConnect_Ex(void* handle, const _deviceContext* context);

/*
 * One exchange under the path's lock. The context's mode: 1 write only,
 * 2 read only, otherwise write then read; its timeout applies to each phase
 * (none: no limit). Command 8 starts the idle monitor (idle time: the uint64_t
 * the argument points to, 300 ms without one) and transfers nothing; a running
 * monitor keeps its idle time. A handle closed by the monitor is opened and
 * claimed again first. A write that fails with COMMUNICATE_FAIL or TIMEOUT is
 * repeated once after a fresh claim; reads are not repeated. A reply longer
 * than *replyLength gives BUFFER_TOO_SMALL with the reply's length, and is
 * dropped.
 */
uint32_t USBWBF_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                           uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);

/* Does nothing and returns 0. */
uint32_t USBWBF_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/* ---- Shared with the other libusb transports ---------------------------- */

/* Lists the path of every device whose (vendor, product) pair is among the
 * `number` given pairs and that has a class-0xFF interface (its first such
 * alternate setting), at most one path per device; list conventions of
 * DEV_ENUM_FUNC. */
uint32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t number,
                                    char* list, uint32_t* length, uint32_t* count);

/* 0 when the descriptor's pair is among the given ones; ARGUMENTBAD for null
 * arguments or number 0; UNKOWN otherwise. */
uint32_t USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                      const uint16_t* productIds, uint32_t number);

/* Writes the path of (device, interface). Null text: *length gets the size
 * with the terminator; a short text: BUFFER_TOO_SMALL with that size. */
uint32_t USBWBF_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length);

/* Finds the class-0xFF alternate setting whose path equals `path` and its
 * first non-interrupt IN and OUT endpoints. ARGUMENTBAD (null device, empty
 * path), the converted code of a descriptor failure, ENUM_FAIL (no setting or
 * an endpoint missing). */
uint32_t USBWBF_Inner_ComparePath(libusb_device* device, const char* path, uint16_t* vendorId, uint16_t* productId,
                                  uint8_t* interfaceNumber, uint8_t* inEndpoint, uint8_t* outEndpoint);

/* Claims the interface; on BUSY detaches the kernel driver (then *detached is
 * the interface, else 255) and claims again. */
uint32_t USBWBF_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);

/* The transport code of a libusb result. */
uint32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int libusbResult);

#ifdef __cplusplus
}
#endif

#endif
