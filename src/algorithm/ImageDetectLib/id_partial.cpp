// Partial and coverage detection: the ridge area is darkened by a minimum
// filter, split at its Otsu threshold and counted, with a contrast test for
// images that are all finger or all background.
#include "ImageDetectLib/id_image_type_rules.h"
#include "ImageDetectLib/id_log.h"

#include <cstring>

namespace {

// Splits the filtered image at t: finger pixels (v < t) count into the
// percentage variable and get 255 in the mask (when given) and in `map`
// (when given), the others 0. Returns whether the split shows contrast.
bool split_at(const unsigned char* filtered, int64_t n, int32_t t, unsigned char* mask,
              unsigned char* map, int32_t* percentage) {
  // n_d counts finger pixels and s_d sums their values. s_b sums the background values; the
  // background count is n - n_d.
  int64_t n_d = 0, s_d = 0, s_b = 0;
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char v = filtered[i];
    const unsigned char mark = v < t ? 255 : 0;
    if (mark != 0) {
      ++n_d;
      s_d += v;
    } else {
      s_b += v;
    }
    if (mask != nullptr) mask[i] = mark;
    if (map != nullptr) map[i] = mark;
  }
  *percentage = static_cast<int32_t>(*percentage + n_d);
  return idtype::has_contrast(n_d, s_d, n - n_d, s_b);
}

// Builds a 256-bin histogram. The pixel count is passed to otsu_threshold as int32.
int32_t otsu_of(const unsigned char* pixels, int64_t n) {
  int32_t histogram[256] = {};
  for (int64_t i = 0; i < n; ++i) ++histogram[pixels[i]];
  return otsu_threshold(histogram, static_cast<int32_t>(n));
}

void fill_mask(unsigned char** mask, int64_t n, unsigned char value) {
  // Fills n bytes starting at mask[0], so the mask rows must be contiguous.
  if (mask != nullptr) std::memset(mask[0], value, static_cast<size_t>(n));
}

// Example: 3000 finger pixels out of 12000 gives 25. valid() ensures n > 0.
int32_t percent_of(int64_t count, int64_t n) { return static_cast<int32_t>(count * 100 / n); }

bool valid(unsigned char* const* image, int32_t width, int32_t height) {
  return image != nullptr && width > 0 && height > 0;
}

}  // namespace

extern "C" {

// Minimum-filters the gray image when its range exceeds 199, and the normalised image otherwise.
// It then splits at the Otsu threshold and reports the finger percentage. If the split shows no
// contrast, the percentage is 0 when the mean brightness exceeds 210 and 100 otherwise. Partial
// results are raised by the row profile.
int32_t IPPartialDetect(unsigned char** mask, unsigned char* const* gray,
                        unsigned char* const* normalised, int32_t range, int32_t width,
                        int32_t height, int32_t* percentage, int32_t* threshold) {
  if (!valid(gray, width, height) || normalised == nullptr || percentage == nullptr ||
      threshold == nullptr)
    return ID_ERR_ARGUMENT;
  ID_LOG(G3_LOG_INFO, "IPPartialDetect==>start %d", *percentage);
  const int64_t n = idtype::pixel_count(width, height);
  idtype::Rows filtered(width, height);
  idtype::Rows map(width, height);
  idtype::Scratch<int32_t> profile(height);
  idtype::Scratch<int32_t> above(height);
  if (!filtered || !map || !profile || !above) return ID_ERR_INNER_MEMORY;
  int32_t mid = 0;
  // mid is read only when the split shows no contrast, to choose between 0 and 100.
  image_data_variant_mean(gray[0], width, height, &mid);

  unsigned char* const* source = range > 199 ? gray : normalised;
  if (IDMinimumImage(filtered.get(), source, width, height, 12) != ID_OK) {
    ID_LOG(G3_LOG_TRACE, "IDMinimumImage fail\n");
    return ID_ERR_INNER_MEMORY;
  }
  const int32_t t = otsu_of(filtered.flat(), n);
  *threshold = t;
  const bool contrast =
      split_at(filtered.flat(), n, t, mask != nullptr ? mask[0] : nullptr, map.flat(), percentage);

  if (!contrast) {
    // All finger or all background: a bright image has no finger.
    const bool bright = mid > 210;
    fill_mask(mask, n, bright ? 0 : 255);
    *percentage = bright ? 0 : 100;
  } else {
    int32_t p = percent_of(*percentage, n);
    // Results of 0 and 100 are kept as they are. Only partial coverage is tested against the row
    // profile.
    if (p >= 1 && p <= 99) {
      // A finger leaving gaps between rows is not undercounted: every row is
      // raised to the lower of the fullest rows above and below it.
      for (int32_t y = 0; y < height; ++y) {
        int64_t sum = 0;
        for (int32_t x = 0; x < width; ++x) sum += map.get()[y][x];
        // Gives the percentage of finger pixels in the row. Example: width 100 with 40 pixels
        // marked 255 gives 40·255·100 / 25500 = 40.
        profile.get()[y] = static_cast<int32_t>(sum * 100 / (static_cast<int64_t>(width) * 255));
      }
      const int32_t b = idtype::fill_row_profile(profile.get(), height, above.get());
      // The profile result replaces p only when it is larger, so this step never lowers the
      // coverage.
      if (b > p) p = b;
    }
    *percentage = p;
  }
  ID_LOG(G3_LOG_INFO, "IPPartialDetect==>finish %d", *percentage);
  return ID_OK;
}

// Like IPPartialDetect, but it computes the range itself, normalises only when the range is at
// most 199, and uses filter parameter 7. A split without contrast always counts as full coverage
// (100, mask 255), whatever the brightness.
int32_t IDPartialDetection(unsigned char** mask, unsigned char* const* gray, int32_t width,
                           int32_t height, int32_t* percentage) {
  if (!valid(gray, width, height) || percentage == nullptr) return ID_ERR_ARGUMENT;
  const int64_t n = idtype::pixel_count(width, height);
  const int32_t range = image_data_range_roi(gray[0], width, height);
  idtype::Rows filtered(width, height);
  idtype::Rows normalised(width, height);
  if (!filtered || !normalised) return ID_ERR_INNER_MEMORY;
  unsigned char* const* source = gray;
  if (range <= 199) {
    IDMaxMinNorImage(normalised.flat(), gray[0], width, height);
    source = normalised.get();
  }
  // A filter failure here returns ID_ERR_ARGUMENT, while IPPartialDetect returns
  // ID_ERR_INNER_MEMORY for the same failure.
  if (IDMinimumImage(filtered.get(), source, width, height, 7) != ID_OK) {
    ID_LOG(G3_LOG_TRACE, "IDMinimumImage fail\n");
    return ID_ERR_ARGUMENT;
  }
  const int32_t t = otsu_of(filtered.flat(), n);
  if (!split_at(filtered.flat(), n, t, mask != nullptr ? mask[0] : nullptr, nullptr, percentage)) {
    fill_mask(mask, n, 255);
    *percentage = 100;
  } else {
    *percentage = percent_of(*percentage, n);
  }
  return ID_OK;
}

// Any failure of IPPartialDetect is reported as ID_ERR_ARGUMENT. On success, coverage_verdict
// turns the percentage and partial_threshold into the verdict.
int32_t IPCoveragePCTAPI(unsigned char** mask, unsigned char* const* gray,
                         unsigned char* const* normalised, int32_t width, int32_t height,
                         int32_t range, int32_t partial_threshold, int32_t* percentage,
                         int32_t* verdict) {
  ID_LOG(G3_LOG_INFO, "IPPartialDetectAPI==>start");
  if (verdict == nullptr) return ID_ERR_ARGUMENT;
  int32_t threshold = 0;
  if (IPPartialDetect(mask, gray, normalised, range, width, height, percentage, &threshold) != ID_OK)
    return ID_ERR_ARGUMENT;
  *verdict = idtype::coverage_verdict(partial_threshold, *percentage);
  ID_LOG(G3_LOG_INFO, "IPPartialDetectAPI==>finish");
  return ID_OK;
}

// Copies the flat input into row images, normalises it, and runs IPCoveragePCTAPI with its finger
// mask. percentage is passed through unchanged, so its incoming value is where the finger count
// accumulates.
int32_t IDCoveragePercentage(unsigned char* mask, int32_t* percentage, int32_t* verdict,
                             IDImageTypeInput input) {
  if (input.pixels == nullptr || input.width < 1 || input.height < 1 || percentage == nullptr ||
      verdict == nullptr)
    return ID_ERR_ARGUMENT;
  const int32_t w = input.width, h = input.height;
  const int64_t n = idtype::pixel_count(w, h);
  idtype::Rows gray(w, h);
  idtype::Rows finger(w, h);
  if (!gray || !finger) return ID_ERR_MEMORY;
  std::memcpy(gray.flat(), input.pixels, static_cast<size_t>(n));
  idtype::Rows normalised(w, h);
  if (!normalised) return ID_ERR_MEMORY;
  const int32_t range = image_data_range_roi(gray.flat(), w, h);
  IDMaxMinNorImage(normalised.flat(), gray.flat(), w, h);
  const int32_t r = IPCoveragePCTAPI(finger.get(), gray.get(), normalised.get(), w, h, range,
                                     input.partial_threshold, percentage, verdict);
  // The mask is copied whatever IPCoveragePCTAPI returned.
  if (mask != nullptr) std::memcpy(mask, finger.flat(), static_cast<size_t>(n));
  return r;
}

}  // extern "C"
