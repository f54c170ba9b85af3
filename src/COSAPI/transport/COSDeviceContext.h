/*
 * _cosDeviceContext: the device library's per-call device context. Same
 * fields, in the same order and with the same meaning, as the transport
 * layer's _deviceContext (DeviceIo.h); BaseAPIEx::init_devctx copies one into
 * the other field by field. A null context means every field 0 (the
 * transports' defaults).
 */
#ifndef COSAPI_TRANSPORT_COSDEVICECONTEXT_H
#define COSAPI_TRANSPORT_COSDEVICECONTEXT_H

#include <stdint.h>

typedef struct _cosDeviceContext {
  uint32_t mode;    /* 1 write only, 2 read only, other: write then read */
  uint32_t command; /* 0 plain exchange; see the transports for others */
  void* argument;   /* belongs to the command */
  uint8_t reserved1;
  uint32_t baudRate;    /* serial connect only */
  uint8_t flowControl;  /* 0 none, 1 RTS/CTS, 2 XON/XOFF */
  uint8_t dataBits;     /* 0, 1, 2 for 5, 6, 7 bits; other 8 bits */
  uint8_t parity;       /* 1 odd, 2 even, other none */
  uint8_t stopBits;     /* 1 two stop bits, other one */
  uint8_t timeoutValid; /* nonzero when timeout applies */
  uint64_t timeout;     /* milliseconds for each transfer or wait */
  uint8_t reserved2;
  uint8_t lunValid; /* nonzero when lun applies */
  uint32_t lun;     /* logical unit of Bulk-Only command blocks */
} _cosDeviceContext;

#endif
