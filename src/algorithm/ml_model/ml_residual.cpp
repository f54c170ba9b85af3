// Residual image-classification networks: image type, palm touch and water
// drops on a whole small image, with strided convolutions and residual
// additions.
#include "ml_model/ml_common.h"
#include "ml_model/ml_model.h"

#include <algorithm>

using ml::Weights;
using ml::WorkBuffer;

namespace {

// The only plane size the typical-state paths and the small water and palm sizes accept.
constexpr int32_t kW = 108, kH = 20;
// State layout in words: the padded input plane, then region A from word 2420 and region B from
// word 21780; A and B each span 19360 words (21780 - 2420 and 41140 - 21780).
constexpr int64_t kStateWords = 41140;
constexpr int64_t kRegionA = 2420;
constexpr int64_t kRegionB = 21780;

// Exact match only, so a transposed 20 x 108 plane is rejected.
bool is_small(int32_t w, int32_t h) { return w == kW && h == kH; }

int32_t difference(const int32_t* o) {
  // Output 0 minus output 1, wrapping through unsigned values; non-negative when output 0 is at
  // least output 1.
  return static_cast<int32_t>(static_cast<uint32_t>(o[0]) - static_cast<uint32_t>(o[1]));
}

// The palm network on the typical state; leaves the two outputs in `o`.
void palm_typical(int32_t* state, const int32_t* weights, int32_t* o) {
  Weights w(weights);
  int32_t* a = state + kRegionA;
  int32_t* b = state + kRegionB;
  // Stride 1 keeps 108 x 20; the next layer's stride 2 halves it to 54 x 10.
  w.advance(dl_rn_layer_convolution_typical_mxn(state, kW, kH, a, w.at(), 1, 4, 1));
  w.advance(dl_rn_layer_convolution_typical_mxn(a, kW, kH, b, w.at(), 4, 8, 2));
  // Region a is cleared over the same span that the residual addition covers, before the next
  // layer writes into it.
  ml::clear(a, 5376);
  w.advance(dl_rn_layer_convolution_typical_mxn(b, 54, 10, a, w.at(), 8, 8, 1));
  // Residual step: the block's input in b and its output in a are combined over the cleared span,
  // and the next layer reads a.
  ml::add_planes(a, b, 5376);
  ml::clear(b, 3248);
  w.advance(dl_rn_layer_convolution_typical_mxn(a, 54, 10, b, w.at(), 8, 16, 2));
  ml::clear(a, 3248);
  w.advance(dl_rn_layer_convolution_typical_mxn(b, 27, 5, a, w.at(), 16, 16, 1));
  ml::add_planes(a, b, 3248);
  ml::clear(b, 1280);
  // Pooling 27 x 5 here gives 14 x 3, since flatten and the dense layer use 16 × 14 × 3 = 672
  // values.
  dl_max_pool_typical(a, 27, 5, 16, b);
  flatten_typical_type2(b, 14, 3, a, 16);
  w.advance(dl_rn_full_connect(a, 672, b, w.at(), 32));
  ml::relu(b, 32);
  w.advance(dl_rn_full_connect(b, 32, a, w.at(), 2));
  // Only the two raw outputs leave; each caller chooses between the difference and the softmax.
  o[0] = a[0];
  o[1] = a[1];
}

// The plain-plane palm networks (c input channels, w x h); false when
// memory failed.
bool palm_plain(const char* name, const int32_t* input, int32_t width, int32_t height, int32_t c,
                const int32_t* weights, int32_t* o) {
  // Only the width selects the layout: 132 picks the larger one, any other width the smaller one,
  // whose b offset 8640 is 4 × 108 × 20.
  const bool large = width == 132;
  Weights w(weights);
  WorkBuffer work(large ? 42242 : 21602);
  if (work.get() == nullptr) {
    ml::report_failure(name);
    return false;
  }
  int32_t* a = work.get();
  // b starts right after the first layer's 4 output planes: 4 × 108 × 20 = 8640, or 4 × 132 × 32 =
  // 16896.
  int32_t* b = a + (large ? 16896 : 8640);
  // Stride-2 layers round up: 108 x 20 gives 54 x 10 and then 27 x 5; 132 x 32 gives 66 x 16 and
  // then 33 x 8.
  const int32_t w2 = (width + 1) / 2, h2 = (height + 1) / 2;
  const int32_t w4 = (w2 + 1) / 2, h4 = (h2 + 1) / 2;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations(input, width, height, a, w.at(), c, 4, 1));
  w.advance(dl_rn_forward_propagations(a, width, height, b, w.at(), 4, 8, 2));
  w.advance(dl_rn_forward_propagations(b, w2, h2, a, w.at(), 8, 8, 1));
  ml::add_planes(a, b, 8LL * w2 * h2);
  w.advance(dl_rn_forward_propagations(a, w2, h2, b, w.at(), 8, 16, 2));
  w.advance(dl_rn_forward_propagations(b, w4, h4, a, w.at(), 16, 16, 1));
  ml::add_planes(a, b, 16LL * w4 * h4);
  _dl_max_pools_flexible(a, w4, h4, b, 16, 0);
  // Floor pooling of the last planes: 27 x 5 becomes 13 x 2, so n = 416; 33 x 8 becomes 16 x 4, so
  // n = 1024.
  const int32_t n = 16 * (w4 / 2) * (h4 / 2);
  flatten(b, w4 / 2, h4 / 2, a, 16);
  w.advance(dl_rn_full_connect(a, n, b, w.at(), 32));
  ml::relu(b, 32);
  w.advance(dl_rn_full_connect(b, 32, a, w.at(), 2));
  // Checked once after all layers; a failure in any of them discards the outputs.
  if (dl_alloc_failed()) {
    ml::report_failure(name);
    return false;
  }
  o[0] = a[0];
  o[1] = a[1];
  return true;
}

// The water-drop network (two input channels); -2 when memory failed, else
// its class -1, 0 or 1. A non-zero bias shift is added to the first final
// bias and taken from the second, on a copy of the last layer (saturating).
int32_t water(const char* name, const int32_t* input, int32_t width, int32_t height,
              const int32_t* weights, int32_t* pct, int32_t bias_shift = 0) {
  const bool large = width == 132;
  // Start of the second half, where the second stride-2 layer writes its n values.
  const int64_t offset = large ? 8448 : 4320;
  const int32_t w2 = (width + 1) / 2, h2 = (height + 1) / 2;
  const int32_t w4 = (w2 + 1) / 2, h4 = (h2 + 1) / 2;
  // Value count after two stride-2 layers: 8 × 27 × 5 = 1080 for 108 x 20, 8 × 33 × 8 = 2112 for
  // 132 x 32.
  const int32_t n = 8 * w4 * h4;
  Weights w(weights);
  WorkBuffer work(offset + n);
  if (work.get() == nullptr) {
    ml::report_failure(name);
    return -2;
  }
  int32_t* a = work.get();
  int32_t* b = a + offset;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations(input, width, height, a, w.at(), 2, 4, 2));
  w.advance(dl_rn_forward_propagations(a, w2, h2, b, w.at(), 4, 8, 2));
  flatten(b, w4, h4, a, 8);
  w.advance(dl_rn_full_connect(a, n, b, w.at(), 16));
  ml::relu(b, 16);
  // The final layer's 32 weights and 2 biases are copied, so the shift never touches the caller's
  // weight array.
  int32_t last[34];
  std::copy_n(w.at(), 34, last);
  if (bias_shift != 0) {
    // Widened to 64 bits before adding and then saturated back to 32, so a large shift cannot wrap
    // the bias.
    last[32] = ml::saturate(static_cast<int64_t>(last[32]) + bias_shift);
    last[33] = ml::saturate(static_cast<int64_t>(last[33]) - bias_shift);
  }
  w.advance(dl_rn_full_connect(b, 16, a, last, 2));
  if (dl_alloc_failed()) {
    ml::report_failure(name);
    return -2;
  }
  // Percentages are written, but the class is still decided from the raw outputs.
  ml_percentage_softmax(a, 2, pct);
  int32_t cls = -1;
  // If neither output exceeds -65535 the class stays -1; a tie goes to class 0 because the
  // comparison is strict.
  int32_t best = -65535;
  if (a[0] > best) {
    cls = 0;
    best = a[0];
  }
  if (a[1] > best) cls = 1;
  return cls;
}

// Runs `network` on a typical state made for one call: -1 for a size other
// than 108 x 20 and when the state cannot be allocated.
template <typename Network>
int32_t on_typical_state(const char* name, const int32_t* input, int32_t width, int32_t height,
                         Network network) {
  // The size is checked before allocating, so no state is made for a wrong size.
  if (!is_small(width, height)) return -1;
  int32_t* state = ml_rn_mdl_typical_init(input, width, height);
  if (state == nullptr) {
    ml::report_failure(name);
    return -1;
  }
  // The state is freed right after the run, so network must not keep the pointer.
  const int32_t result = network(state);
  ml_rn_mdl_typical_uninit(state);
  return result;
}

}  // namespace

extern "C" {

void ml_rn_create_multiple_padding(const int32_t* source, int32_t* destination, int32_t planes,
                                   int32_t width, int32_t height, int32_t border) {
  // Destination row width includes a border on each side. For 108 x 20 with border 1: pw = 110 and
  // plane = 110 × 22 = 2420, which is the offset of region A.
  const int64_t pw = width + 2 * border;
  const int64_t plane = pw * (height + 2 * border);
  for (int32_t c = 0; c < planes; ++c)
    for (int32_t y = 0; y < height; ++y) {
      const int32_t* src = source + (static_cast<int64_t>(c) * height + y) * width;
      // Row y of plane c lands at c × plane + (y + border) × pw + border; only the interior is
      // written, and the border words keep whatever destination already held.
      std::copy(src, src + width, destination + c * plane + (y + border) * pw + border);
    }
}

int32_t* ml_rn_mdl_typical_init(const int32_t* input, int32_t width, int32_t height) {
  // kStateWords items of 4 bytes; the single input plane is copied in with a border of 1.
  auto* state = static_cast<int32_t*>(KSCAlloc(kStateWords, 4));
  if (state != nullptr) ml_rn_create_multiple_padding(input, state, 1, width, height, 1);
  return state;
}

void ml_rn_mdl_typical_uninit(int32_t* state) { KSFree(state); }

// The strided layers take 108 x 20 to 54 x 10, 27 x 5, 14 x 3 and 7 x 2, so 32 × 7 × 2 = 448
// values reach the dense layers.
int32_t ml_rn_inference_typical_six_classes_616(int32_t* state, int32_t /*width*/,
                                                int32_t /*height*/, const int32_t* weights) {
  Weights w(weights);
  int32_t* a = state + kRegionA;
  int32_t* b = state + kRegionB;
  w.advance(dl_rn_layer_convolution_typical_mxn(state, kW, kH, a, w.at(), 1, 4, 2));
  w.advance(dl_rn_layer_convolution_typical_mxn(a, 54, 10, b, w.at(), 4, 8, 2));
  ml::clear(a, 1624);
  w.advance(dl_rn_layer_convolution_typical_mxn(b, 27, 5, a, w.at(), 8, 8, 1));
  ml::add_planes(a, b, 1624);
  ml::clear(b, 1280);
  w.advance(dl_rn_layer_convolution_typical_mxn(a, 27, 5, b, w.at(), 8, 16, 2));
  ml::clear(a, 1280);
  w.advance(dl_rn_layer_convolution_typical_mxn(b, 14, 3, a, w.at(), 16, 16, 1));
  ml::add_planes(a, b, 1280);
  ml::clear(b, 2560);
  w.advance(dl_rn_layer_convolution_typical_mxn(a, 14, 3, b, w.at(), 16, 32, 2));
  ml::clear(a, 448);
  flatten_typical_type2(b, 7, 2, a, 32);
  w.advance(dl_rn_full_connect(a, 448, b, w.at(), 128));
  ml::relu(b, 128);
  w.advance(dl_rn_full_connect(b, 128, a, w.at(), 6));
  int32_t cls = -1;
  // Starting at 0 means -1 is returned when no score is positive; a tie goes to the lower index.
  int32_t best = 0;
  for (int32_t k = 0; k < 6; ++k)
    if (a[k] > best) {
      cls = k;
      best = a[k];
    }
  return cls;
}

int32_t ml_image_type_six_classes_616(const int32_t* input, int32_t width, int32_t height,
                                      const int32_t* weights) {
  return on_typical_state(__func__, input, width, height, [&](int32_t* state) {
    return ml_rn_inference_typical_six_classes_616(state, width, height, weights);
  });
}

int32_t ml_rn_inference_typical_palm_616(int32_t* state, int32_t /*width*/, int32_t /*height*/,
                                         const int32_t* weights) {
  int32_t o[2];
  palm_typical(state, weights, o);
  return difference(o);
}

int32_t ml_palm_touch_616(const int32_t* input, int32_t width, int32_t height,
                          const int32_t* weights) {
  return on_typical_state(__func__, input, width, height, [&](int32_t* state) {
    // Touch when output 0 is at least output 1, that is, when the difference is non-negative.
    return ml_rn_inference_typical_palm_616(state, width, height, weights) >= 0 ? 1 : 0;
  });
}

int32_t ml_rn_inference_typical_palm_general(int32_t* state, int32_t /*width*/,
                                             int32_t /*height*/, const int32_t* weights,
                                             int32_t* pct) {
  int32_t o[2];
  palm_typical(state, weights, o);
  // Percentages come from the raw outputs, and the difference is returned alongside them.
  ml_percentage_softmax(o, 2, pct);
  return difference(o);
}

int32_t ml_palm_touch_general(const int32_t* input, int32_t width, int32_t height,
                              const int32_t* weights, int32_t* pct, int32_t threshold) {
  return on_typical_state(__func__, input, width, height, [&](int32_t* state) {
    ml_rn_inference_typical_palm_general(state, width, height, weights, pct);
    // Touch when the second percentage is below threshold; pct stays filled for the caller.
    return pct[1] < threshold ? 1 : 0;
  });
}

// Defines a pair for each network. The first accepts any size, returns the output difference and
// zeroes pct on memory failure. The second requires the given size and returns -1 for a wrong size
// or a memory failure, leaving pct untouched; otherwise it returns 1 when pct[1] is below
// threshold.
#define ML_PALM_PLAIN(net, touch, c, w_ok, h_ok)                                                \
  int32_t net(const int32_t* input, int32_t width, int32_t height, const int32_t* weights,      \
              int32_t* pct) {                                                                   \
    int32_t o[2] = {};                                                                          \
    if (!palm_plain(#net, input, width, height, c, weights, o)) {                               \
      pct[0] = pct[1] = 0;                                                                      \
      return 0;                                                                                 \
    }                                                                                           \
    ml_percentage_softmax(o, 2, pct);                                                           \
    return difference(o);                                                                       \
  }                                                                                             \
  int32_t touch(const int32_t* input, int32_t width, int32_t height, const int32_t* weights,    \
                int32_t* pct, int32_t threshold) {                                              \
    if (width != (w_ok) || height != (h_ok)) return -1;                                         \
    int32_t o[2] = {};                                                                          \
    if (!palm_plain(#touch, input, width, height, c, weights, o)) return -1;                    \
    ml_percentage_softmax(o, 2, pct);                                                           \
    return pct[1] < threshold ? 1 : 0;                                                          \
  }

// The 2C and 1C pairs run 2 and 1 input channels at 108 x 20; DA617 runs one channel at 132 x 32.
ML_PALM_PLAIN(ml_rn_inference_typical_palm_general2C, ml_palm_touch_general2C, 2, kW, kH)
ML_PALM_PLAIN(ml_rn_inference_typical_palm_general1C, ml_palm_touch_general1C, 1, kW, kH)
ML_PALM_PLAIN(ml_rn_inference_typical_palm_DA617, ml_palm_touch_DA617, 1, 132, 32)

#undef ML_PALM_PLAIN

int32_t ml_inference_water_detect(const int32_t* input, int32_t width, int32_t height,
                                  const int32_t* weights, int32_t* pct) {
  // A -1 here can mean a wrong size, a memory failure mapped from -2, or both outputs at or below
  // -65535.
  if (!is_small(width, height)) return -1;
  const int32_t cls = water(__func__, input, width, height, weights, pct);
  return cls == -2 ? -1 : cls;
}

int32_t ml_inference_water_detect_shifted(const int32_t* input, int32_t width, int32_t height,
                                          const int32_t* weights, int32_t* pct,
                                          int32_t bias_shift) {
  // The same water network, with the final biases moved by bias_shift in opposite directions.
  if (!is_small(width, height)) return -1;
  const int32_t cls = water(__func__, input, width, height, weights, pct, bias_shift);
  return cls == -2 ? -1 : cls;
}

int32_t ml_inference_water_detect_617(const int32_t* input, int32_t width, int32_t height,
                                      const int32_t* weights, int32_t* pct) {
  // The larger 132 x 32 layout of the same water network.
  if (width != 132 || height != 32) return -1;
  const int32_t cls = water(__func__, input, width, height, weights, pct);
  return cls == -2 ? -1 : cls;
}

}  // extern "C"
