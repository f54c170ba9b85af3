// Shared plumbing of the networks: the weight walk, the one-line failure
// report and the heap work buffer.
#pragma once

#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"
#include "g3_sys/plat_log_linux.h"

#include <cstdint>
#include <cstring>

namespace ml {

void set_last_weight_words(int32_t words);
void report_failure(const char* network);

// Walks one weight array: each layer takes its words at the cursor.
class Weights {
 public:
  explicit Weights(const int32_t* start) : start_(start), at_(start) {}
  const int32_t* at() const { return at_; }
  void advance(int32_t words) { at_ += words; }
  int32_t used() const { return static_cast<int32_t>(at_ - start_); }
  ~Weights() { set_last_weight_words(used()); }
  Weights(const Weights&) = delete;
  Weights& operator=(const Weights&) = delete;

 private:
  const int32_t* start_;
  const int32_t* at_;
};

// One zero-filled block of `words` 32-bit words, freed on scope exit.
class WorkBuffer {
 public:
  explicit WorkBuffer(int64_t words)
      : data_(words > 0 ? static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(words), 4))
                        : nullptr) {}
  ~WorkBuffer() { KSFree(data_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  int32_t* get() const { return data_; }

 private:
  int32_t* data_;
};

// v clamped to the 32-bit range.
inline int32_t saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

inline void relu(int32_t* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (values[i] < 0) values[i] = 0;
}

inline void clear(int32_t* values, int64_t count) {
  if (count > 0) std::memset(values, 0, static_cast<size_t>(count) * 4);
}

inline void add_planes(int32_t* to, const int32_t* from, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    to[i] = static_cast<int32_t>(static_cast<uint32_t>(to[i]) + static_cast<uint32_t>(from[i]));
}

// One output of a hand-written layer, by the layers' arithmetic: bias << 8
// plus the n products a[i x a_stride] x b[i x b_stride], every shift, product
// and sum wrapping in 32 bits, then the rounded ReLU.
inline int32_t rounded_relu_dot(int32_t bias, const int32_t* a, ptrdiff_t a_stride, const int32_t* b,
                                ptrdiff_t b_stride, int32_t n) {
  int32_t acc = g3::shl8(bias);
  for (int32_t i = 0; i < n; ++i) acc = g3::wrap_add(acc, g3::wrap_mul(a[i * a_stride], b[i * b_stride]));
  return g3::dl::rounded_relu(acc);
}

// Relative 3x3 offsets for planes of row length `stride`.
struct Offsets {
  int32_t v[9];
  explicit Offsets(int32_t stride)
      : v{-stride - 1, -stride, -stride + 1, -1, 0, 1, stride - 1, stride, stride + 1} {}
};

}  // namespace ml
