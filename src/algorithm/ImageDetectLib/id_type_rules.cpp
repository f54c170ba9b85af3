// Decision rules shared by water, coverage, empty and image-type detection.
#include "ImageDetectLib/id_image_type_rules.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace idtype {

// Only strictly positive scores compete, and ties keep the earliest index. Returns -1 when n <= 0
// or no score is above 0.
int32_t argmax(const int32_t* scores, int32_t n) {
  int32_t best = 0, index = -1;
  for (int32_t k = 0; k < n; ++k) {
    if (scores[k] > best) {
      best = scores[k];
      index = k;
    }
  }
  return index;
}

int32_t water_bias_shift(int32_t sensitivity) {
  // -1 gives no shift. Otherwise each step away from 72 is worth 16384, so 80 gives 131072 and 70
  // gives -32768; the 64-bit product is clamped to the 32-bit range.
  if (sensitivity == -1) return 0;
  const int64_t shift = (static_cast<int64_t>(sensitivity) - 72) * 16384;
  return static_cast<int32_t>(std::clamp<int64_t>(shift, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t combine(int32_t E, int32_t W, int32_t s, int32_t S, int32_t V, int32_t P, int32_t L,
                bool is_120x25) {
  // wet_enough needs W equal to ID_TYPE_WATER and S no greater than s. The FINGER case below
  // checks W alone.
  const bool wet_enough = W == ID_TYPE_WATER && S <= s;
  if (is_120x25 && E == ID_TYPE_BETWEEN) {
    // For 120x25, BETWEEN becomes FINGER when P reaches three quarters of L, e.g. L = 100 needs P
    // >= 75. Otherwise the result is decided here.
    if (static_cast<int64_t>(P) >= (3 * static_cast<int64_t>(L)) / 4)
      E = ID_TYPE_FINGER;
    else
      return wet_enough ? ID_TYPE_WATER : ID_TYPE_BETWEEN;
  }
  if (E == ID_TYPE_EMPTY || E == ID_TYPE_BETWEEN) return wet_enough ? ID_TYPE_WATER : E;
  if (E == ID_TYPE_FINGER) return W == ID_TYPE_WATER ? ID_TYPE_WATER : V;
  return ID_TYPE_FAILED;
}

int32_t empty_class(int32_t score, int32_t empty_threshold, int32_t low_threshold) {
  // The EMPTY test runs first, so it wins when low_threshold exceeds empty_threshold.
  if (score >= empty_threshold) return ID_TYPE_EMPTY;
  if (score < low_threshold) return ID_TYPE_FINGER;
  return ID_TYPE_BETWEEN;
}

int32_t coverage_verdict(int32_t partial_threshold, int32_t percentage) {
  // PARTIAL when partial_threshold is below 100 - percentage: percentage 70 with threshold 20
  // gives 20 < 30, so PARTIAL; threshold 30 gives NORMAL.
  return static_cast<int64_t>(partial_threshold) < 100 - static_cast<int64_t>(percentage)
             ? ID_TYPE_PARTIAL
             : ID_TYPE_NORMAL;
}

bool has_contrast(int64_t n_d, int64_t s_d, int64_t n_b, int64_t s_b) {
  const int64_t n = n_d + n_b;
  if (n <= 0) return false;
  auto mean = [](int64_t sum, int64_t count) {
    return count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
  };
  const double f_d = static_cast<double>(n_d) / static_cast<double>(n);
  const double f_b = static_cast<double>(n_b) / static_cast<double>(n);
  double gap = 0.0;
  // If one side's sum is zero, that side's mean is dropped and the gap is the other side's mean
  // alone.
  if (s_d == 0) {
    gap = mean(s_b, n_b);
  } else {
    gap = mean(s_d, n_d);
    if (s_b != 0) gap -= mean(s_b, n_b);
  }
  // Equal counts with means 100 and 20 give 6400 x 0.25 = 1600, so true; means 100 and 60 give
  // 400, so false. An empty class has fraction 0, so the result is false.
  return gap * gap * f_d * f_b >= 1500.0;
}

int32_t fill_row_profile(int32_t* profile, int32_t n, int32_t* above) {
  if (n < 1) return 0;
  // Highest row at or above each row, then the lower of that and the
  // highest at or below, filled from the bottom.
  int32_t top = profile[0];
  for (int32_t y = 0; y < n; ++y) above[y] = top = std::max(top, profile[y]);
  int32_t bottom = profile[n - 1];
  int64_t sum = 0;
  for (int32_t y = n - 1; y >= 0; --y) {
    bottom = std::max(bottom, profile[y]);
    profile[y] = std::min(above[y], bottom);
    sum += profile[y];
  }
  // Example {3, 1, 4, 1, 2}: above becomes {3, 3, 4, 4, 4}, profile becomes {3, 3, 4, 2, 2}, and
  // the function returns 14 / 5 = 2. above must hold n entries.
  return static_cast<int32_t>(sum / n);
}

int32_t mirror_index(int64_t x, int32_t n) {
  if (n <= 1) return 0;
  // A period of 2n - 2 reflects any distance without repeating the edge: with n = 4, -1 maps to 1,
  // 4 to 2 and 7 to 1.
  const int64_t period = 2 * static_cast<int64_t>(n) - 2;
  int64_t m = x % period;
  if (m < 0) m += period;
  return static_cast<int32_t>(m < n ? m : period - m);
}

// out must hold width x height bytes.
void fill_working_image(unsigned char* out, const unsigned char* pixels, int32_t width,
                        int32_t height, bool normalise) {
  if (normalise)
    IDMaxMinNorImage(out, pixels, width, height);
  else
    std::memcpy(out, pixels, static_cast<size_t>(pixel_count(width, height)));
}

}  // namespace idtype
