// Water detection: a two-class network on the gray values and their
// Laplacian over a central crop of the image.
#include "ImageDetectLib/id_image_type_rules.h"
#include "ImageDetectLib/id_log.h"
#include "ml_model/ml_model.h"

namespace {

// This is the crop fed to the network for most image sizes; IDres_water_identifier_filter and
// ID_water_detect both reject smaller images.
constexpr int32_t kCropW = 108, kCropH = 20;
// An image of exactly 132 x 32 is used whole with a separate network in ID_water_detect.
constexpr int32_t kWholeW = 132, kWholeH = 32;

// Fills the two network planes (20 v - 2550 of the gray value and of the
// 4-neighbour Laplacian, neighbours outside the image counting as 0) for the
// central cw x ch crop of a width x height image that holds it.
void fill_planes(int32_t* planes, const unsigned char* pixels, int32_t width, int32_t height,
                 int32_t cw, int32_t ch) {
  // The crop is centred, so a 132 x 32 image with a 108 x 20 crop starts at x0 = 12, y0 = 6.
  const int32_t x0 = (width - cw) / 2, y0 = (height - ch) / 2;
  int32_t* gray = planes;
  // The Laplacian plane follows the gray plane, and each plane holds cw x ch values.
  int32_t* laplacian = planes + static_cast<ptrdiff_t>(cw) * ch;
  auto at = [&](int32_t x, int32_t y) -> int32_t {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<ptrdiff_t>(y) * width + x];
  };
  for (int32_t j = 0; j < ch; ++j) {
    for (int32_t i = 0; i < cw; ++i) {
      const int32_t x = x0 + i, y = y0 + j;
      const int32_t p = at(x, y);
      // Example: a pixel of 100 whose four neighbours are also 100 gives a gray value of 20 x 100
      // - 2550 = -550 and a Laplacian of 0, which maps to -2550.
      const int32_t lap = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4 * p;
      gray[j * cw + i] = 20 * p - 2550;
      laplacian[j * cw + i] = 20 * lap - 2550;
    }
  }
}

}  // namespace

extern "C" {

int32_t rn_inference_water_detect(const int32_t* planes, int32_t width, int32_t height,
                                  const int32_t* weights, int32_t* shares, int32_t bias_shift) {
  // Null arguments are reported as an inner memory error, not as an argument error.
  if (planes == nullptr || weights == nullptr || shares == nullptr) return ID_ERR_INNER_MEMORY;
  return ml_inference_water_detect_shifted(planes, width, height, weights, shares, bias_shift);
}

int32_t IDres_water_identifier_filter(const unsigned char* pixels, int32_t width, int32_t height,
                                      const int32_t* weights, int32_t sensitivity) {
  if (pixels == nullptr || weights == nullptr || width < kCropW || height < kCropH) return -1;
  // The measured data range selects the gate used to build the working image.
  const int32_t range = image_data_range_roi(pixels, width, height);
  idtype::Scratch<unsigned char> working(idtype::pixel_count(width, height));
  idtype::Scratch<int32_t> planes(2 * kCropW * kCropH);
  if (!working || !planes) return -1;
  idtype::fill_working_image(working.get(), pixels, width, height, idtype::water_gate(range));
  // The planes come from the gated working image, not from the raw pixels.
  fill_planes(planes.get(), working.get(), width, height, kCropW, kCropH);
  int32_t shares[2] = {};
  const int32_t r = rn_inference_water_detect(planes.get(), kCropW, kCropH, weights, shares,
                                              idtype::water_bias_shift(sensitivity));
  // Inference result 0 means water, 1 means not water (0), and any other result maps to -1.
  if (r == 0) return ID_TYPE_WATER;
  return r == 1 ? 0 : -1;
}

int32_t ID_water_detect(const unsigned char* pixels, int32_t width, int32_t height,
                        const int32_t* weights, int32_t threshold, int32_t* shares,
                        int32_t* verdict) {
  if (pixels == nullptr || weights == nullptr || shares == nullptr || verdict == nullptr ||
      width < kCropW || height < kCropH)
    return ID_ERR_ARGUMENT;
  // Only an exact 132 x 32 image takes the whole-image path; every other size uses the central 108
  // x 20 crop.
  const bool whole = width == kWholeW && height == kWholeH;
  const int32_t cw = whole ? kWholeW : kCropW, ch = whole ? kWholeH : kCropH;
  idtype::Scratch<int32_t> planes(2 * cw * ch);
  // A failed allocation is also reported as ID_ERR_ARGUMENT.
  if (!planes) return ID_ERR_ARGUMENT;
  fill_planes(planes.get(), pixels, width, height, cw, ch);
  // Either network fills the two shares. The verdict is water when the first share reaches the
  // threshold.
  if (whole)
    ML_detect_water_617(planes.get(), cw, ch, weights, shares);
  else
    ML_detect_water(planes.get(), cw, ch, weights, shares);
  *verdict = shares[0] >= threshold ? ID_TYPE_WATER : 0;
  return ID_OK;
}

int32_t ID_WaterDetectApi(const unsigned char* pixels, const unsigned char* normalised,
                          int32_t width, int32_t height, int32_t threshold,
                          const int32_t* weights, int32_t range, int32_t* first_share,
                          int32_t* verdict) {
  ID_LOG_START();
  if (weights == nullptr || pixels == nullptr || normalised == nullptr || first_share == nullptr)
    return ID_ERR_ARGUMENT;
  // When the data range passes the water gate, the normalised image is analysed instead of the raw
  // one.
  const unsigned char* source = idtype::water_gate(range) ? normalised : pixels;
  int32_t shares[2] = {0, 0};
  if (ID_water_detect(source, width, height, weights, threshold, shares, verdict) != ID_OK)
    return ID_ERR_ARGUMENT;
  *first_share = shares[0];
  // A failed detection returns before this finish log is written.
  ID_LOG_FINISH();
  return ID_OK;
}

int32_t IDWaterDetect(int32_t* first_share, int32_t* verdict, IDImageTypeInput input) {
  if (input.pixels == nullptr || input.width < 1 || input.height < 1) return ID_ERR_ARGUMENT;
  // The range is measured on the raw pixels, before normalisation.
  const int32_t range = image_data_range_roi(input.pixels, input.width, input.height);
  idtype::Rows normalised(input.width, input.height);
  if (!normalised) return ID_ERR_MEMORY;
  IDMaxMinNorImage(normalised.flat(), input.pixels, input.width, input.height);
  // A threshold of -1 selects the default of 50.
  const int32_t threshold = input.water_threshold == -1 ? 50 : input.water_threshold;
  return ID_WaterDetectApi(input.pixels, normalised.flat(), input.width, input.height, threshold,
                           input.water_weights, range, first_share, verdict);
}

}  // extern "C"
