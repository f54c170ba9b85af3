// Reshaping between layers: flattening, border stripping, channel
// concatenation, up-sampling and sub-pixel rearrangement.
#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"

#include <cstring>

using g3::dl::area;

extern "C" {

// Channel-major to interleaved: value (p, c) goes to p * channels + c. With 3 channels, pixel 2,
// channel 1 lands at 7.
void flatten(const int32_t* input, int32_t width, int32_t height, int32_t* output,
             int32_t channels) {
  const ptrdiff_t pixels = area(width, height);
  for (int32_t c = 0; c < channels; ++c)
    for (ptrdiff_t p = 0; p < pixels; ++p) output[p * channels + c] = input[c * pixels + p];
}

// The same interleaving, read from border-1 padded planes with the borders skipped.
void flatten_typical(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                     int32_t channels) {
  const ptrdiff_t plane = area(width + 2, height + 2);
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        output[(area(y, width) + x) * channels + c] =
            input[c * plane + area(y + 1, width + 2) + x + 1];
}

// Strips the border but keeps the channel-major order, copying one row at a time.
void flatten_typical_type2(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                           int32_t channels) {
  const ptrdiff_t plane = area(width + 2, height + 2);
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(output + c * area(width, height) + area(y, width),
                  input + c * plane + area(y + 1, width + 2) + 1, 4 * static_cast<size_t>(width));
}

// Appends extra_channels planes after the first `channels` ones. tensor must have room for both,
// and width and height only set the plane size.
void merge_layer(int32_t* tensor, const int32_t* extra, int32_t width, int32_t height,
                 int32_t channels, int32_t extra_channels) {
  const ptrdiff_t plane = area(width, height);
  std::memcpy(tensor + plane * channels, extra, 4 * static_cast<size_t>(plane * extra_channels));
}

// Nearest-neighbour replication: each value fills factor_x columns in each of factor_y rows. A 2 x
// 2 input with factors 2 and 3 gives 4 x 6.
void up_sampling(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                 int32_t factor_x, int32_t factor_y, int32_t channels) {
  const int32_t ow = width * factor_x;
  const ptrdiff_t in_plane = area(width, height);
  const ptrdiff_t out_plane = area(ow, height * factor_y);
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t y = 0; y < height; ++y)
      for (int32_t j = 0; j < factor_y; ++j) {
        int32_t* row = output + c * out_plane + area(y * factor_y + j, ow);
        const int32_t* source = input + c * in_plane + area(y, width);
        for (int32_t x = 0; x < width; ++x)
          for (int32_t i = 0; i < factor_x; ++i) row[x * factor_x + i] = source[x];
      }
}

// Each group of four channels becomes one plane twice as wide and high. Input channel b * groups +
// c fills offset (b / 2, b % 2) of each 2 x 2 cell, so with 8 channels, group 1 takes channels 1,
// 3, 5 and 7. Channels past a multiple of 4 are ignored.
void subpixel(const int32_t* input, int32_t width, int32_t height, int32_t* output,
              int32_t channels) {
  const int32_t groups = channels / 4;
  const ptrdiff_t plane = area(width, height);
  const int32_t ow = 2 * width;
  for (int32_t c = 0; c < groups; ++c)
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        for (int b = 0; b < 4; ++b)
          output[c * 4 * plane + area(2 * y + b / 2, ow) + 2 * x + b % 2] =
              input[(static_cast<ptrdiff_t>(b) * groups + c) * plane + area(y, width) + x];
}

}  // extern "C"
