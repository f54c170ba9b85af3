// Direct formulas for the convolution layers, written from their definition
// (zero outside the plane, bias after all kernels) independently of the
// layers' loop structure.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace g3test {

using Tensor = std::vector<int32_t>;
// Tap k of output (c, r) reads input (s c + dx_k, s r + dy_k); k is the
// kernel word of the tap.
using Taps = std::vector<std::pair<int, int>>;

enum class Activation { kRoundedRelu, kLinear };

Taps square_taps(int size, int spacing, int origin);

// out channels of ow x oh; weights in the layer layout with `taps.size()`
// words per kernel.
Tensor reference_conv(const Tensor& input, int width, int height, int in, int out,
                      const Tensor& weights, int ow, int oh, int stride, const Taps& taps,
                      Activation activation = Activation::kRoundedRelu);

// The float-scaled form: each input channel's tap sum (32-bit) is scaled and
// truncated, the bias is not shifted, negatives become 0.
Tensor reference_conv_uint8(const Tensor& input, int width, int height, int in, int out,
                            const Tensor& weights, int ow, int oh, int stride,
                            const std::vector<float>& scales);

// Weights sized exactly for a layer: random kernels large enough to make the
// 32-bit sums wrap, then random biases.
Tensor random_weights(std::mt19937& rng, int in, int out, int taps);
Tensor random_tensor(std::mt19937& rng, int width, int height, int channels, int lo = -4096,
                     int hi = 4095);

// Copies a plain tensor into zero-bordered planes of (w + 2p) x (h + 2p).
Tensor pad(const Tensor& input, int width, int height, int channels, int border = 1);
// The interiors of padded planes as a plain tensor.
Tensor unpad(const Tensor& padded, int width, int height, int channels, int border = 1);
// True when every border value of the padded planes is 0.
bool border_is_zero(const Tensor& padded, int width, int height, int channels, int border = 1);

}  // namespace g3test
