// Border-extension networks (predict the rows beyond a strip's last known
// row) and the 5x5 image-enhancement network.
#include "ml_model/ml_common.h"
#include "ml_model/ml_model.h"

#include <algorithm>

using ml::Offsets;
using ml::Weights;
using ml::WorkBuffer;

namespace {

// Copies `rows` rows of `count` predicted values (row stride `count`) into
// the strip from row `first_row`, column `column`, each at most 255.
void store_rows(int32_t* strip, int32_t width, int32_t first_row, int32_t column,
                const int32_t* values, int32_t count, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    int32_t* dst = strip + static_cast<int64_t>(first_row + r) * width + column;
    const int32_t* src = values + static_cast<int64_t>(r) * count;
    // Only the upper bound applies; negative predictions are stored as they are.
    for (int32_t x = 0; x < count; ++x) dst[x] = std::min(src[x], 255);
  }
}

}  // namespace

extern "C" {

int32_t ml_vgg_generate_edge(int32_t* strip, int32_t width, int32_t /*unused*/,
                             const int32_t* weights, int32_t* work) {
  const int32_t W = width;
  Weights w(weights);
  // Clears x and y, 160 x W words each; the first layer's 16 channels of W x 5 fill half of x.
  ml::clear(work, 320LL * W);
  int32_t* x = work;
  int32_t* y = work + 160LL * W;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations(strip, W, 5, x, w.at(), 1, 16, 1));
  // Nothing reaches the strip before the last layer, so this return leaves it untouched.
  if (dl_alloc_failed()) {
    // The weight walk stays complete so that the count tells the truth.
    w.advance(4640 + 289);
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  const Offsets full(W);
  // A *_valid_padding call with last argument 0 shrinks its plane by two each way, as the next
  // call's sizes show: W x 5 here, (W - 2) x 3 next, and a (W - 4) x 1 row written straight into
  // row 5 from column 2.
  w.advance(dl_rn_layer_convolution_valid_padding(x, y, w.at(), 16, 32, W, 5, full.v, 0));
  const Offsets narrow(W - 2);
  int32_t* row5 = strip + 5LL * W + 2;
  w.advance(dl_rn_layer_convolution_valid_padding(y, row5, w.at(), 32, 1, W - 2, 3, narrow.v, 0));
  // Clamps only when W >= 5, the widths that leave at least one predicted value.
  if (W >= 5)
    for (int32_t i = 0; i < W - 4; ++i) row5[i] = std::min(row5[i], 255);
  return 0;
}

int32_t ml_vgg_generate_edge_11to5(int32_t* strip, int32_t width, int32_t known_rows,
                                   const int32_t* weights, int32_t* work) {
  const int64_t W = width;
  Weights w(weights);
  int32_t* a = work;
  int32_t* b = work + 352 * W;
  // c starts where b's largest plane ends: 16 x (W - 2) x 9 = 144W - 288 words after b.
  int32_t* c = work + 496 * W - 288;
  ml::clear(c, (W + 2) * (known_rows + 2));
  // c is zeroed over the padded area, then the strip is copied inside a one-value border.
  dl_create_multiple_padding(strip, c, 1, width, known_rows, 1);
  const Offsets s0(width + 2), s1(width), s2(width - 2), s3(width - 4);
  // The sizes passed show the flow: each *_same_padding call shrinks its plane by two each way and
  // each *_valid_padding call with last argument 1 keeps it, so 13 padded rows become 11, 9, 7 and
  // finally 5 rows of W - 6 values, through 4, 8, 12, 16, 12, 8 and 1 channels.
  w.advance(dl_rn_layer_convolution_same_padding(c, a, w.at(), 1, 4, width + 2, 13, s0.v));
  // Each output region is zeroed just before its layer, over at least that layer's output size.
  ml::clear(b, 8 * W * 11);
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 4, 8, width, 11, s1.v, 1));
  ml::clear(a, 12 * (W - 2) * 9);
  w.advance(dl_rn_layer_convolution_same_padding(b, a, w.at(), 8, 12, width, 11, s1.v));
  ml::clear(b, 16 * (W - 2) * 9);
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 12, 16, width - 2, 9, s2.v, 1));
  ml::clear(a, 12 * (W - 4) * 7);
  w.advance(dl_rn_layer_convolution_same_padding(b, a, w.at(), 16, 12, width - 2, 9, s2.v));
  ml::clear(b, 8 * (W - 4) * 7);
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 12, 8, width - 4, 7, s3.v, 1));
  ml::clear(a, 10 * (W - 6));
  w.advance(dl_rn_layer_convolution_same_padding(b, a, w.at(), 8, 1, width - 4, 7, s3.v));
  // The 5 x (W - 6) prediction lands in rows 11 to 15, columns 3 to W - 4, clamped to 255.
  store_rows(strip, width, 11, 3, a, width - 6, 5);
  return 0;
}

int32_t ml_vgg_generate_edge_11to5_v1(int32_t* strip, int32_t width, int32_t known_rows,
                                      const int32_t* weights, int32_t* work) {
  const int64_t W = width;
  Weights w(weights);
  int32_t* a = work;
  int32_t* b = work + 132 * W;
  int32_t* c = work + 276 * W - 288;
  ml::clear(c, (W + 2) * (known_rows + 2));
  dl_create_multiple_padding(strip, c, 1, width, known_rows, 1);
  const Offsets s0(width + 2), s1(width), s2(width - 2), s3(width - 4);
  ml::clear(a, 4 * W * 11);
  w.advance(dl_rn_layer_convolution_same_padding(c, a, w.at(), 1, 4, width + 2, 13, s0.v));
  ml::clear(b, 8 * (W - 2) * 9);
  // Here the *_valid_padding calls with last argument 0 shrink the plane: W x 11 (4 channels), (W
  // - 2) x 9 (8), (W - 4) x 7 (12, then 16 after the size-keeping layer), then (W - 6) x 5 with
  // one channel.
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 4, 8, width, 11, s1.v, 0));
  ml::clear(a, 12 * (W - 4) * 7);
  w.advance(dl_rn_layer_convolution_valid_padding(b, a, w.at(), 8, 12, width - 2, 9, s2.v, 0));
  ml::clear(b, 16 * (W - 4) * 7);
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 12, 16, width - 4, 7, s3.v, 1));
  ml::clear(a, (W - 6) * 5);
  w.advance(dl_rn_layer_convolution_same_padding(b, a, w.at(), 16, 1, width - 4, 7, s3.v));
  store_rows(strip, width, 11, 3, a, width - 6, 5);
  return 0;
}

int32_t ml_vgg_generate_edge_7to3(int32_t* strip, int32_t width, int32_t known_rows,
                                  const int32_t* weights, int32_t* work) {
  const int64_t W = width;
  Weights w(weights);
  int32_t* a = work;
  // b starts right after a's largest plane, 12 x (W - 2) x 5 = 60W - 120 words.
  int32_t* b = work + 60 * W - 120;
  // c is read only by the first layer, so the later 16-channel plane in b, ending at 140W - 280,
  // may run over it.
  int32_t* c = work + 108 * W - 312;
  ml::clear(c, (W + 2) * (known_rows + 2));
  dl_create_multiple_padding(strip, c, 1, width, known_rows, 1);
  const Offsets s0(width + 2), s1(width), s2(width - 2);
  // (W + 2) x 9 padded rows become W x 7 (4, then 8 channels), (W - 2) x 5 (12, then 16) and (W -
  // 4) x 3 with one channel.
  w.advance(dl_rn_layer_convolution_same_padding(c, a, w.at(), 1, 4, width + 2, 9, s0.v));
  ml::clear(b, 8 * W * 7);
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 4, 8, width, 7, s1.v, 1));
  ml::clear(a, 12 * (W - 2) * 5);
  w.advance(dl_rn_layer_convolution_same_padding(b, a, w.at(), 8, 12, width, 7, s1.v));
  ml::clear(b, 16 * (W - 2) * 5);
  w.advance(dl_rn_layer_convolution_valid_padding(a, b, w.at(), 12, 16, width - 2, 5, s2.v, 1));
  ml::clear(a, (W - 4) * 3);
  w.advance(dl_rn_layer_convolution_same_padding(b, a, w.at(), 16, 1, width - 2, 5, s2.v));
  // Three predicted rows from row 7, columns 2 to W - 3.
  store_rows(strip, width, 7, 2, a, width - 4, 3);
  return 0;
}

int32_t ml_vgg_generate_edge_2(int32_t* image, int32_t width, int32_t /*rows*/,
                               const int32_t* weights) {
  constexpr int32_t kWidth = 124;
  // The layers run at a fixed width of 124; x and y get 32 x 124 x 5 = 19,840 words each, more
  // than the 33 x 122 x 3 = 12,078 that y holds after the merge.
  constexpr int64_t kBuffer = 19840;
  Weights w(weights);
  WorkBuffer work(2 * kBuffer + 3 * 122 + 120);
  if (work.get() == nullptr) {
    // Keeps the weight count complete as in ml_vgg_generate_edge; the image is not written.
    w.advance(23938);
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  int32_t* x = work.get();
  int32_t* y = x + kBuffer;
  int32_t* r = y + kBuffer;
  int32_t* s = r + 3 * 122;
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 122; ++col) r[row * 122 + col] = image[(2 + row) * width + 1 + col];
  for (int32_t col = 0; col < 120; ++col) s[col] = image[4 * width + 2 + col];
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations(image, kWidth, 5, x, w.at(), 1, 16, 1));
  w.advance(dl_rn_forward_propagations_flexible_padding(x, kWidth, 5, y, w.at(), 16, 32, 1, 0));
  // The channel counts that follow (33 inputs, then 65 weights) show each merge adds the kept
  // values as one more channel.
  merge_layer(y, r, 122, 3, 32, 1);
  w.advance(dl_rn_forward_propagations_flexible_padding(y, 122, 3, x, w.at(), 33, 64, 1, 0));
  merge_layer(x, s, 120, 1, 64, 1);
  const int32_t* k = w.at();
  // 66 words: 65 weights, one per channel of x, then the bias k[65].
  w.advance(66);
  if (dl_alloc_failed()) {
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  // x + p with stride 120 walks pixel p across the 65 planes; results are clamped to 255 and
  // written to row 5, columns 2 to 121.
  int32_t* row5 = image + 5 * width + 2;
  // The 1x1 layer accumulates in 32 bits, wrapping, like every other layer.
  for (int32_t p = 0; p < 120; ++p)
    row5[p] = std::min(ml::rounded_relu_dot(k[65], x + p, 120, k, 1, 65), 255);
  return 0;
}

int32_t ml_predict_SuperResolution(const int32_t* input, int32_t* output, int32_t a, int32_t b,
                                   const int32_t* weights) {
  // 64-bit, so 12 x plane is computed without 32-bit overflow.
  const int64_t plane = static_cast<int64_t>(a) * b;
  Weights w(weights);
  // p holds the 4-channel planes and q the 8-channel ones, 12 planes in all; the last layer writes
  // straight to output.
  WorkBuffer work(12 * plane);
  if (work.get() == nullptr) {
    w.advance(1113);
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  int32_t* p = work.get();
  int32_t* q = p + 4 * plane;
  dl_clear_alloc_failure();
  // Every layer gets the same a and b, so each keeps the a x b size.
  w.advance(dl_rn_forward_propagations_kernal_5(input, a, b, p, w.at(), 1, 4, 1));
  w.advance(dl_rn_forward_propagations_kernal_5(p, a, b, q, w.at(), 4, 8, 1));
  if (dl_alloc_failed()) {
    // As in the border networks, the advance keeps the weight count complete for the layer not
    // run.
    w.advance(201);
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  w.advance(dl_rn_forward_propagations_kernal_5(q, a, b, output, w.at(), 8, 1, 1));
  if (dl_alloc_failed()) {
    ml::report_failure(__func__);
    return G3_ERR_GENERAL;
  }
  return 0;
}

int32_t ml_generate_WettoNormal(const int32_t* input, int32_t* output, int32_t a, int32_t b,
                                const int32_t* weights) {
  // Same three layers; only the weights passed set the difference.
  return ml_predict_SuperResolution(input, output, a, b, weights);
}

}  // extern "C"
