// Block-variance map and wet-finger detector.
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_sys.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The count is 64-bit so that a large width times height cannot overflow; a side of zero or less
// gives 0.
int64_t pixels_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// Block places of the variance map, in scan order: tops and lefts stop
// before size - 6, so a side that is a multiple of 6 loses its last block.
template <typename Visit>
void each_block(int32_t width, int32_t height, Visit visit) {
  // The index runs over visited blocks only, not row times map width. For width 18 only x = 0 and
  // 6 are visited while the map is 3 wide, so each later row of blocks starts earlier in the map.
  int32_t index = 0;
  for (int32_t y = 0; y < height - 6; y += 6)
    for (int32_t x = 0; x < width - 6; x += 6) visit(index++, x, y);
}

}  // namespace

extern "C" {

unsigned char* count_stddev_map(const unsigned char* pixels, int32_t width, int32_t height,
                                int32_t* image_variance, int32_t* map_width, int32_t* map_height) {
  const int32_t mw = std::max(width, 0) / 6, mh = std::max(height, 0) / 6;
  auto* map = static_cast<unsigned char*>(KSCAlloc(static_cast<uint64_t>(mw) * mh, 1));
  if (map == nullptr) return nullptr;
  auto at = [&](int32_t y, int32_t x) -> int32_t { return pixels[static_cast<int64_t>(y) * width + x]; };
  each_block(width, height, [&](int32_t index, int32_t x, int32_t y) {
    int32_t sum = 0;
    for (int32_t j = 0; j < 6; ++j)
      for (int32_t i = 0; i < 6; ++i) sum += at(y + j, x + i);
    // Both the mean and the variance are truncated. Example: 18 pixels of 0 and 18 of 20 give sum
    // 360 and mean 10; the squares add up to 3600, and 3600 / 36 = 100 is stored, with 255 as the
    // cap.
    const int32_t mean = sum / 36;
    int32_t squares = 0;
    for (int32_t j = 0; j < 6; ++j)
      for (int32_t i = 0; i < 6; ++i) squares += (at(y + j, x + i) - mean) * (at(y + j, x + i) - mean);
    map[index] = static_cast<unsigned char>(std::min(squares / 36, 255));
  });
  if (map_width != nullptr) *map_width = mw;
  if (map_height != nullptr) *map_height = mh;
  const int64_t n = pixels_of(width, height);
  // The whole-image variance uses the same truncated-mean rule and is computed only when a pointer
  // is given and the image has pixels.
  if (image_variance != nullptr && n > 0) {
    int32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += pixels[i];
    const int32_t mean = sum / static_cast<int32_t>(n);
    uint32_t squares = 0;
    for (int64_t i = 0; i < n; ++i)
      squares += static_cast<uint32_t>((pixels[i] - mean) * (pixels[i] - mean));
    *image_variance = static_cast<int32_t>(squares) / static_cast<int32_t>(n);
  }
  return map;
}

// Fills size x size pixels with the low byte of value. The >= tests also refuse a square that
// would end exactly on the last column or row.
void mark_square(unsigned char* pixels, int32_t width, int32_t height, int32_t x, int32_t y,
                 int32_t size, int32_t value) {
  // A square touching the right or bottom edge is refused.
  if (x < 0 || y < 0 || size <= 0 || x + size >= width || y + size >= height) return;
  for (int32_t j = 0; j < size; ++j)
    std::memset(pixels + static_cast<int64_t>(y + j) * width + x, value & 0xFF,
                static_cast<size_t>(size));
}

void draw_map_mask(unsigned char* mask, int32_t width, int32_t height, const unsigned char* map,
                   int32_t map_width, int32_t map_height) {
  // Nothing is drawn unless the map sides equal floor(side / 6) and the image is taller than 6
  // rows.
  if (width / 6 != map_width || height / 6 != map_height || height <= 6) return;
  each_block(width, height, [&](int32_t index, int32_t x, int32_t y) {
    mark_square(mask, width, height, x, y, 6, map[index]);
  });
}

int32_t check_vdm_sbsd(const unsigned char* pixels, int32_t width, int32_t height,
                       unsigned char* mask, int32_t* out) {
  if (pixels == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  // The map must hold at least one block.
  if (width < 6 || height < 6) return G3_ERR_INVALID_INPUT;
  unsigned char** smooth = G3AllocByteImage(width, height);
  unsigned char** copy = G3AllocByteImage(width, height);
  int32_t result = G3_ERR_GENERAL;
  if (smooth != nullptr && copy != nullptr) {
    const int64_t n = pixels_of(width, height);
    std::memcpy(copy[0], pixels, static_cast<size_t>(n));
    // Smoothing reads the private copy, so the caller's const pixels are never handed on as
    // writable.
    result = G3SmoothImage(smooth, copy, width, height, 1);
    if (result == G3_OK) {
      // Times 4 in the low 8 bits: a smoothed 64 becomes 0.
      for (int64_t i = 0; i < n; ++i) smooth[0][i] = static_cast<unsigned char>(smooth[0][i] * 4);
      int32_t mw = 0, mh = 0;
      unsigned char* map = count_stddev_map(smooth[0], width, height, nullptr, &mw, &mh);
      if (map == nullptr) {
        result = G3_ERR_GENERAL;
      } else {
        // count is at least 1 here because both sides are at least 6, so the divisions below
        // cannot be by zero.
        const int32_t count = mw * mh;
        int32_t sum = 0;
        for (int32_t i = 0; i < count; ++i) sum += map[i];
        // The output is the variance of the block variances, with the mean and the final division
        // both truncated.
        const int32_t mean = sum / count;
        int32_t squares = 0;
        for (int32_t i = 0; i < count; ++i) squares += (map[i] - mean) * (map[i] - mean);
        if (mask != nullptr) draw_map_mask(mask, width, height, map, mw, mh);
        *out = squares / count;
        KSFree(map);
      }
    }
  }
  G3FreeImage(smooth);
  G3FreeImage(copy);
  return result;
}

int32_t check_line(const unsigned char* bytes, int32_t count) {
  if (count < 1) return -255;
  const auto [low, high] = std::minmax_element(bytes, bytes + count);
  return *high - *low;
}

// A block is usable when its first row is textured (range above 10).
int32_t is_avail_block(const unsigned char* block, int32_t /*count*/) {
  // Only the first 8 bytes are checked, whatever count is given.
  return check_line(block, 8) > 10 ? 1 : 0;
}

// Every byte is added to the histogram before the availability check, so the histogram is filled
// even when -1 is returned.
int32_t fill_hist_table(const unsigned char* bytes, int32_t count, int32_t* histogram) {
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    ++histogram[bytes[i]];
    sum += bytes[i];
  }
  if (count < 1 || is_avail_block(bytes, count) == 0) return -1;
  return std::min(sum / count, 255);
}

void joint_histogram(const int32_t* a, int32_t* b) {
  for (int32_t i = 0; i < 256; ++i) b[i] += a[i];
}

// Returns the mean bin index weighted by the counts, with the range clipped to 0..255 and 0 for an
// empty range. Example: 10 counts at 50 and 30 at 150 give (500 + 4500) / 40 = 125.
int32_t find_hist_avg(const int32_t* histogram, int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, 255);
  if (last < first) return 0;
  int64_t weighted = 0, count = 0;
  for (int32_t i = first; i <= last; ++i) {
    weighted += static_cast<int64_t>(i) * histogram[i];
    count += histogram[i];
  }
  return count > 0 ? static_cast<int32_t>(weighted / count) : 0;
}

// Both halves split at the overall mean a and include bin a. When a is 0, both means are set to 0.
void get_hist_mlr(const int32_t* histogram, int32_t* right_mean, int32_t* left_mean) {
  const int32_t a = find_hist_avg(histogram, 0, 255);
  *left_mean = a == 0 ? 0 : find_hist_avg(histogram, 0, a);
  *right_mean = a == 0 ? 0 : find_hist_avg(histogram, a, 255);
}

void fill_block_data(unsigned char* const* image, int32_t /*unused_width*/,
                     int32_t /*unused_height*/, int32_t x, int32_t y, g3_wet_block* block,
                     int32_t* joint) {
  int32_t local[256] = {};
  unsigned char bytes[64];
  for (int32_t j = 0; j < 8; ++j) std::memcpy(bytes + 8 * j, image[y + j] + x, 8);
  // A return of -1 is stored as 255, which is above 210. Blocks without texture therefore skip the
  // means and the joint histogram, just like blocks brighter than 210.
  block->level = static_cast<unsigned char>(fill_hist_table(bytes, 64, local));
  if (block->level <= 210) {
    get_hist_mlr(local, &block->right_mean, &block->left_mean);
    joint_histogram(local, joint);
  }
}

void count_correlation(g3_wet_block* block, int32_t right_mean, int32_t left_mean) {
  // The overlap is the part of the reference range L..R covered by the block's range c..d, in
  // 128ths. Example: L = 50, R = 150 (span 101) and a block with c = 60, d = 100 inside it give 41
  // x 128 / 101 = 51.
  const int32_t c = block->left_mean, d = block->right_mean, L = left_mean, R = right_mean;
  const int32_t span = R - L + 1;
  int32_t overlap;
  if (L < c && d < R)
    overlap = (d - c + 1) * 128 / span;
  else if (c <= L && R <= d)
    overlap = 128;
  else if (c <= L && d < R)
    overlap = d >= L ? (d - L + 1) * 128 / span : 0;
  else
    overlap = R >= c ? (R - c + 1) * 128 / span : 0;
  block->overlap = overlap;
}

int32_t wet_finger_detector(unsigned char* const* image, int32_t width, int32_t height,
                            int32_t* out) {
  if (image == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  *out = 0;
  if (width < 1 || height < 1) return G3_ERR_INVALID_INPUT;
  int32_t joint[256] = {};
  // Only whole 8 x 8 blocks are used; the leftover columns and rows at the right and bottom are
  // ignored.
  const int32_t columns = width / 8, rows = height / 8;
  const int32_t records = columns * rows;
  auto* blocks = static_cast<g3_wet_block*>(
      KSCAlloc(static_cast<uint64_t>(records), sizeof(g3_wet_block)));
  if (blocks == nullptr) return G3_ERR_GENERAL;
  const int64_t n = pixels_of(width, height);
  int32_t sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += image[0][i];
  const int32_t mean = sum / static_cast<int32_t>(n);
  for (int32_t by = 0; by < rows; ++by)
    for (int32_t bx = 0; bx < columns; ++bx)
      fill_block_data(image, width, height, 8 * bx, 8 * by, &blocks[by * columns + bx], joint);
  int32_t R = 0, L = 0;
  // The reference left and right means come from the joint histogram of the usable blocks only.
  get_hist_mlr(joint, &R, &L);
  // The value stays 255 when R equals L, which includes an empty joint histogram where both are 0,
  // or when there are no blocks.
  int32_t value = 255;
  if (R != L && records > 0) {
    const int32_t half = (R - L) / 2;
    int32_t counted = 0, wet = 0;
    for (int32_t i = 0; i < records; ++i) {
      g3_wet_block& b = blocks[i];
      count_correlation(&b, R, L);
      // A block is counted only if it is usable, no brighter than 210, and its left mean is below
      // the whole-image mean.
      if (b.level > 210 || b.left_mean >= mean) continue;
      ++counted;
      // A block is wet when it covers under 86 of 128 and its spread differs from the reference
      // spread by more than half that spread. Example: R - L = 100 gives half = 50, and a block
      // spread of 40 differs by 60.
      if (b.overlap < 86 && std::abs((R - L) - (b.right_mean - b.left_mean)) > half) ++wet;
    }
    // The result is the percentage of counted blocks that are wet, truncated.
    if (counted > 0) value = wet * 100 / counted;
  }
  *out = value;
  KSFree(blocks);
  return G3_OK;
}

}  // extern "C"
