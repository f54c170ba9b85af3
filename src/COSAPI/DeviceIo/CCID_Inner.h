/*
 * Inner parts of the CCID reader transport: the connection record and the
 * steps that DeviceIo_CCID.h's functions are made of. Everything here returns
 * transport codes (DEVIO_*).
 */
#ifndef DEVICEIO_CCID_INNER_H
#define DEVICEIO_CCID_INNER_H

#include <libusb.h>
#include <stdint.h>

#include <atomic>

#include "CommUtil_Mutex.h"
#include "CommUtil_Thread.h"
#include "DeviceIo.h"

/* Size of the reply buffer, of the enumeration list and of the text fields. */
#define CCID_REPLY_BUFFER_SIZE 102400u
#define CCID_ENUM_LIST_SIZE    131072u
#define CCID_TEXT_SIZE         512u
#define CCID_CLASS_DESCRIPTOR_SIZE 54u
#define CCID_INTERFACE_CLASS   0x0Bu
#define CCID_NO_INTERFACE      255u
/* Longest interrupt message read by the slot thread, and its wait per read. */
#define CCID_INTERRUPT_SIZE       128u
#define CCID_INTERRUPT_TIMEOUT_MS 50u
/* Pause of the slot thread after a failed read other than a time-out. */
#define CCID_INTERRUPT_ERROR_PAUSE_MS 50
/* Limit of the power-off at disconnect when the context gives none. */
#define CCID_POWEROFF_TIMEOUT_MS 3000u

/* One open reader interface. */
struct CCID_DEVICE {
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  COMMUTIL_MUTEX_HANDLE mutex = nullptr;
  char path[CCID_TEXT_SIZE] = {};
  char interfaceText[CCID_TEXT_SIZE] = {};
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t interfaceNumber = 0;
  uint8_t detachedInterface = CCID_NO_INTERFACE;
  uint8_t interruptEndpoint = 0; /* 0: the setting has none, and no thread runs */
  uint8_t bulkInEndpoint = 0;
  uint8_t bulkOutEndpoint = 0;
  uint8_t* replyBuffer = nullptr;
  uint64_t replyLength = 0;
  uint8_t sequence = 0;
  uint8_t classDescriptor[CCID_CLASS_DESCRIPTOR_SIZE] = {};
  COMMUTIL_MUTEX_HANDLE abortMutex = nullptr;
  COMMUTIL_THREAD_HANDLE thread = nullptr;
  std::atomic<uint8_t> abortFlag{0};
  std::atomic<uint8_t> runningFlag{0};
};

/* What path comparison learns of the matching setting. */
struct CCID_MATCH {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t interfaceNumber = 0;
  uint8_t stringIndex = 0;
  uint8_t interruptEndpoint = 0;
  uint8_t bulkInEndpoint = 0;
  uint8_t bulkOutEndpoint = 0;
  uint8_t classDescriptor[CCID_CLASS_DESCRIPTOR_SIZE] = {};
};

/* libusb result to transport code. */
uint32_t CCID_Inner_Ret_Libusb2DeviceIo(int result);

/* Common enumeration over the given (vendor, product) pairs; list rules of
 * DEV_ENUM_FUNC. */
uint32_t CCID_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t pairs, char* list,
                                  uint32_t* length, uint32_t* count);

/* 0 when the descriptor's pair is one of the pairs; ARGUMENTBAD for null
 * arguments or no pairs; UNKOWN otherwise. */
uint32_t CCID_Inner_IsTargetDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                   const uint16_t* productIds, uint32_t pairs);

/* Reads string descriptor `index` in ASCII into text (at most size - 1
 * characters and a terminator). With a null handle the device is opened for
 * the read and closed again. Index 0 or a failed read leaves text as it was. */
uint32_t CCID_Inner_GetStringDescriptor(libusb_device* device, libusb_device_handle* handle, uint8_t index,
                                        char* text, uint32_t size);

/* Writes "%04x:%04x:%02x:%s" into path (capacity size), shortening text so
 * that the path has at most DEVIO_PATH_MAX characters. A null path gives only
 * the length with its terminator in *size; a smaller capacity gives
 * BUFFER_TOO_SMALL with that length. */
uint32_t CCID_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, const char* text, char* path,
                             uint32_t* size);

/* Finds the smart-card setting of `device` whose path (up to its third ':')
 * is the wanted path's. ARGUMENTBAD for null or empty arguments;
 * DEVNAME_PARSE_FAIL for a path with fewer than three ':'; ENUM_FAIL when no
 * setting matches or the match lacks a bulk endpoint. */
uint32_t CCID_Inner_ComparePath(libusb_device* device, const char* path, CCID_MATCH* match);

/* Claims the interface, detaching a kernel driver once when libusb answers
 * BUSY; *detached is the interface detached, 255 for none. */
uint32_t CCID_Inner_claim_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);
/* Releases the interface; only when that succeeds, attaches a driver this
 * connection detached (and *detached becomes 255). */
uint32_t CCID_Inner_release_interface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached);

/* Deadlines are points of CommUtil_GetMonotonicMs; 0 means none. A transfer
 * that would start after its deadline gives TIMEOUT. */
uint64_t CCID_Inner_Deadline(uint64_t timeoutMs);

/* Writes a whole message on the bulk OUT endpoint, once more after a fresh
 * claim when the first attempt fails with COMMUNICATE_FAIL. */
uint32_t CCID_Inner_sendcmd_out(CCID_DEVICE* device, const uint8_t* message, uint32_t length, uint64_t deadlineMs);

/* The data of a checked reply, inside the connection's reply buffer. */
struct CCIDReplyView {
  const uint8_t* data;
  uint32_t length;
};
/* Reads reply messages until one that is not a time extension arrives, then
 * checks it (CCIDMessage::parseReply, CCIDMessage::judge). */
uint32_t CCID_Inner_sendcmd_in(CCID_DEVICE* device, uint64_t deadlineMs, CCIDReplyView* reply);

/* One read of the interrupt endpoint (CCID_INTERRUPT_TIMEOUT_MS). */
uint32_t CCID_Inner_recv_interrupt(CCID_DEVICE* device, uint8_t* buffer, uint32_t size, uint32_t* received);
/* Body of the slot thread; its argument is the CCID_DEVICE. */
int32_t CCID_Inner_InterruptThread(void* argument);
/* Starts the slot thread when the interface has an interrupt endpoint. */
uint32_t CCID_Inner_StartInterruptThread(CCID_DEVICE* device);
/* Stops the slot thread if one was started and waits for its end. */
void CCID_Inner_StopInterruptThread(CCID_DEVICE* device);

/* Transport code of a reply's bStatus and bError (CCIDMessage::judge). */
uint32_t CCID_Inner_Ret_CCID2DeviceIo_Status(uint8_t status, uint8_t error);

/* Message exchanges under the caller's lock; each message takes the next
 * sequence number. timeoutMs 0 means no limit. The command of a transfer is
 * at most CCID_REPLY_BUFFER_SIZE bytes (ARGUMENTBAD beyond). */
uint32_t CCID_Inner_PowerOn(CCID_DEVICE* device, uint64_t timeoutMs, CCIDReplyView* reply);
uint32_t CCID_Inner_PowerOff(CCID_DEVICE* device, uint64_t timeoutMs);
uint32_t CCID_Inner_GetSlotStatus(CCID_DEVICE* device, uint64_t timeoutMs);
uint32_t CCID_Inner_Transfer(CCID_DEVICE* device, uint64_t timeoutMs, const uint8_t* command, uint32_t commandLength,
                             uint8_t* reply, uint32_t* replyLength);

/* Context commands this transport does not carry: CALL_NOT_SUPPORTED. */
uint32_t CCID_Inner_Spec_Ex(CCID_DEVICE* device, const _deviceContext* context);

#endif
