// Channel-wise convolution layers: each input plane is padded as it is used.
#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"
#include "g3_sys/KernelSysLib.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace g3;
using g3::dl::area;
using g3::dl::ceil_div;
using g3::dl::conv_words;

namespace {

// Window sums of a k x k window whose taps are `step` pixels apart, for
// window origins y = 0, s, 2s... while the window fits, x likewise.
template <typename T, int K, int Step>
void window_pass(const T* padded, int32_t width, int32_t height, int32_t* output,
                 const int32_t* weights, int32_t stride) {
  // The window covers span pixels per side, so K=3, Step=1 gives 3 and both K=5, Step=1 and K=3,
  // Step=2 give 5; the caller's border must leave room for it.
  constexpr int32_t span = (K - 1) * Step + 1;
  // Only the height is checked here; a width below span makes the x loop run zero times, so
  // nothing is written either way.
  if (stride < 1 || height < span) return;
  // Origins run while y + span <= height. Example: an 8-row plane padded by 1 has height 10, span
  // 3 and stride 2, giving y = 0, 2, 4, 6, which is 4 rows, ceil(8 / 2).
  for (int32_t y = 0; y <= height - span; y += stride) {
    for (int32_t x = 0; x <= width - span; x += stride) {
      int32_t sum = 0;
      for (int ky = 0; ky < K; ++ky) {
        // Row ky of the window is Step * ky rows below the origin; within it the taps are Step
        // columns apart.
        const T* row = padded + area(y + Step * ky, width) + x;
        for (int kx = 0; kx < K; ++kx)
          sum = wrap_add(sum, wrap_mul(static_cast<int32_t>(row[Step * kx]), weights[K * ky + kx]));
      }
      *output = wrap_add(*output, sum);
      // Results are packed in row-major order with no gaps, one per window. The caller's output
      // plane must hold exactly the number of windows, and += lets several input channels add into
      // the same plane.
      ++output;
    }
  }
}

// The per-output-channel frame shared by the padded layers: start at
// bias << 8, pad each input plane with `border`, run `pass`, activate.
template <typename Pass>
void padded_channel(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                    int32_t count, int32_t in, int32_t bias, int32_t border, int32_t taps,
                    const int32_t* kernels, Pass pass) {
  // The whole plane gets the bias start once, before any input channel, so every pass below adds
  // onto it rather than overwriting.
  dl::fill(output, count, shl8(bias));
  for (int32_t i = 0; i < in; ++i) {
    // Plane i starts i * width * height elements in; the product is taken in ptrdiff_t. A fresh
    // padded copy is made for each input channel.
    int32_t* padded = dl_create_padding_flexible(input + i * area(width, height), width, height,
                                                 border, border, border, border);
    // If allocation fails, the flag is raised and this channel's contribution is skipped, but the
    // remaining channels are still summed.
    if (padded == nullptr) {
      dl::raise_alloc_failure();
      continue;
    }
    // The pass sees the padded size, and kernels + taps * i selects channel i's kernel from this
    // output channel's block.
    pass(padded, width + 2 * border, height + 2 * border, kernels + taps * i);
    // Freed before the next channel, so only one padded plane exists at a time.
    KSFree(padded);
  }
}

// Runs `channel(o, output plane, kernels, bias)` for each output channel.
template <typename Channel>
int32_t each_output(int32_t* output, ptrdiff_t count, const int32_t* weights, int32_t in,
                    int32_t out, int32_t taps, Channel channel) {
  // The weights hold out blocks of taps * in kernel words, then out biases. Example: in = 2, out =
  // 3, taps = 9 puts output 1's kernels at 18 and its bias at 54 + 1 = 55.
  for (int32_t o = 0; o < out; ++o)
    channel(output + o * count, weights + static_cast<ptrdiff_t>(o) * taps * in,
            weights[static_cast<ptrdiff_t>(out) * taps * in + o]);
  // This is the number of weight words the layer reads. In the example above it is 3 + 3 * 9 * 2 =
  // 57.
  return conv_words(in, out, taps);
}

// A layer with ceil(width/s) x ceil(height/s) outputs per channel whose
// channel operation takes (plane, count, kernels, bias).
template <typename Channel>
int32_t strided_layer(int32_t width, int32_t height, int32_t* output, const int32_t* weights,
                      int32_t in, int32_t out, int32_t stride, int32_t taps, Channel channel) {
  // A stride below 1 writes nothing but still reports the layer's weight count.
  if (stride < 1) return conv_words(in, out, taps);
  // Output planes hold ceil(w/s) x ceil(h/s) values. Example: width 7 with stride 2 gives 4
  // columns, matching a 9-wide padded plane whose windows start at x = 0, 2, 4, 6.
  const ptrdiff_t count = area(ceil_div(width, stride), ceil_div(height, stride));
  return each_output(output, count, weights, in, out, taps,
                     [&](int32_t* plane, const int32_t* kernels, int32_t bias) {
                       // The count is narrowed to int32_t for the channel routines.
                       channel(plane, static_cast<int32_t>(count), kernels, bias);
                     });
}

// Overloaded on element type so stride1_channel can call one name for both 32-bit and 16-bit
// inputs; each call handles one plane of width x height.
void pad_plane(const int32_t* plane, int32_t* scratch, int32_t width, int32_t height) {
  dl_create_multiple_padding(plane, scratch, 1, width, height, 1);
}
void pad_plane(const int16_t* plane, int16_t* scratch, int32_t width, int32_t height) {
  dl_create_multiple_padding_s16(plane, scratch, 1, width, height, 1);
}

// One output channel of the stride-1 layers: every input plane is copied
// into the interior of the layer's scratch plane (border stays 0).
template <typename T, typename Pass>
void stride1_channel(const T* input, int32_t width, int32_t height, int32_t* output,
                     int32_t count, const int32_t* kernels, int32_t in, int32_t bias, T* scratch,
                     Pass pass) {
  // The bias start is written before any channel so the passes accumulate onto it.
  dl::fill(output, count, shl8(bias));
  // A null scratch means the layer's allocation failed and was already flagged. The output then
  // keeps only the activated bias.
  if (scratch != nullptr) {
    for (int32_t i = 0; i < in; ++i) {
      // The same scratch plane is reused for every input channel; only its interior is rewritten.
      pad_plane(input + i * area(width, height), scratch, width, height);
      // Channel i's kernel is 9 words in, since stride-1 layers are always 3x3.
      pass(scratch, output, kernels + 9 * i);
    }
  }
  // Activation runs once, after all input channels have been summed.
  dl::apply_relu(output, count);
}

// The stride-1 layers: one cleared scratch plane per layer.
template <typename T, typename Channel>
int32_t stride1_layer(int32_t width, int32_t height, int32_t* output, const int32_t* weights,
                      int32_t in, int32_t out, Channel channel) {
  // One (width + 2) x (height + 2) plane of T is allocated. The max with 0 keeps a negative area
  // from turning into a huge unsigned size.
  auto* scratch = static_cast<T*>(KSCAlloc(
      static_cast<uint64_t>(std::max<ptrdiff_t>(0, area(width + 2, height + 2))), sizeof(T)));
  // A failed allocation is flagged, but the layer still runs so every output plane is at least
  // filled with bias values.
  if (scratch == nullptr) dl::raise_alloc_failure();
  // Stride 1 with a border of 1 gives one output per input pixel.
  const ptrdiff_t count = area(width, height);
  const int32_t words = each_output(output, count, weights, in, out, 9,
                                    [&](int32_t* plane, const int32_t* kernels, int32_t bias) {
                                      channel(plane, static_cast<int32_t>(count), kernels, bias,
                                              scratch);
                                    });
  // The scratch plane is shared by all output channels and released only after the last one.
  KSFree(scratch);
  return words;
}

}  // namespace

extern "C" {

// Expects a plane already padded by the caller; width and height are the padded sizes, and sums
// are added into output.
void dl_rn_convolution(const int32_t* padded, int32_t width, int32_t height, int32_t* output,
                       const int32_t* weights, int32_t stride) {
  window_pass<int32_t, 3, 1>(padded, width, height, output, weights, stride);
}

// A 16-bit input is widened to 32 bits per tap; the stride is fixed at 1.
void dl_rn_convolution_stride1_s16(const int16_t* padded, int32_t width, int32_t height,
                                   int32_t* output, const int32_t* weights) {
  window_pass<int16_t, 3, 1>(padded, width, height, output, weights, 1);
}

// The 5x5 window spans 5 pixels, so a border of 2 keeps the output count at ceil(size / stride).
void dl_rn_convolution_kernal_5(const int32_t* padded, int32_t width, int32_t height,
                                int32_t* output, const int32_t* weights, int32_t stride) {
  window_pass<int32_t, 5, 1>(padded, width, height, output, weights, stride);
}

// Taps two pixels apart give a 5-pixel span from 9 weights, so this also needs a border of 2.
void dl_rn_convolution_dilation(const int32_t* padded, int32_t width, int32_t height,
                                int32_t* output, const int32_t* weights, int32_t stride) {
  window_pass<int32_t, 3, 2>(padded, width, height, output, weights, stride);
}

void dl_rn_convolution_vertical(const int32_t* padded, int32_t width, int32_t height,
                                int32_t* output, const int32_t* weights, int32_t stride) {
  // y < height - 2 is the same bound as y <= height - 3, so the windows are counted as for the 3x3
  // case.
  if (stride < 1) return;
  for (int32_t y = 0; y < height - 2; y += stride)
    for (int32_t x = 0; x < width - 2; x += stride) {
      int32_t sum = 0;
      for (int k = 0; k < 3; ++k)
        sum = wrap_add(sum, wrap_mul(padded[area(y + k, width) + x + 1], weights[k]));
      *output = wrap_add(*output, sum);
      ++output;
    }
}

void dl_rn_convolution_horizontal(const int32_t* padded, int32_t width, int32_t height,
                                  int32_t* output, const int32_t* weights, int32_t stride) {
  // Iterates the same window origins as the vertical form.
  if (stride < 1) return;
  for (int32_t y = 0; y < height - 2; y += stride)
    for (int32_t x = 0; x < width - 2; x += stride) {
      int32_t sum = 0;
      for (int k = 0; k < 3; ++k)
        sum = wrap_add(sum, wrap_mul(padded[area(y + 1, width) + x + k], weights[k]));
      *output = wrap_add(*output, sum);
      ++output;
    }
}

void dl_rn_convolution_uint8(const int32_t* padded, int32_t width, int32_t height,
                             int32_t* output, const int32_t* weights, int32_t stride, float scale) {
  // A plane shorter than 3 rows has no windows.
  if (stride < 1 || height < 3) return;
  for (int32_t y = 0; y <= height - 3; y += stride)
    for (int32_t x = 0; x <= width - 3; x += stride) {
      int32_t sum = 0;
      for (int ky = 0; ky < 3; ++ky)
        for (int kx = 0; kx < 3; ++kx)
          sum = wrap_add(sum, wrap_mul(padded[area(y + ky, width) + x + kx], weights[3 * ky + kx]));
      // The integer window sum is scaled by this output channel's float factor before it is added.
      const float scaled = static_cast<float>(sum) * scale;
      // Truncation toward zero; a value outside the 32-bit range (or NaN)
      // gives the most negative value, as the processor's conversion does.
      const int32_t term = scaled > -2147483904.0f && scaled < 2147483648.0f
                               ? static_cast<int32_t>(scaled)
                               : std::numeric_limits<int32_t>::min();
      *output = wrap_add(*output, term);
      ++output;
    }
}

// The square plane is used unpadded at stride 1, so each side yields size - 2 outputs.
void dl_convolution(const int32_t* plane, int32_t size, int32_t* output, const int32_t* weights) {
  window_pass<int32_t, 3, 1>(plane, size, size, output, weights, 1);
}

void dl_rn_forward_propagation(const int32_t* input, int32_t width, int32_t height,
                               int32_t* output, int32_t count, const int32_t* kernels, int32_t in,
                               int32_t bias, int32_t stride) {
  padded_channel(input, width, height, output, count, in, bias, 1, 9, kernels,
                 [&](const int32_t* p, int32_t w, int32_t h, const int32_t* k) {
                   // The lambda writes to the captured output plane; the padded size comes from
                   // padded_channel.
                   dl_rn_convolution(p, w, h, output, k, stride);
                 });
  // Each accumulator becomes (acc + 32768) >> 16 if positive, else 0.
  dl::apply_relu(output, count);
}

int32_t dl_rn_forward_propagations(const int32_t* input, int32_t width, int32_t height,
                                   int32_t* output, const int32_t* weights, int32_t in,
                                   int32_t out, int32_t stride) {
  return strided_layer(width, height, output, weights, in, out, stride, 9,
                       [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias) {
                         // Every output channel reads all in input planes and writes count values
                         // to its own plane.
                         dl_rn_forward_propagation(input, width, height, plane, count, kernels, in, bias,
                                                   stride);
                       });
}

void dl_rn_forward_propagation_stride1(const int32_t* input, int32_t width, int32_t height,
                                       int32_t* output, int32_t count, const int32_t* kernels,
                                       int32_t in, int32_t bias, int32_t* scratch) {
  stride1_channel(input, width, height, output, count, kernels, in, bias, scratch,
                  [&](const int32_t* p, int32_t* o, const int32_t* k) {
                    // The scratch plane's padded size is passed, so the windows cover every input
                    // pixel once.
                    dl_rn_convolution(p, width + 2, height + 2, o, k, 1);
                  });
}

int32_t dl_rn_forward_propagations_stride1(const int32_t* input, int32_t width, int32_t height,
                                           int32_t* output, const int32_t* weights, int32_t in,
                                           int32_t out) {
  return stride1_layer<int32_t>(
      width, height, output, weights, in, out,
      [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias, int32_t* scratch) {
        // The shared scratch plane is passed into each channel call.
        dl_rn_forward_propagation_stride1(input, width, height, plane, count, kernels, in, bias,
                                          scratch);
      });
}

void dl_rn_forward_propagation_stride1_s16(const int16_t* input, int32_t width, int32_t height,
                                           int32_t* output, int32_t count, const int32_t* kernels,
                                           int32_t in, int32_t bias, int16_t* scratch) {
  stride1_channel(input, width, height, output, count, kernels, in, bias, scratch,
                  [&](const int16_t* p, int32_t* o, const int32_t* k) {
                    // The same structure as the 32-bit form, with the scratch plane and input kept
                    // in 16 bits.
                    dl_rn_convolution_stride1_s16(p, width + 2, height + 2, o, k);
                  });
}

int32_t dl_rn_forward_propagations_stride1_s16(const int16_t* input, int32_t width, int32_t height,
                                               int32_t* output, const int32_t* weights, int32_t in,
                                               int32_t out) {
  return stride1_layer<int16_t>(
      width, height, output, weights, in, out,
      [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias, int16_t* scratch) {
        dl_rn_forward_propagation_stride1_s16(input, width, height, plane, count, kernels, in,
                                              bias, scratch);
      });
}

void dl_rn_forward_propagation_flexible_padding(const int32_t* input, int32_t width,
                                                int32_t height, int32_t* output, int32_t count,
                                                const int32_t* kernels, int32_t in, int32_t bias,
                                                int32_t stride, int32_t border) {
  // A border of 0 convolves the input planes in place with no copy, so each side loses 2 outputs
  // at stride 1.
  if (border == 0) {
    dl::fill(output, count, shl8(bias));
    for (int32_t i = 0; i < in; ++i)
      dl_rn_convolution(input + i * area(width, height), width, height, output, kernels + 9 * i,
                        stride);
  } else {
    // Any other border goes through a padded copy per input channel.
    padded_channel(input, width, height, output, count, in, bias, border, 9, kernels,
                   [&](const int32_t* p, int32_t w, int32_t h, const int32_t* k) {
                     dl_rn_convolution(p, w, h, output, k, stride);
                   });
  }
  dl::apply_relu(output, count);
}

int32_t dl_rn_forward_propagations_flexible_padding(const int32_t* input, int32_t width,
                                                    int32_t height, int32_t* output,
                                                    const int32_t* weights, int32_t in, int32_t out,
                                                    int32_t stride, int32_t border) {
  // A stride below 1 or a negative border writes nothing and still returns the weight count.
  if (stride < 1 || border < 0) return conv_words(in, out, 9);
  // A side that has no windows counts as 0 so that a plane never gets a
  // negative size.
  const int32_t ow = std::max(0, ceil_div(width, stride) + 2 * border - 2);
  // Example: width 10 at stride 1 gives 8 columns with border 0, 10 with border 1 and 12 with
  // border 2. Width 10 at stride 2 with border 1 gives 5 + 2 - 2 = 5, the windows at x = 0, 2, 4,
  // 6, 8 of the 12-wide padded plane.
  const int32_t oh = std::max(0, ceil_div(height, stride) + 2 * border - 2);
  const ptrdiff_t count = area(ow, oh);
  return each_output(output, count, weights, in, out, 9,
                     [&](int32_t* plane, const int32_t* kernels, int32_t bias) {
                       dl_rn_forward_propagation_flexible_padding(
                           input, width, height, plane, static_cast<int32_t>(count), kernels, in,
                           bias, stride, border);
                     });
}

void dl_rn_forward_propagation_kernal_5(const int32_t* input, int32_t width, int32_t height,
                                        int32_t* output, int32_t count, const int32_t* kernels,
                                        int32_t in, int32_t bias, int32_t stride) {
  // A border of 2 and 25 taps per kernel, so kernels + 25 * i picks channel i's 5x5 kernel.
  padded_channel(input, width, height, output, count, in, bias, 2, 25, kernels,
                 [&](const int32_t* p, int32_t w, int32_t h, const int32_t* k) {
                   dl_rn_convolution_kernal_5(p, w, h, output, k, stride);
                 });
  dl::apply_relu(output, count);
}

int32_t dl_rn_forward_propagations_kernal_5(const int32_t* input, int32_t width, int32_t height,
                                            int32_t* output, const int32_t* weights, int32_t in,
                                            int32_t out, int32_t stride) {
  return strided_layer(width, height, output, weights, in, out, stride, 25,
                       [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias) {
                         dl_rn_forward_propagation_kernal_5(input, width, height, plane, count, kernels, in,
                                                            bias, stride);
                       });
}

void dl_rn_forward_propagation_one_dimension(const int32_t* input, int32_t width, int32_t height,
                                             int32_t* output, int32_t count,
                                             const int32_t* kernels, int32_t in, int32_t bias,
                                             int32_t stride, int32_t direction) {
  // Each kernel has 3 taps, and a border of 1 keeps the window origins of the 3x3 layers.
  padded_channel(input, width, height, output, count, in, bias, 1, 3, kernels,
                 [&](const int32_t* p, int32_t w, int32_t h, const int32_t* k) {
                   // Only direction 1 selects the vertical form; any other value runs the
                   // horizontal one.
                   if (direction == 1)
                     dl_rn_convolution_vertical(p, w, h, output, k, stride);
                   else
                     dl_rn_convolution_horizontal(p, w, h, output, k, stride);
                 });
  dl::apply_relu(output, count);
}

int32_t dl_rn_forward_propagations_one_dimension(const int32_t* input, int32_t width,
                                                 int32_t height, int32_t* output,
                                                 const int32_t* weights, int32_t in, int32_t out,
                                                 int32_t stride, int32_t direction) {
  return strided_layer(width, height, output, weights, in, out, stride, 3,
                       [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias) {
                         dl_rn_forward_propagation_one_dimension(input, width, height, plane, count, kernels,
                                                                 in, bias, stride, direction);
                       });
}

void dl_rn_forward_propagation_kstride(const int32_t* input, int32_t width, int32_t height,
                                       int32_t* output, int32_t count, const int32_t* kernels,
                                       int32_t in, int32_t bias, int32_t stride) {
  dl::fill(output, count, shl8(bias));
  // For strides other than 1 or 2, no input is read and the output holds only the activated bias.
  if (stride == 1 || stride == 2) {
    // Stride 1 pads every side by 1; stride 2 pads only bottom and right.
    const int32_t lead = stride == 1 ? 1 : 0;
    for (int32_t i = 0; i < in; ++i) {
      int32_t* padded = dl_create_padding_flexible(input + i * area(width, height), width, height,
                                                   lead, 1, lead, 1);
      if (padded == nullptr) {
        dl::raise_alloc_failure();
        continue;
      }
      // The padded size is width + 1 + lead: width + 2 at stride 1 and width + 1 at stride 2.
      dl_rn_convolution(padded, width + 1 + lead, height + 1 + lead, output, kernels + 9 * i,
                        stride);
      KSFree(padded);
    }
  }
  dl::apply_relu(output, count);
}

int32_t dl_rn_forward_propagations_kstride(const int32_t* input, int32_t width, int32_t height,
                                           int32_t* output, const int32_t* weights, int32_t in,
                                           int32_t out, int32_t stride) {
  return strided_layer(width, height, output, weights, in, out, stride, 9,
                       [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias) {
                         dl_rn_forward_propagation_kstride(input, width, height, plane, count, kernels, in,
                                                           bias, stride);
                       });
}

void dl_rn_forward_propagation_dialtion_linear(const int32_t* input, int32_t width,
                                               int32_t height, int32_t* output, int32_t count,
                                               const int32_t* kernels, int32_t in, int32_t bias,
                                               int32_t stride) {
  // A border of 2 matches the 5-pixel span of the dilated window, so the output count stays
  // ceil(size / stride).
  padded_channel(input, width, height, output, count, in, bias, 2, 9, kernels,
                 [&](const int32_t* p, int32_t w, int32_t h, const int32_t* k) {
                   dl_rn_convolution_dilation(p, w, h, output, k, stride);
                 });
  // The linear rounding keeps negative results, through the arithmetic shift, instead of clamping
  // them to 0.
  for (int32_t i = 0; i < count; ++i) output[i] = dl::rounded_linear(output[i]);
}

int32_t dl_rn_forward_propagations_dialtion_linear(const int32_t* input, int32_t width,
                                                   int32_t height, int32_t* output,
                                                   const int32_t* weights, int32_t in, int32_t out,
                                                   int32_t stride) {
  return strided_layer(width, height, output, weights, in, out, stride, 9,
                       [&](int32_t* plane, int32_t count, const int32_t* kernels, int32_t bias) {
                         dl_rn_forward_propagation_dialtion_linear(input, width, height, plane, count,
                                                                   kernels, in, bias, stride);
                       });
}

void dl_rn_forward_propagation_uint8(const int32_t* input, int32_t width, int32_t height,
                                     int32_t* output, int32_t count, const int32_t* kernels,
                                     float scale, int32_t in, int32_t bias, int32_t stride) {
  // The bias is used as is, not as a shifted start, because the scaled terms are added without a
  // later shift.
  dl::fill(output, count, bias);
  for (int32_t i = 0; i < in; ++i) {
    int32_t* padded = dl_create_padding(input + i * area(width, height), width, height);
    if (padded == nullptr) {
      dl::raise_alloc_failure();
      continue;
    }
    // The padded plane is width + 2 by height + 2, a border of 1 on each side.
    dl_rn_convolution_uint8(padded, width + 2, height + 2, output, kernels + 9 * i, stride, scale);
    KSFree(padded);
  }
  // Negative sums are clamped to 0 with no rounding shift.
  for (int32_t i = 0; i < count; ++i) output[i] = std::max(output[i], 0);
}

int32_t dl_rn_forward_propagations_uint8(const int32_t* input, int32_t width, int32_t height,
                                         int32_t* output, const int32_t* weights, int32_t in,
                                         int32_t out, int32_t stride, const float* scales) {
  // A stride below 1 writes nothing and returns the weight count.
  if (stride < 1) return conv_words(in, out, 9);
  const ptrdiff_t count = area(ceil_div(width, stride), ceil_div(height, stride));
  // scales[o] is this output channel's factor, so scales must hold out values.
  for (int32_t o = 0; o < out; ++o)
    dl_rn_forward_propagation_uint8(input, width, height, output + o * count,
                                    static_cast<int32_t>(count),
                                    weights + static_cast<ptrdiff_t>(o) * 9 * in, scales[o], in,
                                    weights[static_cast<ptrdiff_t>(out) * 9 * in + o], stride);
  return conv_words(in, out, 9);
}

void dl_forward_propagation(const int32_t* input, int32_t size, int32_t* output,
                            const int32_t* kernels, int32_t in, int32_t bias) {
  // A size below 2 gives an empty plane; a size of 2 also gives 0 outputs.
  const ptrdiff_t count = size >= 2 ? area(size - 2, size - 2) : 0;
  dl::fill(output, count, shl8(bias));
  for (int32_t i = 0; i < in; ++i)
    dl_convolution(input + i * area(size, size), size, output, kernels + 9 * i);
  // Activation runs after every input channel is summed.
  dl::apply_relu(output, count);
}

int32_t dl_forward_propagations(const int32_t* input, int32_t size, int32_t* output,
                                const int32_t* weights, int32_t in, int32_t out) {
  // The output plane size matches what dl_forward_propagation fills for each channel.
  const ptrdiff_t count = size >= 2 ? area(size - 2, size - 2) : 0;
  return each_output(output, count, weights, in, out, 9,
                     [&](int32_t* plane, const int32_t* kernels, int32_t bias) {
                       dl_forward_propagation(input, size, plane, kernels, in, bias);
                     });
}

}  // extern "C"
