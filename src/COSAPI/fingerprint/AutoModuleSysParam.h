/*
 * _AutoModuleSysParam: the first 38 bytes of a fingerprint module's system
 * parameter reply (module command A1), kept exactly as the module sent them.
 */
#ifndef COSAPI_FINGERPRINT_AUTOMODULESYSPARAM_H
#define COSAPI_FINGERPRINT_AUTOMODULESYSPARAM_H

#include <stdint.h>

#define COSAPI_SYSPARAM_SIZE 38

typedef struct _AutoModuleSysParam {
  uint8_t bytes[COSAPI_SYSPARAM_SIZE];
} _AutoModuleSysParam;

#endif
