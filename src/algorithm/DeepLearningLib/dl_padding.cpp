/*
 * Copies planes into zero-bordered layouts and moves their interiors back out. It also keeps the
 * one allocation-failure flag that the layers raise and the network reads and clears. pad_planes
 * serves both value widths. It and dl_create_padding_flexible write only interior rows, so the
 * border keeps whatever the destination held or KSCAlloc returned. dl_shrink_multiple_padding
 * undoes dl_create_multiple_padding in place.
 */
#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"
#include "g3_sys/KernelSysLib.h"

#include <cstring>

namespace {
// Set by raise_alloc_failure and kept until dl_clear_alloc_failure, so one check after a whole
// pass sees a failure in any layer.
bool g_alloc_failed = false;
}

void g3::dl::raise_alloc_failure() { g_alloc_failed = true; }
bool dl_alloc_failed() { return g_alloc_failed; }
void dl_clear_alloc_failure() { g_alloc_failed = false; }

using g3::dl::area;

namespace {

template <typename T>
void pad_planes(const T* source, T* destination, int32_t channels, int32_t width, int32_t height,
                int32_t border) {
  // Padded row length: width 4 and border 1 give rows of 6, and source row y lands at row y + 1,
  // column 1.
  const int32_t pw = width + 2 * border;
  const ptrdiff_t padded = area(pw, height + 2 * border);
  for (int32_t c = 0; c < channels; ++c) {
    const T* plane = source + c * area(width, height);
    T* target = destination + c * padded;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(target + area(y + border, pw) + border, plane + area(y, width),
                  sizeof(T) * static_cast<size_t>(width));
  }
}

}  // namespace

extern "C" {

int32_t* dl_create_padding(const int32_t* plane, int32_t width, int32_t height) {
  return dl_create_padding_flexible(plane, width, height, 1, 1, 1, 1);
}

void dl_create_multiple_padding(const int32_t* source, int32_t* destination, int32_t channels,
                                int32_t width, int32_t height, int32_t border) {
  pad_planes(source, destination, channels, width, height, border);
}

void dl_create_multiple_padding_s16(const int16_t* source, int16_t* destination, int32_t channels,
                                    int32_t width, int32_t height, int32_t border) {
  pad_planes(source, destination, channels, width, height, border);
}

int32_t* dl_create_padding_flexible(const int32_t* plane, int32_t width, int32_t height,
                                    int32_t top, int32_t bottom, int32_t left, int32_t right) {
  const int32_t pw = left + width + right;
  const int32_t ph = top + height + bottom;
  // Only the padded sizes are checked; a negative one gives nullptr, as does a failed allocation.
  if (pw < 0 || ph < 0) return nullptr;
  auto* padded = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(area(pw, ph)), 4));
  if (padded == nullptr) return nullptr;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(padded + area(y + top, pw) + left, plane + area(y, width),
                4 * static_cast<size_t>(width));
  return padded;
}

// memmove because source and target overlap. Each row's target offset never exceeds its source
// offset, so walking channels and rows upward never overwrites an unmoved row. For width 2, height
// 2 and border 1, row 0 of plane 0 moves from 5 to 0.
void dl_shrink_multiple_padding(int32_t* buffer, int32_t channels, int32_t width, int32_t height,
                                int32_t border) {
  const int32_t pw = width + 2 * border;
  const ptrdiff_t padded = area(pw, height + 2 * border);
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t y = 0; y < height; ++y)
      std::memmove(buffer + c * area(width, height) + area(y, width),
                   buffer + c * padded + area(y + border, pw) + border,
                   4 * static_cast<size_t>(width));
}

}  // extern "C"
