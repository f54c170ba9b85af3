/*
 * FPLoaderProgress: the progress reports of the firmware loaders.
 *
 * A loader reports whole percentages of the image it has handed out so far:
 * the integer part of 100 x done / total, computed in double precision and
 * never above 100; a total of 0 counts as 0 %. The callback may be null, in
 * which case nothing is called. Loaders report 100 only when a run succeeds.
 */
#ifndef COSAPI_MODULES_FPLOADERPROGRESS_H
#define COSAPI_MODULES_FPLOADERPROGRESS_H

#include <cstdint>

#include "COSAPI_Records.h"

class FPLoaderProgress {
 public:
  static uint64_t percent(uint64_t done, uint64_t total);
  /* Calls progress(user, percent(done, total)) when progress is given. */
  static void report(_COSAPI_ProgressCallback progress, void* user, uint64_t done, uint64_t total);
  /* Calls progress(user, 100) when progress is given. */
  static void finish(_COSAPI_ProgressCallback progress, void* user);
};

#endif
