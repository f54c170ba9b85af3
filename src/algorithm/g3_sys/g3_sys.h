// Image primitives of the algorithm: row-pointer images in one block, array
// minimum and maximum, square, absolute value and the generic sort.
#pragma once

#include "g3_algorithm.h"

#include <cstdint>

using G3ByteImage = unsigned char**;

extern "C" {
// Clearing and typed variants of G3AllocByteImage. Rows are `width` elements
// of the element size; the block holds `height` row pointers first. Each
// returns NULL for a negative size or one that overflows the algorithm's
// 32-bit size arithmetic; a height of 0 gives a block without row pointers.
unsigned char** G3CAllocByteImage(int32_t width, int32_t height);
int32_t** G3AllocIntImage(int32_t width, int32_t height);
int32_t** G3CAllocIntImage(int32_t width, int32_t height);
void** G3AllocTypeImage(int32_t width, int32_t height, uint64_t element_size);
void** G3CAllocTypeImage(int32_t width, int32_t height, uint64_t element_size);
uint16_t** G3CAllocUShortImage(int32_t width, int32_t height);

// Copy width x height elements from source[0] to destination[0]: the rows of
// both images must be contiguous.
void G3CopyByteImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                     int32_t height);
void G3CopyUShortImage(uint16_t** destination, uint16_t* const* source, int32_t width,
                       int32_t height);
void G3CopyIntImage(int32_t** destination, int32_t* const* source, int32_t width, int32_t height);

// Smallest / largest element; element 0 when count <= 1 (count >= 1 needed).
int32_t G3IntMin(const int32_t* values, int32_t count);
int32_t G3IntMax(const int32_t* values, int32_t count);
int32_t G3ByteMin(const unsigned char* values, int32_t count);
int32_t G3ByteMax(const unsigned char* values, int32_t count);

// value x value in 32-bit arithmetic (wraps).
int32_t G3SqrInt(int32_t value);
// |value|; INT32_MIN is returned unchanged.
int32_t G3AbsInt(int32_t value);

// In-place ascending sort as `compare` sees it: iterative quicksort around the
// middle element with a selection sort for ranges of 8 elements or fewer. The
// comparison always receives the element under test first.
void G3Qsort(void* base, uint32_t count, uint32_t width, int (*compare)(const void*, const void*));
}
