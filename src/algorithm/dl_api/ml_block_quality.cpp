// Block-quality sampling and classification: a grid of square blocks over an
// image, one network class per block, and the scores summed from them.
#include "dl_api/dl_api.h"
#include "dl_api/dl_api_common.h"
#include "ml_model/ml_model.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kMaxBlocks = 255;
constexpr int64_t kMaxPixels = 65536;
// Block sums are compared with the mean block sum in MLfinger_detect_three_type_16, so the margin
// is per block of 16 x 16 = 256 pixels.
constexpr int32_t kBrightBlockMargin = 7680;  // 30 grey levels over 256 pixels

// Pixel positions of n blocks of side s along a line of `length` pixels, in
// 1/1024 fixed point: overlapping from 0 to the far edge when they cannot sit
// side by side, else spread with equal gaps.
void axis_positions(int32_t n, int32_t s, int32_t length, int32_t* positions) {
  int64_t first = 0, step = 0;
  // Example of the overlapping case: n = 3, s = 32, length = 80 gives step (48 * 1024) / 2 = 24576
  // and positions 0, 24, 48, so the last block ends exactly at pixel 80.
  if (length < static_cast<int64_t>(n) * s) {
    step = (static_cast<int64_t>(length - s) * 1024) / (n - 1);
  } else {
    // Example of the spread case: n = 2, s = 32, length = 100 gives gap 12288 and step 45056, so
    // positions 12 and 56 with 12 pixels left after the last block; keeping 1/1024 steps stops
    // truncation errors from adding up along the line.
    const int64_t gap = ((length - static_cast<int64_t>(n) * s) * 1024) / (n + 1);
    first = gap;
    step = gap + static_cast<int64_t>(s) * 1024;
  }
  // The shift truncates each position separately, so no position rounds past the far edge.
  for (int32_t j = 0; j < n; ++j) positions[j] = static_cast<int32_t>((first + j * step) >> 10);
}

// Calls visit(index, x, y) for every block of the grid in grid order.
template <typename Visit>
void walk_grid(const ml_block_grid& g, Visit visit) {
  // Each axis count is at most the grid's block product, which a valid grid keeps within
  // kMaxBlocks, so these stack arrays are large enough.
  int32_t xs[kMaxBlocks], ys[kMaxBlocks];
  axis_positions(g.blocks_across, g.block_size, g.width, xs);
  axis_positions(g.blocks_down, g.block_size, g.height, ys);
  // Index runs row by row (i * blocks_across + j), the order MLfinger_detect_four_type relies on
  // when it walks block_class for border blocks.
  int32_t index = 0;
  for (int32_t i = 0; i < g.blocks_down; ++i)
    for (int32_t j = 0; j < g.blocks_across; ++j) visit(index++, xs[j], ys[i]);
}

// Widens the s x s block at (x, y) into `slot` (row stride s), or into the
// interior of a padded plane of stride s + 2.
void copy_block(const ml_block_grid& g, int32_t x, int32_t y, int32_t* slot, bool padded) {
  const int32_t s = g.block_size;
  const int32_t stride = padded ? s + 2 : s;
  // In padded mode the block starts one row and one column into the plane; the one-pixel frame is
  // never written here, so it keeps what the plane held, which is zero in a fresh KSCAlloc block.
  int32_t* out = padded ? slot + stride + 1 : slot;
  for (int32_t r = 0; r < s; ++r) {
    // Positions from axis_positions keep x + s and y + s within the image, so every read stays
    // inside it.
    const uint8_t* row = g.image + static_cast<int64_t>(y + r) * g.width + x;
    for (int32_t c = 0; c < s; ++c) out[r * stride + c] = row[c];
  }
}

// True when the whole image is no larger than a single block; the samplers then copy the image as
// one piece instead of walking a grid.
bool fits_one_block(const ml_block_grid& g) {
  return g.width <= g.block_size && g.height <= g.block_size;
}

// Writes the map to the caller (when given) and returns the score.
int32_t finish(const mlqty_blocks& map, void* out, int32_t score) {
  // A whole mlqty_blocks is copied, so a non-null out must point to a complete map.
  if (out != nullptr) std::memcpy(out, &map, sizeof map);
  return score;
}

// Refusal of a grid the map cannot hold, or of missing memory: score 0 and
// an empty map.
int32_t refuse(const char* function, void* out, const char* why, const ml_block_grid& g) {
  DLAPI_REFUSE(function, "%s==>%s (%d x %d, grid %d x %d)", function, why, g.width, g.height,
               g.blocks_across, g.blocks_down);
  // The caller still gets a zeroed map, so a refused call never leaves stale block data behind.
  return finish(mlqty_blocks{}, out, 0);
}

ml_block_grid grid_of(const uint8_t* image, int32_t width, int32_t height, int32_t across,
                      int32_t down, int32_t size) {
  return ml_block_grid{image, width, height, across, down, size};
}

// Class 2 counts 4 points; classes 0 and 1 count their own value.
int32_t class_points(int32_t cls) { return cls == 2 ? 4 : cls; }

// The 32-pixel three-class operations: the whole grid, or (`circle`) the
// blocks within `radius` of the centre, each scored 0, 1 or 4 by its class.
int32_t three_type_32(const char* function, const uint8_t* image, int32_t width, int32_t height,
                      int32_t across, int32_t down, bool circle, int32_t radius,
                      const int32_t* weights, mlqty_blocks* out) {
  const ml_block_grid g = grid_of(image, width, height, across, down, 32);
  if (weights == nullptr || !ml_block_grid_valid(&g, true))
    return refuse(function, out, "grid refused", g);
  // The circle path sizes for 256 slots whatever the grid, which is more than kMaxBlocks; each
  // slot holds 32 x 32 = 1024 values.
  const int64_t slots = circle ? 256 : static_cast<int64_t>(across) * down;
  dlapi::Block<int32_t> tensor(slots * 1024);
  if (!tensor) return refuse(function, out, "no memory", g);
  mlqty_blocks map{};
  const int32_t count =
      circle ? ml_vgg_sample_blocks_circle(image, width, height, across, down, radius,
                                               tensor.get(), map.block_offset)
                 : ml_vgg_sample_blocks(&g, tensor.get(), map.block_offset);
  // The count never exceeds kMaxBlocks (255), so it fits the uint8_t field.
  map.block_count = static_cast<uint8_t>(count);
  int32_t score = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t cls = ml_vgg_is_finger_block_three_type(tensor.get() + 1024 * i, weights);
    map.block_class[i] = static_cast<uint8_t>(cls);
    score += class_points(cls);
  }
  // Example: 70 blocks all of class 2 give 280, which is capped to 256.
  return finish(map, out, std::min(score, 256));
}

}  // namespace

extern "C" {

bool ml_block_grid_valid(const ml_block_grid* grid, bool whole_image_ok) {
  // Null and size checks come first so the checks below never read a missing grid.
  if (grid == nullptr || grid->image == nullptr || grid->block_size <= 0) return false;
  const ml_block_grid& g = *grid;
  if (g.width < 1 || g.height < 1 || g.blocks_across < 1 || g.blocks_down < 1) return false;
  // The product is taken in 64 bits so large factors cannot wrap past the limit.
  if (static_cast<int64_t>(g.blocks_across) * g.blocks_down > kMaxBlocks) return false;
  // This limit keeps every pixel index y * width + x below 65536, so block offsets fit in
  // uint16_t.
  if (static_cast<int64_t>(g.width) * g.height > kMaxPixels) return false;
  if (whole_image_ok && fits_one_block(g)) return true;
  // Without whole_image_ok, or when the image exceeds one block, both sides must hold at least one
  // block; an image narrower than a block but taller than one is refused.
  return g.width >= g.block_size && g.height >= g.block_size;
}

void ml_blocks_info(const ml_block_grid* grid, uint16_t* offsets) {
  // Invalid input is ignored silently and offsets stay untouched; the single-block form is not
  // accepted here.
  if (offsets == nullptr || !ml_block_grid_valid(grid, false)) return;
  const int32_t w = grid->width;
  walk_grid(*grid, [&](int32_t i, int32_t x, int32_t y) {
    offsets[i] = static_cast<uint16_t>(y * w + x);
  });
}

int32_t ml_vgg_sample_blocks(const ml_block_grid* grid, int32_t* tensor, uint16_t* offsets) {
  if (tensor == nullptr || !ml_block_grid_valid(grid, true)) return 0;
  const ml_block_grid& g = *grid;
  // A single-block image is copied with row stride width rather than block_size, one block is
  // reported and offsets are not written.
  if (fits_one_block(g)) {
    const int64_t n = static_cast<int64_t>(g.width) * g.height;
    for (int64_t i = 0; i < n; ++i) tensor[i] = g.image[i];
    return 1;
  }
  const int32_t slot = g.block_size * g.block_size;
  walk_grid(g, [&](int32_t i, int32_t x, int32_t y) {
    if (offsets != nullptr) offsets[i] = static_cast<uint16_t>(y * g.width + x);
    copy_block(g, x, y, tensor + static_cast<int64_t>(slot) * i, false);
  });
  // Every grid block is sampled, so the count is the full grid product.
  return g.blocks_across * g.blocks_down;
}

int32_t ml_vgg_sample_blocks_circle(const uint8_t* image, int32_t width, int32_t height,
                                    int32_t blocks_across, int32_t blocks_down, int32_t radius,
                                    int32_t* tensor, uint16_t* offsets) {
  // The circle sampler always uses 32-pixel blocks, which is why the centre below is x + 16, y +
  // 16.
  const ml_block_grid g = grid_of(image, width, height, blocks_across, blocks_down, 32);
  if (tensor == nullptr || !ml_block_grid_valid(&g, true)) return 0;
  // An image no larger than one block is returned whole and radius is not checked.
  if (fits_one_block(g)) return ml_vgg_sample_blocks(&g, tensor, nullptr);
  const int64_t r2 = static_cast<int64_t>(radius) * radius;
  int32_t taken = 0;
  walk_grid(g, [&](int32_t, int32_t x, int32_t y) {
    // Distance from block centre to image centre; for example width 128 and x = 48 give dx = 48 +
    // 16 - 64 = 0.
    const int64_t dx = x + 16 - (width >> 1), dy = y + 16 - (height >> 1);
    // Only blocks strictly inside the radius are kept; radius 0 keeps none.
    if (dx * dx + dy * dy >= r2) return;
    // Kept blocks are packed by taken, not by grid index, so offsets and tensor slots line up with
    // each other only.
    if (offsets != nullptr) offsets[taken] = static_cast<uint16_t>(y * width + x);
    copy_block(g, x, y, tensor + 1024 * taken, false);
    ++taken;
  });
  return taken;
}

int32_t count_block_sum(const int32_t* values, int32_t count) {
  int32_t sum = 0;
  // Plain 32-bit sum with no overflow check; callers pass whole blocks of 8-bit pixels.
  for (int32_t i = 0; i < count; ++i) sum += values[i];
  return sum;
}

int32_t ml_vgg_is_finger_block_three_type(const int32_t* block, const int32_t* weights) {
  int32_t reduced[256];
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // Each reduced pixel averages a 2 x 2 square of the 32-pixel block with rounding; 10, 11,
      // 12, 13 give (46 + 2) >> 2 = 12.
      const int32_t* p = block + 2 * y * 32 + 2 * x;
      reduced[y * 16 + x] = (p[0] + p[1] + p[32] + p[33] + 2) >> 2;
    }
  int32_t o[3] = {};
  ml_vgg_inference_qty(reduced, o, weights);
  // Class 2 needs a strict win over both others; a tie between outputs 0 and 1 gives class 0.
  if (o[2] > std::max(o[0], o[1])) return 2;
  return o[1] > o[0] ? 1 : 0;
}

int32_t MLfinger_detect_three_type_16(const uint8_t* image, int32_t width, int32_t height,
                                      int32_t blocks_across, int32_t blocks_down,
                                      const int32_t* weights, mlqty_blocks* out) {
  const ml_block_grid g = grid_of(image, width, height, blocks_across, blocks_down, 16);
  if (weights == nullptr || !ml_block_grid_valid(&g, true))
    return refuse(__func__, out, "grid refused", g);
  // Each 16 x 16 block takes 256 words.
  dlapi::Block<int32_t> tensor(static_cast<int64_t>(blocks_across) * blocks_down * 256);
  if (!tensor) return refuse(__func__, out, "no memory", g);
  mlqty_blocks map{};
  const int32_t count = ml_vgg_sample_blocks(&g, tensor.get(), map.block_offset);
  map.block_count = static_cast<uint8_t>(count);
  // The mean is the average sum per block, so it compares directly with one block's sum below.
  const int32_t mean = count_block_sum(tensor.get(), count * 256) / count;
  int32_t kept = 0, squares = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* slot = tensor.get() + 256 * i;
    int32_t cls = ml_vgg_inference_qty_16(slot, 16, 16, weights);
    // Example: a mean block sum of 20000 and a class-0 block summing to 28000 differ by 8000 >
    // 7680, so that block becomes class 4.
    if (cls == 0 && count_block_sum(slot, 256) - mean > kBrightBlockMargin) cls = 4;
    map.block_class[i] = static_cast<uint8_t>(cls);
    // Class 4 blocks count toward neither kept nor the score.
    if (cls != 4) {
      ++kept;
      squares += cls * cls;
    }
  }
  map.kept_percent = static_cast<uint8_t>(100 * kept / count);
  // Score is 25 times the mean squared class of kept blocks: classes 1, 1, 2 give 25 * 6 / 3 = 50.
  return finish(map, out, kept > 0 ? 25 * squares / kept : 0);
}

int32_t MLfinger_detect_three_type_616_16(const unsigned char* image, int32_t width,
                                          int32_t height, int32_t blocks_across,
                                          int32_t blocks_down, const int32_t* weights,
                                          mlqty_blocks* out) {
  const ml_block_grid g = grid_of(image, width, height, blocks_across, blocks_down, 16);
  // The full grid form is required because every block is taken through walk_grid.
  if (weights == nullptr || !ml_block_grid_valid(&g, false))
    return refuse(__func__, out, "grid refused", g);
  // A 16 x 16 block plus a one-pixel zero frame.
  constexpr int32_t kPlane = 18 * 18;
  constexpr int32_t kScratchWords = 20736 / 4;
  dlapi::Block<int32_t> work(kPlane + kScratchWords);
  if (!work) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return 0;
  }
  int32_t* plane = work.get();
  int32_t* scratch = plane + kPlane;
  mlqty_blocks map{};
  const int32_t count = blocks_across * blocks_down;
  map.block_count = static_cast<uint8_t>(count);
  int32_t kept = 0, total = 0;
  walk_grid(g, [&](int32_t i, int32_t x, int32_t y) {
    map.block_offset[i] = static_cast<uint16_t>(y * width + x);
    copy_block(g, x, y, plane, true);
    // Scratch is cleared before each block so no block sees the previous block's working values.
    std::memset(scratch, 0, kScratchWords * 4);
    int32_t o[4] = {};
    MLqty_predict_ZI616_16(plane, 16, 16, scratch, weights, o);
    // The start is o[0] unless it is negative, then -1; if no output exceeds that start, the class
    // stays 0. Ties keep the lower class.
    int32_t cls = 0, best = o[0] < 0 ? -1 : o[0];
    for (int32_t k = 1; k < 4; ++k)
      if (o[k] > best) {
        best = o[k];
        cls = k;
      }
    static constexpr int32_t kLow[4] = {0, 1, 3, 3};
    static constexpr int32_t kHigh[4] = {0, 2, 4, 3};
    static constexpr int32_t kHighFrom[4] = {0, 66, 61, 0};
    // Example: class 1 with o[1] = 70 reaches 66 and scores 2, with 50 it scores 1; class 0 always
    // scores 0.
    const int32_t level = o[cls] >= kHighFrom[cls] ? kHigh[cls] : kLow[cls];
    map.block_class[i] = static_cast<uint8_t>(cls);
    if (cls != 3) {
      ++kept;
      total += level;
    }
  });
  map.kept_percent = static_cast<uint8_t>(100 * kept / count);
  // Unlike the 16-pixel three-class score, this divides by all blocks including class 3: levels 2,
  // 2, 4 plus one class 3 give 25 * 8 / 4 = 50.
  return finish(map, out, 25 * total / count);
}

int32_t MLfinger_detect_four_type(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t blocks_across, int32_t blocks_down,
                                  const int32_t* weights, mlqty_blocks* out) {
  const ml_block_grid g = grid_of(image, width, height, blocks_across, blocks_down, 32);
  if (weights == nullptr || !ml_block_grid_valid(&g, false))
    return refuse(__func__, out, "grid refused", g);
  // The padded 34 x 34 plane sits at the front of work; the rest is the network's scratch.
  constexpr int32_t kPlane = 34 * 34;
  dlapi::Block<int32_t> work(41616 / 4);
  if (!work) return refuse(__func__, out, "no memory", g);
  mlqty_blocks map{};
  const int32_t count = blocks_across * blocks_down;
  map.block_count = static_cast<uint8_t>(count);
  int32_t class3 = 0;
  walk_grid(g, [&](int32_t i, int32_t x, int32_t y) {
    map.block_offset[i] = static_cast<uint16_t>(y * width + x);
    copy_block(g, x, y, work.get(), true);
    const int32_t cls = MLqty_predict_DO713_32(work.get(), 32, 32, work.get() + kPlane, weights);
    // Masking keeps the stored class within the four-entry tables below, while class3 counts only
    // an exact 3.
    map.block_class[i] = static_cast<uint8_t>(cls & 3);
    if (cls == 3) ++class3;
  });
  // Integer threshold: with 20 blocks, 8 or more class-3 blocks switch the border table.
  const bool many_class3 = class3 >= (2 * count) / 5;
  static constexpr int32_t kBorderFlag[4] = {2, 5, 10, 10};
  static constexpr int32_t kBorder[4] = {2, 3, 10, 10};
  static constexpr int32_t kInterior[4] = {0, 2, 4, 10};
  int32_t score = 0, index = 0;
  for (int32_t i = 0; i < blocks_down; ++i)
    for (int32_t j = 0; j < blocks_across; ++j, ++index) {
      // Blocks in the first or last row or column are border blocks; index follows the same row
      // order as walk_grid.
      const bool border = i == 0 || i == blocks_down - 1 || j == 0 || j == blocks_across - 1;
      const int32_t cls = map.block_class[index];
      score += !border ? kInterior[cls] : many_class3 ? kBorderFlag[cls] : kBorder[cls];
    }
  // The sum is clamped to 0..250.
  return finish(map, out, std::clamp(score, 0, 250));
}

int32_t MLfinger_detect_three_type(const uint8_t* image, int32_t width, int32_t height,
                                   int32_t blocks_across, int32_t blocks_down,
                                   const int32_t* weights, mlqty_blocks* out) {
  // Whole 32-pixel grid; radius is unused.
  return three_type_32(__func__, image, width, height, blocks_across, blocks_down, false, 0,
                       weights, out);
}

int32_t MLfinger_detect_three_type_circle(const uint8_t* image, int32_t width, int32_t height,
                                          int32_t blocks_across, int32_t blocks_down,
                                          int32_t radius, const int32_t* weights,
                                          mlqty_blocks* out) {
  // Only blocks within radius of the image centre are classified.
  return three_type_32(__func__, image, width, height, blocks_across, blocks_down, true, radius,
                       weights, out);
}

int32_t MLqty_predict_ZI528_16(const int32_t* input, int32_t width, int32_t height, int32_t* work,
                               const int32_t* weights, int32_t* scores) {
  // A direct forward to the network with the same arguments; the other three predictors below do
  // the same.
  return ml_vgg_inference_qty_ZI528_16(input, width, height, work, weights, scores);
}

int32_t MLqty_predict_ZI616_16(const int32_t* input, int32_t width, int32_t height, int32_t* work,
                               const int32_t* weights, int32_t* scores) {
  return ml_vgg_inference_qty_ZI616_16(input, width, height, work, weights, scores);
}

int32_t MLqty_predict_ZI528_ZI616_16(const int32_t* input, int32_t width, int32_t height,
                                     int32_t* work, const int32_t* weights, int32_t* scores) {
  return ml_vgg_inference_qty_ZI528_ZI616_16(input, width, height, work, weights, scores);
}

int32_t MLqty_predict_DO713_32(const int32_t* input, int32_t width, int32_t height, int32_t* work,
                               const int32_t* weights) {
  return ml_vgg_inference_qty_32(input, width, height, work, weights);
}

}  // extern "C"
