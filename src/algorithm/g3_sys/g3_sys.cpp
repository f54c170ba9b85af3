/*
 * Builds two-dimensional images as one block: a table of row pointers followed by a contiguous
 * pixel area, so image[0] is the first pixel and image[y] is row y. Because the pixels are
 * contiguous, clearing and copying use a single memset or memcpy starting at image[0], and
 * G3FreeImage hands the row table pointer straight to KSFree. The file also provides minimum and
 * maximum over arrays, square and absolute value through the g3 wrap helpers, and an in-place sort
 * that uses an explicit stack.
 */
#include "g3_sys/g3_sys.h"

#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_wrap.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// Asks for element_size x width x height bytes plus the row table and fills
// the row pointers. The algorithm sizes its images in signed 32-bit
// arithmetic; a request whose byte count leaves that range is refused rather
// than allowed to wrap into a short block.
void** alloc_rows(int32_t width, int32_t height, uint64_t element_size, bool clear_block) {
  // A zero width or height is accepted and gives a block with no pixel area.
  if (width < 0 || height < 0) return nullptr;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t area = 0;
  if (__builtin_mul_overflow(pixels, element_size, &area)) return nullptr;
  // The table holds 8 bytes for each row pointer.
  const uint64_t table = 8u * static_cast<uint64_t>(height);
  // For example, width 50000 and height 50000 with 1-byte elements give 2500000000 bytes, which is
  // above 2147483647, so the request is refused.
  if (area > kMax || area + table > kMax) return nullptr;

  void* block = clear_block ? KSCAlloc(area + table, 1) : KSAlloc(area + table);
  if (block == nullptr) return nullptr;
  auto** rows = static_cast<void**>(block);
  // The pixels start right after the table, so their offset is 8 * height bytes, a multiple of 8.
  auto* pixel = static_cast<unsigned char*>(block) + table;
  const uint64_t row_bytes = static_cast<uint64_t>(width) * element_size;
  // With width 3 and element size 4, row_bytes is 12, so row 2 starts 24 bytes into the pixel
  // area.
  for (int32_t y = 0; y < height; ++y) rows[y] = pixel + static_cast<uint64_t>(y) * row_bytes;
  return rows;
}

// Returns 0 for an empty image, so the memset or memcpy that uses the result touches nothing.
uint64_t area_bytes(int32_t width, int32_t height, uint64_t element_size) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * element_size;
}

void swap_bytes(unsigned char* a, unsigned char* b, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    const unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

extern "C" {

unsigned char** G3AllocByteImage(int32_t width, int32_t height) {
  return reinterpret_cast<unsigned char**>(alloc_rows(width, height, 1, false));
}

unsigned char** G3CAllocByteImage(int32_t width, int32_t height) {
  unsigned char** image = G3AllocByteImage(width, height);
  // The height check is needed because a zero-height image has no image[0] entry to read.
  if (image != nullptr && height > 0) std::memset(image[0], 0, area_bytes(width, height, 1));
  return image;
}

int32_t** G3AllocIntImage(int32_t width, int32_t height) {
  return reinterpret_cast<int32_t**>(alloc_rows(width, height, 4, false));
}

int32_t** G3CAllocIntImage(int32_t width, int32_t height) {
  int32_t** image = G3AllocIntImage(width, height);
  if (image != nullptr && height > 0) std::memset(image[0], 0, area_bytes(width, height, 4));
  return image;
}

void** G3AllocTypeImage(int32_t width, int32_t height, uint64_t element_size) {
  return alloc_rows(width, height, element_size, false);
}

void** G3CAllocTypeImage(int32_t width, int32_t height, uint64_t element_size) {
  // KSCAlloc clears the whole block, table included, before alloc_rows writes the row pointers.
  return alloc_rows(width, height, element_size, true);
}

uint16_t** G3CAllocUShortImage(int32_t width, int32_t height) {
  return reinterpret_cast<uint16_t**>(G3CAllocTypeImage(width, height, 2));
}

void G3CopyByteImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                     int32_t height) {
  if (height <= 0) return;
  // Both images must be contiguous blocks from these allocators, and the destination must be at
  // least width * height bytes.
  std::memcpy(destination[0], source[0], area_bytes(width, height, 1));
}

void G3CopyUShortImage(uint16_t** destination, uint16_t* const* source, int32_t width,
                       int32_t height) {
  if (height <= 0) return;
  std::memcpy(destination[0], source[0], area_bytes(width, height, 2));
}

void G3CopyIntImage(int32_t** destination, int32_t* const* source, int32_t width, int32_t height) {
  if (height <= 0) return;
  std::memcpy(destination[0], source[0], area_bytes(width, height, 4));
}

// The row table sits at offset 0, so the image pointer is the start of the block that KSAlloc
// returned.
void G3FreeImage(void* image) { KSFree(image); }

// values[0] is read before count is checked, so callers must pass at least one value.
int32_t G3IntMin(const int32_t* values, int32_t count) {
  int32_t best = values[0];
  for (int32_t i = 1; i < count; ++i)
    if (values[i] < best) best = values[i];
  return best;
}

int32_t G3IntMax(const int32_t* values, int32_t count) {
  int32_t best = values[0];
  for (int32_t i = 1; i < count; ++i)
    if (values[i] > best) best = values[i];
  return best;
}

// The result is a byte widened to int32_t, so it lies in 0..255.
int32_t G3ByteMin(const unsigned char* values, int32_t count) {
  unsigned char best = values[0];
  for (int32_t i = 1; i < count; ++i)
    if (values[i] < best) best = values[i];
  return best;
}

int32_t G3ByteMax(const unsigned char* values, int32_t count) {
  unsigned char best = values[0];
  for (int32_t i = 1; i < count; ++i)
    if (values[i] > best) best = values[i];
  return best;
}

int32_t G3SqrInt(int32_t value) { return g3::wrap_mul(value, value); }

int32_t G3AbsInt(int32_t value) { return value < 0 ? g3::wrap_neg(value) : value; }

// Sorts count elements, each width bytes wide, in place by compare. Ranges of 8 or fewer elements
// are finished by repeatedly moving the largest one to the end. Larger ranges are quicksorted
// around their middle element.
void G3Qsort(void* base, uint32_t count, uint32_t width, int (*compare)(const void*, const void*)) {
  if (count < 2 || width == 0) return;
  struct Range {
    unsigned char* first;
    unsigned char* last;
  };
  Range stack[30];
  int depth = 0;

  unsigned char* first = static_cast<unsigned char*>(base);
  unsigned char* last = first + static_cast<size_t>(count - 1) * width;

  for (;;) {
    const size_t size = static_cast<size_t>(last - first) / width + 1;
    if (size <= 8) {
      while (last > first) {
        unsigned char* best = first;
        for (unsigned char* e = first + width; e <= last; e += width)
          if (compare(e, best) > 0) best = e;
        if (best != last) swap_bytes(best, last, width);
        last -= width;
      }
    } else {
      // The pivot is swapped to first and stays there while the range is partitioned.
      unsigned char* middle = first + (size / 2) * width;
      if (middle != first) swap_bytes(middle, first, width);
      unsigned char* left = first;
      unsigned char* right = last + width;
      for (;;) {
        // left stops at an element greater than the pivot and right stops at an element less than
        // it, so elements equal to the pivot are passed over by both scans.
        do left += width;
        while (left <= last && compare(left, first) <= 0);
        do right -= width;
        while (right > first && compare(right, first) >= 0);
        if (right < left) break;
        if (left != right) swap_bytes(left, right, width);
      }
      // right now marks the pivot's final position.
      if (first != right) swap_bytes(first, right, width);

      // The larger part is pushed and the smaller one is sorted next, which keeps the 30-entry
      // stack deep enough for any 32-bit count.
      if ((right - first) - static_cast<ptrdiff_t>(width) >= last - left) {
        if (first + width < right) stack[depth++] = {first, right - width};
        if (left < last) {
          first = left;
          continue;
        }
      } else {
        if (left < last) stack[depth++] = {left, last};
        if (first + width < right) {
          last = right - width;
          continue;
        }
      }
    }
    // An empty stack means every range has been sorted.
    if (depth == 0) return;
    --depth;
    first = stack[depth].first;
    last = stack[depth].last;
  }
}

}  // extern "C"
