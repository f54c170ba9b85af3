/*
 * Integer arithmetic for the matchers: popcount descriptor distances, angle folding on 0..359,
 * round-half-away shifts, rotation with the 1/1024 cosines and sines of g3_cos_sin_1024, a mapping
 * back into the unaligned probe frame, score and probability curves, a windowed mean, one-block
 * 2-D tables and a tabled arctangent.
 */
#include "G3Matcher/kernel/g3_geometry.h"

#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_geometry_tables.h"

#include <bit>
#include <cstdlib>

namespace {

// Knots of the score-to-probability curve (score, probability in 1/1024).
constexpr int32_t kCurveX[25] = {0,    208,  434,   710,   1125,  1508,  2353,  3536,  4716,
                                 5895, 6922, 7926,  8947,  9996,  11003, 12018, 13009, 14055,
                                 15007, 16005, 16961, 17917, 18934, 19928, 20922};
// Probabilities paired index by index with kCurveX, rising from 34 to 1023; scores beyond 20921
// give the full 1024.
constexpr int32_t kCurveY[25] = {34,  63,  132, 161, 183, 272, 349, 373,  411,  449,  500,  582, 634,
                                 653, 712, 732, 777, 815, 854, 894, 961, 975, 994, 1010, 1023};

}  // namespace

extern "C" {

int32_t diff_feature(uint64_t word) { return std::popcount(word); }

int32_t count_hamming_distance(const uint64_t* a, const uint64_t* b, int32_t words, int32_t quick) {
  int32_t d = 0;
  for (int32_t i = 0; i < words; ++i) d += diff_feature(a[i] ^ b[i]);
  return quick ? 4 * d : d;
}

int16_t angle_abs_diff(int16_t a, int16_t b) {
  // Example: a = 10, b = 350 gives 10 - 350 + 360 = 20; the result lies in 0..359 only when both
  // inputs do.
  return static_cast<int16_t>(a < b ? a - b + 360 : a - b);
}

int16_t angle_diff(int16_t a, int16_t b) {
  const int16_t d = static_cast<int16_t>(std::abs(a - b));
  return static_cast<int16_t>(d <= 180 ? d : 360 - d);
}

int16_t add_rotation(int16_t a, int16_t r) {
  const int16_t s = static_cast<int16_t>(a + r);
  if (s < 0) return static_cast<int16_t>(s + 360);
  if (s >= 360) return static_cast<int16_t>(s - 360);
  return s;
}

int64_t g3_round_shift(int64_t v, int32_t n) {
  const int64_t p = v > 0 ? 1 : 0;
  // Adding 2^(n-1), plus 1 more for positive v, turns the flooring shift into rounding half away
  // from zero: with n = 10, 512 gives 1, -512 gives -1 and -511 gives 0. n must be at least 1.
  return (v + (int64_t{1} << (n - 1)) - 1 + p) >> n;
}

void g3_cos_sin_1024(int32_t k, int32_t* c, int32_t* s) {
  // C++ % keeps the sign of k, so -30 is turned into 330 here.
  k %= 360;
  if (k < 0) k += 360;
  *c = static_cast<int32_t>(g3_round_shift(COS_2E16[k], 6));
  *s = static_cast<int32_t>(g3_round_shift(SIN_2E16[k], 6));
}

void g3_rotate_kf(int32_t* x, int32_t* y, int32_t c, int32_t s, int32_t cx, int32_t cy) {
  // e and f are offsets from the centre in 1/1024 pixel; each product with the 1/1024 factors is
  // shifted back to that scale before the final shift to whole pixels.
  const int64_t e = int64_t{*x} * 1024 - cx, f = int64_t{*y} * 1024 - cy;
  const int64_t X = cx + g3_round_shift(e * c - f * s, 10);
  const int64_t Y = cy + g3_round_shift(e * s + f * c, 10);
  *x = static_cast<int32_t>(g3_round_shift(X, 10));
  *y = static_cast<int32_t>(g3_round_shift(Y, 10));
}

void ep_to_vp(int32_t x, int32_t y, int32_t* vx, int32_t* vy, int32_t dx, int32_t dy, int32_t r,
              int32_t w, int32_t h) {
  // k undoes the rotation: r = 30 uses 330, r = -30 uses 30.
  const int32_t k = r == 0 ? 0 : r < 0 ? -r : 360 - r;
  int32_t c = 0, s = 0;
  g3_cos_sin_1024(k, &c, &s);
  const int64_t ac = std::abs(c), as = std::abs(s);
  // Besides the centre 512*w, A takes off half the growth of the rotated canvas; with r = 0 (c =
  // 1024, s = 0) that term is 0 and the result is just (x + dx, y + dy).
  const int64_t A = (int64_t{x} + dx) * 1024 - (w * ac + h * as - 1024LL * w) / 2 - 512LL * w;
  const int64_t B = (int64_t{y} + dy) * 1024 - (h * ac + w * as - 1024LL * h) / 2 - 512LL * h;
  *vx = static_cast<int32_t>(g3_round_shift(512LL * w + g3_round_shift(c * A + s * B, 10), 10));
  *vy = static_cast<int32_t>(g3_round_shift(512LL * h + g3_round_shift(c * B - s * A, 10), 10));
}

int32_t g3_normalize_score(int32_t a, int32_t b, int32_t c) {
  if (b == c) return a;
  // Example: b = 200, c = 100, a = 150 gives 100 - 50*100/100 = 50; a = b gives c and a = c gives
  // c - 100.
  if (c <= a && a <= b) return c - (b - a) * 100 / (b - c);
  if (b <= a && a <= c) return c + (a - b) * 100 / (c - b);
  return a;
}

int32_t get_predict_probability(int32_t x) {
  const int32_t sign = x < 1 ? -1 : 1;
  const int64_t v = std::llabs(int64_t{x});
  if (v > 20921) return sign * 1024;
  int32_t i = 0;
  while (i + 1 < 24 && v >= kCurveX[i + 1]) ++i;
  const int64_t x0 = kCurveX[i], x1 = kCurveX[i + 1];
  // Interpolates between knots i and i+1: x = 1000 gives (161*125 + 183*290)/415 = 176, and -1000
  // gives -176 because the sign is applied before dividing.
  return static_cast<int32_t>(sign * (kCurveY[i] * (x1 - v) + kCurveY[i + 1] * (v - x0)) / (x1 - x0));
}

int32_t choose_average(const int16_t* values, int32_t n, int32_t t) {
  if (n < 1) return 0;
  int32_t best_start = 0, best_len = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Only a strictly longer run replaces the best, so the earliest wins ties: {1, 2, 3, 10, 11}
    // with t = 2 averages 1..3 to 2.
    int32_t j = i;
    while (j < n && values[j] - values[i] <= t) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      best_start = i;
    }
  }
  int64_t sum = 0;
  for (int32_t i = best_start; i < best_start + best_len; ++i) sum += values[i];
  return static_cast<int32_t>(sum / best_len);
}

void** alloc_2d_ptr(int32_t columns, int32_t rows) {
  if (columns < 0 || rows < 0) return nullptr;
  // Pointers and cells share one block, so the single KSFree in free_2d_ptr releases both; a zero
  // size asks for 1 byte.
  const uint64_t bytes = 8ull * static_cast<uint64_t>(rows) * (1ull + static_cast<uint64_t>(columns));
  auto** table = static_cast<void**>(KSCAlloc(bytes > 0 ? bytes : 1, 1));
  if (table == nullptr) return nullptr;
  auto* cells = reinterpret_cast<uint64_t*>(table + rows);
  for (int32_t i = 0; i < rows; ++i) table[i] = cells + static_cast<int64_t>(i) * columns;
  return table;
}

void free_2d_ptr(void** table) { KSFree(table); }

int32_t get_match_round_num() { return 2; }

int32_t g3_atan2(int32_t y, int32_t x) {
  if (x == 0) return y > 0 ? 90 : 270;
  if (y == 0) return x > 0 ? 0 : 180;
  const uint32_t ax = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  const uint32_t ay = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
  // The index is the smaller-over-larger ratio in 1/128, rounded; d is on a scale where 720 is a
  // right angle, mirrored when |y| exceeds |x|.
  const int32_t d = ax >= ay ? ATAN_X8[(ay * 128u + ax / 2u) / ax]
                             : 720 - ATAN_X8[(ax * 128u + ay / 2u) / ay];
  if (x > 0 && y > 0) return (d + 4) >> 3;
  // The constants are a half and a full turn on that scale plus 4 for rounding; d <= 4 gives 0
  // rather than 360.
  if (x > 0) return d <= 4 ? 0 : (2884 - d) >> 3;
  if (y > 0) return (1444 - d) >> 3;
  return (1444 + d) >> 3;
}

}  // extern "C"
