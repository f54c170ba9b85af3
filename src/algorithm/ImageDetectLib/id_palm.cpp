// Palm-touch detection: image preparation, thresholds and results around
// the caller's two-class palm networks.
#include "ImageDetectLib/id_image_type_rules.h"

namespace {

// The smallest crop accepted by holds_crop on the palm entries, apart from IPpalm_touch_DA617.
constexpr int32_t kCropW = 108, kCropH = 20;
// IPpalm_touch_general sends only images of exactly this size to the DA617 network.
constexpr int32_t kDaW = 132, kDaH = 32;
// Used by every entry here when the caller passes -1 as threshold, and always by
// IPpalm_touch_general.
constexpr int32_t kDefaultThreshold = 50;

bool holds_crop(const unsigned char* pixels, int32_t width, int32_t height) {
  return pixels != nullptr && width >= kCropW && height >= kCropH;
}

int32_t threshold_or_default(int32_t threshold) {
  return threshold == -1 ? kDefaultThreshold : threshold;
}

// Working image of the palm entries: normalised when 14 <= range <= 130.
bool prepare(idtype::Scratch<unsigned char>& working, const unsigned char* pixels, int32_t width,
             int32_t height, int32_t range) {
  // A failed allocation of the working image makes every caller return ID_ERR_MEMORY.
  if (!working) return false;
  idtype::fill_working_image(working.get(), pixels, width, height, idtype::palm_gate(range));
  return true;
}

// DA617 decision on the plane 20 p - 2550 of the working image.
int32_t da617_on(const unsigned char* working, int32_t width, int32_t height,
                 const int32_t* weights, int32_t* share, int32_t threshold) {
  // One int32 per pixel. The map 20p - 2550 sends 0 to -2550, 255 to 2550, and 128 to 10.
  idtype::Scratch<int32_t> plane(idtype::pixel_count(width, height));
  if (!plane) return ID_ERR_MEMORY;
  const int64_t n = idtype::pixel_count(width, height);
  for (int64_t i = 0; i < n; ++i) plane.get()[i] = 20 * working[i] - 2550;
  return MLpalm_touch_DA617(plane.get(), width, height, weights, share, threshold);
}

}  // namespace

extern "C" {

// Runs ZI616 directly on the raw pixels, with no working image. Null pointers return
// ID_ERR_INNER_MEMORY and too small a crop returns ID_ERR_ARGUMENT. A negative network result is
// still stored in decision, then reported as ID_ERR_ARGUMENT.
int32_t IDpalm_touch_general(const unsigned char* pixels, int32_t width, int32_t height,
                             const int32_t* weights, int32_t* decision) {
  if (pixels == nullptr || weights == nullptr || decision == nullptr) return ID_ERR_INNER_MEMORY;
  if (!holds_crop(pixels, width, height)) return ID_ERR_ARGUMENT;
  const int32_t d = MLpalm_touch_ZI616(pixels, width, height, weights);
  *decision = d;
  return d < 0 ? ID_ERR_ARGUMENT : ID_OK;
}

int32_t IPpalm_touch_general(const unsigned char* pixels, int32_t width, int32_t height,
                             const int32_t* weights) {
  // Bad input returns -1 here rather than an ID_ERR code. Memory failure still returns
  // ID_ERR_MEMORY.
  if (weights == nullptr || !holds_crop(pixels, width, height)) return -1;
  const int32_t range = image_data_range_roi(pixels, width, height);
  idtype::Scratch<unsigned char> working(idtype::pixel_count(width, height));
  if (!prepare(working, pixels, width, height, range)) return ID_ERR_MEMORY;
  // The share is written by the network but thrown away. Only the decision is returned.
  int32_t share = 0;
  if (width == kDaW && height == kDaH)
    return da617_on(working.get(), width, height, weights, &share, kDefaultThreshold);
  return MLpalm_touch_general1C(working.get(), width, height, weights, &share, kDefaultThreshold);
}

int32_t IPpalm_touch_1Cgeneral(const unsigned char* pixels, int32_t width, int32_t height,
                               const int32_t* weights, int32_t* share, int32_t threshold,
                               int32_t* range) {
  if (weights == nullptr || share == nullptr || range == nullptr ||
      !holds_crop(pixels, width, height))
    return -1;
  *range = image_data_range_roi(pixels, width, height);
  idtype::Scratch<unsigned char> working(idtype::pixel_count(width, height));
  if (!prepare(working, pixels, width, height, *range)) return ID_ERR_MEMORY;
  return MLpalm_touch_general1C(working.get(), width, height, weights, share,
                                threshold_or_default(threshold));
}

int32_t IPpalm_touch_DA617(const unsigned char* pixels, int32_t width, int32_t height,
                           const int32_t* weights, int32_t* share, int32_t threshold) {
  // The DA617 entry accepts any positive size, not only the minimum crop.
  if (pixels == nullptr || weights == nullptr || share == nullptr || width < 1 || height < 1)
    return -1;
  const int32_t range = image_data_range_roi(pixels, width, height);
  idtype::Scratch<unsigned char> working(idtype::pixel_count(width, height));
  if (!prepare(working, pixels, width, height, range)) return ID_ERR_MEMORY;
  return da617_on(working.get(), width, height, weights, share, threshold_or_default(threshold));
}

}  // extern "C"
