// Dense layers. None has an activation; the networks clear negative values
// themselves where they need a ReLU.
#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"

using namespace g3;

namespace {

// Words a dense layer consumes: out x in weights plus out biases. For in = 4 and out = 3 that is 3
// + 12 = 15.
int32_t dense_words(int32_t in, int32_t out) { return out + out * in; }

// y[o] = bias[o] + sum_i term(x[i], w[o][i]), then `finish`.
template <typename Term>
void dense(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights, int32_t out,
           Term term) {
  // The bias block sits right after the out x in weight matrix, so bias[o] is weights[out * in +
  // o]. The bias enters unshifted, at the scale the `term` results already have.
  const int32_t* bias = weights + static_cast<ptrdiff_t>(out) * in;
  for (int32_t o = 0; o < out; ++o) {
    const int32_t* row = weights + static_cast<ptrdiff_t>(o) * in;
    int32_t acc = bias[o];
    for (int32_t i = 0; i < in; ++i) acc = wrap_add(acc, term(x[i], row[i]));
    y[o] = acc;
  }
}

}  // namespace

extern "C" {

// Each product is formed in 64 bits, rounded by + 128 >> 8 and cut to its low 32 bits, and the
// wrapped total is shifted by 8 again. For x = 300 and w = 512, (153600 + 128) >> 8 = 600 before
// the final shift.
int32_t dl_rn_full_connect(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights,
                           int32_t out) {
  dense(x, in, y, weights, out, [](int32_t a, int32_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(a) * w + 128) >> 8));
  });
  for (int32_t o = 0; o < out; ++o) y[o] >>= 8;
  return dense_words(in, out);
}

// Same as dl_rn_full_connect except that the product wraps in 32 bits before rounding, so the two
// differ only when a x w leaves the 32-bit range.
int32_t dl_rn_full_connect_32bit(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights,
                                 int32_t out) {
  dense(x, in, y, weights, out,
        [](int32_t a, int32_t w) { return wrap_add(wrap_mul(a, w), 128) >> 8; });
  for (int32_t o = 0; o < out; ++o) y[o] >>= 8;
  return dense_words(in, out);
}

// Raw wrapped products with no rounding or shift, so y keeps the full product scale.
int32_t dl_rn_full_connect_int8(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights,
                                int32_t out) {
  dense(x, in, y, weights, out, [](int32_t a, int32_t w) { return wrap_mul(a, w); });
  return dense_words(in, out);
}

// Writes 1 when the shl8-scaled bias plus the exact 64-bit dot product is zero or more, else 0; a
// sum of exactly 0 gives 1.
int32_t dl_rn_full_connect_binarize(const int32_t* x, int32_t in, uint8_t* y,
                                    const int32_t* weights, int32_t out) {
  const int32_t* bias = weights + static_cast<ptrdiff_t>(out) * in;
  for (int32_t o = 0; o < out; ++o) {
    const int32_t* row = weights + static_cast<ptrdiff_t>(o) * in;
    // 64-bit sum; computed unsigned so that it wraps instead of overflowing.
    uint64_t sum = static_cast<uint64_t>(static_cast<int64_t>(shl8(bias[o])));
    for (int32_t i = 0; i < in; ++i)
      sum += static_cast<uint64_t>(static_cast<int64_t>(x[i]) * row[i]);
    y[o] = static_cast<int64_t>(sum) >= 0 ? 1 : 0;
  }
  return dense_words(in, out);
}

// Unlike the other dense layers, the weights are input-major (input i, output o at i * out + o),
// the biases come separately and nothing is returned.
void dl_full_connect(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights, int32_t out,
                     const int32_t* biases) {
  for (int32_t o = 0; o < out; ++o) {
    int32_t acc = biases[o];
    for (int32_t i = 0; i < in; ++i)
      acc = wrap_add(acc, wrap_add(wrap_mul(x[i], weights[static_cast<ptrdiff_t>(i) * out + o]),
                                   128) >> 8);
    y[o] = acc >> 8;
  }
}

}  // extern "C"
