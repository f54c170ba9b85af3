// Log records of the image-detection library: the algorithm's sink with the
// library's tag and source-file field and the routine's own name. Entry
// routines log "<name>==>start" and "<name>==>finish" at level 4, trace
// values at level 3 and errors at level 6.
#pragma once

#include "ZuvuZorerozedUDA/g3_log.h"

#define ID_LOG_SOURCE "ImageDetectLib"

#define ID_LOG(level, ...) \
  output_log((level), G3_LOG_TAG, ID_LOG_SOURCE, __func__, __LINE__, __VA_ARGS__)
#define ID_LOG_START() ID_LOG(G3_LOG_INFO, "%s==>start", __func__)
#define ID_LOG_FINISH() ID_LOG(G3_LOG_INFO, "%s==>finish", __func__)
#define ID_LOG_ERROR(...) ID_LOG(G3_LOG_ERROR, __VA_ARGS__)
