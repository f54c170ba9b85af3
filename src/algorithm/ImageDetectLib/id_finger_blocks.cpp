// Exact area-averaging resampling and the neural finger-block detector: a
// grid of 32 x 32 blocks, each classified by a small network, with isolated
// holes in the block map filled.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_finger_blocks.h"
#include "dl_api/dl_api.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"

#include <algorithm>
#include <cstring>

namespace {

// Limits every side accepted by IPresample.
constexpr int32_t kMaxSide = 32767;  // the unit counters are 16-bit
constexpr int32_t kBlock = 32;
constexpr int64_t kBlockValues = kBlock * kBlock;
// A block is classified only when its sum lies between 35 x 1024 and 220 x 1024 inclusive, a mean
// level of 35 to 220.
constexpr int64_t kSumLow = 35 * kBlockValues, kSumHigh = 220 * kBlockValues;
// Record layout: byte 0 the finger percentage, byte 1 the block count, answers from byte 2 and
// block offsets from byte 258.
constexpr size_t kAnswers = 2, kOffsets = 258;

// One line of `n_in` values (stride `in_step`) averaged by area onto `n_out`
// outputs (stride `out_step`): every input holds n_out units, every output
// needs n_in; each output gets the sum of units x value.
template <typename In>
void area_line(const In* in, int64_t in_step, int32_t n_in, int64_t* out, int64_t out_step, int32_t n_out) {
  // i is the current input and left the units it still holds. With 3 inputs onto 2 outputs each
  // input holds 2 units and each output needs 3: out0 = 2 x in0 + in1, out1 = in1 + 2 x in2.
  int32_t i = 0, left = n_out;
  for (int32_t c = 0; c < n_out; ++c) {
    int64_t acc = 0;
    for (int32_t need = n_in; need > 0;) {
      const int32_t take = std::min(left, need);
      acc += static_cast<int64_t>(take) * in[i * in_step];
      need -= take;
      left -= take;
      // After the last output i reaches n_in, but no input is read after that.
      if (left == 0) {
        ++i;
        left = n_out;
      }
    }
    out[c * out_step] = acc;
  }
}

bool valid_side(int32_t v) { return v >= 1 && v <= kMaxSide; }

// Grids the sampler can place: 1..255 blocks, an image no larger than one
// block or at least one block in both directions, and at least two blocks in
// a direction where they overlap.
bool placeable(const ml_block_grid& g) {
  if (!ml_block_grid_valid(&g, true)) return false;
  // An image that fits in one block is placeable whatever the counts.
  if (g.width <= g.block_size && g.height <= g.block_size) return true;
  // Blocks that together span more than the width overlap, which needs at least two blocks across;
  // the next line asks the same of the height.
  if (g.width < static_cast<int64_t>(g.blocks_across) * g.block_size && g.blocks_across < 2) return false;
  if (g.height < static_cast<int64_t>(g.blocks_down) * g.block_size && g.blocks_down < 2) return false;
  return true;
}

}  // namespace

namespace idlib {

bool fill_block_holes(const uint8_t* finger, int32_t across, int32_t down, uint8_t* filled) {
  const int64_t n = static_cast<int64_t>(across) * down;
  // An empty grid counts as done and writes nothing to `filled`.
  if (across < 1 || down < 1) return true;
  auto* counts = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(n), sizeof(int32_t)));
  if (counts == nullptr) return false;
  constexpr int32_t kHole = 255;
  constexpr int32_t kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  auto interior = [&](int32_t x, int32_t y) { return x >= 1 && y >= 1 && x < across - 1 && y < down - 1; };
  // Only interior non-finger blocks get a neighbour count; border blocks are never filled.
  for (int32_t y = 1; y < down - 1; ++y)
    for (int32_t x = 1; x < across - 1; ++x) {
      if (finger[y * across + x]) continue;
      int32_t c = 0;
      for (const auto& d : kAround) c += finger[(y + d[1]) * across + x + d[0]] != 0;
      counts[y * across + x] = c;
    }
  for (int32_t y = 1; y < down - 1; ++y)
    for (int32_t x = 1; x < across - 1; ++x) {
      int32_t& c = counts[y * across + x];
      // The scan is row by row and writes in place, so a neighbour before this block in that order
      // may already be a hole. Two adjacent gaps inside finger blocks each count 7: the left one
      // meets the right one's 7 and is filled, then the right one meets a hole and is filled.
      if (c == 8) {
        c = kHole;
      } else if (c == 7) {
        for (const auto& d : kAround) {
          const int32_t v = interior(x + d[0], y + d[1]) ? counts[(y + d[1]) * across + x + d[0]] : 0;
          if (v == 0) continue;
          if (v == 7 || v == kHole) c = kHole;
          // Only the first non-zero neighbour decides; later neighbours are not looked at.
          break;
        }
      }
    }
  for (int64_t i = 0; i < n; ++i) filled[i] = counts[i] == kHole ? 1 : 0;
  KSFree(counts);
  return true;
}

}  // namespace idlib

extern "C" {

// Rows are summed onto the new width, then columns onto the new height. Each output then carries a
// total weight of width x height, so dividing by the area gives the mean. The caller frees the
// result with KSFree.
unsigned char* IPresample(const unsigned char* image, int32_t width, int32_t height, int32_t new_width,
                          int32_t new_height) {
  if (image == nullptr || !valid_side(width) || !valid_side(height) || !valid_side(new_width) ||
      !valid_side(new_height))
    return nullptr;
  const int64_t across = static_cast<int64_t>(new_width) * height;
  auto* rows = static_cast<int64_t*>(KSCAlloc(static_cast<uint64_t>(across), sizeof(int64_t)));
  auto* column = static_cast<int64_t*>(KSCAlloc(static_cast<uint64_t>(new_height), sizeof(int64_t)));
  auto* out = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(new_width) * new_height));
  if (rows == nullptr || column == nullptr || out == nullptr) {
    KSFree(rows);
    KSFree(column);
    KSFree(out);
    return nullptr;
  }
  for (int32_t y = 0; y < height; ++y)
    area_line(image + static_cast<int64_t>(y) * width, 1, width, rows + static_cast<int64_t>(y) * new_width, 1,
              new_width);
  const int64_t area = static_cast<int64_t>(width) * height;
  for (int32_t x = 0; x < new_width; ++x) {
    area_line(rows + x, new_width, height, column, 1, new_height);
    for (int32_t y = 0; y < new_height; ++y)
      out[static_cast<int64_t>(y) * new_width + x] = static_cast<unsigned char>((column[y] + area / 2) / area);
  }
  KSFree(rows);
  KSFree(column);
  return out;
}

int32_t vgg_sample_blocks(const unsigned char* image, int32_t width, int32_t height, int32_t blocks_across,
                          int32_t blocks_down, int32_t block_size, int32_t* blocks, uint16_t* offsets) {
  const ml_block_grid grid{image, width, height, blocks_across, blocks_down, block_size};
  // Without a block buffer or a placeable grid nothing is sampled and 0 is returned.
  if (blocks == nullptr || !placeable(grid)) return 0;
  return ml_vgg_sample_blocks(&grid, blocks, offsets);
}

int32_t vgg_finger_detect(const unsigned char* image, int32_t width, int32_t height, int32_t blocks_across,
                          int32_t blocks_down, int32_t margin, const int32_t* weights, int32_t network,
                          unsigned char* record) {
  // Starts all zero, so a rejected call copies an all-zero record.
  unsigned char result[ID_FINGER_RECORD_SIZE] = {};
  const ml_block_grid grid{image, width, height, blocks_across, blocks_down, kBlock};
  // A shipped table made for the other network would be read past its end.
  if (weights == nullptr || !ml_finger_block_table_fits(weights, network) || !placeable(grid)) {
    if (record != nullptr) std::memcpy(record, result, sizeof result);
    return 0;
  }
  // At least one slot, so the allocations never ask for zero bytes.
  const int64_t slots = std::max<int64_t>(static_cast<int64_t>(blocks_across) * blocks_down, 1);
  auto* blocks = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(slots * kBlockValues), sizeof(int32_t)));
  auto* finger = static_cast<uint8_t*>(KSCAlloc(static_cast<uint64_t>(slots), 1));
  auto* filled = static_cast<uint8_t*>(KSCAlloc(static_cast<uint64_t>(slots), 1));
  uint16_t offsets[255] = {};
  int32_t n = 0;
  bool ok = blocks != nullptr && finger != nullptr && filled != nullptr;
  if (ok) n = vgg_sample_blocks(image, width, height, blocks_across, blocks_down, kBlock, blocks, offsets);
  const bool whole = width <= kBlock && height <= kBlock;
  if (ok && n > 0) {
    result[1] = static_cast<unsigned char>(n);
    int32_t fingers = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t* block = blocks + i * kBlockValues;
      int64_t sum = 0;
      for (int64_t k = 0; k < kBlockValues; ++k) sum += block[k];
      // A block outside the level range keeps answer 0 and is not a finger, but it still counts in
      // n.
      if (sum < kSumLow || sum > kSumHigh) continue;
      const int32_t answer = ml_finger_block_answer(block, margin, weights, network);
      // A negative answer stops the loop; the record is then not copied and the result is 0.
      if (answer < 0) {
        ok = false;
        break;
      }
      result[kAnswers + i] = static_cast<unsigned char>(answer);
      if (answer != 0) {
        finger[i] = 1;
        ++fingers;
      }
    }
    // The one-block case has no grid to fill holes in.
    const int32_t across = whole ? 1 : blocks_across, down = whole ? 1 : blocks_down;
    ok = ok && idlib::fill_block_holes(finger, across, down, filled);
    if (ok) {
      for (int32_t i = 0; i < n; ++i)
        if (filled[i]) {
          result[kAnswers + i] = 1;
          ++fingers;
        }
      // Filled holes count as fingers: 9 of 15 blocks give 60.
      result[0] = static_cast<unsigned char>(100 * fingers / n);
      if (!whole) std::memcpy(result + kOffsets, offsets, sizeof(uint16_t) * n);
      if (record != nullptr) std::memcpy(record, result, sizeof result);
    }
    KSFree(blocks);
    KSFree(finger);
    KSFree(filled);
    // 1 only for a strict majority: 8 of 15 give 1 and 7 of 15 give 0.
    return ok && fingers > n - fingers ? 1 : 0;
  }
  KSFree(blocks);
  KSFree(finger);
  KSFree(filled);
  return 0;
}

int32_t IPvgg_finger_detect(void* unused, const unsigned char* image, int32_t width, int32_t height,
                            unsigned char* record) {
  (void)unused;
  // A fixed 5 x 3 grid, margin 0, network 0 and this library's weight table.
  return vgg_finger_detect(image, width, height, 5, 3, 0, VGG_WEIGHT, 0, record);
}

}  // extern "C"
