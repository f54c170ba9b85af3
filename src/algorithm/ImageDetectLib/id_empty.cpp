// Empty detection: the image is scored from the level and spread of its gray
// values in three versions (cropped, maximum-filtered, heavily smoothed) and
// the score is compared with two limits. The scores mix 32-bit integers and
// single precision; the library is compiled without contraction so that the
// single-precision steps round the same everywhere.
#include "ImageDetectLib/id_image_type_rules.h"
#include "ImageDetectLib/id_log.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Smallest side empty detection handles: its crop and filters need 9 pixels.
constexpr int32_t kMinSide = 9;

// Saturates a 64-bit score to the int32 range.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Both sides get the same padding, so only the larger side needs checking against the int32 limit.
bool box_sizes_fit(int32_t width, int32_t height, int32_t radius) {
  return width > 0 && height > 0 && radius >= 0 &&
         static_cast<int64_t>(std::max(width, height)) + 2 * static_cast<int64_t>(radius) <=
             std::numeric_limits<int32_t>::max();
}

// IDBoxfilterboard101; false (destination unchanged) without scratch memory.
bool box_filter_board(unsigned char** destination, unsigned char* const* source, int32_t width,
                      int32_t height, int32_t radius) {
  // The padded image is larger by radius on every side; mirrored borders feed the smoothing at the
  // edges, and cropping by radius brings it back to width x height.
  const int32_t pw = width + 2 * radius, ph = height + 2 * radius;
  idtype::Rows padded(pw, ph);
  if (!padded) return false;
  IDMirrorCopy(padded.get(), source, width, height, radius);
  IDSmoothImage(pw, ph, padded.get(), radius);
  idCrop(destination, padded.get(), pw, ph, radius);
  return true;
}

// Mid level and deviation of a flat image.
struct Level {
  int32_t mid = 0, deviation = 0;
};
Level level_of(const unsigned char* pixels, int32_t width, int32_t height) {
  Level l;
  // The value returned is kept as the deviation and the one written through the pointer as the mid
  // level.
  l.deviation = image_data_variant_mean(pixels, width, height, &l.mid);
  return l;
}

}  // namespace

extern "C" {

void idCrop(unsigned char** destination, unsigned char* const* source, int32_t width,
            int32_t height, int32_t border) {
  if (destination == nullptr || source == nullptr || border < 0) return;
  const int32_t cw = width - 2 * border, ch = height - 2 * border;
  // Nothing is written when the border leaves no pixel: a 9-pixel side cropped by 2 keeps 5.
  if (width < 1 || height < 1 || cw < 1 || ch < 1) return;
  for (int32_t y = 0; y < ch; ++y)
    std::memcpy(destination[y], source[y + border] + border, static_cast<size_t>(cw));
}

void IDMirrorCopy(unsigned char** destination, unsigned char* const* source, int32_t width,
                  int32_t height, int32_t pad) {
  // A null buffer or a size that fails box_sizes_fit leaves destination unchanged.
  if (destination == nullptr || source == nullptr || !box_sizes_fit(width, height, pad)) return;
  const int32_t pw = width + 2 * pad, ph = height + 2 * pad;
  for (int32_t y = 0; y < ph; ++y) {
    const unsigned char* row = source[idtype::mirror_index(static_cast<int64_t>(y) - pad, height)];
    unsigned char* out = destination[y];
    for (int32_t x = 0; x < pw; ++x)
      out[x] = row[idtype::mirror_index(static_cast<int64_t>(x) - pad, width)];
  }
}

void IDBoxfilterboard101(unsigned char** destination, unsigned char* const* source, int32_t width,
                         int32_t height, int32_t radius) {
  if (destination == nullptr || source == nullptr || !box_sizes_fit(width, height, radius)) return;
  // Running out of scratch memory leaves destination unchanged with no status to report it.
  box_filter_board(destination, source, width, height, radius);
}

// Here a is the range, b the crop mid level and c the crop deviation. Example: a = 10, b = 240, c
// = 3 gives ((720 - 630) >> 2) + 70 = 92.
int32_t IDgetEmptyscore(int32_t /*x*/, int32_t /*y*/, int32_t a, int32_t b, int32_t c,
                        int32_t /*d*/, int32_t /*e*/, int32_t /*f*/) {
  const int64_t b64 = b;
  if (c <= 4 && b > 235 && a <= 21) return clamp32(((3 * b64 - 630) >> 2) + 70);
  if (a >= 22 && a <= 100 && b >= 191 && c <= 15) {
    // a = 60, b = 200, c = 10: share 1 - 39 / 79 = 0.506, x 40 = 20.25, truncated to 20, plus 45
    // gives 65.
    const float share = 1.0f - static_cast<float>(a - 21) / 79.0f;
    return static_cast<int32_t>(share * 40.0f) + 45;
  }
  // Otherwise the score follows the crop mid level: b = 128 gives 25.
  return static_cast<int32_t>(static_cast<float>(b) / 255.0f * 50.0f);
}

int32_t IDgetEmptyscore616(int32_t x, int32_t /*y*/, int32_t a, int32_t b, int32_t c, int32_t d,
                           int32_t e, int32_t f) {
  // t is x / 10 rounded in 1/1024 fixed point; x = 50 gives 5632 / 1024 = 5.
  const int64_t t = ((static_cast<int64_t>(x) * 1024) / 10 + 512) / 1024;
  const int64_t a64 = a, b64 = b, c64 = c, d64 = d, e64 = e, f64 = f;
  // With t = 5 this needs a at most 21, b at least 236 and c at most 4.
  if (a64 <= t + 16 && b64 >= 241 - t && c64 <= 4) return clamp32((3 * b64 - 630) / 4 + 70);
  if (b64 >= 150 && c64 <= 39) {
    const int64_t D = b64 - c64;
    const int64_t half = D >= 0 ? D / 2 : -((-D + 1) / 2);  // floor
    // b = 200, c = 20: D = 180, half 90, (450 - 350) / 8 = 12, score 82; the division truncates
    // toward zero, so b = 150, c = 39 gives -75 / 8 = -9 and 61.
    return clamp32(70 + (5 * half - 350) / 8);
  }
  // e is the deviation of the smoothed image.
  if (e64 >= 20) return clamp32(e64 / 10);
  // d is the smoothed mid level: d = 100 gives 300 / 23 + 10 = 23.
  if (d64 < 190) return clamp32(3 * d64 / 23 + 10);
  // f is the mid level after the maximum filter: f = 250 gives (120 >> 2) + 40 = 70, and f = 200
  // on the next line gives 48.
  if (f64 >= 210) return clamp32(((3 * f64 - 630) >> 2) + 40);
  return clamp32(f64 / 25 + 40);
}

int32_t IDEmptyDetectionAPI(unsigned char* const* gray, int32_t width, int32_t height,
                            int32_t empty_threshold, int32_t low_threshold, int32_t range,
                            int32_t* score, int32_t* empty_class) {
  if (empty_class == nullptr) return ID_ERR_ARGUMENT;
  *empty_class = ID_TYPE_FAILED;
  if (gray == nullptr || score == nullptr || width < kMinSide || height < kMinSide)
    return ID_ERR_ARGUMENT;
  ID_LOG_START();
  // Two pixels are cropped from every side.
  const int32_t cw = width - 4, ch = height - 4;
  idtype::Rows cropped(cw, ch);
  idtype::Rows widened(cw, ch);
  idtype::Rows smoothed(width, height);
  if (!cropped || !widened || !smoothed) return ID_ERR_INNER_MEMORY;

  idCrop(cropped.get(), gray, width, height, 2);
  const Level crop = level_of(cropped.flat(), cw, ch);
  ID_LOG(G3_LOG_TRACE, "%d %d %d", 1436, crop.mid, crop.deviation);
  if (IDMaximumImage(widened.get(), cropped.get(), cw, ch, 7) != ID_OK) return ID_ERR_INNER_MEMORY;
  const Level wide = level_of(widened.flat(), cw, ch);
  ID_LOG(G3_LOG_TRACE, "%d %d %d", 1452, wide.mid, wide.deviation);
  // The smoothing pads by 20 on each side, even for the smallest 9 x 9 image.
  if (!box_filter_board(smoothed.get(), gray, width, height, 20)) return ID_ERR_INNER_MEMORY;
  const Level smooth = level_of(smoothed.flat(), width, height);
  ID_LOG(G3_LOG_TRACE, "%d %d %d", 1457, smooth.mid, smooth.deviation);

  // Only a 108 x 21 image uses the 616 scorer, called with x = 50, so t = 5.
  const bool small = width == 108 && height == 21;
  // The order fills a, b, c, d, e, f with range, crop mid, crop deviation, smoothed mid, smoothed
  // deviation and widened mid.
  const int32_t s = (small ? IDgetEmptyscore616 : IDgetEmptyscore)(
      50, 50, range, crop.mid, crop.deviation, smooth.mid, smooth.deviation, wide.mid);
  *score = s;
  *empty_class = idtype::empty_class(s, empty_threshold, low_threshold);
  ID_LOG_FINISH();
  return ID_OK;
}

int32_t IDEmptyDetection(int32_t* score, int32_t* empty_class, IDImageTypeInput input) {
  if (empty_class == nullptr) return ID_ERR_ARGUMENT;
  *empty_class = ID_TYPE_FAILED;
  if (input.pixels == nullptr || input.width < kMinSide || input.height < kMinSide)
    return ID_ERR_ARGUMENT;
  idtype::Rows gray(input.width, input.height);
  if (!gray) return ID_ERR_MEMORY;
  // The pixels are copied into a row buffer so the detector can use row pointers; the range is
  // measured over the whole image.
  std::memcpy(gray.flat(), input.pixels,
              static_cast<size_t>(idtype::pixel_count(input.width, input.height)));
  const int32_t range = image_data_range_roi(gray.flat(), input.width, input.height);
  return IDEmptyDetectionAPI(gray.get(), input.width, input.height, input.empty_threshold,
                             input.low_threshold, range, score, empty_class);
}

}  // extern "C"
