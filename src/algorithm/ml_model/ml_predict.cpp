// Descriptor networks and the match-prediction family.
#include "ml_model/ml_common.h"
#include "ml_model/ml_model.h"

#include <algorithm>

using ml::Weights;
using ml::WorkBuffer;

namespace {

// Count of descriptor outputs handed to each final layer; ml_one_dimention stores one 0/1 byte per
// output.
constexpr int32_t kDescriptorBytes = 128;
constexpr int32_t kRecordResult = 22592;  // byte of the older networks' result
// kRecordResult + kDescriptorBytes = 22592 + 128 = 22720, so the descriptor fills the last 128
// bytes of a record from ml_vgg_descriptor_init.
constexpr int32_t kRecordBytes = 22720;

// One member of the match-prediction family: its fixed plane size.
struct Member {
  int32_t width;
  int32_t height;
};

// Runs the family's layer sequence. The width and height arguments shape the
// first two layers and the first pooling; the later sizes are the member's.
template <typename In>
int32_t match_family(const char* name, Member m, const In* input, int32_t width, int32_t height,
                     int32_t channels, const int32_t* weights) {
  Weights w(weights);
  // The plane uses the larger of the caller's and the member's sizes, so one buffer covers the
  // first layers (caller's size) and the later ones (member's size). For ZI616 at 45 x 8: plane
  // 360, work 5760 words, b starting at word 2880.
  const int64_t plane = static_cast<int64_t>(std::max(width, m.width)) * std::max(height, m.height);
  WorkBuffer work(16 * plane);
  if (work.get() == nullptr) {
    ml::report_failure(name);
    return 0;
  }
  int32_t* a = work.get();
  // Two halves of 8 planes each; the layers ping-pong between a and b and never write the region
  // they read.
  int32_t* b = a + 8 * plane;
  // Cleared first so the dl_alloc_failed check below reflects only this run's layers.
  dl_clear_alloc_failure();
  // Chosen at compile time from In's size: 16-bit input takes the stride-1 s16 variant, which gets
  // no trailing stride argument.
  if constexpr (sizeof(In) == 2)
    w.advance(dl_rn_forward_propagations_stride1_s16(input, width, height, a, w.at(), channels, 4));
  else
    w.advance(dl_rn_forward_propagations(input, width, height, a, w.at(), channels, 4, 1));
  w.advance(dl_rn_forward_propagations(a, width, height, b, w.at(), 4, 4, 1));
  _dl_max_pools_flexible(b, width, height, a, 4, 0);
  // Later sizes come from the member, halved here and again by the second pooling. For 45 x 8: w2
  // = 22, h2 = 4, then n = 8 × 11 × 2 = 176 dense inputs.
  const int32_t w2 = m.width / 2, h2 = m.height / 2;
  w.advance(dl_rn_forward_propagations(a, w2, h2, b, w.at(), 4, 8, 1));
  w.advance(dl_rn_forward_propagations(b, w2, h2, a, w.at(), 8, 8, 1));
  _dl_max_pools_flexible(a, w2, h2, b, 8, 0);
  const int32_t n = 8 * (w2 / 2) * (h2 / 2);
  flatten(b, w2 / 2, h2 / 2, a, 8);
  w.advance(dl_rn_full_connect(a, n, b, w.at(), 32));
  ml::relu(b, 32);
  w.advance(dl_rn_full_connect(b, 32, a, w.at(), 2));
  // A failed allocation inside any layer makes the result 0, the same value as a tie between the
  // two outputs.
  if (dl_alloc_failed()) {
    ml::report_failure(name);
    return 0;
  }
  // Subtracting as unsigned wraps instead of overflowing; the result is positive when the second
  // output beats the first.
  return static_cast<int32_t>(static_cast<uint32_t>(a[1]) - static_cast<uint32_t>(a[0]));
}

}  // namespace

extern "C" {

// Two-channel 18 x 18 input: convolution, pooling to 9 x 9, convolution to 16 channels, pooling to
// 4 x 4, so 16 × 4 × 4 = 256 values reach the binarizing layer. Every intermediate sits at a fixed
// word offset in the caller's work array, and the result bytes start at byte 21600 of it.
int32_t ml_vgg_descriptor_typical_2input_5layers(const int32_t* input, int32_t /*width*/,
                                                 int32_t /*height*/, const int32_t* weights,
                                                 int32_t* work) {
  Weights w(weights);
  int32_t* a = work + 800;
  int32_t* b = work + 2400;
  int32_t* c = work + 2884;
  int32_t* d = work + 4820;
  auto* result = reinterpret_cast<uint8_t*>(work) + 21600;
  w.advance(dl_rn_layer_convolution_typical_18x18(input, a, w.at(), 2, 4));
  _dl_max_pools_flexible_typical(a, 18, 18, b, 4, 0);
  w.advance(dl_rn_layer_convolution_typical_9x9(b, c, w.at(), 4, 16));
  _dl_max_pools_flexible_typical(c, 9, 9, d, 16, 0);
  flatten_typical(d, 4, 4, a, 16);
  // The binarizing layer's return value is both passed to advance and returned to the caller.
  const int32_t last = dl_rn_full_connect_binarize(a, 256, result, w.at(), kDescriptorBytes);
  w.advance(last);
  return last;
}

// Work must span at least kRecordBytes bytes because the result goes at byte kRecordResult; a
// record from ml_vgg_descriptor_init has exactly that size.
int32_t ml_vgg_descriptor_typical_2channel(const int16_t* input, int32_t /*width*/,
                                           int32_t /*height*/, const int32_t* weights,
                                           int32_t* work) {
  Weights w(weights);
  int32_t* a = work + 324;
  int32_t* b = work + 1924;
  w.advance(dl_rn_layer_convolution_typical_16x16_s16(input, a, w.at(), 2, 4));
  dl_max_pool_typical(a, 16, 16, 4, b);
  w.advance(dl_rn_layer_convolution_typical_8x8(b, a, w.at(), 4, 16));
  dl_max_pool_typical(a, 8, 8, 16, b);
  flatten_typical(b, 4, 4, a, 16);
  auto* result = reinterpret_cast<uint8_t*>(work) + kRecordResult;
  const int32_t last = dl_rn_full_connect_binarize(a, 256, result, w.at(), kDescriptorBytes);
  w.advance(last);
  return last;
}

// The input array doubles as scratch: layer outputs go to words 972 and 2572 of it, so it must be
// writable and long enough, and everything past its first 972 words is overwritten.
int32_t ml_vgg_descriptor_typical_3channel(int32_t* input, int32_t /*width*/, int32_t /*height*/,
                                           const int32_t* weights, uint8_t* record) {
  Weights w(weights);
  int32_t* a = input + 972;
  int32_t* b = input + 2572;
  w.advance(dl_rn_layer_convolution_typical_16x16(input, a, w.at(), 3, 4));
  dl_max_pool_typical(a, 16, 16, 4, b);
  w.advance(dl_rn_layer_convolution_typical_8x8(b, a, w.at(), 4, 16));
  dl_max_pool_typical(a, 8, 8, 16, b);
  flatten_typical(b, 4, 4, a, 16);
  const int32_t last =
      dl_rn_full_connect_binarize(a, 256, record + kRecordResult, w.at(), kDescriptorBytes);
  w.advance(last);
  return last;
}

// Each stage is a horizontal pass followed by a vertical one-dimensional pass on an a x b plane.
// Returns 0 after writing 128 bytes at kRecordResult, or G3_ERR_GENERAL on memory failure with
// record left untouched.
int32_t ml_one_dimention(const int32_t* input, int32_t a, int32_t b, const int32_t* weights,
                         uint8_t* record) {
  constexpr int32_t kHorizontal = 0, kVertical = 1;
  const int64_t plane = static_cast<int64_t>(a) * b;
  Weights w(weights);
  WorkBuffer work(16 * plane);
  if (work.get() == nullptr) {
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  // t and u hold 4 planes each; v holds 8, the outputs of the two stages stacked.
  int32_t* t = work.get();
  int32_t* u = t + 4 * plane;
  int32_t* v = u + 4 * plane;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations_one_dimension(input, a, b, t, w.at(), 2, 4, 1, kHorizontal));
  w.advance(dl_rn_forward_propagations_one_dimension(t, a, b, u, w.at(), 4, 4, 1, kVertical));
  // The first stage's output is saved as channels 0-3 of v before u is reused.
  std::copy(u, u + 4 * plane, v);
  w.advance(dl_rn_forward_propagations_one_dimension(u, a, b, t, w.at(), 4, 4, 1, kHorizontal));
  w.advance(dl_rn_forward_propagations_one_dimension(t, a, b, u, w.at(), 4, 4, 1, kVertical));
  // The second stage lands as channels 4-7, so the pooling sees 8 channels.
  std::copy(u, u + 4 * plane, v + 4 * plane);
  _dl_max_pools(v, a, b, t, 8);
  // Floor halves of the plane: an 18 x 18 input gives ha = hb = 9 and n = 4 × 9 × 9 = 324.
  const int32_t ha = a / 2, hb = b / 2;
  w.advance(dl_rn_forward_propagations_one_dimension(t, ha, hb, u, w.at(), 8, 8, 1, kHorizontal));
  w.advance(dl_rn_forward_propagations_one_dimension(u, ha, hb, t, w.at(), 8, 4, 1, kVertical));
  const int32_t n = 4 * ha * hb;
  flatten(t, ha, hb, u, 4);
  w.advance(dl_rn_full_connect(u, n, t, w.at(), 64));
  ml::relu(t, 64);
  w.advance(dl_rn_full_connect(t, 64, u, w.at(), kDescriptorBytes));
  if (dl_alloc_failed()) {
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  // One byte per output, 1 for a non-negative value and 0 otherwise, not packed into bits.
  for (int32_t k = 0; k < kDescriptorBytes; ++k) record[kRecordResult + k] = u[k] >= 0 ? 1 : 0;
  return 0;
}

// Allocates one record of kRecordBytes; the descriptor networks write their result at its tail.
void* ml_vgg_descriptor_init() { return KSCAlloc(kRecordBytes, 1); }

int32_t ml_inference_predict_ZI616(const int32_t* input, int32_t width, int32_t height,
                                   int32_t channels, const int32_t* weights) {
  // Each member fixes its later plane size; ZI616 and its 16-bit form share 45 x 8 and differ only
  // in input type.
  return match_family(__func__, {45, 8}, input, width, height, channels, weights);
}

int32_t ml_inference_predict_ZI616_neon_s16(const int16_t* input, int32_t width, int32_t height,
                                            int32_t channels, const int32_t* weights) {
  return match_family(__func__, {45, 8}, input, width, height, channels, weights);
}

int32_t ml_inference_predict_DA617(const int32_t* input, int32_t width, int32_t height,
                                   int32_t channels, const int32_t* weights) {
  return match_family(__func__, {42, 9}, input, width, height, channels, weights);
}

int32_t ml_inference_predict_ZU523_48x11(const int32_t* input, int32_t width, int32_t height,
                                         int32_t channels, const int32_t* weights) {
  return match_family(__func__, {48, 11}, input, width, height, channels, weights);
}

int32_t ml_inference_predict_ZI528_50x10_5ch(const int32_t* input, int32_t width, int32_t height,
                                             const int32_t* weights) {
  // The same 50 x 10 member as the next one, but with 5 input channels instead of 3.
  return match_family(__func__, {50, 10}, input, width, height, 5, weights);
}

int32_t ml_inference_predict_ZI528_50x10(const int32_t* input, int32_t width, int32_t height,
                                         const int32_t* weights) {
  return match_family(__func__, {50, 10}, input, width, height, 3, weights);
}

int32_t ml_inference_predict_ZU523_55x10(const int32_t* input, int32_t width, int32_t height,
                                         const int32_t* weights) {
  return match_family(__func__, {55, 10}, input, width, height, 3, weights);
}

int32_t ml_vgg_predict_VO525_score(const int32_t* input, int32_t width, int32_t height,
                                   const int32_t* weights) {
  return match_family(__func__, {50, 13}, input, width, height, 3, weights);
}

int32_t ml_vgg_predict_VO525_17x17(const int32_t* input, int32_t width, int32_t height,
                                   const int32_t* weights) {
  // Square members: 17 x 17 gives w2 = h2 = 8 and n = 8 × 4 × 4 = 128, and 19 x 19 gives the same
  // n.
  return match_family(__func__, {17, 17}, input, width, height, 3, weights);
}

int32_t ml_inference_predict_ZO521_19x19(const int32_t* input, int32_t width, int32_t height,
                                         const int32_t* weights) {
  return match_family(__func__, {19, 19}, input, width, height, 3, weights);
}

}  // extern "C"
