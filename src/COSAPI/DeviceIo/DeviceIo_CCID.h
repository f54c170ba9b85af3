/*
 * CCID reader transport: smart-card readers and keys with a CCID interface
 * (transport device types 13 and 52), driven through the CCID bulk protocol
 * over libusb-1.0.
 *
 * Path of a reader interface: "%04x:%04x:%02x:%s" of bus number, device
 * address, interface number and the interface's string descriptor (ASCII,
 * possibly empty, shortened so that the path fits DEVIO_PATH_MAX). Only the
 * text up to and including the third ':' names the interface; the rest is
 * informative and is ignored by connect.
 *
 * An exchange sends the caller's bytes (an APDU) in one PC_to_RDR_XfrBlock to
 * slot 0 and returns the data of the reader's answer; a reset powers the card
 * on and returns its answer-to-reset; a disconnect powers it off. While a
 * connection lives and its interface has an interrupt endpoint, a thread reads
 * that endpoint and prints "slot %d connected\n" / "slot %d disconnected\n" to
 * standard output on each slot change.
 *
 * Each connection holds the named mutexes "USBCCID_Lock_" + path (every
 * exchange, reset and the power-off at disconnect) and "USBCCID_AbortLock_" +
 * path (held by the slot thread while it runs).
 *
 * Bulk transfers of one exchange share one deadline: the context's timeout
 * when it is valid, else no limit. Every function returns a transport code.
 */
#ifndef DEVICEIO_CCID_H
#define DEVICEIO_CCID_H

#include <stdint.h>

#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enumerators of type 13 (readers) and type 52 (loader keys); the list rules
 * are those of DEV_ENUM_FUNC. A device yields one path per interface that has
 * a smart-card (class 0x0B) setting. */
uint32_t CCID_EnumDevice_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);
uint32_t CCID_EnumDevice_THMLoader_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);

/* Opens the reader interface of a path: ARGUMENTBAD for a null or empty path
 * or a null handle pointer, UNKOWN when no attached interface matches (a path
 * with fewer than three ':' matches none), HOST_MEMORY, or a libusb failure's
 * code. The context is not read. */
uint32_t CCID_Connect_Ex(const char* path, const _deviceContext* context, void** handle);

/* Powers the card off (its result does not matter), stops the slot thread,
 * releases the interface and frees the connection. ARGUMENTBAD for null. */
uint32_t CCID_DisConnect_Ex(void* handle, const _deviceContext* context);

/* One APDU exchange. A context command other than 0: CALL_NOT_SUPPORTED.
 * Command, reply and reply length are required, and the command is at most
 * 102400 bytes (ARGUMENTBAD otherwise); the mode is not read. A write that
 * fails with COMMUNICATE_FAIL is repeated once after a fresh claim. *replyLength becomes the reply's data length; a smaller capacity gives
 * BUFFER_TOO_SMALL. A reply the reader marks failed: DEV_COMMAND_FAIL; a reply
 * shorter than its header or than its own length field: RECEIVE_DATA_INVALID;
 * an expired deadline: TIMEOUT. */
uint32_t CCID_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                         uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);

/* Powers the card on and returns its answer-to-reset under the size-query
 * rules: a null buffer gives its length and 0, a short buffer its length and
 * BUFFER_TOO_SMALL. A null length: ARGUMENTBAD. */
uint32_t CCID_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif
