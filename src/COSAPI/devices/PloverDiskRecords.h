/*
 * Records of the Plover disks that their classes hand to callers (plain C
 * layout): the disk-information record and the partition entries in the
 * disk's own form.
 */
#ifndef COSAPI_DEVICES_PLOVERDISKRECORDS_H
#define COSAPI_DEVICES_PLOVERDISKRECORDS_H

#include <stdint.h>

/* The disk-information record: two numbers and three zero-terminated texts
 * of 8, 16 and 20 characters, 51 bytes without padding. */
typedef struct __attribute__((packed)) _Plover_DiskInfo {
  uint16_t number1;
  uint16_t number2;
  char text1[9];
  char text2[17];
  char text3[21];
} _Plover_DiskInfo;

/* One partition as the disk describes it: three numbers and 16 bytes. */
typedef struct _PloverUSBDevLunInfo {
  uint32_t number1;
  uint32_t number2;
  uint32_t number3;
  uint8_t extra[16];
} _PloverUSBDevLunInfo;

#define PLOVER_MAX_LUNS 4

/* Up to four partitions and their count. */
typedef struct _PloverUSBDevLunInfoAll {
  uint64_t count;
  _PloverUSBDevLunInfo entries[PLOVER_MAX_LUNS];
} _PloverUSBDevLunInfoAll;

#ifdef __cplusplus
static_assert(sizeof(_Plover_DiskInfo) == 51, "the disk-information record is 51 bytes");
static_assert(sizeof(_PloverUSBDevLunInfo) == 28, "a partition entry is 28 bytes");
static_assert(sizeof(_PloverUSBDevLunInfoAll) == 8 + 4 * 28, "count and four entries");
#endif

#endif
