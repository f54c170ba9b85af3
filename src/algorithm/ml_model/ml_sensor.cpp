// Per-sensor predictor networks. The plain convolution / pooling / dense
// members are data: a layer list such as "C3-4 C4-4 P C4-8 C8-8 P F D648-32
// R D32-2" that one runner walks over the weight array.
//
//   C a-b   3x3 convolution, stride 1, zero border, rounded ReLU
//   P / Q   2x2 max pooling, floor / ceiling size
//   F       channel-interleaving flatten
//   D n-m   dense layer (n is the runner's current value count)
//   R       negative values set to 0
#include "ml_model/ml_common.h"
#include "ml_model/ml_model.h"
#include "g3_table/g3_ml_tables.h"

#include <algorithm>
#include <cstdlib>

using ml::Weights;
using ml::WorkBuffer;

namespace {

// kTwoClass returns output 1 minus output 0, kReversed output 0 minus output 1, and kSingle output
// 0 alone.
enum class Result { kTwoClass, kReversed, kSingle };

struct Layer {
  // The entry's letter; in and out are filled only for C and D and stay 0 otherwise.
  char kind;
  int32_t in;
  int32_t out;
};

// Parses up to `max` layers of a layer list; returns the count.
int32_t parse_layers(const char* text, Layer* layers, int32_t max) {
  int32_t n = 0;
  const char* p = text;
  while (*p != '\0' && n < max) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    Layer l{*p++, 0, 0};
    // C and D carry "in-out": after the first number p skips one character, the dash, so "C4-8"
    // gives in 4 and out 8.
    if (l.kind == 'C' || l.kind == 'D') {
      char* end = nullptr;
      l.in = static_cast<int32_t>(std::strtol(p, &end, 10));
      p = end + 1;  // '-'
      l.out = static_cast<int32_t>(std::strtol(p, &end, 10));
      p = end;
    }
    // Other letters are stored as they are; run_layers skips any letter it does not know.
    layers[n++] = l;
  }
  return n;
}

// Largest value count any layer of the list produces for a w x h input of
// `channels` planes.
int64_t largest_tensor(const Layer* layers, int32_t count, int32_t w, int32_t h,
                       int32_t channels) {
  // Walks the list with the same size rules as run_layers, without running it. For kVgg36 on 36 x
  // 36 x 3 the counts are 3888, 5184 after each 4-channel convolution, 1296 after pooling, then
  // 2592, 648, 32 and 2, so the largest is 5184.
  int64_t largest = static_cast<int64_t>(w) * h * channels;
  int64_t values = largest;
  for (int32_t i = 0; i < count; ++i) {
    const Layer& l = layers[i];
    if (l.kind == 'C') {
      channels = l.out;
      values = static_cast<int64_t>(w) * h * channels;
    } else if (l.kind == 'P' || l.kind == 'Q') {
      w = l.kind == 'P' ? w / 2 : (w + 1) / 2;
      h = l.kind == 'P' ? h / 2 : (h + 1) / 2;
      values = static_cast<int64_t>(w) * h * channels;
    } else if (l.kind == 'D') {
      // F and R leave the count unchanged, so they need no branch here.
      values = l.out;
    }
    largest = std::max(largest, values);
  }
  return largest;
}

// Runs a layer list on `input` (w x h, `channels` planes). On success the
// last layer's outputs are copied to `outputs` (up to 2) and true returned.
bool run_layers(const char* name, const char* list, const int32_t* input, int32_t w, int32_t h,
                int32_t channels, const int32_t* weights, int32_t* outputs) {
  Layer layers[16];
  const int32_t count = parse_layers(list, layers, 16);
  Weights wt(weights);
  // Each half must hold the largest layer output; kVgg36 at 36 x 36 needs two halves of 5184
  // words.
  const int64_t half = largest_tensor(layers, count, w, h, channels);
  WorkBuffer work(2 * half);
  if (work.get() == nullptr) {
    ml::report_failure(name);
    return false;
  }
  int32_t* cur = nullptr;  // nullptr: still the caller's input
  int32_t* halves[2] = {work.get(), work.get() + half};
  int32_t next = 0;
  int64_t values = static_cast<int64_t>(w) * h * channels;
  dl_clear_alloc_failure();
  for (int32_t i = 0; i < count; ++i) {
    const Layer& l = layers[i];
    // Until the first writing layer the source is the caller's input, which convolutions and dense
    // layers only read.
    const int32_t* src = cur != nullptr ? cur : input;
    int32_t* dst = halves[next];
    switch (l.kind) {
      case 'C':
        wt.advance(dl_rn_forward_propagations(src, w, h, dst, wt.at(), channels, l.out, 1));
        channels = l.out;
        values = static_cast<int64_t>(w) * h * channels;
        break;
      case 'P':
      case 'Q': {
        // Pooling overwrites its input: the caller's input is copied first.
        int32_t* pooled = cur;
        if (pooled == nullptr) {
          // The copy goes to the half that is not dst, so the pooling never reads and writes the
          // same half.
          pooled = halves[next ^ 1];
          std::copy(input, input + values, pooled);
        }
        // Flag 1 for Q gives the ceiling size, matching the w and h update below: 9 becomes 4 with
        // P and 5 with Q.
        _dl_max_pools_flexible(pooled, w, h, dst, channels, l.kind == 'Q' ? 1 : 0);
        w = l.kind == 'P' ? w / 2 : (w + 1) / 2;
        h = l.kind == 'P' ? h / 2 : (h + 1) / 2;
        values = static_cast<int64_t>(w) * h * channels;
        break;
      }
      case 'F':
        flatten(src, w, h, dst, channels);
        break;
      case 'D':
        // The input count comes from the running value count, so lists write 0 in the dense in
        // field; for kVgg36 at 36 x 36 it is 8 × 9 × 9 = 648.
        wt.advance(dl_rn_full_connect(src, static_cast<int32_t>(values), dst, wt.at(), l.out));
        values = l.out;
        break;
      case 'R':
        ml::relu(const_cast<int32_t*>(src), values);
        continue;  // in place
      default:
        continue;
    }
    // Only layers that wrote dst make it current and flip the half for the next layer.
    cur = dst;
    next ^= 1;
  }
  if (dl_alloc_failed()) {
    ml::report_failure(name);
    return false;
  }
  outputs[0] = cur[0];
  // A single-output list such as "D0-1" leaves the second output at 0.
  outputs[1] = values > 1 ? cur[1] : 0;
  return true;
}

int32_t two_class(int32_t o0, int32_t o1) {
  // Wrapping subtraction through unsigned values; positive when the second output is larger.
  return static_cast<int32_t>(static_cast<uint32_t>(o1) - static_cast<uint32_t>(o0));
}

// Runs a member and forms its result; 0 (neutral) when memory failed.
int32_t predict(const char* name, const char* list, const int32_t* input, int32_t w, int32_t h,
                int32_t channels, const int32_t* weights, Result result) {
  int32_t o[2] = {};
  // A memory failure gives 0, which a two-class caller reads the same as a tie.
  if (!run_layers(name, list, input, w, h, channels, weights, o)) return 0;
  switch (result) {
    case Result::kTwoClass:
      return two_class(o[0], o[1]);
    case Result::kReversed:
      return two_class(o[1], o[0]);
    case Result::kSingle:
      break;
  }
  return o[0];
}

// The dense input count follows the member size: 46 → 23 → 11 gives 8 × 11 × 11 = 968, and 31 → 15
// → 7 gives 392.
constexpr const char* kVgg36 = "C3-4 C4-4 P C4-8 C8-8 P F D0-32 R D32-2";

// Dense chain on a few values with ReLU between the layers; false when
// memory failed.
bool dense_chain(const char* name, const int32_t* x, int32_t n, const int32_t* sizes,
                 int32_t layers, const int32_t* weights, int32_t* out) {
  Weights wt(weights);
  // Two 128-word halves, so n and every layer size must be at most 128.
  WorkBuffer work(256);
  if (work.get() == nullptr) {
    ml::report_failure(name);
    return false;
  }
  int32_t* a = work.get();
  int32_t* b = a + 128;
  // The input is copied, so the chain never writes the caller's values.
  std::copy(x, x + n, a);
  for (int32_t i = 0; i < layers; ++i) {
    wt.advance(dl_rn_full_connect(a, n, b, wt.at(), sizes[i]));
    n = sizes[i];
    // No ReLU after the last layer, so the final value keeps its sign.
    if (i + 1 < layers) ml::relu(b, n);
    // After the swap a holds the latest output, which is why a[0] is read at the end.
    std::swap(a, b);
  }
  *out = a[0];
  return true;
}

void latent_features(const int32_t* e, int32_t* f) {
  // The record is the caller's: its differences wrap in 32 bits, as the
  // shift does.
  const int32_t v[8] = {e[4], e[7], e[9], e[11],
                        g3::wrap_sub(e[3], e[4]), g3::wrap_sub(e[6], e[7]),
                        g3::wrap_sub(e[8], e[9]), g3::wrap_sub(e[10], e[11])};
  // Features 0-3 are record values 4, 7, 9 and 11, and features 4-7 their differences from values
  // 3, 6, 8 and 10; all eight pass through g3::shl8.
  for (int32_t i = 0; i < 8; ++i) f[i] = g3::shl8(v[i]);
}

}  // namespace

extern "C" {

// Each member ignores the width and height arguments and runs at the fixed size given in its
// entry.
#define ML_MEMBER(fn, list, w, h, c, result)                                              \
  int32_t fn(const int32_t* input, int32_t /*width*/, int32_t /*height*/,                 \
             const int32_t* weights) {                                                    \
    return predict(#fn, list, input, w, h, c, weights, result);                           \
  }

// The dense input follows each fixed size: 36 x 36 gives 648, and DO713's Q pools take 48 → 24 →
// 12 for 8 × 12 × 12 = 1152.
ML_MEMBER(ml_vgg_predict_DO713_36p, kVgg36, 36, 36, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DO713_46p, kVgg36, 46, 46, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DO713_35p, kVgg36, 35, 35, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DO713_51p, kVgg36, 51, 51, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DO713_learning, "C2-4 C4-4 P C4-8 C8-8 P F D0-32 R D32-2", 51, 51, 2,
          Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DO713_31p_QTY, "C4-4 C4-4 P C4-8 C8-8 P F D0-32 R D32-2", 31, 31, 4,
          Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_G6_31p, kVgg36, 31, 31, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_G6_31p_dist128, "C3-8 C8-8 P C8-8 C8-8 P F D0-32 R D32-2", 31, 31, 3,
          Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_ZI528_50p, kVgg36, 50, 50, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DI522_18p, kVgg36, 18, 18, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DI522_14p, "C3-8 C8-16 P F D0-32 R D32-2", 14, 14, 3, Result::kTwoClass)
ML_MEMBER(ml_inference_predict_ZI528_450, kVgg36, 50, 9, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_ZI528_50x9p, "C3-8 C8-8 P C8-16 C16-16 P F D0-32 R D32-2", 50, 9, 3,
          Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_ZI528_50x9, "C3-4 C4-8 P F D0-16 R D16-2", 50, 9, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_ZI528_56x8, kVgg36, 56, 8, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_ZI528, "C3-2 C2-4 C4-6 F D0-16 R D16-2", 27, 6, 3, Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_DO713, "C3-2 C2-4 Q C4-8 C8-8 Q F D0-16 R D16-2", 48, 48, 3,
          Result::kTwoClass)
ML_MEMBER(ml_vgg_predict_ZI702, "C2-8 C8-12 Q C12-16 C16-16 Q F D0-64 R D64-1", 36, 48, 2,
          Result::kSingle)
ML_MEMBER(ml_vgg_predict_RU516_Embedded, "C3-2 P C2-4 P F D0-8 R D8-2", 21, 17, 3,
          Result::kTwoClass)
ML_MEMBER(ml_inference_predict_RU516_int16, "C1-4 C4-8 P C8-12 C12-16 P F D0-32 R D32-2", 64, 56,
          1, Result::kTwoClass)
ML_MEMBER(ml_inference_predict_RU516_int16_2, "C1-4 P C4-8 P C8-16 P C16-32 P F D0-2", 56, 56, 1,
          Result::kReversed)
ML_MEMBER(ml_inference_predict_VDM_ZI528, "C1-4 P C4-8 P F D0-1", 120, 25, 1, Result::kSingle)
ML_MEMBER(ml_vgg_predict_528_VDM_crop_116, "C1-4 P C4-8 P F D0-1", 116, 21, 1, Result::kSingle)
ML_MEMBER(ml_predict_VDM, "C1-4 P F D0-1", 57, 46, 1, Result::kSingle)

#undef ML_MEMBER

int32_t ml_vgg_predict_ZI528_450(const int32_t* input, int32_t width, int32_t height,
                                 const int32_t* weights) {
  // The same network under a second exported name.
  return ml_inference_predict_ZI528_450(input, width, height, weights);
}

int32_t ml_vgg6(const int32_t* input, int32_t width, int32_t height, const int32_t* weights) {
  // Unlike the fixed members, this runs kVgg36 at the caller's width and height; 18 x 18 gives 8 ×
  // 4 × 4 = 128 dense inputs.
  return predict(__func__, kVgg36, input, width, height, 3, weights, Result::kTwoClass);
}

int32_t ml_vgg6_linear(const int32_t* input, int32_t width, int32_t height,
                       const int32_t* weights) {
  const int32_t v = predict(__func__, "C2-8 C8-8 P C8-8 C8-8 P F D0-8 R D8-1", input, width,
                            height, 2, weights, Result::kSingle);
  // Limited to 0 through 768; a memory failure also gives 0.
  return std::clamp(v, 0, 768);
}

// The quantised form: float-scaled convolutions (one scale per output
// channel; 1.0 for all 40), plain 32-bit dense sums, and the first dense
// layer's outputs rectified and shifted right by 11.
int32_t ml_inference_predict_RU516_int8(const int32_t* input, int32_t /*width*/,
                                        int32_t /*height*/, const int32_t* weights) {
  static constexpr float kScales[40] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                        1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                        1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                        1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                        1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  constexpr int32_t W = 64, H = 56;
  // Each half holds the largest tensor, 8 channels at full size: 8 × 64 × 56 = 28672 words.
  constexpr int64_t kHalf = 8LL * W * H;
  Weights w(weights);
  WorkBuffer work(2 * kHalf);
  if (work.get() == nullptr) {
    ml::report_failure(__func__);
    return 0;
  }
  int32_t* a = work.get();
  int32_t* b = a + kHalf;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations_uint8(input, W, H, a, w.at(), 1, 4, 1, kScales));
  // Scale offsets follow the output channel counts: 0 for the first 4 channels, 4 for the next 8,
  // 12 for 12 and 24 for the last 16, which uses all 40.
  w.advance(dl_rn_forward_propagations_uint8(a, W, H, b, w.at(), 4, 8, 1, kScales + 4));
  _dl_max_pools_flexible(b, W, H, a, 8, 0);
  w.advance(dl_rn_forward_propagations_uint8(a, W / 2, H / 2, b, w.at(), 8, 12, 1, kScales + 12));
  w.advance(dl_rn_forward_propagations_uint8(b, W / 2, H / 2, a, w.at(), 12, 16, 1, kScales + 24));
  _dl_max_pools_flexible(a, W / 2, H / 2, b, 16, 0);
  flatten(b, W / 4, H / 4, a, 16);
  // 16 channels of 16 x 14 after two floor poolings: 16 × 16 × 14 = 3584.
  w.advance(dl_rn_full_connect_int8(a, 3584, b, w.at(), 32));
  // Negative sums become 0, and the others are scaled down by 2^11 before the last layer.
  for (int32_t i = 0; i < 32; ++i) b[i] = b[i] < 0 ? 0 : b[i] >> 11;
  w.advance(dl_rn_full_connect_int8(b, 32, a, w.at(), 2));
  if (dl_alloc_failed()) {
    ml::report_failure(__func__);
    return 0;
  }
  return two_class(a[0], a[1]);
}

int32_t ml_fc4(const int32_t* values, const int32_t* weights) {
  static constexpr int32_t kSizes[] = {128, 128, 128, 1};
  int32_t out = 0;
  // Six input values pass through layers of 128, 128, 128 and 1 outputs; a memory failure gives 0.
  return dense_chain(__func__, values, 6, kSizes, 4, weights, &out) ? out : 0;
}

int32_t ml_fc6_latent_12(const int32_t* record, const int32_t* weights) {
  static constexpr int32_t kSizes[] = {128, 128, 128, 64, 1};
  int32_t f[8];
  latent_features(record, f);
  int32_t x = 0;
  if (!dense_chain(__func__, f, 8, kSizes, 5, weights, &x)) return 0;
  // A table lookup over indices 0 to 1599, mirrored for negatives as 255 minus the entry at -x (x
  // = -5 reads sigmoid_2e8[5]); at or beyond ±1600 the result is 255 or 0. A memory failure
  // returns 0, like a strongly negative x.
  if (x >= 1600) return 255;
  if (x >= 0) return sigmoid_2e8[x];
  if (x > -1600) return 255 - sigmoid_2e8[-x];
  return 0;
}

int32_t ml_fc3_latent_12(const int32_t* record, const int32_t* weights) {
  static constexpr int32_t kSizes[] = {32, 16, 1};
  int32_t f[8];
  latent_features(record, f);
  int32_t x = 0;
  if (!dense_chain(__func__, f, 8, kSizes, 3, weights, &x)) return 0;
  // 1 only for a strictly positive final value.
  return x > 0 ? 1 : 0;
}

// The input is 20 slices of 40 values. Layer 1 takes a 40-value dot per slice and filter, and
// layer 2 a 16-value dot down each of 10 columns of layer 1's output; three dense layers then map
// 160 → 64 → 32 → 2.
int32_t ml_cnn_latent_2x400(const int32_t* input, const int32_t* weights) {
  Weights w(weights);
  WorkBuffer work(320 + 160);
  if (work.get() == nullptr) {
    ml::report_failure(__func__);
    return 0;
  }
  int32_t* l1 = work.get();   // 8 filters x 2 rows x 10 columns
  int32_t* l2 = l1 + 160;     // 16 filters x 10 columns
  // Both layers accumulate in 32 bits, wrapping, like every other layer.
  const int32_t* k1 = w.at();
  // Filter f uses weights 40f to 40f + 39 and the bias at 320 + f, so the layer spans 8 × 40 + 8 =
  // 328 words.
  for (int32_t f = 0; f < 8; ++f)
    for (int32_t j = 0; j < 20; ++j)
      l1[20 * f + j] = ml::rounded_relu_dot(k1[320 + f], input + 40 * j, 1, k1 + 40 * f, 1, 40);
  w.advance(328);
  const int32_t* k2 = w.at();
  // Stride 10 reads l1[j], l1[j + 10], ..., l1[j + 150], which is column j across all 16 rows of
  // layer 1. Weights from 16g and the bias at 256 + g make 272 words.
  for (int32_t g = 0; g < 16; ++g)
    for (int32_t j = 0; j < 10; ++j)
      l2[10 * g + j] = ml::rounded_relu_dot(k2[256 + g], l1 + j, 10, k2 + 16 * g, 1, 16);
  w.advance(272);
  // F: 16 channels of 1 x 10, interleaved.
  int32_t* flat = l1;
  // The flattened values reuse l1, whose layer-1 values are no longer read.
  flatten(l2, 10, 1, flat, 16);
  WorkBuffer dense(64 + 32 + 2);
  if (dense.get() == nullptr) {
    w.advance(10304 + 2080 + 66);
    ml::report_failure(__func__);
    return 0;
  }
  int32_t* d1 = dense.get();
  int32_t* d2 = d1 + 64;
  int32_t* d3 = d2 + 32;
  w.advance(dl_rn_full_connect(flat, 160, d1, w.at(), 64));
  ml::relu(d1, 64);
  w.advance(dl_rn_full_connect(d1, 64, d2, w.at(), 32));
  ml::relu(d2, 32);
  w.advance(dl_rn_full_connect(d2, 32, d3, w.at(), 2));
  // Second output minus first, wrapping.
  return two_class(d3[0], d3[1]);
}

}  // extern "C"
