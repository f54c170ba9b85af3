// 3x3 convolutions over tensors that stay padded (border 1) between layers.
// No layer here allocates: windows are read in place and results land in the
// interiors of cleared output planes.
#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"

using namespace g3;
using g3::dl::area;
using g3::dl::ceil_div;
using g3::dl::conv_words;

namespace {

// The loop nest every layer of this file runs. `tap(i, k, x, y)` is the
// index of tap k of output (x, y) within input plane i; `store(o, x, y)` is
// the index of output (x, y) of channel o.
template <typename T, typename Tap, typename Store>
int32_t conv3x3(const T* input, ptrdiff_t in_plane, int32_t* output, const int32_t* weights,
                int32_t in, int32_t out, int32_t ow, int32_t oh, Tap tap, Store store) {
  // Biases follow all out * 9 * in kernel words.
  const ptrdiff_t bias_base = static_cast<ptrdiff_t>(out) * 9 * in;
  for (int32_t o = 0; o < out; ++o) {
    const int32_t* kernels = weights + static_cast<ptrdiff_t>(o) * 9 * in;
    // Each output channel's start value is computed once and reused for every position.
    const int32_t start = shl8(weights[bias_base + o]);
    for (int32_t y = 0; y < oh; ++y)
      for (int32_t x = 0; x < ow; ++x) {
        // Each output is finished in one step, summing every input channel before it is stored, so
        // the output needs no prior fill.
        int32_t acc = start;
        for (int32_t i = 0; i < in; ++i) {
          const T* plane = input + i * in_plane;
          for (int k = 0; k < 9; ++k)
            acc = wrap_add(acc, wrap_mul(static_cast<int32_t>(plane[tap(x, y, k)]), kernels[9 * i + k]));
        }
        // Only positions returned by store are written. Padding left around them in the output is
        // never touched and keeps whatever the buffer held.
        output[store(o, x, y)] = dl::rounded_relu(acc);
      }
  }
  // Reports the kernels plus biases read, for any sizes.
  return conv_words(in, out, 9);
}

template <int N, typename T>
int32_t conv_fixed(const T* input, int32_t* output, const int32_t* weights, int32_t in,
                   int32_t out) {
  // The planes are N + 2 wide and square. Example: N = 16 gives W = 18 and 324 values per plane.
  constexpr int32_t W = N + 2;
  constexpr ptrdiff_t plane = W * W;
  // Tap k reads row y + k/3, column x + k%3. Results land at interior position (x+1, y+1), so
  // output (0,0) of channel 1 is at 324 + 18 + 1 = 343 when N = 16.
  return conv3x3(
      input, plane, output, weights, in, out, N, N,
      [](int32_t x, int32_t y, int k) { return (y + k / 3) * W + x + k % 3; },
      [](int32_t o, int32_t x, int32_t y) { return o * plane + (y + 1) * W + x + 1; });
}

}  // namespace

extern "C" {

int32_t dl_rn_layer_convolution_same_padding(const int32_t* input, int32_t* output,
                                             const int32_t* weights, int32_t in, int32_t out,
                                             int32_t padded_width, int32_t padded_height,
                                             const int32_t* offsets) {
  // Passes pad = 0, so results are packed rather than stored into a padded plane.
  return dl_rn_layer_convolution_valid_padding(input, output, weights, in, out, padded_width,
                                               padded_height, offsets, 0);
}

int32_t dl_rn_layer_convolution_valid_padding(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out,
                                              int32_t width, int32_t height,
                                              const int32_t* offsets, int32_t pad) {
  // width and height are padded sizes, so each side gives 2 fewer outputs.
  const int32_t ow = width - 2;
  const int32_t oh = height - 2;
  // A plane too small for any window writes nothing but still reports the weight count.
  if (ow <= 0 || oh <= 0) return conv_words(in, out, 9);
  const ptrdiff_t plane = area(width, height);
  // offsets[k] is added to the index of the window centre (x+1, y+1), so the offsets are relative
  // to the centre pixel of each window.
  auto tap = [&](int32_t x, int32_t y, int k) { return area(y + 1, width) + x + 1 + offsets[k]; };
  // A non-zero pad writes each result into the interior of an output plane of the input's padded
  // size.
  if (pad != 0)
    return conv3x3(input, plane, output, weights, in, out, ow, oh, tap,
                   [&](int32_t o, int32_t x, int32_t y) {
                     return o * plane + area(y + 1, width) + x + 1;
                   });
  // With pad 0, the results are packed into ow x oh planes.
  return conv3x3(input, plane, output, weights, in, out, ow, oh, tap,
                 [&](int32_t o, int32_t x, int32_t y) {
                   return o * area(ow, oh) + area(y, ow) + x;
                 });
}

int32_t dl_rn_layer_convolution_typical(const int32_t* input, int32_t width, int32_t height,
                                        int32_t* output, const int32_t* weights, int32_t in,
                                        int32_t out, const int32_t* table) {
  // Input and output planes both carry a border of 1; the table supplies the 9 input indices of
  // each output.
  const ptrdiff_t plane = area(width + 2, height + 2);
  return conv3x3(
      input, plane, output, weights, in, out, width, height,
      [&](int32_t x, int32_t y, int k) { return table[(area(y, width) + x) * 9 + k]; },
      [&](int32_t o, int32_t x, int32_t y) {
        return o * plane + area(y + 1, width + 2) + x + 1;
      });
}

void dl_rn_convolution_typical(const int32_t* plane, int32_t width, int32_t height,
                               int32_t* output, const int32_t* weights, const int32_t* table) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t* entry = table + (area(y, width) + x) * 9;
      int32_t sum = 0;
      for (int k = 0; k < 9; ++k) sum = wrap_add(sum, wrap_mul(plane[entry[k]], weights[k]));
      // The result goes to the interior of a (width + 2)-wide plane, and the sum is added to what
      // is already there.
      int32_t& target = output[area(y + 1, width + 2) + x + 1];
      target = wrap_add(target, sum);
    }
}

void dl_rn_forward_propagation_typical(const int32_t* input, int32_t width, int32_t height,
                                       int32_t* output, int32_t plane_size,
                                       const int32_t* kernels, int32_t in, int32_t bias,
                                       const int32_t* table) {
  const int32_t start = shl8(bias);
  // Only the interior is set to the bias start; border cells are left as they are.
  for (int32_t y = 0; y < height; ++y)
    dl::fill(output + area(y + 1, width + 2) + 1, width, start);
  // Input planes are plane_size apart, which the caller sets to the padded plane area.
  for (int32_t i = 0; i < in; ++i)
    dl_rn_convolution_typical(input + static_cast<ptrdiff_t>(i) * plane_size, width, height,
                              output, kernels + 9 * i, table);
  // Activation is applied row by row to the interior only.
  for (int32_t y = 0; y < height; ++y)
    dl::apply_relu(output + area(y + 1, width + 2) + 1, width);
}

int32_t dl_rn_forward_propagations_typical(const int32_t* input, int32_t width, int32_t height,
                                           int32_t* output, const int32_t* weights, int32_t in,
                                           int32_t out, const int32_t* table) {
  // Output planes are padded, so each channel's plane is (width + 2) x (height + 2) values apart.
  const int32_t plane = static_cast<int32_t>(area(width + 2, height + 2));
  for (int32_t o = 0; o < out; ++o)
    dl_rn_forward_propagation_typical(input, width, height, output + static_cast<ptrdiff_t>(o) * plane,
                                      plane, weights + static_cast<ptrdiff_t>(o) * 9 * in, in,
                                      weights[static_cast<ptrdiff_t>(out) * 9 * in + o], table);
  return conv_words(in, out, 9);
}

void dl_create_offset_typical(int32_t* table, int32_t width, int32_t height) {
  const int32_t W = width + 2;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // b is the window's top-left index in the padded plane. Example: width 4 gives W = 6, and
      // (x=1, y=2) gives b = 13 and entries 13, 14, 15, 19, 20, 21, 25, 26, 27.
      const int32_t b = y * W + x;
      // The table needs width * height * 9 entries.
      int32_t* entry = table + (area(y, width) + x) * 9;
      for (int k = 0; k < 9; ++k) entry[k] = b + (k / 3) * W + k % 3;
    }
}

int32_t dl_rn_layer_convolution_typical_32x32(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out) {
  return conv_fixed<32>(input, output, weights, in, out);
}

int32_t dl_rn_layer_convolution_typical_18x18(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out) {
  return conv_fixed<18>(input, output, weights, in, out);
}

int32_t dl_rn_layer_convolution_typical_16x16(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out) {
  return conv_fixed<16>(input, output, weights, in, out);
}

int32_t dl_rn_layer_convolution_typical_16x16_s16(const int16_t* input, int32_t* output,
                                                  const int32_t* weights, int32_t in, int32_t out) {
  // The same template reads 16-bit planes, widening each tap to 32 bits.
  return conv_fixed<16>(input, output, weights, in, out);
}

int32_t dl_rn_layer_convolution_typical_9x9(const int32_t* input, int32_t* output,
                                            const int32_t* weights, int32_t in, int32_t out) {
  return conv_fixed<9>(input, output, weights, in, out);
}

int32_t dl_rn_layer_convolution_typical_8x8(const int32_t* input, int32_t* output,
                                            const int32_t* weights, int32_t in, int32_t out) {
  return conv_fixed<8>(input, output, weights, in, out);
}

int32_t dl_rn_layer_convolution_typical_mxn(const int32_t* input, int32_t width, int32_t height,
                                            int32_t* output, const int32_t* weights, int32_t in,
                                            int32_t out, int32_t stride) {
  // Any stride of 1 or more keeps every window inside the padded plane:
  // s x (ceil(width/s) - 1) <= width - 1.
  if (stride < 1) return conv_words(in, out, 9);
  // W is the padded input width; input planes are W x (height + 2).
  const int32_t W = width + 2;
  // Example: width 7 at stride 2 gives 4 columns, and the last window starts at column 6 and reads
  // up to column 8 = W - 1.
  const int32_t ow = ceil_div(width, stride);
  const int32_t oh = ceil_div(height, stride);
  // Output planes have their own border of 1, so they are (ow + 2) x (oh + 2).
  const ptrdiff_t out_plane = area(ow + 2, oh + 2);
  return conv3x3(
      input, area(W, height + 2), output, weights, in, out, ow, oh,
      [&](int32_t x, int32_t y, int k) {
        // Output (x, y) takes its window from padded position (stride * x, stride * y).
        return area(stride * y + k / 3, W) + stride * x + k % 3;
      },
      [&](int32_t o, int32_t x, int32_t y) { return o * out_plane + area(y + 1, ow + 2) + x + 1; });
}

}  // extern "C"
