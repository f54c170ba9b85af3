// Image-detection library: one routine per input, chosen from a table, run on
// an image whose size and pixels come from the input.
//
// Layout: routine index byte, width and height (16 bits each, big-endian,
// mapped to -2 .. 300), 16 parameter bytes the routine reads, then the
// pixels (zero-filled when the input runs out).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "FuzzInput.h"
#include "ImageDetectLib.h"
#include "g3_algorithm.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/plat_log_linux.h"
#include "g3_table/g3_weights.h"

namespace {

struct Run {
  FuzzInput& in;
  int32_t w, h;
  std::vector<uint8_t> pixels;  // max(w, 0) x max(h, 0)
  unsigned char** image;        // row-pointer copy, null for a negative side

  // The pixel count as int32; with sides of at most 300 this is at most 90000.
  int32_t size() const { return static_cast<int32_t>(pixels.size()); }
  bool has_pixels() const { return w > 0 && h > 0; }
  // A parameter in [lo, hi] from one input byte (16 bits when wide).
  int32_t param(int32_t lo, int32_t hi, bool wide = false) {
    // An empty range returns lo without reading a byte, so every later parameter moves one or two
    // bytes earlier.
    if (hi < lo) return lo;
    const uint32_t raw = wide ? in.u16() : in.byte();
    // The raw byte or u16 is taken modulo the range width. For example, param(-2, 40) has width
    // 43, and a raw 200 gives 200 % 43 = 28, so the result is 26.
    return lo + static_cast<int32_t>(raw % static_cast<uint32_t>(hi - lo + 1));
  }
  // Sixteen bits reinterpreted as signed, giving -32768..32767; for example, 0xFFFF yields -1.
  int32_t any() { return static_cast<int16_t>(in.u16()); }
};

using Routine = void (*)(Run&);

// Bytes between the header and the pixels that the routines read as their
// parameters.
constexpr size_t kParameterBytes = 16;

unsigned char** label_map(const Run& r) {
  unsigned char** labels = IDAllocByteImage(r.w, r.h);
  if (labels != nullptr) std::memset(labels[0], 255, r.pixels.size());
  return labels;
}

// A zero weight table of exactly `words` words (heap, so that a read past
// its end shows), one per size, kept for the whole run.
const int32_t* zero_table(int32_t words) {
  // One buffer per word count. Map nodes stay put and each vector is filled only once, so a
  // returned pointer stays valid for the whole process.
  static std::map<int32_t, std::vector<int32_t>> tables;
  auto& t = tables[words];
  // Only the first request for a size fills the table; later requests for that size get the same
  // zeroed buffer.
  if (t.empty()) t.assign(static_cast<size_t>(words), 0);
  return t.data();
}

// The image record of a run with parameters from the input.
IDImageTypeInput type_record(Run& r, const int32_t* water_weights) {
  // The record carries the pixel pointer, the sides, four zeroed fields and the water table (null
  // in some callers).
  IDImageTypeInput in{r.pixels.data(), r.w, r.h, 0, 0, 0, 0, water_weights};
  // The sensor defaults take a second argument of 18..22 from one parameter byte.
  IDImageType_sensordefault(&in, r.param(18, 22));
  // This runs after the defaults so that an input-chosen threshold is not overwritten. When bit 0
  // is clear, no u16 is read.
  if (r.in.byte() & 1) in.water_threshold = r.any();
  return in;
}

const Routine kRoutines[] = {
    // Row-pointer images.
    [](Run& r) {
      // Copies only when both allocations exist, but frees the copy in every case, including null
      // and negative sides. The blocked-size call then gets the raw sides, even negative ones.
      unsigned char** copy = IDAllocByteImage(r.w, r.h);
      if (copy != nullptr && r.image != nullptr) IDCopyByteImage(copy, r.image, r.w, r.h);
      IDFreeImage(copy, r.h);
      int32_t** ints = IDAllocIntImage(r.w, r.h);
      IDFree2DImage(ints);
      int32_t across = 0, down = 0;
      IDComputeBlockedImageSize(r.w, r.h, &across, &down);
    },
    // Block statistics.
    [](Run& r) {
      // The length runs from -2 to the pixel count (16 bits wide), so negative, zero and full
      // lengths are reached but never one past the buffer.
      const int32_t n = r.param(-2, r.size(), true);
      IDcont_block_intensity(r.pixels.data(), n);
      IDcount_stddev(r.pixels.data(), n);
    },
    [](Run& r) {
      // An n x n block with n in 1..min(w, h) and its corner chosen so it stays inside. For
      // example, w=10 and h=6 give n in 1..6; n=4 then allows x in 0..6 and y in 0..2.
      if (!r.has_pixels()) return;
      const int32_t n = r.param(1, std::min(r.w, r.h));
      const int32_t x = r.param(0, r.w - n), y = r.param(0, r.h - n);
      // This buffer receives the copy of the n x n block.
      std::vector<uint8_t> block(static_cast<size_t>(n) * n);
      IDput_data_into_array(r.pixels.data(), r.w, x, y, block.data(), n);
      // Points at the block's top-left pixel: row y times stride w, plus x.
      IDCountCorner(r.pixels.data() + static_cast<size_t>(y) * r.w + x, r.w, n);
      IDCountCornerIntensity(r.pixels.data() + static_cast<size_t>(y) * r.w + x, r.w, n);
    },
    [](Run& r) { IDmask_area(r.pixels.data(), r.w, r.h); },
    [](Run& r) {
      // The mask is optional, chosen by bit 0. The bytes are read in this order: mask choice, mode
      // (-1..3), signed factor (two bytes), flag.
      unsigned char** mask = r.in.byte() & 1 ? IDAllocByteImage(r.w, r.h) : nullptr;
      const int32_t mode = r.param(-1, 3), factor = r.any(), flag = r.param(0, 1);
      // Runs when the row image exists or when there are no pixels. This lets empty and negative
      // sizes reach the routines with a null image, while real pixels always come with their row
      // image.
      if (r.image != nullptr || !r.has_pixels()) {
        IDcount_percentage_bsd_opt2(r.image, r.w, r.h, mask, mode, factor, flag);
        IDcount_percentage_bsd_opt(r.image, r.w, r.h, mask, mode, factor);
      }
      IDFreeImage(mask, r.h);
    },
    [](Run& r) {
      // An 8 x 8 block needs both sides to be at least 8, and x and y keep it inside. The level of
      // 0..255 is read after x and y.
      if (r.w < 8 || r.h < 8) return;
      int32_t sums[2] = {}, counts[2] = {};
      const int32_t x = r.param(0, r.w - 8), y = r.param(0, r.h - 8);
      IDsum_block(r.pixels.data() + static_cast<size_t>(y) * r.w + x, r.w, 0, r.param(0, 255), &sums[0],
                  &sums[1], &counts[0], &counts[1]);
    },
    [](Run& r) {
      // One cell per 16 x 16 block, filled from parameter bytes only when both sides are at least
      // 16. For example, 40 x 33 gives a 2 x 2 grid and reads 4 bytes.
      unsigned char** blocked = IDAllocByteImage(r.w / 16, r.h / 16);
      if (blocked != nullptr && r.w >= 16 && r.h >= 16) {
        // The cell count across times down, written through the first row pointer.
        const size_t n = static_cast<size_t>(r.w / 16) * (r.h / 16);
        for (size_t i = 0; i < n; ++i) blocked[0][i] = r.in.byte();
      }
      // The grid is passed as allocated, possibly null or unfilled, and freed with the same h/16
      // row count.
      if (r.image != nullptr) IDcount_avg_delta(r.image, r.w, r.h, blocked);
      IDFreeImage(blocked, r.h / 16);
    },
    [](Run& r) {
      // A signed limit, shared by both corner checks.
      const int32_t limit = r.any();
      if (r.image == nullptr) return;
      IDCheckImageCorner(r.image, r.w, r.h, limit);
      IDCheckImageCornerByIntensity(r.image, r.w, r.h, limit);
    },
    // Dark regions.
    [](Run& r) {
      // Needs the row image and pixels. The labels start at 255 and the counter starts at -4..4;
      // both carry over across the four visits, so later visits see marks made by earlier ones.
      if (!r.has_pixels() || r.image == nullptr) return;
      unsigned char** labels = label_map(r);
      if (labels == nullptr) return;
      int32_t counter = r.param(-4, 4);
      for (int k = 0; k < 4; ++k)
        IDVisitMap(r.image, r.w, r.h, labels, r.param(0, r.w - 1, true), r.param(0, r.h - 1, true),
                   r.param(0, 255), r.param(1, 253), &counter);
      IDFreeImage(labels, r.h);
    },
    [](Run& r) {
      int32_t small = 0, largest = 0;
      if (r.image != nullptr || !r.has_pixels()) IDFindBlackGroupCount(r.image, r.w, r.h, &small, &largest);
    },
    // Ridge checks.
    [](Run& r) {
      int32_t lo = 0, hi = 0;
      // n is at most the number of samples at stride `step` that fit. For example, 100 pixels and
      // step 8 give (99)/8 + 1 = 13 samples, at indices 0..96. With no pixels, the range is -1..0.
      const int32_t step = r.param(1, 8);
      const int32_t n = r.param(-1, r.size() > 0 ? (r.size() - 1) / step + 1 : 0);
      IDFindMinMaxInWindow(r.pixels.data(), n, &lo, &hi, step);
    },
    [](Run& r) {
      // The same centre (signed), c (-3..40) and limit (0..255) go to both the row and the column
      // checks.
      const int32_t centre = r.any(), c = r.param(-3, 40), limit = r.param(0, 255);
      IDCheckRowRidge(r.pixels.data(), r.w, r.h, centre, c, limit);
      IDCheckColumnRidge(r.pixels.data(), r.w, r.h, centre, c, limit);
    },
    // Sensor maps.
    [](Run& r) {
      // Two signed values surround the sides in the coverage-score call. The edge-length and gray
      // conversions run on the pixel buffer.
      IDnormalize_vdm_converage_score(r.any(), r.w, r.h, r.any());
      IDcheck_edge_length(r.pixels.data(), r.w, r.h);
      IDvdm_to_gray(r.pixels.data(), r.w, r.h);
    },
    // Thresholds, entropy and region statistics.
    [](Run& r) {
      unsigned char upper = 0, lower = 0;
      // The Otsu routines run on the whole buffer. IPotsu_info gets null for its upper output.
      get_threshold_value_Otsu(r.pixels.data(), r.size());
      IPotsu_info_all(r.pixels.data(), r.w, r.h, &upper, &lower, r.param(0, 2));
      IPotsu_info(r.pixels.data(), r.w, r.h, nullptr, &lower);
      IPotsu_gap_w(r.pixels.data(), r.w, r.h);
    },
    [](Run& r) {
      // Counts from the pixels, a stated bin count and sizes from the input.
      std::vector<int32_t> counts(static_cast<size_t>(std::max({r.w, r.h, 0})));
      // The bins are the first pixels modulo 140 (0..139), and zero where pixels run out. For
      // example, w=5 and h=-2 give five zero bins and still reach the call.
      for (size_t i = 0; i < counts.size() && i < r.pixels.size(); ++i) counts[i] = r.pixels[i] % 140;
      // Only when both sides are at most zero does the vector stay empty and the call get skipped.
      if (counts.empty()) return;
      // The stated bin count, -1..300, is independent of the vector's length.
      get_entropy100(counts.data(), r.param(-1, 300, true), r.param(0, 1), r.w, r.h);
    },
    [](Run& r) {
      // Both target sizes are read before the pixel check. The output is freed with the requested
      // nh rows.
      const int32_t nw = r.param(-2, 300, true), nh = r.param(-2, 300, true);
      if (!r.has_pixels()) return;
      unsigned char** out = resample_image(r.pixels.data(), r.w, r.h, nw, nh);
      IDFreeImage(out, nh);
    },
    [](Run& r) {
      int32_t mid = 0;
      // All four routines read the same buffer. The two IPvrb calls each take a fresh signed
      // value.
      image_data_range_roi(r.pixels.data(), r.w, r.h);
      image_data_variant_mean(r.pixels.data(), r.w, r.h, &mid);
      IPvrb2(r.pixels.data(), r.w, r.h, r.any());
      IPvrb_foot3(r.pixels.data(), r.w, r.h, r.any());
    },
    // Gray-level tools.
    [](Run& r) {
      // The output buffer matches the pixel count. The conversion result is freed with KSFree even
      // when null, and it is reversed only when non-null.
      std::vector<uint8_t> out(r.pixels.size());
      IDMaxMinNorImage(out.data(), r.pixels.data(), r.w, r.h);
      IPmax_min_normalize8(out.data(), r.pixels.data(), r.w, r.h, r.param(-5, 120));
      unsigned char high = 0, low = 0;
      IPcount_max_min8(r.pixels.data(), r.size(), &high, &low, r.param(-5, 120));
      int32_t* values = IPconvert_to(r.pixels.data(), r.size(), r.any(), r.any());
      if (values != nullptr) IPreverse_to(out.data(), values, r.size());
      KSFree(values);
    },
    [](Run& r) {
      // The size (-3..40) is read first. If either image is missing, the output is freed and
      // nothing runs.
      const int32_t size = r.param(-3, 40);
      unsigned char** out = IDAllocByteImage(r.w, r.h);
      if (out == nullptr || r.image == nullptr) {
        IDFreeImage(out, r.h);
        return;
      }
      using Filter = int32_t (*)(unsigned char**, unsigned char* const*, int32_t, int32_t, int32_t);
      // Six filters, and param(0, 5) always yields a valid index.
      const Filter filters[] = {IDMinimumRowImage, IDMinimumColImage, IDMinimumImage,
                                IDMaximumRowImage, IDMaximumColImage, IDMaximumImage};
      filters[r.param(0, 5)](out, r.image, r.w, r.h, size);
      IDFreeImage(out, r.h);
    },
    [](Run& r) {
      // Pixel i adds to bin i % 256, negated when i % 7 == 0, so bins can go negative. For
      // example, a pixel 7 of value 10 subtracts 10 from bin 7.
      int32_t histogram[256] = {};
      for (size_t i = 0; i < r.pixels.size(); ++i) histogram[i % 256] += r.pixels[i] * (i % 7 == 0 ? -1 : 1);
      // The second argument is a signed multiple of 16.
      otsu_threshold(histogram, r.any() * 16);
    },
    // Putty, smoothing and normalisation (in place).
    [](Run& r) {
      // The radius is read before the choice. The third case works on the contiguous pixel buffer,
      // not on the row image.
      if (r.image == nullptr) return;
      const int32_t radius = r.param(-2, 400, true);
      switch (r.param(0, 2)) {
        case 0: IDPuttyImage(r.w, r.h, r.image); break;
        case 1: IDSmoothImage(r.w, r.h, r.image, radius); break;
        default: _Normalize_image(r.pixels.data(), r.w, r.h); break;
      }
    },
    [](Run& r) {
      // mean is filled with pixel XOR 0x5A through its first row. range is left as allocated here
      // and is only passed to the second variant, together with an extra signed value.
      unsigned char** mean = IDAllocByteImage(r.w, r.h);
      unsigned char** range = IDAllocByteImage(r.w, r.h);
      if (mean != nullptr && range != nullptr && r.image != nullptr) {
        for (size_t i = 0; i < r.pixels.size(); ++i) mean[0][i] = static_cast<unsigned char>(r.pixels[i] ^ 0x5A);
        const int32_t radius = r.param(-2, 400, true);
        if (r.param(0, 1) == 0)
          IDNormalizeImage(r.w, r.h, r.image, mean, radius);
        else
          IDNormalizeImage2(r.w, r.h, r.image, mean, radius, r.any(), range);
      }
      IDFreeImage(mean, r.h);
      IDFreeImage(range, r.h);
    },
    // Square roots, the direction histogram and bad-point repair.
    [](Run& r) {
      // Two u16 reads, high half first, cover the whole 32-bit range. isqrt gets it as unsigned,
      // and isqrt_v2 gets a 64-bit product with a signed value, which can be negative.
      const int32_t x = static_cast<int32_t>((static_cast<uint32_t>(r.in.u16()) << 16) | r.in.u16());
      IDsqrt_2e10(x);
      IDsqrt_2e12(x);
      isqrt(static_cast<uint32_t>(x));
      isqrt_v2(static_cast<int64_t>(x) * r.any());
      int32_t histogram[120] = {};
      // 120 bins, where pixel i adds its value minus 100 (-100..155) to bin i % 120.
      for (size_t i = 0; i < r.pixels.size(); ++i) histogram[i % 120] += r.pixels[i] - 100;
      int32_t end = 0;
      // In C++ the remainder keeps the sign of x, so this argument lies in -999..999.
      IDcount_dir(histogram, static_cast<int32_t>(x % 1000), &end);
      idcount_dir(histogram, r.any());
    },
    [](Run& r) {
      if (!r.has_pixels()) return;
      // An arbitrary mask: bit 0 of every pixel byte from the input.
      std::vector<uint8_t> map(r.pixels.size());
      // The map holds 0..3, taken from the low two bits of each pixel.
      for (size_t i = 0; i < map.size(); ++i) map[i] = r.pixels[i] & 3;
      // A seed point inside the image, using 16-bit reads.
      const int32_t x = r.param(0, r.w - 1, true), y = r.param(0, r.h - 1, true);
      IDComputeBadPointOrientImage(r.pixels.data(), map.data(), x, y, r.w, r.h, r.param(-2, 40));
      // IDFixByDir gets pointers to row y of both buffers, along with x and y again.
      IDFixByDir(r.pixels.data() + static_cast<size_t>(y) * r.w, map.data() + static_cast<size_t>(y) * r.w, r.w,
                 r.h, x, y, r.param(-1, 8));
      // The row and column counts run up to the full sides (0..h and 0..w), with a level of 0..255
      // last.
      const int32_t rows = r.param(0, r.h), columns = r.param(0, r.w);
      IPcount_average_intensity(r.pixels.data(), r.w, rows, columns, r.param(0, 255));
      IPbadpointfix(r.pixels.data(), r.w, r.h, map.data(), r.param(-1, 3));
    },
    // Blocked orientation and bad areas.
    [](Run& r) {
      // 16 x 16 blocks; for example, 40 x 33 gives 2 x 2 grids. All three grids are freed with
      // `down` rows.
      if (r.image == nullptr || r.w < 16 || r.h < 16) return;
      const int32_t across = r.w / 16, down = r.h / 16;
      unsigned char** orientation = IDAllocByteImage(across, down);
      unsigned char** coherence = IDAllocByteImage(across, down);
      unsigned char** bad = IDAllocByteImage(across, down);
      if (orientation != nullptr && coherence != nullptr && bad != nullptr) {
        // This threshold is read before the bad-area threshold, which comes from the next byte.
        const uint8_t threshold = static_cast<uint8_t>(r.param(0, 255));
        IDComputeBlockedOrientImage(r.w, r.h, r.image, across, down, orientation, coherence, threshold);
        IDComputeBlockedBadArea(across, down, bad, coherence, static_cast<uint8_t>(r.param(0, 255)));
      }
      IDFreeImage(orientation, down);
      IDFreeImage(coherence, down);
      IDFreeImage(bad, down);
    },
    // Orientation per pixel, bad areas and smoothing along the orientation.
    [](Run& r) {
      // The bytes are read in this order: coherence choice, radius, threshold, then (only with
      // coherence) a second radius and a signed value, then the override choice. IDFree2DImage
      // also gets null when coherence was not allocated.
      if (r.image == nullptr || !r.has_pixels()) return;
      unsigned char** orientation = IDAllocByteImage(r.w, r.h);
      int32_t** coherence = r.in.byte() & 1 ? IDAllocIntImage(r.w, r.h) : nullptr;
      if (orientation != nullptr) {
        const int32_t radius = r.param(-2, 400, true);
        IDComputeOrientImage(r.w, r.h, r.image, orientation, coherence, radius,
                             static_cast<uint8_t>(r.param(0, 255)));
        if (coherence != nullptr) IDComputeBadArea(r.w, r.h, orientation, coherence, r.param(-2, 400, true), r.any());
        // Arbitrary codes, bad bits included, from the input.
        if (r.in.byte() & 1)
          for (size_t i = 0; i < r.pixels.size(); ++i) orientation[0][i] = r.pixels[(i * 7) % r.pixels.size()];
        // Smooths along either the computed orientation or the codes picked from the pixels at (i
        // * 7) % size; the pixel count is nonzero here.
        IDOrientSmoothImage(r.w, r.h, r.image, orientation);
      }
      IDFreeImage(orientation, r.h);
      IDFree2DImage(coherence);
    },
    // Fingerprint-presence tests.
    [](Run& r) {
      // mode is read before the switch, so its byte is used up in every case although only case 0
      // passes it on.
      int32_t corners = 0, windows = 0, gap = 0, percentage = 0;
      const int32_t mode = r.param(0, 4);
      switch (r.param(0, 3)) {
        case 0:
          // Each of the two outputs is null or real, chosen by its own byte.
          IPis_fp_image_lite_core(r.pixels.data(), r.w, r.h, r.in.byte() & 1 ? &corners : nullptr,
                                  r.in.byte() & 1 ? &windows : nullptr, mode);
          break;
        case 1: navi_count_percentage(r.pixels.data(), r.w, r.h, &gap); break;
        case 2:
          IPis_fp_image_raw(r.pixels.data(), r.w, r.h, r.param(-3, 40));
          IPis_fp_image_raw_info(r.pixels.data(), r.w, r.h, &percentage);
          break;
        default: {
          // The same level (0..255) and signed amount go to both the fill and the dilation.
          const int32_t level = r.param(0, 255), amount = r.any();
          fill_gray_part(r.pixels.data(), r.w, r.h, level, amount);
          dilate_image(r.pixels.data(), r.w, r.h, level, amount);
          IPimage_medium_filter(r.pixels.data(), r.w, r.h);
        }
      }
    },
    // Area resampling with arbitrary target sizes.
    [](Run& r) {
      // Target sizes of -2..400 (16 bits each). The result is freed with KSFree.
      const int32_t nw = r.param(-2, 400, true), nh = r.param(-2, 400, true);
      KSFree(IPresample(r.pixels.data(), r.w, r.h, nw, nh));
    },
    // Finger blocks on arbitrary grids, with the shipped and bias-only weights.
    [](Run& r) {
      // Built once: 292 zero words with only word 290 set to 1 << 28.
      static const std::vector<int32_t> finger = [] {
        std::vector<int32_t> w(292, 0);
        w[290] = 1 << 28;
        return w;
      }();
      // Output record for either finger detector.
      unsigned char record[ID_FINGER_RECORD_SIZE];
      // Grid sides of -2..20 and a signed margin, read before the pixel check.
      const int32_t across = r.param(-2, 20), down = r.param(-2, 20), margin = r.any();
      // The two-class network only: the residual one (choice 1) needs a table
      // of its own layout, which nothing ships.
      const int32_t network = r.param(0, 1) * 2;
      if (!r.has_pixels()) return;
      // The detector choice byte is read only when pixels exist.
      if (r.in.byte() & 1)
        IPvgg_finger_detect(nullptr, r.pixels.data(), r.w, r.h, record);
      else
        vgg_finger_detect(r.pixels.data(), r.w, r.h, across, down, margin,
                          network == 2 ? VGG_WEIGHT : finger.data(), network, record);
      // Sized for at least a 1 x 1 grid, with 256 words per block. For example, a 3 x 20 grid
      // gives 15360 words.
      std::vector<int32_t> blocks(static_cast<size_t>(std::max(across, 1)) * std::max(down, 1) * 256);
      std::vector<uint16_t> offsets(255);
      vgg_sample_blocks(r.pixels.data(), r.w, r.h, across, down, 16, blocks.data(), offsets.data());
    },
    // Dark, wet and quality measures.
    [](Run& r) {
      int32_t a = 0, b = 0;
      // The mask matches the pixel count. In case 0 it is passed or replaced by null according to
      // bit 0.
      std::vector<uint8_t> mask(r.pixels.size());
      switch (r.param(0, 4)) {
        case 0:
          IDcount_dark_percentage_bias(r.in.byte() & 1 ? mask.data() : nullptr, r.pixels.data(), r.w, r.h,
                                       r.param(-2, 40), r.param(0, 255), r.param(0, 255), r.any(), &a);
          break;
        case 1:
          IDapi_wet_finger_detect(r.pixels.data(), r.w, r.h, &a);
          IDget_wet_percentage(r.pixels.data(), r.w, r.h, &a);
          break;
        case 2:
          IDapi_get_img_qty(r.pixels.data(), r.w, r.h, &a);
          IDapi_get_img_qty617(r.pixels.data(), r.w, r.h, &a, &b);
          IDapi_get_img_qty616(r.pixels.data(), r.w, r.h, &a, &b);
          break;
        case 3: IPnavi_is_fp_image_percentage(r.pixels.data(), r.w, r.h, &a); break;
        default:
          _IPcount_percentage_bsd2(r.pixels.data(), r.w, r.h, mask.data());
          IPcount_percentageBSD2(r.pixels.data(), r.w, r.h);
      }
    },
    // Background subtraction (height before width).
    [](Run& r) {
      // Radius, then passes, then a separate -1..4 value for the phase routine. Both routines get
      // the height before the width.
      const int32_t radius = r.param(-2, 400, true), passes = r.param(-1, 4);
      KSFree(IPbackground_subtract(r.pixels.data(), r.h, r.w, radius, passes));
      phase_1_process_c(r.pixels.data(), r.h, r.w, r.param(-1, 4));
    },
    // Histogram tools; the availability test reads 8 bytes.
    [](Run& r) {
      // The length runs from -2 to the pixel count.
      check_line_byte(r.pixels.data(), r.param(-2, r.size(), true));
      int32_t histogram[256] = {}, target[256], mapping[256] = {};
      // The availability test and the table fill run only with at least 8 pixels.
      if (r.size() >= 8) {
        is_avail_block_byte(r.pixels.data(), r.any());
        fill_hist_table_byte(r.pixels.data(), r.param(-2, r.size(), true), histogram);
      }
      // Target bins are the first pixels times 4 (0..1020), and 1024 past the pixels. For example,
      // with 3 pixels, bins 3..255 are 1024.
      for (int32_t i = 0; i < 256; ++i) target[i] = i < r.size() ? r.pixels[static_cast<size_t>(i)] * 4 : 1024;
      // Bit 0 of a parameter picks the built target or default_hist_cdf as the reference.
      hist_match_int(histogram, r.any() * 64, r.any(), r.param(0, 1) ? target : default_hist_cdf, mapping);
    },
    [](Run& r) {
      // Six signed taps, the first four optionally replaced by gaussian_filter_r3. The radius is
      // -1..5, and the height comes before the width.
      int32_t kernel[6];
      const int32_t radius = r.param(-1, 5);
      for (int32_t& k : kernel) k = r.any();
      if (r.param(0, 1)) std::copy_n(gaussian_filter_r3, 4, kernel);
      separable_filter_int(r.pixels.data(), r.h, r.w, kernel, radius);
    },
    [](Run& r) { KSFree(IPreconstruct_image_int(r.pixels.data(), r.w, r.h, r.param(-1, 3))); },
    // Image generators with the identity tables, on at most 140 x 40 pixels
    // (the pixel buffer holds more) to keep the networks' cost per input low.
    [](Run& r) {
      // The sides are capped at 140 x 40 while the full-size pixel buffer is passed. The output
      // matches that buffer, and bit 0 picks the generator and its table.
      const int32_t w = std::min(r.w, 140), h = std::min(r.h, 40);
      std::vector<uint8_t> out(r.pixels.size());
      if (r.param(0, 1))
        IDgenerate_WettoNormal(r.pixels.data(), out.data(), w, h, Sep14_w2n_4031_W2N_table);
      else
        IDgenerate_HeavytoLight(r.pixels.data(), out.data(), w, h, Jul16_h2l_2499_H2L_table);
    },
    [](Run& r) {
      // The full width or at most 140 columns; the chain's own output sizes
      // or arbitrary ones. The output holds the chain's size, which is all
      // it may write.
      const int32_t w = r.param(0, 1) ? std::min(r.w, 140) : r.w, h = std::min(r.h, 40);
      // The expected output sides in fixed point, 7168/5/1024 = 1.4, rounded by +512. For example,
      // w=140 gives 196, and h=40 gives (46 * 1.4) = 64. Negative sides come out negative and are
      // clamped to zero in the buffer size.
      const int64_t w2 = (7168LL * w / 5 + 512) >> 10, h2 = (7168LL * (h + 6) / 5 + 512) >> 10;
      std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(w2, 0) * std::max<int64_t>(h2, 0)));
      // Either two signed 16-bit sizes or the computed ones are passed as the expected sizes.
      const bool arbitrary = r.param(0, 1);
      const int32_t ew = arbitrary ? r.any() : static_cast<int32_t>(w2);
      const int32_t eh = arbitrary ? r.any() : static_cast<int32_t>(h2);
      IDgenerate_SuperResolution(r.pixels.data(), out.data(), w, h, ew, eh, Mar22_srz_e200_SRZ_table);
    },
    // Image-type classification, water, coverage, empty and palm-touch
    // detection, on zero weight tables of each network's exact size.
    [](Run& r) {
      // Exactly 132 x 32 selects the 617-sized water table; other sizes use the plain one.
      const bool whole = r.w == 132 && r.h == 32;
      const int32_t* water = zero_table(whole ? ID_WATER_617_WORDS : ID_WATER_WORDS);
      int32_t shares[2] = {}, verdict = 0, share = 0;
      ID_water_detect(r.pixels.data(), r.w, r.h, water, r.any(), shares, &verdict);
      ID_WaterDetectApi(r.pixels.data(), r.pixels.data(), r.w, r.h, r.any(), water, r.any(), &share, &verdict);
      IDres_water_identifier_filter(r.pixels.data(), r.w, r.h, zero_table(ID_WATER_WORDS), r.any());
      std::vector<int32_t> planes(2 * 108 * 20);
      // 4320 plane values, the first ones being 20 * pixel - 2550 (so -2550..2550) and zero where
      // the pixels run out. The call's last argument is a signed multiple of 4096.
      for (size_t i = 0; i < planes.size() && i < r.pixels.size(); ++i) planes[i] = 20 * r.pixels[i] - 2550;
      rn_inference_water_detect(planes.data(), 108, 20, zero_table(ID_WATER_WORDS), shares, r.any() * 4096);
      // This record reads its own parameter bytes and carries the same water table.
      IDWaterDetect(&share, &verdict, type_record(r, water));
    },
    [](Run& r) {
      // normalised is built from the pixels. The mask is optional, chosen by bit 0.
      if (r.image == nullptr || !r.has_pixels()) return;
      unsigned char** normalised = IDAllocByteImage(r.w, r.h);
      unsigned char** mask = r.in.byte() & 1 ? IDAllocByteImage(r.w, r.h) : nullptr;
      if (normalised != nullptr) {
        IDMaxMinNorImage(normalised[0], r.pixels.data(), r.w, r.h);
        // The first call starts from a percentage of -2..2, and each later call starts again from
        // zero.
        int32_t percentage = r.param(-2, 2), threshold = 0, verdict = 0;
        IPPartialDetect(mask, r.image, normalised, r.any(), r.w, r.h, &percentage, &threshold);
        percentage = 0;
        IDPartialDetection(mask, r.image, r.w, r.h, &percentage);
        percentage = 0;
        IPCoveragePCTAPI(mask, r.image, normalised, r.w, r.h, r.any(), r.any(), &percentage, &verdict);
      }
      IDFreeImage(normalised, r.h);
      IDFreeImage(mask, r.h);
    },
    [](Run& r) {
      std::vector<uint8_t> mask(r.pixels.size());
      int32_t percentage = 0, verdict = 0, score = 0, cls = 0;
      // Each record reads fresh parameter bytes, so the coverage and empty detections may see
      // different records, both with a null water table.
      IDCoveragePercentage(r.in.byte() & 1 ? mask.data() : nullptr, &percentage, &verdict, type_record(r, nullptr));
      IDEmptyDetection(&score, &cls, type_record(r, nullptr));
      if (r.image != nullptr || !r.has_pixels())
        IDEmptyDetectionAPI(r.image, r.w, r.h, r.any(), r.any(), r.any(), &score, &cls);
      // Each score routine gets eight independent signed values.
      IDgetEmptyscore(r.any(), r.any(), r.any(), r.any(), r.any(), r.any(), r.any(), r.any());
      IDgetEmptyscore616(r.any(), r.any(), r.any(), r.any(), r.any(), r.any(), r.any(), r.any());
    },
    [](Run& r) {
      if (r.image == nullptr || !r.has_pixels()) return;
      // pad is 0..40 and border is 0..8. The cropped sides clamp at zero; for example, w=10 with
      // border 8 gives 0.
      const int32_t pad = r.param(0, 40), border = r.param(0, 8);
      unsigned char** padded = IDAllocByteImage(r.w + 2 * pad, r.h + 2 * pad);
      unsigned char** smoothed = IDAllocByteImage(r.w, r.h);
      const int32_t cw = std::max(r.w - 2 * border, 0), ch = std::max(r.h - 2 * border, 0);
      unsigned char** cropped = IDAllocByteImage(cw, ch);
      if (padded != nullptr) IDMirrorCopy(padded, r.image, r.w, r.h, pad);
      // The smoothing call is given the pad as its extra argument.
      if (smoothed != nullptr) IDBoxfilterboard101(smoothed, r.image, r.w, r.h, pad);
      if (cropped != nullptr) idCrop(cropped, r.image, r.w, r.h, border);
      // Each image is freed with the row count it was allocated with.
      IDFreeImage(padded, r.h + 2 * pad);
      IDFreeImage(smoothed, r.h);
      IDFreeImage(cropped, ch);
    },
    [](Run& r) {
      const bool whole = r.w == 132 && r.h == 32;
      IDImageTypeResult result{};
      int32_t type = 0;
      // The record gets the water table sized for the sensor (132 x 32 or other). Bit 0 of the
      // next byte then picks the masked or the plain classification.
      const IDImageTypeInput in = type_record(r, zero_table(whole ? ID_WATER_617_WORDS : ID_WATER_WORDS));
      if (r.in.byte() & 1) {
        std::vector<uint8_t> mask(r.pixels.size());
        IDImageType_mask(mask.data(), &result, &type, in);
      } else {
        IDImageType(&result, &type, in);
      }
      int32_t palm = 0;
      // The palm default is queried on its own, unrelated to the image.
      IDImageType_sensorpalmdefault(&palm);
    },
    [](Run& r) {
      int32_t cls = 0;
      // One six-class table serves both 616 routines. The 528 filter gets its own five-class
      // table.
      const int32_t* six = zero_table(ID_SIX_CLASSES_616_WORDS);
      IDimage_type_general(r.pixels.data(), r.w, r.h, six, &cls);
      IPres_image_type_identifier_filter_typical_616(r.pixels.data(), r.w, r.h, six);
      IPres_image_type_identifier_filter_528(r.pixels.data(), r.w, r.h, zero_table(ID_FIVE_CLASSES_528_WORDS));
    },
    [](Run& r) {
      // IPpalm_touch_general gets the DA617 table for 132 x 32 and the 1C table otherwise.
      const bool whole = r.w == 132 && r.h == 32;
      int32_t decision = 0, share = 0, range = 0;
      IDpalm_touch_general(r.pixels.data(), r.w, r.h, zero_table(ID_PALM_616_WORDS), &decision);
      IPpalm_touch_general(r.pixels.data(), r.w, r.h,
                           zero_table(whole ? ID_PALM_DA617_WORDS : ID_PALM_GENERAL_1C_WORDS));
      IPpalm_touch_1Cgeneral(r.pixels.data(), r.w, r.h, zero_table(ID_PALM_GENERAL_1C_WORDS), &share, r.any(),
                             &range);
      IPpalm_touch_DA617(r.pixels.data(), r.w, r.h, zero_table(ID_PALM_DA617_WORDS), &share, r.any());
    },
    // The VDM coverage check (codes 0..12) and its routines.
    [](Run& r) {
      std::vector<uint8_t> mask(r.pixels.size());
      // One optional mask, shared by both coverage checks. Each check gets its own code, 0..12.
      unsigned char* mask_out = r.in.byte() & 1 ? mask.data() : nullptr;
      algo_check_vdm_coverage(r.pixels.data(), r.w, r.h, mask_out, r.param(0, 12));
      g3api_algo_check_vdm_coverage(r.pixels.data(), r.w, r.h, mask_out, r.param(0, 12));
      IP613_check_vdm_coverage(r.pixels.data(), r.w, r.h, r.param(-1, 20), r.param(-1, 20));
      int32_t coverage = 0;
      IPml_vdm_ZI528(r.pixels.data(), r.w, r.h, WGT_VDM_528, &coverage);
      // The vertical-line removal works on a copy of the pixels.
      std::vector<uint8_t> copy = r.pixels;
      IPremove_vertical_line_byte(copy.data(), r.w, r.h);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Installs a no-op log hook once per process, before the first routine runs.
  static const bool quiet = (output_log_set_hook([](uint32_t, const char*, const char*, void*) {}, nullptr), true);
  (void)quiet;
  FuzzInput in(data, size);
  // The first byte modulo the table length picks the routine.
  const size_t choice = in.byte() % (sizeof kRoutines / sizeof kRoutines[0]);
  // u16 % 303 - 2 gives -2..300. For example, 304 gives 1 and then -1.
  const int32_t w = static_cast<int32_t>(in.u16() % 303) - 2;
  const int32_t h = static_cast<int32_t>(in.u16() % 303) - 2;
  // The parameter bytes are taken before the pixels, so pixel data always starts at the same
  // offset.
  const std::vector<uint8_t> parameter_bytes = in.take(kParameterBytes);
  const std::vector<uint8_t> pixel_bytes = in.rest();

  // A separate reader, so routines that read many parameters never consume pixel bytes.
  FuzzInput parameters(parameter_bytes.data(), parameter_bytes.size());
  Run run{parameters, w, h, {}, nullptr};
  // The buffer is zero-filled to max(w, 0) * max(h, 0) pixels, then overwritten by as many input
  // bytes as fit.
  run.pixels.assign(static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0), 0);
  std::copy_n(pixel_bytes.begin(), std::min(run.pixels.size(), pixel_bytes.size()), run.pixels.begin());
  // The row image is allocated only for non-negative sides, so a zero side still goes through
  // allocation.
  run.image = w >= 0 && h >= 0 ? IDAllocByteImage(w, h) : nullptr;
  if (run.image != nullptr && !run.pixels.empty()) std::memcpy(run.image[0], run.pixels.data(), run.pixels.size());
  kRoutines[choice](run);
  // The image is freed with h rows, or as null for a negative side.
  IDFreeImage(run.image, h);
  return 0;
}
