// Background masks: the running background, the persistence counters and
// the mask image, and the serialised record.
#include "spd_mask/spd_mask.h"

#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "img_util/img_util.h"

#include <cstring>

namespace {

constexpr int32_t kMinimumBlobArea = 64;
constexpr int32_t kDilateThreshold = 128;
constexpr int32_t kEmptyPercent = 95;  // above: a flat bright frame
constexpr int32_t kBlock = 11;
constexpr int32_t kBrightMean = 238;
constexpr int32_t kFlatDeviation = 604;
// One version byte, one frame_count byte and the four-byte background length.
constexpr int32_t kHeadBytes = 6;

size_t area(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

void release_frames(spd_mask_info* info) {
  KSFree(info->background);
  info->background = nullptr;
  KSFree(info->frame);
  info->frame = nullptr;
}

}  // namespace

G3ByteImage spd_scaled_frame(const uint8_t* raw, int32_t width, int32_t height,
                             const spd_geometry& g) {
  // Example: a 100 x 80 frame with extension (2, 3) is padded to 104 x 86, and raw row y lands at
  // row y + 3, column 2.
  const int32_t ew = width + 2 * g.extend_x, eh = height + 2 * g.extend_y;
  // Zeroed allocation, so the border that is not copied into reads as 0.
  auto* extended = static_cast<uint8_t*>(KSCAlloc(area(ew, eh), 1));
  if (extended == nullptr) return nullptr;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(extended + static_cast<size_t>(y + g.extend_y) * ew + g.extend_x,
                raw + static_cast<size_t>(y) * width, static_cast<size_t>(width));
  G3ByteImage scaled = resample_image(extended, ew, eh, g.mask_width, g.mask_height);
  KSFree(extended);
  return scaled;
}

void spd_repair_edges(uint8_t* pixels, int32_t width, int32_t height, int32_t mx, int32_t my) {
  // Only one row or column per side is replaced, whatever the margin. Rows go first, so each
  // corner then takes its inner diagonal pixel, (1, 1) for the top left.
  if (my > 0 && height >= 2) {
    std::memcpy(pixels, pixels + width, static_cast<size_t>(width));
    std::memcpy(pixels + static_cast<size_t>(height - 1) * width,
                pixels + static_cast<size_t>(height - 2) * width, static_cast<size_t>(width));
  }
  if (mx > 0 && width >= 2)
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = pixels + static_cast<size_t>(y) * width;
      row[0] = row[1];
      row[width - 1] = row[width - 2];
    }
}

void spd_binarize_at_percentile(uint8_t* plane, int32_t width, int32_t height, int32_t percent) {
  int32_t histogram[256] = {};
  // The histogram and the pixel count handed to the threshold both leave out the outermost ring of
  // pixels.
  const g3_roi interior{1, width - 2, 1, height - 2};
  get_image_histo_roi(plane, width, height, histogram, interior);
  const int32_t threshold = get_threshold_value_histo(width - 2, height - 2, histogram, 256, percent);
  // Where most of the frame has no edge the percentile is 0; a pixel without
  // an edge is still not one.
  binarize_image_th(plane, width, height, threshold > 0 ? threshold : 1, 0, 255);
}

int32_t spd_scale_length(int64_t length, int32_t scale) {
  // Halves round away from zero: 1536 (1.5 x 1024) gives 2048 >> 10 = 2, and -1536 gives -1025 >>
  // 10 = -2.
  const int64_t v = length * scale;
  return static_cast<int32_t>(v > 0 ? (v + 512) >> 10 : (v + 511) >> 10);
}

spd_geometry spd_geometry_of(int32_t raw_width, int32_t raw_height, const g3_option* option) {
  spd_geometry g{};
  // Example: border_extend 23, resample_scale 512 and a 100 x 80 frame give extension (2, 3), mask
  // 52 x 43 and margins (1, 2), so the working size is 50 x 39.
  const int32_t c = option->border_extend;
  g.extend_x = c >= 1 ? c / 10 : 0;
  g.extend_y = c >= 1 ? c % 10 : 0;
  const int32_t s = option->resample_scale;
  g.mask_width = spd_scale_length(static_cast<int64_t>(raw_width) + 2 * g.extend_x, s);
  g.mask_height = spd_scale_length(static_cast<int64_t>(raw_height) + 2 * g.extend_y, s);
  g.margin_x = spd_scale_length(g.extend_x, s);
  g.margin_y = spd_scale_length(g.extend_y, s);
  return g;
}

void spd_blend(const uint8_t* background, const uint8_t* frame, int32_t count, uint8_t* out,
               int32_t pixels) {
  // Weights (background, frame) by count: 1 gives (1, 0), keeping the background; 2 gives (1, 1);
  // 3 gives (1, 2); 4 gives (1, 3); 5 gives (2, 3). They always sum to the count, and the division
  // truncates.
  const int32_t e = count < 1 ? 1 : count;
  const int32_t f = e <= 2 ? e - 1 : (e >> 1) + 1;
  const int32_t b = e <= 2 ? 1 : e - f;
  for (int32_t i = 0; i < pixels; ++i)
    out[i] = static_cast<uint8_t>((b * background[i] + f * frame[i]) / e);
}

int32_t spd_mask_info_init(spd_mask_info* info, int32_t width, int32_t height,
                           const g3_option* option) {
  if (info->initialised != 0) {
    KSFree(info->counters);
    info->counters = nullptr;
    G3FreeImage(info->mask_image);
    info->mask_image = nullptr;
    release_frames(info);
  }
  // Cleared before any check, so every failure below leaves the record uninitialised.
  info->initialised = 0;
  const spd_geometry g = spd_geometry_of(width, height, option);
  // A frame the resampler cannot take has no mask.
  const int64_t ew = static_cast<int64_t>(width) + 2 * g.extend_x;
  const int64_t eh = static_cast<int64_t>(height) + 2 * g.extend_y;
  // A raw size under 1, an extended side of 2048 or more, or a working size below 1 is refused,
  // reported as SPD_NO_MEMORY.
  if (width < 1 || height < 1 || ew >= 2048 || eh >= 2048 || g.mask_width - 2 * g.margin_x < 1 ||
      g.mask_height - 2 * g.margin_y < 1)
    return SPD_NO_MEMORY;
  info->mask_width = g.mask_width;
  info->mask_height = g.mask_height;
  info->margin_x = g.margin_x;
  info->margin_y = g.margin_y;
  // Zeroed, so every counter starts at 0 and no pixel is marked.
  info->counters = static_cast<uint8_t*>(KSCAlloc(area(g.mask_width, g.mask_height), 1));
  info->mask_image = G3CAllocByteImage(g.mask_width, g.mask_height);
  if (info->counters == nullptr || info->mask_image == nullptr) {
    KSFree(info->counters);
    info->counters = nullptr;
    G3FreeImage(info->mask_image);
    info->mask_image = nullptr;
    return SPD_NO_MEMORY;
  }
  info->initialised = 1;
  return SPD_OK;
}

void spd_mask_info_uninit(spd_mask_info* info) {
  // Frees regardless of initialised, then resets every field to its zero value, raw_frame included
  // without freeing it.
  if (info == nullptr) return;
  KSFree(info->counters);
  G3FreeImage(info->mask_image);
  release_frames(info);
  *info = spd_mask_info{};
}

int32_t spd_mask_begin(spd_mask_info* info, const g3_option* option) {
  if (info->initialised == 0 || info->raw_frame == nullptr) return SPD_NOT_READY;
  const spd_geometry g = spd_geometry_of(info->width, info->height, option);
  // A frame of another geometry than the mask's would address other pixels.
  if (info->width < 1 || info->height < 1 || g.mask_width != info->mask_width ||
      g.mask_height != info->mask_height)
    return SPD_NOT_READY;
  G3ByteImage scaled = spd_scaled_frame(info->raw_frame, info->width, info->height, g);
  if (scaled == nullptr) return SPD_NO_MEMORY;
  const int32_t ww = g.mask_width - 2 * g.margin_x, wh = g.mask_height - 2 * g.margin_y;
  auto* working = static_cast<uint8_t*>(KSAlloc(area(ww, wh)));
  if (working == nullptr) {
    G3FreeImage(scaled);
    return SPD_NO_MEMORY;
  }
  for (int32_t y = 0; y < wh; ++y)
    std::memcpy(working + static_cast<size_t>(y) * ww, scaled[y + g.margin_y] + g.margin_x,
                static_cast<size_t>(ww));
  G3FreeImage(scaled);
  if (option->border_extend != 0) spd_repair_edges(working, ww, wh, g.margin_x, g.margin_y);

  // raw_frame is consumed: the caller sets it and the raw size again before the next call. The
  // failures above leave both in place.
  info->raw_frame = nullptr;
  info->width = ww;
  info->height = wh;
  info->margin_x = g.margin_x;
  info->margin_y = g.margin_y;
  if (info->frame_count <= 4) ++info->frame_count;
  // A pending frame left by a begin without an end is discarded in favour of the new one.
  KSFree(info->frame);
  info->frame = nullptr;
  if (info->background == nullptr)
    info->background = working;
  else
    info->frame = working;
  return SPD_OK;
}

int32_t spd_mask_finder(spd_mask_info* info, const g3_option* option) {
  return spd_mask_finder_v1(info, option, nullptr);
}

int32_t spd_mask_finder_v1(spd_mask_info* info, const g3_option* option, uint8_t** blend) {
  if (info->background == nullptr) return SPD_NOT_READY;
  // A first frame only became the background; with nothing pending there is nothing to compare,
  // and SPD_OK is returned.
  if (info->frame == nullptr) return SPD_OK;
  const int32_t w = info->width, h = info->height;
  const int32_t n = w * h;
  // Plane a is rows 0..h-1 and p rows h..2h-1 of one allocation; the flat loops treat each as w x
  // h bytes from its first row.
  G3ByteImage planes = G3AllocByteImage(w, 2 * h);
  if (planes == nullptr) return SPD_NO_MEMORY;
  uint8_t* a = planes[0];
  uint8_t* p = planes[h];
  spd_blend(info->background, info->frame, info->frame_count, a, n);
  if (blend != nullptr) {
    *blend = static_cast<uint8_t*>(KSAlloc(area(w, h)));
    if (*blend != nullptr) std::memcpy(*blend, a, area(w, h));
  }
  std::memcpy(p, info->frame, area(w, h));
  // The emptiness test runs on the pending frame itself, not the blend; a flat bright frame only
  // decays the counters and leaves mask_image as it was.
  if (process_empty(planes + h, w, h, info) == 0) {
    G3FreeImage(planes);
    return SPD_OK;
  }
  uint16_t** edges = G3CAllocUShortImage(w, h);
  if (edges == nullptr) {
    G3FreeImage(planes);
    return SPD_NO_MEMORY;
  }
  auto* signed_edges = reinterpret_cast<int16_t* const*>(edges);
  // Without any edge the normalisation writes nothing: a plane without
  // edges must read as such, not as the pixels it held before.
  scharr_edge_detection(planes, w, h, edges);
  std::memset(a, 0, area(w, h));
  normalize(signed_edges, w, h, planes);
  spd_binarize_at_percentile(a, w, h, option->spd_edge_percent);

  std::memset(edges[0], 0, area(w, h) * sizeof(uint16_t));
  // The background goes through scharr_edge_detection_1d rather than the blend's detector, into
  // the cleared buffer, and is normalised into p.
  scharr_edge_detection_1d(info->background, w, h, edges);
  std::memset(p, 0, area(w, h));
  normalize(signed_edges, w, h, planes + h);
  G3FreeImage(edges);
  spd_binarize_at_percentile(p, w, h, option->spd_edge_percent);

  // Keeps only edges present in both the blend and the background; blob filtering and the two
  // dilations (a into p, back into a) leave the final marks in a.
  for (int32_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(a[i] & p[i]);
  blob_img_filter(a, w, h, kMinimumBlobArea, 0);
  dilated_3x3(a, p, w, h, kDilateThreshold);
  dilated_3x3(p, a, w, h, kDilateThreshold);

  for (int32_t y = 0; y < h; ++y) {
    // Working pixel (x, y) updates counter (x + margin_x, y + margin_y); each rises by one per
    // marked update up to 5 and falls by one per unmarked update.
    uint8_t* counter =
        info->counters + static_cast<size_t>(y + info->margin_y) * info->mask_width + info->margin_x;
    const uint8_t* marks = a + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      if (marks[x] != 0) {
        if (counter[x] < SPD_COUNTER_MAX) ++counter[x];
      } else if (counter[x] > 0) {
        --counter[x];
      }
    }
  }
  const size_t m = area(info->mask_width, info->mask_height);
  // Rebuilt over the whole mask, margins included; the empty-frame path returns before this, so
  // its decays show only at the next full update.
  for (size_t i = 0; i < m; ++i) info->mask_image[0][i] = info->counters[i] != 0 ? 255 : 0;
  G3FreeImage(planes);
  return SPD_OK;
}

void spd_mask_end(spd_mask_info* info) {
  if (info->initialised == 0 || info->frame == nullptr) return;
  const size_t m = area(info->mask_width, info->mask_height);
  int32_t active = 0;
  for (size_t i = 0; i < m; ++i) active += info->counters[i] != 0 ? 1 : 0;
  // Many active counters: keep blending. With 64 or fewer the pending frame replaces the
  // background and its weight restarts at 1, so the next begin raises it to 2.
  if (active > SPD_ACTIVE_FOR_BLEND) {
    spd_blend(info->background, info->frame, info->frame_count, info->background,
              info->width * info->height);
    KSFree(info->frame);
  } else {
    KSFree(info->background);
    info->background = info->frame;
    info->frame_count = 1;
  }
  info->frame = nullptr;
}

int32_t process_empty(G3ByteImage frame, int32_t width, int32_t height, spd_mask_info* info) {
  // At most 95 percent flat bright blocks means content: 95 returns 1, 96 decays the counters and
  // returns 0.
  if (calc_block_data_range(frame[0], width, height) <= kEmptyPercent) return 1;
  const size_t m = area(info->mask_width, info->mask_height);
  for (size_t i = 0; i < m; ++i)
    if (info->counters[i] != 0) --info->counters[i];
  return 0;
}

int32_t calc_block_data_range(const uint8_t* pixels, int32_t width, int32_t height) {
  // A width of 100 gives (100 - 5) / 11 = 8 blocks covering 88 pixels, starting at x0 = (100 - 88)
  // / 2 = 6.
  const int32_t nx = (width - 5) / kBlock, ny = (height - 5) / kBlock;
  if (nx < 1 || ny < 1) return 0;
  const int32_t x0 = (width - kBlock * nx) / 2, y0 = (height - kBlock * ny) / 2;
  int32_t flat = 0;
  for (int32_t by = 0; by < ny; ++by)
    for (int32_t bx = 0; bx < nx; ++bx) {
      const uint8_t* corner = pixels + static_cast<size_t>(y0 + by * kBlock) * width + x0 + bx * kBlock;
      int32_t sum = 0;
      for (int32_t y = 0; y < kBlock; ++y)
        for (int32_t x = 0; x < kBlock; ++x) sum += corner[static_cast<size_t>(y) * width + x];
      const int32_t mean = sum / (kBlock * kBlock);
      if (mean <= kBrightMean) continue;
      int32_t deviation = 0;
      for (int32_t y = 0; y < kBlock; ++y)
        for (int32_t x = 0; x < kBlock; ++x) {
          const int32_t d = corner[static_cast<size_t>(y) * width + x] - mean;
          deviation += d < 0 ? -d : d;
        }
      if (deviation <= kFlatDeviation) ++flat;
    }
  // The share is over all blocks, bright or not.
  return flat * 100 / (nx * ny);
}

int32_t g3_revoke_features_by_spd_mask(const uint8_t* const* mask, int32_t mask_width,
                                       int32_t mask_height, g3_features* features) {
  // With no mask, no features or an empty set, nothing changes and 0 is returned.
  if (mask == nullptr || features == nullptr || features->count <= 0) return 0;
  int32_t revoked = 0;
  for (int32_t i = 0; i < features->count; ++i) {
    g3_keypoint& k = features->keypoints[i];
    // Keypoint coordinates index the mask directly, with no margin offset.
    if (k.x < 0 || k.y < 0 || k.x >= mask_width || k.y >= mask_height) continue;
    if (mask[k.y][k.x] == 0) continue;
    k.angle = -1;
    ++revoked;
  }
  return revoked * 100 / features->count;
}

int32_t pack_spd_mask_info(const spd_mask_info* info, uint8_t** buffer, int32_t* length) {
  // The background length is width x height, the working size once spd_mask_begin has run; without
  // a background it is 0.
  const int32_t background = info->background != nullptr ? info->width * info->height : 0;
  const int32_t m = info->mask_width * info->mask_height;
  // Counters take half a byte each, rounded up: with mask 52 x 43 (2236 counters) and working 50 x
  // 39, the record is 6 + 1950 + 1118 = 3074 bytes.
  const int32_t total = kHeadBytes + background + m / 2 + m % 2;
  // Must be zeroed: the nibble loop ORs into its bytes.
  auto* out = static_cast<uint8_t*>(KSCAlloc(static_cast<uint64_t>(total), 1));
  if (out == nullptr) return SPD_NO_MEMORY;
  out[0] = 1;
  out[1] = static_cast<uint8_t>(info->frame_count);
  std::memcpy(out + 2, &background, 4);
  if (background > 0) std::memcpy(out + kHeadBytes, info->background, static_cast<size_t>(background));
  uint8_t* nibbles = out + kHeadBytes + background;
  for (int32_t i = 0; i < m; ++i) {
    // Counters stay within 0..5, so four bits hold them; counters 3 and 5 at indices 0 and 1 pack
    // to 0x35.
    const uint8_t v = static_cast<uint8_t>(info->counters[i] & 0x0f);
    nibbles[i / 2] = static_cast<uint8_t>(nibbles[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  *buffer = out;
  *length = total;
  return SPD_OK;
}

int32_t unpack_spd_mask_info(const uint8_t* buffer, int32_t length, spd_mask_info* info) {
  if (info == nullptr || info->initialised == 0 || buffer == nullptr || length < 1)
    return SPD_BAD_RECORD;
  if (buffer[0] == 0) return SPD_OK;
  if (length < kHeadBytes) return SPD_BAD_RECORD;
  int32_t background = 0;
  std::memcpy(&background, buffer + 2, 4);
  const int64_t m = static_cast<int64_t>(info->mask_width) * info->mask_height;
  // Working size from the initialised mask geometry; a record packed before any frame (length 0)
  // is refused, since init keeps this at least 1.
  const int64_t working = static_cast<int64_t>(info->mask_width - 2 * info->margin_x) *
                          (info->mask_height - 2 * info->margin_y);
  if (background != working || kHeadBytes + background + m / 2 + m % 2 > length)
    return SPD_BAD_RECORD;
  if (info->background == nullptr) {
    info->background = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(background)));
    if (info->background == nullptr) return SPD_NO_MEMORY;
  }
  info->frame_count = buffer[1];
  std::memcpy(info->background, buffer + kHeadBytes, static_cast<size_t>(background));
  const uint8_t* nibbles = buffer + kHeadBytes + background;
  // Inverse of the pack loop: even indices read the high nibble, odd ones the low.
  for (int64_t i = 0; i < m; ++i)
    info->counters[i] = static_cast<uint8_t>(i % 2 == 0 ? nibbles[i / 2] >> 4 : nibbles[i / 2] & 0x0f);
  return SPD_OK;
}
