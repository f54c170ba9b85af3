/*
 * Small helpers shared by the service's files: its log form and the names of
 * the library return codes as the service reports them.
 */
#ifndef ORB_UTIL_H
#define ORB_UTIL_H

#include <stdint.h>

#include "CommUtil_Log.h"

/* Every line of the service goes to syslog under this tag. */
#define ORB_LOG_TAG "kobio"
/* The level of the service's ordinary lines; errors use 1. */
#define ORB_LOG_LEVEL 4
#define ORB_LOG_LEVEL_ERROR 1

#define ORB_LOG(...) COMMUTIL_LOG(ORB_LOG_TAG, ORB_LOG_LEVEL, __VA_ARGS__)
#define ORB_LOG_ERR(...) COMMUTIL_LOG(ORB_LOG_TAG, ORB_LOG_LEVEL_ERROR, __VA_ARGS__)

/* The name a bus client sees for a library return code: "OK" for 0, the
 * name of each code the service knows (0x80000001..0x8000003B, 0x80000055,
 * 0x8000005E), and "unknown error type" for every other value. The text is
 * constant and never null. */
const char* ORB_Util_GetCOSAPIRetString(uint32_t code);

/* The code an error reply carries for a failure `code`: the code itself when
 * the service names it; a library code the service does not name becomes the
 * nearest named one (a store file too long to be a record IN_DATA_INVALID,
 * anything else UNKOWN), so a client always sees a documented name. */
uint32_t ORB_Util_ReplyCode(uint32_t code);

#endif
