// The pure decision pieces of water, coverage, empty and image-type
// detection, apart from the entries that allocate and log, so that each rule
// can be checked on its own.
#pragma once

#include "ImageDetectLib/ImageTypeDetect.h"
#include "dl_api/dl_api_common.h"
#include "g3_sys/KernelSysLib.h"

#include <cstdint>

namespace idtype {

// Gray-level range gates choosing the normalised image: lo <= range <= hi,
// compared as unsigned so that a failed range (-1) lies outside.
inline bool range_selects(int32_t range, uint32_t lo, uint32_t hi) {
  return static_cast<uint32_t>(range) - lo <= hi - lo;
}
inline bool water_gate(int32_t range) { return range_selects(range, 33, 100); }
inline bool palm_gate(int32_t range) { return range_selects(range, 14, 130); }

// First strictly greatest score above 0, else -1.
int32_t argmax(const int32_t* scores, int32_t n);

// Bias shift of the water filter: 0 for -1, else (sensitivity - 72) x 16,384,
// saturated to 32 bits.
int32_t water_bias_shift(int32_t sensitivity);

// The combiner of IDImageType: empty class E, water verdict W (0 or 2),
// first water share s, empty score S, coverage verdict V (3 or 4), coverage
// percentage P, low threshold L and whether the image is exactly 120 x 25.
int32_t combine(int32_t E, int32_t W, int32_t s, int32_t S, int32_t V, int32_t P, int32_t L,
                bool is_120x25);

// Empty class of a score: 1 at or above the empty threshold, 0 below the low
// threshold, else 5.
int32_t empty_class(int32_t score, int32_t empty_threshold, int32_t low_threshold);

// Coverage verdict: 4 when partial_threshold < 100 - percentage, else 3.
int32_t coverage_verdict(int32_t partial_threshold, int32_t percentage);

// Whether a split into n_d finger pixels (value sum s_d) and n_b background
// pixels (sum s_b) shows contrast: gap^2 x f_d x f_b >= 1500 in double
// precision. A class without pixels has mean 0.
bool has_contrast(int64_t n_d, int64_t s_d, int64_t n_b, int64_t s_b);

// Raises every row of the profile to the lower of the highest rows above and
// below it (in place) and returns the truncated mean; 0 for n < 1. `above`
// is scratch of n entries.
int32_t fill_row_profile(int32_t* profile, int32_t n, int32_t* above);

// Source index of padded position x for a line of n pixels, reflecting
// without repeating the edge pixel (period 2n - 2); 0 for n = 1.
int32_t mirror_index(int64_t x, int32_t n);

// The five-class 120 x 25 network: writes the five scores and returns the
// number of weight words it used, or -1 without memory.
int32_t five_classes_528_scores(const int32_t* plane, const int32_t* weights, int32_t* scores);

}  // namespace idtype

namespace idtype {

// Scratch of n zero-filled elements from the algorithm's allocator, released
// on scope exit; null when memory runs out.
template <typename T>
using Scratch = dlapi::Block<T>;

// Row-pointer byte image released on scope exit.
class Rows {
 public:
  Rows(int32_t width, int32_t height, bool wanted = true)
      : p_(wanted ? IDAllocByteImage(width, height) : nullptr) {}
  ~Rows() { IDFree2DImage(p_); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  unsigned char** get() const { return p_; }
  unsigned char* flat() const { return p_[0]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  unsigned char** p_;
};

inline int64_t pixel_count(int32_t width, int32_t height) {
  return static_cast<int64_t>(width) * height;
}

// The working image of the network filters into `out` (width x height
// bytes): IDMaxMinNorImage of the pixels when `normalise`, else a copy.
void fill_working_image(unsigned char* out, const unsigned char* pixels, int32_t width,
                        int32_t height, bool normalise);

}  // namespace idtype
