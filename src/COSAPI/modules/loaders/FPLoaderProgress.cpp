/*
 * Turns a done/total count into whole percentages and passes them to an optional callback; finish
 * sends the closing 100.
 */
#include "FPLoaderProgress.h"

uint64_t FPLoaderProgress::percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  // Example: done 1 of 3 gives 33.33, reported as 33. In double, 100 × done cannot wrap as 64-bit
  // integer arithmetic could.
  const double value = 100.0 * static_cast<double>(done) / static_cast<double>(total);
  // A done above total is clamped to 100.
  if (value >= 100.0) return 100;
  return static_cast<uint64_t>(value);
}

void FPLoaderProgress::report(_COSAPI_ProgressCallback progress, void* user, uint64_t done, uint64_t total) {
  if (progress) progress(user, percent(done, total));
}

void FPLoaderProgress::finish(_COSAPI_ProgressCallback progress, void* user) {
  if (progress) progress(user, 100);
}
