/*
 * Computes the expected outputs that the convolution tests compare the layers against, and builds
 * the random inputs, weights and zero-bordered planes those tests feed them. Tensors are
 * channel-major planes stored row by row, and `at` returns 0 outside a plane, so both references
 * get zero padding without making a padded copy. Weights hold out × in kernels of k words each,
 * out-major and in-minor, followed by one bias per output channel; random_weights produces exactly
 * that layout. pad, unpad and border_is_zero share the same (w + 2p) × (h + 2p) plane indexing, so
 * unpad(pad(x)) gives back x.
 */
#include "conv_reference.h"

namespace g3test {

namespace {

// Keeps the low 32 bits as a two's-complement value, so 64-bit arithmetic ends exactly where a
// wrapping 32-bit accumulator would; for example 2^31 becomes INT32_MIN.
int32_t wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Reading outside the plane yields 0, which is the only padding rule either reference uses; the
// index is channel × height × width + y × width + x.
int64_t at(const Tensor& input, int width, int height, int channel, int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return input[(static_cast<size_t>(channel) * height + y) * width + x];
}

}  // namespace

// Taps come in row-major kernel order, so tap ky × size + kx sits at (spacing·kx − origin,
// spacing·ky − origin). For example, (3, 1, 1) gives −1..1 centred on the pixel, (3, 1, 0) gives a
// window 0..2 that starts at the pixel, and (3, 2, 2) gives the dilated offsets −2, 0, 2.
Taps square_taps(int size, int spacing, int origin) {
  Taps taps;
  for (int ky = 0; ky < size; ++ky)
    for (int kx = 0; kx < size; ++kx) taps.emplace_back(spacing * kx - origin, spacing * ky - origin);
  return taps;
}

Tensor reference_conv(const Tensor& input, int width, int height, int in, int out,
                      const Tensor& weights, int ow, int oh, int stride, const Taps& taps,
                      Activation activation) {
  // k is the number of words per kernel, so kernel word t of output o and input i is at (o × in +
  // i) × k + t.
  const size_t k = taps.size();
  Tensor output;
  for (int o = 0; o < out; ++o)
    for (int r = 0; r < oh; ++r)
      for (int c = 0; c < ow; ++c) {
        // Products and the sum stay in 64 bits and wrap only once, in acc; the result matches a
        // 32-bit accumulator that wraps at every step, because both are equal modulo 2^32.
        int64_t sum = 0;
        for (int i = 0; i < in; ++i)
          for (size_t t = 0; t < k; ++t)
            sum += at(input, width, height, i, stride * c + taps[t].first,
                      stride * r + taps[t].second) *
                   weights[(static_cast<size_t>(o) * in + i) * k + t];
        // The biases sit after all out × in × k kernel words, one per output channel.
        const int64_t bias = weights[static_cast<size_t>(out) * in * k + o];
        // The bias enters shifted left by 8, so bias 128 contributes 32768, which alone rounds to
        // 1.
        const int32_t acc = wrap32(bias * 256 + sum);
        // Adds half of 2^16, then shifts right by 16, so halves round upward: acc 32768 gives 1,
        // acc −32768 gives 0 and acc −32769 gives −1. The addition itself also wraps.
        const int32_t rounded = wrap32(static_cast<int64_t>(acc) + 32768) >> 16;
        // The rounded ReLU tests the unrounded acc, not the rounded value: acc ≤ 0 gives 0, while
        // a positive acc keeps its rounded value, so acc 1 yields 0. The linear form keeps
        // negative results.
        output.push_back(activation == Activation::kLinear ? rounded : (acc <= 0 ? 0 : rounded));
      }
  return output;
}

Tensor reference_conv_uint8(const Tensor& input, int width, int height, int in, int out,
                            const Tensor& weights, int ow, int oh, int stride,
                            const std::vector<float>& scales) {
  // This form always uses centred 3x3 taps, so each kernel has 9 words and the biases start at out
  // × in × 9.
  const Taps taps = square_taps(3, 1, 1);
  Tensor output;
  for (int o = 0; o < out; ++o)
    for (int r = 0; r < oh; ++r)
      for (int c = 0; c < ow; ++c) {
        // Here the bias seeds the accumulator unshifted, unlike the × 256 in reference_conv.
        int64_t acc = weights[static_cast<size_t>(out) * in * 9 + o];
        for (int i = 0; i < in; ++i) {
          // Each input channel's tap sum is wrapped to 32 bits on its own, converted to float,
          // scaled by the output channel's factor, and truncated toward zero by the int cast. For
          // example, −3 × 0.5 = −1.5 adds −1.
          int64_t sum = 0;
          for (size_t t = 0; t < 9; ++t)
            sum += at(input, width, height, i, stride * c + taps[t].first,
                      stride * r + taps[t].second) *
                   weights[(static_cast<size_t>(o) * in + i) * 9 + t];
          acc += static_cast<int32_t>(static_cast<float>(wrap32(sum)) * scales[o]);
        }
        // There is no rounding shift in this form; the total wraps to 32 bits and only negatives
        // are cleared.
        const int32_t value = wrap32(acc);
        output.push_back(value < 0 ? 0 : value);
      }
  return output;
}

Tensor random_weights(std::mt19937& rng, int in, int out, int taps) {
  // Kernel words reach ±2^20; with inputs up to ±4096 a single product reaches about 2^32, so sums
  // wrap. Biases of up to ±2^30, once shifted by 8, wrap as well.
  std::uniform_int_distribution<int32_t> kernel(-(1 << 20), 1 << 20);
  std::uniform_int_distribution<int32_t> bias(-(1 << 30), 1 << 30);
  // There are out × in × taps kernel words followed by out bias words; the loop below picks the
  // distribution by that boundary.
  Tensor weights(static_cast<size_t>(out) * in * taps + out);
  for (size_t i = 0; i < weights.size(); ++i)
    weights[i] = i < static_cast<size_t>(out) * in * taps ? kernel(rng) : bias(rng);
  return weights;
}

Tensor random_tensor(std::mt19937& rng, int width, int height, int channels, int lo, int hi) {
  std::uniform_int_distribution<int32_t> value(lo, hi);
  // One value per pixel per channel, with no border.
  Tensor tensor(static_cast<size_t>(width) * height * channels);
  for (auto& v : tensor) v = value(rng);
  return tensor;
}

Tensor pad(const Tensor& input, int width, int height, int channels, int border) {
  const int pw = width + 2 * border, ph = height + 2 * border;
  // The buffer starts all zero and only interior positions are written, so every border value
  // stays 0.
  Tensor padded(static_cast<size_t>(pw) * ph * channels, 0);
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        padded[(static_cast<size_t>(c) * ph + y + border) * pw + x + border] =
            input[(static_cast<size_t>(c) * height + y) * width + x];
  return padded;
}

// Uses the same padded index mapping as pad, in reverse, and appends in plain channel-major order.
Tensor unpad(const Tensor& padded, int width, int height, int channels, int border) {
  const int pw = width + 2 * border, ph = height + 2 * border;
  Tensor plain;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        plain.push_back(padded[(static_cast<size_t>(c) * ph + y + border) * pw + x + border]);
  return plain;
}

// Scans every position of each padded plane and fails at the first nonzero value outside the width
// × height interior. With border 0 every position is interior, so the result is true.
bool border_is_zero(const Tensor& padded, int width, int height, int channels, int border) {
  const int pw = width + 2 * border, ph = height + 2 * border;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const bool inside =
            x >= border && x < border + width && y >= border && y < border + height;
        if (!inside && padded[(static_cast<size_t>(c) * ph + y) * pw + x] != 0) return false;
      }
  return true;
}

}  // namespace g3test
