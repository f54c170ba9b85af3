// Arithmetic shared by the layers: accumulator start, rounded ReLU and the
// size helpers. Sizes are computed in ptrdiff_t so that tensor offsets never
// overflow 32 bits.
#pragma once

#include "g3_sys/g3_wrap.h"

#include <cstddef>
#include <cstdint>

namespace g3::dl {

// (acc + 32768) >> 16 for acc > 0, else 0; the addition wraps in 32 bits.
constexpr int32_t rounded_relu(int32_t acc) {
  return acc <= 0 ? 0 : wrap_add(acc, 32768) >> 16;
}

// (acc + 32768) >> 16 for every value (the linear layers).
constexpr int32_t rounded_linear(int32_t acc) { return wrap_add(acc, 32768) >> 16; }

constexpr ptrdiff_t area(int32_t width, int32_t height) {
  return static_cast<ptrdiff_t>(width) * height;
}

// ceil(size / stride) for stride >= 1.
constexpr int32_t ceil_div(int32_t size, int32_t stride) { return (size + stride - 1) / stride; }

// Words of a convolution layer with `taps` taps per kernel.
constexpr int32_t conv_words(int32_t in, int32_t out, int32_t taps) {
  return out + out * taps * in;
}

inline void fill(int32_t* values, ptrdiff_t count, int32_t value) {
  for (ptrdiff_t i = 0; i < count; ++i) values[i] = value;
}

inline void apply_relu(int32_t* values, ptrdiff_t count) {
  for (ptrdiff_t i = 0; i < count; ++i) values[i] = rounded_relu(values[i]);
}

// Sets the failure flag read through dl_alloc_failed().
void raise_alloc_failure();

}  // namespace g3::dl
