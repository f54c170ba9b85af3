// Block-classification networks: block quality (three classes, four
// percentages or four classes) and finger-block detectors.
#include "ml_model/ml_common.h"
#include "ml_model/ml_model.h"

#include <algorithm>

using ml::Weights;
using ml::WorkBuffer;

namespace {

// Index of the largest of n values, ties to the lower index.
int32_t argmax(const int32_t* v, int32_t n) {
  int32_t best = 0;
  // Only a strictly larger value moves best, so {3, 5, 5} gives 1.
  for (int32_t k = 1; k < n; ++k)
    if (v[k] > v[best]) best = k;
  return best;
}

// The two-stage networks on a 16 x 16 block: unpadded convolutions down to
// four values, then a dense layer to k scores. false when memory failed.
bool run_two_stage(const int32_t* input, int32_t* scores, int32_t k, const int32_t* weights) {
  Weights w(weights);
  // The 682 words split at v + 288: s gets 394 words, enough for the first layer's 2 x 14 x 14 =
  // 392 outputs, and v's 288 words hold exactly the second layer's 2 x 12 x 12; the later, smaller
  // planes alternate between the same two regions.
  WorkBuffer work(682);
  int32_t* v = work.get();
  if (v == nullptr) return false;
  int32_t* s = v + 288;
  // The flag is cleared first, so the check at the end sees only failures raised by these layers.
  dl_clear_alloc_failure();
  // Each layer returns its weight count and the cursor moves past it, so the next layer's weights
  // start there; the sides passed go 16, 14, 12, then 6, 4, 2 after the first pool.
  w.advance(dl_forward_propagations(input, 16, s, w.at(), 1, 2));
  w.advance(dl_forward_propagations(s, 14, v, w.at(), 2, 2));
  dl_max_pools(v, 12, s, 2);
  w.advance(dl_forward_propagations(s, 6, v, w.at(), 2, 4));
  w.advance(dl_forward_propagations(v, 4, s, w.at(), 4, 4));
  dl_max_pools(s, 2, v, 4);
  // The dense layer reads 4 x k words at the cursor and k more right after them, hence the advance
  // by 5 x k (15 words for k = 3).
  dl_full_connect(v, 4, scores, w.at(), k, w.at() + 4 * k);
  w.advance(5 * k);
  // false can come after scores were written, so callers must not use them then.
  return !dl_alloc_failed();
}

}  // namespace

extern "C" {

int32_t ml_vgg_inference_qty_16(const int32_t* input, int32_t width, int32_t height,
                                const int32_t* weights) {
  Weights w(weights);
  // The plane is 64-bit, so 16 x plane is computed without 32-bit overflow.
  const int64_t plane = static_cast<int64_t>(width) * height;
  WorkBuffer work(16 * plane);
  if (work.get() == nullptr) {
    ml::report_failure(__func__);
    return 0;
  }
  int32_t* a = work.get();
  // a takes the first 8 planes and b the second 8; the first layer's 4 full-size channels are the
  // largest output, and every later plane is smaller.
  int32_t* b = a + 8 * plane;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations(input, width, height, a, w.at(), 1, 4, 1));
  _dl_max_pools_flexible(a, width, height, b, 4, 0);
  w.advance(dl_rn_forward_propagations(b, width / 2, height / 2, a, w.at(), 4, 8, 1));
  _dl_max_pools_flexible(a, width / 2, height / 2, b, 8, 0);
  flatten(b, width / 4, height / 4, a, 8);
  // Integer division drops odd rows and columns: a 16 x 16 input gives n = 8 x 4 x 4 = 128, and an
  // 18 x 18 one gives the same 128.
  const int32_t n = 8 * (width / 4) * (height / 4);
  w.advance(dl_rn_full_connect(a, n, b, w.at(), 32));
  ml::relu(b, 32);
  w.advance(dl_rn_full_connect(b, 32, a, w.at(), 3));
  if (dl_alloc_failed()) {
    ml::report_failure(__func__);
    return 0;
  }
  int32_t cls = 0;
  // Ties keep the lower class: {5, 5, 5} gives 0 and {1, 4, 4} gives 1, since class 2 needs a[2]
  // strictly above both others.
  if (a[1] > a[0]) cls = 1;
  if (a[2] > std::max(a[0], a[1])) cls = 2;
  return cls;
}

int32_t ml_vgg_inference_qty_ZI528_ZI616_16(const int32_t* input, int32_t width, int32_t height,
                                            int32_t* work, const int32_t* weights, int32_t* pct) {
  Weights w(weights);
  int32_t* a = work;
  // b starts after room for 8 padded (width + 2) x (height + 2) planes; width and height only
  // place b, and the layers run at fixed 16 x 16 and 8 x 8 sizes.
  int32_t* b = work + 8 * (width + 2) * (height + 2);
  w.advance(dl_rn_layer_convolution_typical_16x16(input, a, w.at(), 1, 4));
  dl_max_pool_typical(a, 16, 16, 4, b);
  w.advance(dl_rn_layer_convolution_typical_8x8(b, a, w.at(), 4, 8));
  flatten_typical(a, 8, 8, b, 8);
  w.advance(dl_rn_full_connect(b, 512, a, w.at(), 4));
  ml_percentage_softmax(a, 4, pct);
  // pct[3] is the fourth class's share from ml_percentage_softmax, 0 to 100.
  return pct[3];
}

int32_t ml_vgg_inference_qty_ZI616_16(const int32_t* input, int32_t width, int32_t height,
                                      int32_t* work, const int32_t* weights, int32_t* pct) {
  // Runs the same layer sequence; any difference lies in the weights passed.
  return ml_vgg_inference_qty_ZI528_ZI616_16(input, width, height, work, weights, pct);
}

int32_t ml_vgg_inference_qty_ZI528_16(const int32_t* input, int32_t width, int32_t height,
                                      int32_t* work, const int32_t* weights, int32_t* pct) {
  Weights w(weights);
  int32_t* a = work;
  int32_t* b = work + 8 * (width + 2) * (height + 2);
  // One 8-channel convolution replaces the two layers: pooling leaves 8 x 8 x 8 = 512 values, the
  // count the dense layer reads.
  w.advance(dl_rn_layer_convolution_typical_16x16(input, a, w.at(), 1, 8));
  dl_max_pool_typical(a, 16, 16, 8, b);
  flatten_typical(b, 8, 8, a, 8);
  w.advance(dl_rn_full_connect(a, 512, b, w.at(), 4));
  ml_percentage_softmax(b, 4, pct);
  return pct[3];
}

int32_t ml_vgg_inference_qty_32(const int32_t* input, int32_t width, int32_t height,
                                int32_t* work, const int32_t* weights) {
  Weights w(weights);
  int32_t* a = work;
  int32_t* b = work + 4 * (width + 2) * (height + 2);
  w.advance(dl_rn_layer_convolution_typical_32x32(input, a, w.at(), 1, 4));
  dl_max_pool_typical(a, 32, 32, 4, b);
  // 16 x 16 x 4 = 1024 features, read by both heads.
  flatten_typical(b, 16, 16, a, 4);
  int32_t* head1 = b;
  // head2 sits after head1's two scores, and its weights follow head1's on the cursor.
  int32_t* head2 = b + 2;
  w.advance(dl_rn_full_connect(a, 1024, head1, w.at(), 2));
  w.advance(dl_rn_full_connect(a, 1024, head2, w.at(), 3));
  // Class 0 needs head1[0] strictly larger; otherwise head2 picks 1 to 3, e.g. head1 {2, 7}, head2
  // {1, 9, 9} gives 1 + 1 = 2.
  if (head1[0] > head1[1]) return 0;
  return 1 + argmax(head2, 3);
}

int32_t ml_vgg_inference_qty(const int32_t* input, int32_t* scores, const int32_t* weights) {
  if (!run_two_stage(input, scores, 3, weights)) {
    ml::report_failure(__func__);
    // Zeroed because run_two_stage may have written scores or, when its buffer failed, left them
    // untouched; the return is 0 either way.
    scores[0] = scores[1] = scores[2] = 0;
  }
  return 0;
}

int32_t mlvgg_inference(const int32_t* input, int32_t* scores, const int32_t* weights) {
  if (!run_two_stage(input, scores, 2, weights)) {
    ml::report_failure(__func__);
    scores[0] = scores[1] = 0;
    return 0;
  }
  // Equal scores give 0.
  return scores[0] > scores[1] ? 1 : 0;
}

int32_t mlvgg_finger_block_or_fail(const int32_t* input, int32_t margin, const int32_t* weights) {
  int32_t s[2] = {};
  if (!run_two_stage(input, s, 2, weights)) {
    ml::report_failure(__func__);
    return -1;
  }
  // Widened to 64 bits so s[0] + margin cannot overflow; s = {10, 12} with margin 3 gives 13 > 12,
  // so 1.
  return static_cast<int64_t>(s[0]) + margin > s[1] ? 1 : 0;
}

int32_t ml_rn_is_finger_block(int32_t* input, int32_t margin, const int32_t* weights) {
  // Maps the -1 failure answer to 0; the called function rescales input in place.
  return std::max(ml_rn_finger_block_or_fail(input, margin, weights), 0);
}

// The first layer is a 3x3 convolution with stride 4: each of its four
// output planes samples the 32 x 32 block at every fourth row and column,
// which gives the 8 x 8 planes the second layer reads.
int32_t ml_rn_finger_block_or_fail(int32_t* input, int32_t margin, const int32_t* weights) {
  // Rescales the caller's block in place from 0..255 to -255..255 (0 to -255, 128 to 1), before
  // the allocation check, so the buffer changes even when -1 is returned.
  for (int32_t i = 0; i < 1024; ++i) input[i] = 2 * input[i] - 255;
  Weights w(weights);
  // p holds 128 words and q 258: the stride-4 first layer writes 4 x 8 x 8 = 256 words to q, later
  // layers at most 8 x 4 x 4 = 128.
  WorkBuffer work(128 + 258);
  if (work.get() == nullptr) {
    ml::report_failure(__func__);
    return -1;
  }
  int32_t* p = work.get();
  int32_t* q = p + 128;
  dl_clear_alloc_failure();
  w.advance(dl_rn_forward_propagations(input, 32, 32, q, w.at(), 1, 4, 4));
  w.advance(dl_rn_forward_propagations(q, 8, 8, p, w.at(), 4, 8, 2));
  w.advance(dl_rn_forward_propagations(p, 4, 4, q, w.at(), 8, 8, 1));
  // Residual step: q becomes the layer's output plus its input p, wrapping in 32 bits; 128 = 8
  // channels x 4 x 4.
  ml::add_planes(q, p, 128);
  w.advance(dl_rn_forward_propagations(q, 4, 4, p, w.at(), 8, 16, 2));
  w.advance(dl_rn_forward_propagations(p, 2, 2, q, w.at(), 16, 16, 1));
  // 64 = 16 channels x 2 x 2.
  ml::add_planes(q, p, 64);
  w.advance(dl_rn_forward_propagations(q, 2, 2, p, w.at(), 16, 32, 2));
  w.advance(dl_rn_full_connect(p, 32, q, w.at(), 128));
  ml::relu(q, 128);
  w.advance(dl_rn_full_connect(q, 128, p, w.at(), 2));
  if (dl_alloc_failed()) {
    ml::report_failure(__func__);
    return -1;
  }
  // 1 when p[0] < p[1] + margin in 64 bits, e.g. p = {10, 12} with margin 0 gives 1; the test runs
  // the other way round from mlvgg_finger_block_or_fail.
  return static_cast<int64_t>(p[0]) < static_cast<int64_t>(p[1]) + margin ? 1 : 0;
}

}  // extern "C"
