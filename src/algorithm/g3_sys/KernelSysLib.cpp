#include "g3_sys/KernelSysLib.h"

#include "g3_sys/plat_mem_linux.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// Each block carries its size in a header so that KSFree can keep the live
// byte count exact. The header keeps the heap's alignment.
constexpr uint64_t kHeader = alignof(std::max_align_t);

KSAllocStats g_stats{};
uint64_t g_fail_countdown = 0;

bool injected_failure() {
  if (g_fail_countdown == 0) return false;
  return --g_fail_countdown == 0;
}

}  // namespace

extern "C" {

void* KSAlloc(uint64_t size) {
  if (injected_failure()) return nullptr;
  if (size > std::numeric_limits<uint64_t>::max() - kHeader) return nullptr;
  auto* raw = static_cast<unsigned char*>(sys_alloc(1, size + kHeader));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<uint64_t*>(raw) = size;
  ++g_stats.live_blocks;
  ++g_stats.allocations;
  g_stats.live_bytes += size;
  if (g_stats.live_bytes > g_stats.peak_bytes) g_stats.peak_bytes = g_stats.live_bytes;
  return raw + kHeader;
}

void* KSCAlloc(uint64_t count, uint64_t size) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  // KSAlloc already clears; the block is cleared again as the allocator
  // contract of the clearing variant promises.
  void* block = KSAlloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

void KSFree(void* block) {
  if (block == nullptr) return;
  auto* raw = static_cast<unsigned char*>(block) - kHeader;
  const uint64_t size = *reinterpret_cast<uint64_t*>(raw);
  --g_stats.live_blocks;
  g_stats.live_bytes -= size;
  sys_free(raw);
}

void* KSReAlloc() { return nullptr; }

}  // extern "C"

KSAllocStats KSGetAllocStats() { return g_stats; }

void KSResetAllocPeak() {
  g_stats.peak_bytes = g_stats.live_bytes;
  g_stats.allocations = 0;
}

void KSFailAllocAfter(uint64_t n) { g_fail_countdown = n; }
