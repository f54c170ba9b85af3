/*
 * Serial port transport (device type 20).
 *
 * Lists the machine's serial ports from /sys/class/tty, opens one by its
 * device node with the line settings of the device context and moves bytes
 * with separate write (mode 1) and read (mode 2) calls; a serial link writes a
 * frame and reads its reply in as many exact-length reads as its frame format
 * needs. Each connection holds the named mutex "SerialComm_Lock_" + path
 * around every write and every read.
 *
 * Line settings (connect only): the context's baud rate, flow control, data
 * bits, parity and stop bits; a null context means 115200 bit/s, no flow
 * control, 8 data bits, no parity, one stop bit. A rate outside the speed table
 * (0 included) sets 9600 bit/s.
 *
 * Time limits: a read waits at most the context's timeout when it is valid,
 * otherwise length x 20 / speed + 5 whole seconds, computed from the speed the
 * line was actually set to. Waits sleep in poll() on the time left; nothing
 * spins. A write is bounded by the same rule (the write of one frame never
 * blocks for ever on a port whose peer stopped reading).
 */
#ifndef DEVICEIO_SERIALCOMM_H
#define DEVICEIO_SERIALCOMM_H

#include <stdint.h>

#include "CommUtil_Mutex.h"
#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The only serial device type of the type table. */
#define SERIALCOMM_DEVTYPE 20u
/* Capacity of the staging buffer of one write or one read. */
#define SERIALCOMM_STAGING_SIZE 102400u
/* Prefix of the per-path named mutex. */
#define SERIALCOMM_LOCK_PREFIX "SerialComm_Lock_"

/* Serial connection record. */
typedef struct _SerialComm_Record {
  int fd;                  /* open descriptor, -1 when closed */
  uint32_t baudRate;       /* the rate requested at connect */
  uint32_t lineSpeed;      /* the rate the line was set to (table value or 9600) */
  COMMUTIL_MUTEX_HANDLE mutex; /* "SerialComm_Lock_" + path */
} _SerialComm_Record;

/* The five operations of type 20. */
uint32_t SerialComm_EnumDevice_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count);
/* Null handle pointer or path: ARGUMENTBAD (*handle = null when given).
 * Open failure: PERMISSION_INVALID (EACCES) or CONNECT_FAIL; line set-up
 * failure: 3RD_LIB_INIT_FAIL; mutex failure converted. */
uint32_t SerialComm_Connect_Ex(const char* path, const _deviceContext* context, void** handle);
/* Null handle: ARGUMENTBAD; else closes, destroys the mutex, frees, 0. */
uint32_t SerialComm_DisConnect_Ex(void* handle, const _deviceContext* context);
/* Mode 1 discards the input nobody has read yet (a late reply to an
 * exchange that timed out, stray bytes), then writes command[0,
 * commandLength): what a read returns after a write came after it. Mode 2
 * reads exactly *replyLength bytes into reply (the length stays). A null
 * context, any other mode, a missing buffer or a zero length: ARGUMENTBAD.
 * More than SERIALCOMM_STAGING_SIZE bytes: BUFFER_TOO_SMALL, nothing moved.
 * Time limit passed: TIMEOUT, and the caller gets none of the bytes received
 * so far. */
uint32_t SerialComm_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                               uint32_t commandLength, uint8_t* reply, uint32_t* replyLength);
/* Does nothing, 0. */
uint32_t SerialComm_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length);

/* Discovery: ports with a driver other than serial8250 first (in the order of
 * the walk), then the serial8250 ports whose TIOCGSERIAL reports a UART type.
 * The list is the nodes ("/dev/" + name), each NUL-terminated, then one more
 * NUL; *length counts all of it (1 when empty). Null length or count:
 * ARGUMENTBAD; null list: length and count only; short list: BUFFER_TOO_SMALL
 * with length and count. */
uint32_t SerialComm_Inner_EnumDevice(void* reserved, char* list, uint32_t* length, uint32_t* count);
/* Builds the termios record of the settings (null: the defaults) into *tio:
 * raw, speed from the table, flow, character size, parity, stop bits, no
 * output processing, VMIN 1, VTIME 1. */
struct termios;
uint32_t SerialComm_Inner_MakeTermios(const _deviceContext* settings, struct termios* tio);
/* Sets the line of an open record; every failure is UNKOWN. A null settings
 * pointer means the defaults of a connect without context. */
uint32_t SerialComm_Inner_SetPort(_SerialComm_Record* record, const _deviceContext* settings);
uint32_t SerialComm_Inner_Output(_SerialComm_Record* record, const _deviceContext* context, const uint8_t* data,
                                 uint32_t length);
uint32_t SerialComm_Inner_Input(_SerialComm_Record* record, const _deviceContext* context, uint8_t* buffer,
                                uint32_t length);
/* The driver of one /sys/class/tty entry into driver (capacity size): 0, or
 * nonzero when the entry has no device link or its driver cannot be read. */
uint32_t SerialComm_Inner_GetDriver(const char* entry, char* driver, uint32_t size);

/* The line speed a requested rate sets: the rate itself when it is in the
 * speed table, else 9600. */
uint32_t SerialComm_Inner_LineSpeed(uint32_t requested);
/* The allowed time of a read or write of `length` bytes, in milliseconds. */
uint64_t SerialComm_Inner_TransferTimeMs(const _SerialComm_Record* record, const _deviceContext* context,
                                         uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
