// The algorithm's allocator. Every block is zero-filled; whoever allocates
// frees. The counters and the failure injection below exist so that tests
// and benchmarks can observe and steer the allocator without a second one.
#pragma once

#include "g3_algorithm.h"

#include <cstdint>

extern "C" {
// Always NULL; nothing calls it.
void* KSReAlloc();
}

// Live blocks and bytes handed out by KSAlloc/KSCAlloc and not yet freed,
// the peak of live bytes since the last reset, and the number of successful
// allocations.
struct KSAllocStats {
  uint64_t live_blocks;
  uint64_t live_bytes;
  uint64_t peak_bytes;
  uint64_t allocations;
};

KSAllocStats KSGetAllocStats();
// Sets the peak to the current live byte count and the allocation count to 0.
void KSResetAllocPeak();

// Makes the n-th KSAlloc (or KSCAlloc) from now return NULL, once; 0 cancels.
void KSFailAllocAfter(uint64_t n);
