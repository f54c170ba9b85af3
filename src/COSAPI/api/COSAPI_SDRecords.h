/*
 * Records of the TF-card block store's device layer.
 *
 * The library connects the block store (library device type 44) through the
 * device layer a caller registers for transport type 41 with
 * DeviceIo_AddUserDeviceType. Every block operation reaches that layer as one
 * DeviceIo_SendCmd_Ex call with no bytes: the context's `command` names the
 * request and its `argument` points at one of these records, which the layer
 * reads and fills. The layer transfers the sectors into or out of the
 * caller's buffer directly, on the caller's thread.
 *
 *   command 2  _device_paramter_getsize_sd: the layer stores the sector size
 *   command 3  _device_paramter_write_sd:   write `length` bytes from `data`
 *   command 4  _device_paramter_read_sd:    read `length` bytes into `buffer`
 *
 * Lengths are whole sectors of 512 bytes; the start is a sector number.
 */
#ifndef COSAPI_SDRECORDS_H
#define COSAPI_SDRECORDS_H

#include <stdint.h>

#define COSAPI_SD_COMMAND_GETSIZE 2u
#define COSAPI_SD_COMMAND_WRITE 3u
#define COSAPI_SD_COMMAND_READ 4u

typedef struct _device_paramter_getsize_sd {
  uint64_t size; /* filled by the device layer */
} _device_paramter_getsize_sd;

typedef struct _device_paramter_read_sd {
  uint64_t startSector;
  uint8_t* buffer;
  uint64_t length; /* bytes */
} _device_paramter_read_sd;

typedef struct _device_paramter_write_sd {
  uint64_t startSector;
  const uint8_t* data;
  uint64_t length; /* bytes */
} _device_paramter_write_sd;

#endif
