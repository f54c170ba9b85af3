// Orientation and coherence per 16 x 16 block, and the marking of blocks
// whose neighbourhood is incoherent.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_orient.h"
#include "g3_sys/KernelSysLib.h"

#include <algorithm>
#include <cstring>

namespace {

struct Moments {
  int64_t xx, yy, xy;
};

// Columns (rows) of block b: from max(16 b, 1) up to 16 (b + 1), or up to
// the last one but one when the block ends at the image's edge.
void block_span(int32_t b, int32_t size, int32_t* first, int32_t* end) {
  *first = std::max(16 * b, 1);
  *end = 16 * (b + 1) == size ? size - 1 : 16 * (b + 1);
}

// Coherence byte from the neighbourhood moments (gain 6 squared, 9 blocks of
// 256 pixels).
int32_t coherence(const Moments& s, int32_t threshold) {
  const int64_t P = (s.xx + 1152) / 82944, Q = (s.yy + 1152) / 82944;
  const int64_t f = (P >> 2) + (Q >> 2), F = f * f / 65025;
  if (P + Q < static_cast<int64_t>(threshold) * threshold || F == 0) return 0;
  const int64_t R = (s.xy + 1152) / 82944, d = (P >> 2) - (Q >> 2), z = 2 * (R >> 2);
  const int64_t V = (d * d + z * z) / F;
  return V > 65024 ? 255 : idlib::table_root(static_cast<int32_t>(V));
}

}  // namespace

extern "C" {

void IDComputeBlockedOrientImage(int32_t width, int32_t height, unsigned char* const* image,
                                 int32_t blocks_across, int32_t blocks_down, unsigned char** orientation,
                                 unsigned char** coherence_image, uint8_t threshold) {
  if (blocks_across < 1 || blocks_down < 1 || blocks_across > width / 16 || blocks_down > height / 16) return;
  // Moments of the three most recent block rows, block row j in slot j % 3.
  auto* moments = static_cast<Moments*>(KSCAlloc(3 * static_cast<uint64_t>(blocks_across), sizeof(Moments)));
  if (moments == nullptr) return;
  auto block_row = [&](int32_t by) { return moments + static_cast<int64_t>(by % 3) * blocks_across; };
  // Every pixel's gradient once (kernel 1, 4, 1), summed into its block.
  auto measure = [&](int32_t by) {
    Moments* row = block_row(by);
    std::fill(row, row + blocks_across, Moments{0, 0, 0});
    int32_t y0 = 0, y1 = 0;
    block_span(by, height, &y0, &y1);
    for (int32_t bx = 0; bx < blocks_across; ++bx) {
      int32_t x0 = 0, x1 = 0;
      block_span(bx, width, &x0, &x1);
      Moments& m = row[bx];
      for (int32_t y = y0; y < y1; ++y) {
        const unsigned char *a = image[y - 1], *c = image[y], *b = image[y + 1];
        for (int32_t x = x0; x < x1; ++x) {
          const int32_t gx = a[x + 1] + 4 * c[x + 1] + b[x + 1] - a[x - 1] - 4 * c[x - 1] - b[x - 1];
          const int32_t gy = b[x - 1] + 4 * b[x] + b[x + 1] - a[x - 1] - 4 * a[x] - a[x + 1];
          m.xx += gx * gx;
          m.yy += gy * gy;
          m.xy += gx * gy;
        }
      }
    }
  };
  measure(0);
  for (int32_t by = 0; by < blocks_down; ++by) {
    if (by + 1 < blocks_down) measure(by + 1);
    // Column sums over the clipped block rows, then a running sum across.
    auto column = [&](int32_t bx) {
      Moments c{0, 0, 0};
      for (int32_t j = std::max(by - 1, 0); j <= std::min(by + 1, blocks_down - 1); ++j) {
        const Moments& m = block_row(j)[bx];
        c.xx += m.xx;
        c.yy += m.yy;
        c.xy += m.xy;
      }
      return c;
    };
    Moments s = column(0), next = blocks_across > 1 ? column(1) : Moments{0, 0, 0}, previous{0, 0, 0};
    for (int32_t bx = 0; bx < blocks_across; ++bx) {
      const Moments total{s.xx + next.xx + previous.xx, s.yy + next.yy + previous.yy,
                          s.xy + next.xy + previous.xy};
      orientation[by][bx] = static_cast<unsigned char>(idlib::orientation_code(
          (total.xx + 1152) / 2304, (total.yy + 1152) / 2304, (total.xy + 1152) / 2304));
      coherence_image[by][bx] = static_cast<unsigned char>(coherence(total, threshold));
      previous = s;
      s = next;
      next = bx + 2 < blocks_across ? column(bx + 2) : Moments{0, 0, 0};
    }
  }
  KSFree(moments);
}

int32_t IDComputeBlockedBadArea(int32_t blocks_across, int32_t blocks_down, unsigned char** bad,
                                unsigned char* const* coherence_image, uint8_t threshold) {
  int32_t marked = 0;
  for (int32_t by = 0; by < blocks_down; ++by)
    for (int32_t bx = 0; bx < blocks_across; ++bx) {
      int32_t coherent = 0, blocks = 0;
      for (int32_t j = std::max(by - 1, 0); j <= std::min(by + 1, blocks_down - 1); ++j)
        for (int32_t i = std::max(bx - 1, 0); i <= std::min(bx + 1, blocks_across - 1); ++i) {
          ++blocks;
          if (coherence_image[j][i] > threshold) ++coherent;
        }
      if (coherent <= blocks >> 1) {
        bad[by][bx] = 255;
        ++marked;
      }
    }
  return marked;
}

}  // extern "C"
