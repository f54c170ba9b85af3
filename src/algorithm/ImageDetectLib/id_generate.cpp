// Image-to-image generators: wet-to-normal and heavy-to-light (one network,
// the caller's weights decide the mapping) and the super-resolution chain
// (three predicted rows above and below, a 1.4 bilinear enlargement, then the
// super-resolution network). The generator weights are the caller's; the
// border network's are this library's.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_log.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"
#include "g3_algorithm.h"

#include <memory>

namespace {

// Work area of the border network.
constexpr uint64_t kBorderWorkBytes = 245760;
// Rows the border network adds above and below.
constexpr int32_t kBorderRows = 3;

struct ImageDelete {
  void operator()(unsigned char** image) const { IDFree2DImage(image); }
};
using OwnedImage = std::unique_ptr<unsigned char*, ImageDelete>;

struct KSDelete {
  void operator()(void* block) const { KSFree(block); }
};

#define ID_TRACE(...) ID_LOG(G3_LOG_TRACE, __VA_ARGS__)

// One side after the 1.4 enlargement, rounded: (7168 x side / 5 + 512) >> 10.
int64_t enlarged(int64_t side) { return (7168 * side / 5 + 512) >> 10; }

// The generator call shared by both generator entries, after their opening
// trace. The network refuses only for memory once the sizes are checked.
int32_t run_generator(const unsigned char* input, unsigned char* output, int32_t width,
                      int32_t height, const int32_t* weights) {
  if (input == nullptr || output == nullptr || weights == nullptr) return ID_ERR_INNER_MEMORY;
  if (width < 1 || height < 1) return ID_ERR_ARGUMENT;
  if (MLgenerate_WettoNormal(input, output, width, height, weights) != 0) return ID_ERR_INNER_MEMORY;
  return ID_OK;
}

}  // namespace

extern "C" {

int32_t IDgenerate_WettoNormal(const unsigned char* input, unsigned char* output, int32_t width,
                               int32_t height, const int32_t* weights) {
  ID_TRACE("996100==>");
  const int32_t result = run_generator(input, output, width, height, weights);
  if (result == ID_OK) ID_TRACE("9961FF==>");
  return result;
}

int32_t IDgenerate_HeavytoLight(const unsigned char* input, unsigned char* output, int32_t width,
                                int32_t height, const int32_t* weights) {
  ID_TRACE("997101==>%d %d", width, height);
  const int32_t result = run_generator(input, output, width, height, weights);
  if (result == ID_OK) ID_TRACE("9971ff==>");
  return result;
}

int32_t IDgenerate_SuperResolution(const unsigned char* input, unsigned char* output, int32_t width,
                                   int32_t height, int32_t expected_width, int32_t expected_height,
                                   const int32_t* weights) {
  ID_TRACE("996701==>");
  const int64_t out_w = enlarged(width);
  const int64_t out_h = enlarged(int64_t{height} + 2 * kBorderRows);
  if (expected_width != out_w || expected_height != out_h) return ID_ERR_SIZE;
  if (input == nullptr || output == nullptr || weights == nullptr) return ID_ERR_INNER_MEMORY;
  if (width < 1 || height < 1) return ID_ERR_ARGUMENT;

  OwnedImage extended(IDAllocByteImage(width, height + 2 * kBorderRows));
  std::unique_ptr<int32_t, KSDelete> work(static_cast<int32_t*>(KSAlloc(kBorderWorkBytes)));
  if (!extended || !work) return ID_ERR_INNER_MEMORY;
  int32_t w = width, h = height;
  if (MLgenerate_edge_7to3(input, extended.get()[0], &w, &h, kBorderRows, 0,
                           IDVGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3, work.get()) != 0)
    return ID_ERR_ARGUMENT;
  work.reset();

  const auto ow = static_cast<int32_t>(out_w), oh = static_cast<int32_t>(out_h);
  OwnedImage resized(resample_image(extended.get()[0], w, h, ow, oh));
  if (!resized) return ID_ERR_INNER_MEMORY;
  extended.reset();
  if (MLgenerate_SuperResolution(resized.get()[0], output, ow, oh, weights) != 0)
    return ID_ERR_INNER_MEMORY;
  ID_TRACE("9967FF==>");
  return ID_OK;
}

}  // extern "C"
