// Integer network layers.
//
// Planes are row-major signed 32-bit values (value (x, y) at y x width + x),
// tensors are channel-major (channel c at c x width x height). A padded plane
// of border p is (width + 2p) x (height + 2p) with the plane in its interior
// and zeros around it.
//
// Weight arrays: a convolution with `in` input and `out` output channels and
// K taps uses out x in x K kernel words (output channel major, input channel
// minor, taps row-major) followed by `out` bias words. Every layer returns the
// number of words it used so that the network can advance its weight pointer.
//
// Arithmetic: the accumulator starts at bias << 8 (32-bit shift), products
// and sums wrap in 32 bits, and the rounded ReLU maps an accumulator of 0 or
// less to 0 and any other to (acc + 32768) >> 16.
//
// The layers validate no sizes: buffers of the stated sizes are the caller's
// duty. When a layer cannot allocate a temporary plane it still returns its
// word count (the network's weight walk stays aligned), skips the work that
// needed the plane and raises the failure flag below, which the network reads
// to fall back.
#pragma once

#include "g3_algorithm.h"

#include <cstdint>

// True when a layer failed to allocate since the flag was last cleared.
bool dl_alloc_failed();
void dl_clear_alloc_failure();

extern "C" {

// Padding builders.
int32_t* dl_create_padding(const int32_t* plane, int32_t width, int32_t height);
void dl_create_multiple_padding(const int32_t* source, int32_t* destination, int32_t channels,
                                int32_t width, int32_t height, int32_t border);
void dl_create_multiple_padding_s16(const int16_t* source, int16_t* destination, int32_t channels,
                                    int32_t width, int32_t height, int32_t border);
int32_t* dl_create_padding_flexible(const int32_t* plane, int32_t width, int32_t height,
                                    int32_t top, int32_t bottom, int32_t left, int32_t right);
void dl_shrink_multiple_padding(int32_t* buffer, int32_t channels, int32_t width, int32_t height,
                                int32_t border);

// Channel-wise convolution layers (each pads its input planes itself).
int32_t dl_rn_forward_propagations_stride1(const int32_t* input, int32_t width, int32_t height,
                                           int32_t* output, const int32_t* weights, int32_t in,
                                           int32_t out);
int32_t dl_rn_forward_propagations_stride1_s16(const int16_t* input, int32_t width, int32_t height,
                                               int32_t* output, const int32_t* weights, int32_t in,
                                               int32_t out);
int32_t dl_rn_forward_propagations_flexible_padding(const int32_t* input, int32_t width,
                                                    int32_t height, int32_t* output,
                                                    const int32_t* weights, int32_t in, int32_t out,
                                                    int32_t stride, int32_t border);
int32_t dl_rn_forward_propagations_kernal_5(const int32_t* input, int32_t width, int32_t height,
                                            int32_t* output, const int32_t* weights, int32_t in,
                                            int32_t out, int32_t stride);
// direction 1: vertical 3-tap kernels; any other: horizontal.
int32_t dl_rn_forward_propagations_one_dimension(const int32_t* input, int32_t width,
                                                 int32_t height, int32_t* output,
                                                 const int32_t* weights, int32_t in, int32_t out,
                                                 int32_t stride, int32_t direction);
int32_t dl_rn_forward_propagations_kstride(const int32_t* input, int32_t width, int32_t height,
                                           int32_t* output, const int32_t* weights, int32_t in,
                                           int32_t out, int32_t stride);
// Dilated 3x3 (taps two apart), linear activation (acc + 32768) >> 16.
int32_t dl_rn_forward_propagations_dialtion_linear(const int32_t* input, int32_t width,
                                                   int32_t height, int32_t* output,
                                                   const int32_t* weights, int32_t in, int32_t out,
                                                   int32_t stride);
// Float-scaled: the accumulator starts at the bias word itself, each input
// channel's 9-tap sum is scaled by the output channel's float and truncated;
// negative results become 0.
int32_t dl_rn_forward_propagations_uint8(const int32_t* input, int32_t width, int32_t height,
                                         int32_t* output, const int32_t* weights, int32_t in,
                                         int32_t out, int32_t stride, const float* scales);
// Older unpadded layer over square n x n planes; output (n - 2) x (n - 2).
int32_t dl_forward_propagations(const int32_t* input, int32_t size, int32_t* output,
                                const int32_t* weights, int32_t in, int32_t out);

// Per-channel operations: one output channel of `count` values.
void dl_rn_forward_propagation(const int32_t* input, int32_t width, int32_t height,
                               int32_t* output, int32_t count, const int32_t* kernels, int32_t in,
                               int32_t bias, int32_t stride);
void dl_rn_forward_propagation_stride1(const int32_t* input, int32_t width, int32_t height,
                                       int32_t* output, int32_t count, const int32_t* kernels,
                                       int32_t in, int32_t bias, int32_t* scratch);
void dl_rn_forward_propagation_stride1_s16(const int16_t* input, int32_t width, int32_t height,
                                           int32_t* output, int32_t count, const int32_t* kernels,
                                           int32_t in, int32_t bias, int16_t* scratch);
void dl_rn_forward_propagation_flexible_padding(const int32_t* input, int32_t width,
                                                int32_t height, int32_t* output, int32_t count,
                                                const int32_t* kernels, int32_t in, int32_t bias,
                                                int32_t stride, int32_t border);
void dl_rn_forward_propagation_kernal_5(const int32_t* input, int32_t width, int32_t height,
                                        int32_t* output, int32_t count, const int32_t* kernels,
                                        int32_t in, int32_t bias, int32_t stride);
void dl_rn_forward_propagation_one_dimension(const int32_t* input, int32_t width, int32_t height,
                                             int32_t* output, int32_t count,
                                             const int32_t* kernels, int32_t in, int32_t bias,
                                             int32_t stride, int32_t direction);
void dl_rn_forward_propagation_kstride(const int32_t* input, int32_t width, int32_t height,
                                       int32_t* output, int32_t count, const int32_t* kernels,
                                       int32_t in, int32_t bias, int32_t stride);
void dl_rn_forward_propagation_dialtion_linear(const int32_t* input, int32_t width,
                                               int32_t height, int32_t* output, int32_t count,
                                               const int32_t* kernels, int32_t in, int32_t bias,
                                               int32_t stride);
void dl_rn_forward_propagation_uint8(const int32_t* input, int32_t width, int32_t height,
                                     int32_t* output, int32_t count, const int32_t* kernels,
                                     float scale, int32_t in, int32_t bias, int32_t stride);
void dl_forward_propagation(const int32_t* input, int32_t size, int32_t* output,
                            const int32_t* kernels, int32_t in, int32_t bias);

// Kernel passes: add one input channel's window sums to the output values in
// row-major order (no bias, no activation).
void dl_rn_convolution(const int32_t* padded, int32_t width, int32_t height, int32_t* output,
                       const int32_t* weights, int32_t stride);
void dl_rn_convolution_stride1_s16(const int16_t* padded, int32_t width, int32_t height,
                                   int32_t* output, const int32_t* weights);
void dl_rn_convolution_kernal_5(const int32_t* padded, int32_t width, int32_t height,
                                int32_t* output, const int32_t* weights, int32_t stride);
void dl_rn_convolution_dilation(const int32_t* padded, int32_t width, int32_t height,
                                int32_t* output, const int32_t* weights, int32_t stride);
void dl_rn_convolution_vertical(const int32_t* padded, int32_t width, int32_t height,
                                int32_t* output, const int32_t* weights, int32_t stride);
void dl_rn_convolution_horizontal(const int32_t* padded, int32_t width, int32_t height,
                                  int32_t* output, const int32_t* weights, int32_t stride);
void dl_rn_convolution_uint8(const int32_t* padded, int32_t width, int32_t height,
                             int32_t* output, const int32_t* weights, int32_t stride, float scale);
void dl_convolution(const int32_t* plane, int32_t size, int32_t* output, const int32_t* weights);

// Convolutions over padded tensors (border 1). Output planes that are padded
// must be cleared by the caller: only interiors are written.
int32_t dl_rn_layer_convolution_same_padding(const int32_t* input, int32_t* output,
                                             const int32_t* weights, int32_t in, int32_t out,
                                             int32_t padded_width, int32_t padded_height,
                                             const int32_t* offsets);
int32_t dl_rn_layer_convolution_valid_padding(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out,
                                              int32_t width, int32_t height,
                                              const int32_t* offsets, int32_t pad);
int32_t dl_rn_layer_convolution_typical(const int32_t* input, int32_t width, int32_t height,
                                        int32_t* output, const int32_t* weights, int32_t in,
                                        int32_t out, const int32_t* table);
int32_t dl_rn_forward_propagations_typical(const int32_t* input, int32_t width, int32_t height,
                                           int32_t* output, const int32_t* weights, int32_t in,
                                           int32_t out, const int32_t* table);
void dl_rn_forward_propagation_typical(const int32_t* input, int32_t width, int32_t height,
                                       int32_t* output, int32_t plane_size,
                                       const int32_t* kernels, int32_t in, int32_t bias,
                                       const int32_t* table);
void dl_rn_convolution_typical(const int32_t* plane, int32_t width, int32_t height,
                               int32_t* output, const int32_t* weights, const int32_t* table);
void dl_create_offset_typical(int32_t* table, int32_t width, int32_t height);
int32_t dl_rn_layer_convolution_typical_32x32(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out);
int32_t dl_rn_layer_convolution_typical_18x18(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out);
int32_t dl_rn_layer_convolution_typical_16x16(const int32_t* input, int32_t* output,
                                              const int32_t* weights, int32_t in, int32_t out);
int32_t dl_rn_layer_convolution_typical_16x16_s16(const int16_t* input, int32_t* output,
                                                  const int32_t* weights, int32_t in, int32_t out);
int32_t dl_rn_layer_convolution_typical_9x9(const int32_t* input, int32_t* output,
                                            const int32_t* weights, int32_t in, int32_t out);
int32_t dl_rn_layer_convolution_typical_8x8(const int32_t* input, int32_t* output,
                                            const int32_t* weights, int32_t in, int32_t out);
int32_t dl_rn_layer_convolution_typical_mxn(const int32_t* input, int32_t width, int32_t height,
                                            int32_t* output, const int32_t* weights, int32_t in,
                                            int32_t out, int32_t stride);

// Pooling: 2x2 maxima; mode >= 1 is ceiling (an odd last row or column is a
// cell of its own), mode <= 0 floor (dropped). Every form overwrites the
// interiors of its input planes.
void _dl_max_pools_flexible(int32_t* input, int32_t width, int32_t height, int32_t* output,
                            int32_t channels, int32_t mode);
void _dl_max_pool_flexible(int32_t* plane, int32_t width, int32_t height, int32_t* output,
                           int32_t mode);
void _dl_max_pools_flexible_typical(int32_t* input, int32_t width, int32_t height,
                                    int32_t* output, int32_t channels, int32_t mode);
void dl_max_pool_typical(int32_t* input, int32_t width, int32_t height, int32_t channels,
                         int32_t* output);
void dl_max_pools(int32_t* input, int32_t size, int32_t* output, int32_t channels);
void dl_max_pool(int32_t* plane, int32_t size, int32_t* output);

// Dense layers: out x in weights (output major) then out biases, except
// dl_full_connect (in x out weights, separate biases).
int32_t dl_rn_full_connect_32bit(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights,
                                 int32_t out);
int32_t dl_rn_full_connect_int8(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights,
                                int32_t out);
int32_t dl_rn_full_connect_binarize(const int32_t* x, int32_t in, uint8_t* y,
                                    const int32_t* weights, int32_t out);
void dl_full_connect(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights, int32_t out,
                     const int32_t* biases);

// Reshaping.
void flatten_typical(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                     int32_t channels);
void flatten_typical_type2(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                           int32_t channels);
void merge_layer(int32_t* tensor, const int32_t* extra, int32_t width, int32_t height,
                 int32_t channels, int32_t extra_channels);
void up_sampling(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                 int32_t factor_x, int32_t factor_y, int32_t channels);
void subpixel(const int32_t* input, int32_t width, int32_t height, int32_t* output,
              int32_t channels);
}
