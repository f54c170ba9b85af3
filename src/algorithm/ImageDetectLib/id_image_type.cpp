// Image-type classification: the rule-based combination of empty, water and
// coverage detection, and the network classifiers that give a class index
// from the caller's weights.
#include "ImageDetectLib/id_image_type_rules.h"
#include "ImageDetectLib/id_log.h"

#include <algorithm>
#include <cstring>

namespace {

// Classifies an image by type in two ways. image_type copies the pixels into row-pointer buffers,
// stretches them, and runs empty, water and coverage detection in that order, each only after the
// one before succeeds; idtype::combine then turns their verdicts into a type. The network entries
// build a working image, stretched or not, and get a class index from the caller's weights.
// five_classes_528_scores is a fixed 120 x 25 residual network that reads one weight array layer
// by layer, while the other sizes go to MLimage_type_ZI616. These constants are the smallest
// accepted size and the only size of the five-class network.
constexpr int32_t kCropW = 108, kCropH = 20;
constexpr int32_t k528W = 120, k528H = 25;

// Adds a block's input back onto its output; the sum goes through uint32 so that overflow wraps
// instead of being undefined.
void add_planes(int32_t* to, const int32_t* from, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    to[i] = static_cast<int32_t>(static_cast<uint32_t>(to[i]) + static_cast<uint32_t>(from[i]));
}

// IDImageType with an optional mask output.
int32_t image_type(unsigned char* mask_out, IDImageTypeResult* result, int32_t* type,
                   const IDImageTypeInput& in) {
  // type reads ID_TYPE_FAILED on every early exit and after any failing step; result is zeroed
  // once both outputs exist.
  if (type != nullptr) *type = ID_TYPE_FAILED;
  if (result == nullptr || type == nullptr) return ID_ERR_ARGUMENT;
  *result = IDImageTypeResult{0, 0, 0};
  if (in.pixels == nullptr || in.width < 1 || in.height < 1) return ID_ERR_ARGUMENT;
  const int32_t w = in.width, h = in.height;
  const int64_t n = idtype::pixel_count(w, h);

  idtype::Rows gray(w, h);
  idtype::Rows normalised(w, h);
  idtype::Rows mask(w, h, mask_out != nullptr);
  if (!gray || !normalised || (mask_out != nullptr && !mask)) return ID_ERR_MEMORY;
  std::memcpy(gray.flat(), in.pixels, static_cast<size_t>(n));
  const int32_t range = image_data_range_roi(gray.flat(), w, h);
  IDMaxMinNorImage(normalised.flat(), gray.flat(), w, h);

  int32_t score = 0, empty = ID_TYPE_FAILED, share = 0, water = 0, coverage = 0, verdict = 0;
  // A water threshold of -1 selects the default 50.
  const int32_t threshold = in.water_threshold == -1 ? 50 : in.water_threshold;
  int32_t r = IDEmptyDetectionAPI(gray.get(), w, h, in.empty_threshold, in.low_threshold, range,
                                  &score, &empty);
  // r keeps the first failing code, and no later detector runs after it.
  if (r == ID_OK)
    r = ID_WaterDetectApi(in.pixels, normalised.flat(), w, h, threshold, in.water_weights, range,
                          &share, &water);
  if (r == ID_OK)
    r = IPCoveragePCTAPI(mask_out != nullptr ? mask.get() : nullptr, gray.get(), normalised.get(),
                         w, h, range, in.partial_threshold, &coverage, &verdict);
  *result = IDImageTypeResult{score, share, coverage};
  // The partial scores above are reported even when a step failed, but the type is combined only
  // when all three steps succeeded.
  if (r == ID_OK)
    *type = idtype::combine(empty, water, share, score, verdict, coverage, in.low_threshold,
                            w == k528W && h == k528H);
  // The mask is copied out whether or not the detectors succeeded.
  if (mask_out != nullptr) std::memcpy(mask_out, mask.flat(), static_cast<size_t>(n));
  return r;
}

}  // namespace

namespace idtype {

int32_t five_classes_528_scores(const int32_t* plane, const int32_t* weights, int32_t* scores) {
  // Buffer sizes follow the planes: 4 planes of 120 x 25, then 8 of 60 x 13 and 16 of 30 x 7 after
  // each stride-2 step (odd heights round up), 16 of 15 x 4 after pooling, and 128 hidden values.
  constexpr int32_t kFirst = 4 * 120 * 25, kHalf = 8 * 60 * 13, kQuarter = 16 * 30 * 7;
  constexpr int32_t kPooled = 16 * 15 * 4, kHidden = 128;
  Scratch<int32_t> work(kFirst + 2 * kHalf + 2 * kQuarter + kPooled + kHidden);
  if (!work) return -1;
  int32_t* first = work.get();
  int32_t* a = first + kFirst;
  int32_t* ra = a + kHalf;
  int32_t* b = ra + kHalf;
  int32_t* rb = b + kQuarter;
  int32_t* pooled = rb + kQuarter;
  int32_t* hidden = pooled + kPooled;

  // Each call returns how many weight words it read, so the layers must run in this order to find
  // their weights in the one array.
  int32_t used = 0;
  used += dl_rn_forward_propagations(plane, 120, 25, first, weights + used, 1, 4, 1);
  used += dl_rn_forward_propagations(first, 120, 25, a, weights + used, 4, 8, 2);
  used += dl_rn_forward_propagations(a, 60, 13, ra, weights + used, 8, 8, 1);
  add_planes(ra, a, kHalf);
  used += dl_rn_forward_propagations(ra, 60, 13, b, weights + used, 8, 16, 2);
  used += dl_rn_forward_propagations(b, 30, 7, rb, weights + used, 16, 16, 1);
  add_planes(rb, b, kQuarter);
  _dl_max_pools(rb, 30, 7, pooled, 16);
  // The dense layer reads the pooled planes one after another.
  used += dl_rn_full_connect(pooled, kPooled, hidden, weights + used, kHidden);
  // Negative hidden values are clipped to 0 between the two dense layers.
  for (int32_t k = 0; k < kHidden; ++k) hidden[k] = std::max(hidden[k], 0);
  used += dl_rn_full_connect(hidden, kHidden, scores, weights + used, 5);
  return used;
}

}  // namespace idtype

extern "C" {

void IDImageType_sensordefault(IDImageTypeInput* input, int32_t sensor_type) {
  if (input == nullptr) return;
  // Empty threshold 95 for sensor type 19, 91 for 20, otherwise 85.
  input->empty_threshold = sensor_type == 19 ? 95 : sensor_type == 20 ? 91 : 85;
  input->low_threshold = 45;
  input->water_threshold = 50;
  input->partial_threshold = 50;
}

void IDImageType_sensorpalmdefault(int32_t* threshold) {
  if (threshold != nullptr) *threshold = 50;
}

int32_t IDImageType(IDImageTypeResult* result, int32_t* type, IDImageTypeInput input) {
  return image_type(nullptr, result, type, input);
}

int32_t IDImageType_mask(unsigned char* mask, IDImageTypeResult* result, int32_t* type,
                         IDImageTypeInput input) {
  return image_type(mask, result, type, input);
}

int32_t rn_inference_five_classes_528(const int32_t* plane, int32_t width, int32_t height,
                                      const int32_t* weights) {
  // Null pointers give ID_ERR_INNER_MEMORY, and any size other than 120 x 25 gives -1.
  if (plane == nullptr || weights == nullptr) return ID_ERR_INNER_MEMORY;
  if (width != k528W || height != k528H) return -1;
  int32_t scores[5] = {};
  if (idtype::five_classes_528_scores(plane, weights, scores) < 0) return -1;
  return idtype::argmax(scores, 5);
}

int32_t IPres_image_type_identifier_filter_528(const unsigned char* pixels, int32_t width,
                                               int32_t height, const int32_t* weights) {
  if (pixels == nullptr || weights == nullptr || width != k528W || height != k528H) return -1;
  constexpr int32_t kPixels = k528W * k528H;
  const int32_t range = image_data_range_roi(pixels, width, height);
  idtype::Scratch<unsigned char> working(kPixels);
  idtype::Scratch<int32_t> plane(kPixels);
  if (!working || !plane) return -1;
  // The working image is stretched only when the gray range lies in 33..100; 2v - 255 then centres
  // it on -255..255.
  idtype::fill_working_image(working.get(), pixels, width, height, idtype::water_gate(range));
  for (int32_t i = 0; i < kPixels; ++i) plane.get()[i] = 2 * working.get()[i] - 255;
  return rn_inference_five_classes_528(plane.get(), width, height, weights);
}

int32_t IPres_image_type_identifier_filter_typical_616(const unsigned char* pixels, int32_t width,
                                                       int32_t height, const int32_t* weights) {
  if (pixels == nullptr || weights == nullptr || width < kCropW || height < kCropH) return -1;
  idtype::Scratch<unsigned char> working(idtype::pixel_count(width, height));
  if (!working) return -1;
  // Here stretching depends only on the size being exactly 120 x 25, not on the range.
  idtype::fill_working_image(working.get(), pixels, width, height,
                             width == k528W && height == k528H);
  return MLimage_type_ZI616(working.get(), width, height, weights);
}

int32_t IDimage_type_general(const unsigned char* pixels, int32_t width, int32_t height,
                             const int32_t* weights, int32_t* class_index) {
  if (pixels == nullptr || weights == nullptr || class_index == nullptr) return ID_ERR_INNER_MEMORY;
  if (width < kCropW || height < kCropH) return ID_ERR_ARGUMENT;
  *class_index = MLimage_type_ZI616(pixels, width, height, weights);
  return ID_OK;
}

}  // extern "C"
