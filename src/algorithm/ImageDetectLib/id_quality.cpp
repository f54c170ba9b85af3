// Scores of a sensor image: the dark-and-flat (wet) percentage, the
// entropy-based wet percentage of 108 x 21 images, image quality from the
// four-class block network, the navigation presence percentage, and the
// ratio between the edge length and the area of the block-deviation
// coverage.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_log.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"
#include "img_util/img_util.h"

#include <cstring>

namespace {

// Only images of exactly this size take the entropy path in IDapi_wet_finger_detect.
constexpr int32_t kEntropyWidth = 108, kEntropyHeight = 21;
// The window cut from the centre of the image for the block network.
constexpr int32_t kQualityWidth = 108, kQualityHeight = 21;
// Never a block-map percentage: tells a network that wrote nothing.
constexpr uint8_t kUnwritten = 0xFF;

// A row table over a caller's flat image (the toolbox's routines take row
// pointers); released with KSFree.
unsigned char** row_table(const unsigned char* pixels, int32_t width, int32_t height) {
  // The rows point into the caller's buffer with no copy. The const is cast away only because the
  // toolbox takes non-const row pointers.
  auto** rows = static_cast<unsigned char**>(KSCAlloc(static_cast<uint64_t>(height), sizeof(unsigned char*)));
  if (rows == nullptr) return nullptr;
  for (int32_t y = 0; y < height; ++y) rows[y] = const_cast<unsigned char*>(pixels) + static_cast<int64_t>(y) * width;
  return rows;
}

// The block network on a flat image; the quality, or -1001 when the
// network had no memory (it then writes nothing).
int32_t block_quality(const unsigned char* pixels, int32_t width, int32_t height, int32_t across, int32_t down,
                      int32_t* block_percentage, int32_t* quality) {
  // The record starts zeroed, with kept_percent set to a value the network never writes, so a
  // record left untouched can be detected.
  mlqty_blocks record{};
  record.kept_percent = kUnwritten;
  const int32_t score = MLfinger_detect_three_type_616_16(pixels, width, height, across, down,
                                                          IDVGG_WEIGHT_BLOCK_QTY_ZI528_ZI616, &record);
  if (record.kept_percent == kUnwritten) return ID_ERR_INNER_MEMORY;
  *block_percentage = record.kept_percent;
  *quality = score;
  return ID_OK;
}

}  // namespace

extern "C" {

// Null image or percentage returns ID_ERR_INNER_MEMORY, not ID_ERR_ARGUMENT. Any nonzero return
// from count_dark_percentage_bias is also reported as ID_ERR_INNER_MEMORY.
int32_t count_dark_percentage_bias_core(unsigned char** mask, unsigned char* const* image, int32_t width,
                                        int32_t height, int32_t r, int32_t dark_limit, int32_t flat_limit,
                                        int32_t bias, int32_t* percentage) {
  if (image == nullptr || percentage == nullptr) return ID_ERR_INNER_MEMORY;
  if (r < 0 || width < 1 || height < 1) return ID_ERR_ARGUMENT;
  uint32_t out = 0;
  if (count_dark_percentage_bias(mask, image, width, height, r, dark_limit, flat_limit, bias, &out) != 0)
    return ID_ERR_INNER_MEMORY;
  *percentage = static_cast<int32_t>(out);
  return ID_OK;
}

// Copies the flat image, and the mask when one is given, into row images and runs the core. The
// mask is copied back only on ID_OK.
int32_t IDcount_dark_percentage_bias(unsigned char* mask, const unsigned char* pixels, int32_t width,
                                     int32_t height, int32_t r, int32_t dark_limit, int32_t flat_limit,
                                     int32_t bias, int32_t* percentage) {
  if (pixels == nullptr || percentage == nullptr) return ID_ERR_INNER_MEMORY;
  if (r < 0 || width < 1 || height < 1) return ID_ERR_ARGUMENT;
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  unsigned char** image = IDAllocByteImage(width, height);
  unsigned char** mask_rows = mask != nullptr ? IDAllocByteImage(width, height) : nullptr;
  int32_t result = ID_ERR_INNER_MEMORY;
  if (image != nullptr && (mask == nullptr || mask_rows != nullptr)) {
    std::memcpy(image[0], pixels, area);
    if (mask_rows != nullptr) std::memcpy(mask_rows[0], mask, area);
    result = count_dark_percentage_bias_core(mask_rows, image, width, height, r, dark_limit, flat_limit, bias,
                                             percentage);
    if (result == ID_OK && mask_rows != nullptr) std::memcpy(mask, mask_rows[0], area);
  }
  IDFreeImage(image, height);
  IDFreeImage(mask_rows, height);
  return result;
}

// percentage is set to 0 before the size check, so a rejected size leaves 0. Example: width 108
// gives 106 lines, inside 1..128.
int32_t IDget_wet_percentage(const unsigned char* pixels, int32_t width, int32_t height, int32_t* percentage) {
  if (pixels == nullptr || percentage == nullptr) return ID_ERR_INNER_MEMORY;
  *percentage = 0;
  // The entropy's logarithm table holds line counts of 1..128.
  if (width - 2 < 1 || width - 2 > 128 || height - 2 < 1 || height - 2 > 128) return ID_ERR_ARGUMENT;
  unsigned char** rows = row_table(pixels, width, height);
  if (rows == nullptr) return ID_ERR_INNER_MEMORY;
  uint32_t out = 0;
  const int32_t result = get_wet_percentage(rows, width, height, &out);
  KSFree(rows);
  if (result != 0) return ID_ERR_INNER_MEMORY;
  *percentage = static_cast<int32_t>(out);
  return ID_OK;
}

// A 108 x 21 image takes the entropy measure. Any other size uses the dark-and-flat count with r =
// 3, dark limit 128, flat limit 10 and bias 2. The closing log is written only on success.
int32_t IDapi_wet_finger_detect(const unsigned char* pixels, int32_t width, int32_t height, int32_t* percentage) {
  ID_LOG(G3_LOG_TRACE, "995500==>");
  if (pixels == nullptr) return ID_ERR_INNER_MEMORY;
  const int32_t result = width == kEntropyWidth && height == kEntropyHeight
                             ? IDget_wet_percentage(pixels, width, height, percentage)
                             : IDcount_dark_percentage_bias(nullptr, pixels, width, height, 3, 128, 10, 2, percentage);
  if (result != ID_OK) return result;
  ID_LOG(G3_LOG_TRACE, "9955FF==>%d", *percentage);
  return result;
}

int32_t IDapi_get_img_qty617(const unsigned char* pixels, int32_t width, int32_t height, int32_t* block_percentage,
                             int32_t* quality) {
  if (pixels == nullptr || block_percentage == nullptr || quality == nullptr) return ID_ERR_INNER_MEMORY;
  auto scaled = [](int32_t v) {
    // Scales by 5/7 and rounds: 5120/7/1024 = 5/7. Example: 132 gives (675840/7 + 512) >> 10 = 94,
    // and 32 gives 23.
    return v <= 0 ? 0 : static_cast<int32_t>(((5120 * static_cast<int64_t>(v)) / 7 + 512) >> 10);
  };
  const int32_t w = scaled(width), h = scaled(height);
  if (w < 1 || h < 1) return ID_ERR_ARGUMENT;
  unsigned char** small = resample_image(pixels, width, height, w, h);
  if (small == nullptr) return ID_ERR_INNER_MEMORY;
  auto* flat = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(w) * h));
  int32_t result = ID_ERR_INNER_MEMORY;
  if (flat != nullptr) {
    std::memcpy(flat, small[0], static_cast<size_t>(w) * h);
    // Example: 94 x 23 gives 94/16 + 1 = 6 blocks across and 23/16 + 1 = 2 down.
    result = block_quality(flat, w, h, w / 16 + 1, h / 16 + 1, block_percentage, quality);
  }
  KSFree(flat);
  IDFreeImage(small, h);
  return result;
}

int32_t IDapi_get_img_qty616(const unsigned char* pixels, int32_t width, int32_t height, int32_t* block_percentage,
                             int32_t* quality) {
  if (pixels == nullptr || block_percentage == nullptr || quality == nullptr) return ID_ERR_INNER_MEMORY;
  if (width < kQualityWidth || height < kQualityHeight) return ID_ERR_ARGUMENT;
  auto* window = static_cast<unsigned char*>(KSAlloc(kQualityWidth * kQualityHeight));
  if (window == nullptr) return ID_ERR_INNER_MEMORY;
  // Example: a 132 x 32 image gives top (32-21)/2 = 5 and left (132-108)/2 = 12.
  const int64_t top = (height - kQualityHeight) / 2, left = (width - kQualityWidth) / 2;
  for (int32_t y = 0; y < kQualityHeight; ++y)
    std::memcpy(window + y * kQualityWidth, pixels + (top + y) * width + left, kQualityWidth);
  // A 108 x 21 window is passed as a fixed 7 x 2 block grid.
  const int32_t result = block_quality(window, kQualityWidth, kQualityHeight, 7, 2, block_percentage, quality);
  KSFree(window);
  return result;
}

// A 132 x 32 image takes the resampled 617 path and any other size the centre crop. The block
// percentage is thrown away.
int32_t IDapi_get_img_qty(const unsigned char* pixels, int32_t width, int32_t height, int32_t* quality) {
  ID_LOG(G3_LOG_TRACE, "995901==>");
  int32_t block_percentage = 0;
  const int32_t result = width == 132 && height == 32
                             ? IDapi_get_img_qty617(pixels, width, height, &block_percentage, quality)
                             : IDapi_get_img_qty616(pixels, width, height, &block_percentage, quality);
  if (result != ID_OK) return result;
  ID_LOG(G3_LOG_TRACE, "9959FF==>");
  return result;
}

void IPnavi_is_fp_image_percentage(const unsigned char* pixels, int32_t width, int32_t height,
                                   int32_t* percentage) {
  if (percentage == nullptr) return;
  int32_t gap = 0;
  const int32_t p = navi_count_percentage(pixels, width, height, &gap);
  *percentage = p < 0 || gap < 9 ? 0 : p;
}

// Returns 100 times the edge length of the coverage mask divided by its area a, or just 100 times
// the edge length when a is not positive. Images under 6 pixels on either side skip the coverage
// call and keep the all-255 mask with a = 0. A failed coverage call, like a failed allocation,
// returns ID_ERR_MEMORY.
int32_t _IPcount_percentage_bsd2(const unsigned char* pixels, int32_t width, int32_t height, unsigned char* mask) {
  if (pixels == nullptr || width < 1 || height < 1) return ID_ERR_ARGUMENT;
  unsigned char** image = IDAllocByteImage(width, height);
  unsigned char** coverage = IDAllocByteImage(width, height);
  int32_t result = ID_ERR_MEMORY;
  if (image != nullptr && coverage != nullptr) {
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::memcpy(image[0], pixels, area);
    // IDcount_percentage_bsd_opt with mode 2 (the brightness test never
    // holds, so only texture counts) and factor 128, through the shared core
    // so that its missing scratch is reported rather than read as no
    // coverage.
    int32_t a = 0;
    std::memset(coverage[0], 255, area);
    const bool measured = width < 6 || height < 6 ||
                          g3_bsd_coverage(image, width, height, coverage, 2, 128, 0, 0, &a) == 0;
    if (measured) {
      if (mask != nullptr) std::memcpy(mask, coverage[0], area);
      // Example: an edge of 50 with a = 1000 gives 5000/1000 = 5.
      const int64_t edge = static_cast<int64_t>(IDcheck_edge_length(coverage[0], width, height)) * 100;
      result = static_cast<int32_t>(a > 0 ? edge / a : edge);
    }
  }
  IDFreeImage(image, height);
  IDFreeImage(coverage, height);
  return result;
}

int32_t IPcount_percentageBSD2(const unsigned char* pixels, int32_t width, int32_t height) {
  // The same measure, without returning the coverage mask.
  return _IPcount_percentage_bsd2(pixels, width, height, nullptr);
}

}  // extern "C"
