// Routines of the VDM coverage check: column-mean removal, block sampling,
// the block-net coverage and the network coverage of 120 x 25 maps, and the
// arithmetic steps of the check's block-deviation methods.
#include "ImageDetectLib/VdmCoverage.h"
#include "ImageDetectLib/id_log.h"
#include "ImageDetectLib/id_vdm.h"
#include "g3_algorithm.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"

#include <algorithm>
#include <cstring>

namespace {

// Blocks are 16 x 16, so sample_block copies 256 values and vdm_block_net_coverage rejects images
// narrower or shorter than one block.
constexpr int32_t kBlock = 16;
// IPml_vdm_ZI528 accepts only maps of exactly 120 x 25, so its copy and its network plane are
// fixed at 3000 values.
constexpr int32_t kNetWidth = 120, kNetHeight = 25;
constexpr int32_t kNetPixels = kNetWidth * kNetHeight;

}  // namespace

namespace idlib {

int32_t vdm_covered_ratio(int32_t covered, int32_t pixels) {
  // Example: 1160 covered pixels on a 3000-pixel map give g = 160 >> 4 = 10 and d = 2000 / 16 =
  // 125, so the ratio is 10 x 256 / 125 = 20.
  const int32_t g = covered >= 1000 ? (covered - 1000) >> 4 : 0;
  const int32_t d = (pixels - 1000) / 16;
  if (d < 1) return -1;
  // g <= d, so the quotient is at most 256; the product alone needs 64 bits
  // on maps of more than 2^23 pixels.
  return static_cast<int32_t>(static_cast<int64_t>(g) * 256 / d);
}

int32_t vdm_edge_penalty(int64_t edge_ratio) {
  // Example: r = 320 gives 320 >> 4 = 20; r = 200 falls through to the 0 case; r = 100 gives (100
  // - 150) / 16 = -3, because the division truncates toward zero.
  if (edge_ratio > 200) return static_cast<int32_t>(std::min<int64_t>(edge_ratio >> 4, INT32_MAX));
  if (edge_ratio >= 150) return 0;
  return static_cast<int32_t>((edge_ratio - 150) / 16);
}

int32_t vdm_penalised_coverage(int32_t coverage, int32_t edge_length, int32_t times) {
  // The edge ratio is built in 64 bits so that 100 x edge_length cannot overflow; when coverage is
  // 0 or negative it stays undivided at 100 x edge_length.
  int64_t r = static_cast<int64_t>(edge_length) * 100;
  if (coverage > 0) r /= coverage;
  // Example: coverage 64, edge length 200 and times 2 give r = 20000 / 64 = 312 and penalty 312 >>
  // 4 = 19, so the result is 64 - 38 = 26.
  const int64_t result = coverage - static_cast<int64_t>(times) * vdm_edge_penalty(r);
  return static_cast<int32_t>(std::clamp<int64_t>(result, 0, 128));
}

int32_t vdm_block_net_coverage(const unsigned char* image, int32_t width, int32_t height,
                               int32_t column_step, int32_t row_step, const int32_t* weights) {
  // A step below 1 would stall the scan, and an image smaller than a block would leave no room for
  // one, so both cases return 0.
  if (image == nullptr || column_step < 1 || row_step < 1 || width < kBlock || height < kBlock)
    return 0;
  int64_t finger = 0;
  // Rows start at 1 and columns at 2, and a position is used only while it is less than the
  // dimension minus 16, so each 16 x 16 block lies inside the image.
  for (int64_t y = 1; y < height - kBlock; y += row_step)
    for (int64_t x = 2; x < width - kBlock; x += column_step) {
      uint32_t* block = ::sample_block(image, width, height, static_cast<int32_t>(x),
                                     static_cast<int32_t>(y));
      // A block that cannot be allocated is skipped, but its position still counts in the divisor
      // below.
      if (block == nullptr) continue;
      // The block's values are bytes: reading them as signed is exact.
      if (MLvgg_is_finger_block(reinterpret_cast<const int32_t*>(block), 0,
                                weights) != 0)
        ++finger;
      KSFree(block);
    }
  // The divisor is at least 1, because width and height are at least 16. Example: a 32 x 32 image
  // with both steps 4 visits rows 1, 5, 9 and 13 and the same number of columns, which is 16
  // blocks, while the divisor is 5 x 5 = 25, so 16 finger blocks give 64.
  const int64_t divisor = (static_cast<int64_t>(height - kBlock) / row_step + 1) *
                          (static_cast<int64_t>(width - kBlock) / column_step + 1);
  return static_cast<int32_t>(finger * 100 / divisor);
}

}  // namespace idlib

extern "C" {

// Each column mean is the truncated average of its height pixels, summed in 64 bits. The caller
// owns the returned width-byte buffer and releases it with KSFree. The result is nullptr when the
// input is null or a dimension is below 1.
unsigned char* count_mean_clumn(const unsigned char* image, int32_t width, int32_t height) {
  if (image == nullptr || width < 1 || height < 1) return nullptr;
  auto* means = static_cast<unsigned char*>(KSCAlloc(static_cast<uint64_t>(width), 1));
  if (means == nullptr) return nullptr;
  for (int32_t x = 0; x < width; ++x) {
    int64_t sum = 0;
    for (int32_t y = 0; y < height; ++y) sum += image[static_cast<int64_t>(y) * width + x];
    means[x] = static_cast<unsigned char>(sum / height);
  }
  return means;
}

void IPremove_vertical_line_byte(unsigned char* image, int32_t width, int32_t height) {
  unsigned char* means = count_mean_clumn(image, width, height);
  if (means == nullptr) return;
  const int64_t n = static_cast<int64_t>(width) * height;
  // The differences are kept in 16 bits because a pixel minus its column mean ranges from -255 to
  // 255.
  auto* difference = static_cast<int16_t*>(KSCAlloc(static_cast<uint64_t>(n), sizeof(int16_t)));
  if (difference != nullptr) {
    // The smallest difference is subtracted so that the lowest value becomes 0. Example: pixels 90
    // and 140 in a column whose mean is 100 give -10 and 40, which become 0 and 50.
    int16_t smallest = INT16_MAX;
    for (int64_t i = 0; i < n; ++i) {
      difference[i] = static_cast<int16_t>(image[i] - means[i % width]);
      smallest = std::min(smallest, difference[i]);
    }
    for (int64_t i = 0; i < n; ++i) image[i] = static_cast<unsigned char>(difference[i] - smallest);
  }
  // When the difference buffer cannot be allocated, the image is left unchanged.
  KSFree(difference);
  KSFree(means);
}

uint32_t* sample_block(const unsigned char* image, int32_t stride, int32_t /*height*/, int32_t x,
                       int32_t y) {
  // Height is ignored and nothing is bounds-checked, so the caller must keep x + 16 within the
  // stride and y + 16 within the rows. The caller frees the 256-word block with KSFree.
  auto* block = static_cast<uint32_t*>(KSAlloc(kBlock * kBlock * sizeof(uint32_t)));
  if (block == nullptr) return nullptr;
  const unsigned char* top_left = image + static_cast<int64_t>(y) * stride + x;
  for (int32_t j = 0; j < kBlock; ++j)
    for (int32_t i = 0; i < kBlock; ++i)
      block[j * kBlock + i] = top_left[static_cast<int64_t>(j) * stride + i];
  return block;
}

int32_t IP613_check_vdm_coverage(const unsigned char* image, int32_t width, int32_t height,
                                 int32_t column_step, int32_t row_step) {
  return idlib::vdm_block_net_coverage(image, width, height, column_step, row_step,
                                       VGG_WEIGHT_RU613_VDM);
}

int32_t IPml_vdm_ZI528(const unsigned char* map, int32_t width, int32_t height,
                       const int32_t* weights, int32_t* coverage) {
  ID_LOG(G3_LOG_TRACE, "%s==>start", __func__);
  // All four outputs and the map are required, and any size other than 120 x 25 is an argument
  // error.
  if (map == nullptr || width != kNetWidth || height != kNetHeight || weights == nullptr ||
      coverage == nullptr)
    return ID_ERR_ARGUMENT;
  ID_LOG(G3_LOG_TRACE, "%s==>wgt %d %d %d %d", __func__, weights[0], weights[1], weights[2],
         weights[3]);
  // The network reads a 32-bit plane built from a private copy, so the caller's map is only read.
  auto* copy = static_cast<unsigned char*>(KSAlloc(kNetPixels));
  if (copy == nullptr) return ID_ERR_INNER_MEMORY;
  std::memcpy(copy, map, kNetPixels);
  auto* plane = static_cast<int32_t*>(KSCAlloc(kNetPixels, sizeof(int32_t)));
  if (plane == nullptr) {
    KSFree(copy);
    ID_LOG(G3_LOG_TRACE, "%s==>end", __func__);
    return ID_ERR_INNER_MEMORY;
  }
  // Samples 0..63 become 0..1016.
  for (int32_t i = 0; i < kNetPixels; ++i) plane[i] = (copy[i] * 255) >> 6;
  // The network's raw output is turned into a percentage on the next line.
  const int32_t output = MLvgg_inference_predict_VDM_ZI528(plane, kNetWidth, kNetHeight, weights);
  // The output is clamped to 0..1000 and divided by 10, so 873 becomes 87 and anything above 1000
  // becomes 100.
  const int32_t percent = std::clamp(output, 0, 1000) / 10;
  ID_LOG(G3_LOG_TRACE, "%s==>coverage %d", __func__, percent);
  *coverage = percent;
  KSFree(plane);
  KSFree(copy);
  ID_LOG(G3_LOG_TRACE, "%s==>end", __func__);
  return ID_OK;
}

}  // extern "C"
