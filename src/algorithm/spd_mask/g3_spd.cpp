// The older background map on row-pointer images.
#include "spd_mask/g3_spd.h"

#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kMinimumBlobArea = 64;
constexpr int32_t kDilateThreshold = 128;

// Both factors are widened before the multiply, so sizes whose product passes the int32 range
// still give the right byte count.
size_t area(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// ((c - 1) x background + frame) / c, byte by byte.
void blend_into(const uint8_t* background, const uint8_t* frame, int32_t count, uint8_t* out,
                size_t pixels) {
  // A count below 1 is taken as 1, which returns the frame unchanged. With count 3, background 90
  // and frame 30: (2 x 90 + 30) / 3 = 70; the division truncates.
  const int32_t c = count < 1 ? 1 : count;
  for (size_t i = 0; i < pixels; ++i)
    out[i] = static_cast<uint8_t>(((c - 1) * background[i] + frame[i]) / c);
}

// Both pointers are cleared after freeing, so g3_spd_begin stores a new background and
// g3_spd_finder and g3_spd_end see no pending frame.
void drop_frames(g3_spd_info* info) {
  G3FreeImage(info->frame);
  info->frame = nullptr;
  G3FreeImage(info->background);
  info->background = nullptr;
}

// Edge map of `source` into `plane`, binarised at the option's percentile.
void edge_plane(unsigned char* const* source, G3ByteImage plane, uint16_t** edges, int32_t width,
                int32_t height, int32_t percent) {
  // The edge buffer is shared by both calls in g3_spd_finder; clearing it keeps the background's
  // edges free of values left from the blend's.
  std::memset(edges[0], 0, area(width, height) * sizeof(uint16_t));
  // Edges are taken before the plane is cleared because g3_spd_finder passes the same image as
  // source and plane.
  scharr_edge_detection(source, width, height, edges);
  // Without any edge the normalisation writes nothing: the plane must read
  // as edgeless, not as the pixels it held before.
  std::memset(plane[0], 0, area(width, height));
  normalize(reinterpret_cast<int16_t* const*>(edges), width, height, plane);
  spd_binarize_at_percentile(plane[0], width, height, percent);
}

}  // namespace

void calc_extend_width_height(int32_t* width, int32_t* height, const g3_option* option) {
  // Example: border_extend 23 adds 2 x 2 = 4 columns and 2 x 3 = 6 rows; zero or a negative value
  // leaves both sizes as they are.
  const int32_t c = option->border_extend;
  if (c <= 0) return;
  *width += 2 * (c / 10);
  *height += 2 * (c % 10);
}

void calc_resample_width_height(int32_t* width, int32_t* height, const g3_option* option) {
  *width = spd_scale_length(*width, option->resample_scale);
  *height = spd_scale_length(*height, option->resample_scale);
}

// Extends first and scales second, by the same rule as spd_geometry_of, so the image has that
// geometry's mask size.
G3ByteImage create_map_image(int32_t width, int32_t height, const g3_option* option) {
  calc_extend_width_height(&width, &height, option);
  calc_resample_width_height(&width, &height, option);
  if (width < 1 || height < 1) return nullptr;
  return G3CAllocByteImage(width, height);
}

G3ByteImage g3_spd_info_init(g3_spd_info* info, int32_t width, int32_t height,
                             const g3_option* option) {
  // The new geometry is taken before anything is freed so it can be compared with the sizes and
  // margins the record still holds.
  const spd_geometry g = spd_geometry_of(width, height, option);
  if (info->initialised != 0) {
    G3FreeImage(info->map);
    info->map = nullptr;
    // Frames of the old geometry would be read at the new one's size.
    if (g.mask_width != info->map_width || g.mask_height != info->map_height ||
        g.margin_x != info->margin_x || g.margin_y != info->margin_y)
      drop_frames(info);
  }
  info->map = create_map_image(width, height, option);
  info->map_width = info->map != nullptr ? g.mask_width : 0;
  info->map_height = info->map != nullptr ? g.mask_height : 0;
  info->margin_x = g.margin_x;
  info->margin_y = g.margin_y;
  info->revoked_percent = 0;
  // Set even when the map is NULL; the calls that use the map check it themselves.
  info->initialised = 1;
  return info->map;
}

void g3_spd_info_uninit(g3_spd_info* info) {
  if (info == nullptr || info->initialised == 0) return;
  drop_frames(info);
  G3FreeImage(info->map);
  info->map = nullptr;
  info->initialised = 0;
  info->revoked_percent = 0;
}

spd_scaled_image scaling_image(G3ByteImage frame, int32_t width, int32_t height,
                               int32_t free_source, const g3_option* option) {
  const spd_geometry g = spd_geometry_of(width, height, option);
  spd_scaled_image out{nullptr, g.mask_width, g.mask_height, g.margin_x, g.margin_y};
  if (frame != nullptr && width > 0 && height > 0)
    out.image = spd_scaled_frame(frame[0], width, height, g);
  // Freed whenever free_source is set, also after an empty or failed scale, so the caller must not
  // touch the frame afterwards.
  if (free_source != 0) G3FreeImage(frame);
  return out;
}

void g3_spd_begin(g3_spd_info* info, int32_t /*unused*/, const g3_option* option) {
  if (info->initialised == 0 || info->frame == nullptr) return;
  G3ByteImage raw = info->frame;
  // The raw frame leaves the pending slot here; every later path either frees it directly or hands
  // it to scaling_image with free_source set.
  info->frame = nullptr;
  const spd_geometry g = spd_geometry_of(info->width, info->height, option);
  if (info->map == nullptr || info->width < 1 || info->height < 1 ||
      g.mask_width != info->map_width || g.mask_height != info->map_height ||
      g.margin_x != info->margin_x || g.margin_y != info->margin_y) {
    G3FreeImage(raw);
    return;
  }
  const spd_scaled_image scaled = scaling_image(raw, info->width, info->height, 1, option);
  if (scaled.image == nullptr) return;
  const int32_t ww = scaled.width - 2 * scaled.margin_x, wh = scaled.height - 2 * scaled.margin_y;
  G3ByteImage working = ww > 0 && wh > 0 ? G3AllocByteImage(ww, wh) : nullptr;
  if (working == nullptr) {
    G3FreeImage(scaled.image);
    return;
  }
  for (int32_t y = 0; y < wh; ++y)
    std::memcpy(working[y], scaled.image[y + scaled.margin_y] + scaled.margin_x,
                static_cast<size_t>(ww));
  G3FreeImage(scaled.image);
  if (option->border_extend != 0)
    spd_repair_edges(working[0], ww, wh, scaled.margin_x, scaled.margin_y);
  // From here the record holds the working size, so the caller must store the raw size again
  // before the next g3_spd_begin.
  info->width = ww;
  info->height = wh;
  if (info->frame_count < G3_SPD_FRAME_COUNT_MAX) ++info->frame_count;
  if (info->background == nullptr)
    info->background = working;
  else
    info->frame = working;
}

void add_to_spd_map(const uint8_t* const* binary, int32_t width, int32_t height,
                    g3_spd_info* info) {
  if (binary == nullptr || info->map == nullptr) return;
  // Clips to the map from the margin on: with map width 52, margin 1 and width 50, w is 50 and map
  // columns 1..50 are touched.
  const int32_t w = std::min(width, info->map_width - info->margin_x);
  const int32_t h = std::min(height, info->map_height - info->margin_y);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* entry = info->map[y + info->margin_y] + info->margin_x;
    for (int32_t x = 0; x < w; ++x) {
      if (binary[y][x] != 0) {
        if (entry[x] < G3_SPD_COUNTER_MAX) ++entry[x];
      } else if (entry[x] > 0) {
        --entry[x];
      }
    }
  }
}

int32_t g3_spd_finder(g3_spd_info* info, const g3_option* option) {
  if (info->background == nullptr || info->frame == nullptr) return 0;
  const int32_t w = info->width, h = info->height;
  // One allocation holds both planes: rows 0..h-1 are the blend's, rows h..2h-1 the background's.
  G3ByteImage planes = G3AllocByteImage(w, 2 * h);
  uint16_t** edges = G3CAllocUShortImage(w, h);
  if (planes == nullptr || edges == nullptr || info->map == nullptr) {
    G3FreeImage(planes);
    G3FreeImage(edges);
    return -1;
  }
  G3ByteImage a = planes;
  G3ByteImage p = planes + h;
  // With frame_count 3 the blend is (2 x background + frame) / 3, so it leans on the background.
  blend_into(info->background[0], info->frame[0], info->frame_count, a[0], area(w, h));
  edge_plane(a, a, edges, w, h, option->spd_edge_percent);
  edge_plane(info->background, p, edges, w, h, option->spd_edge_percent);
  G3FreeImage(edges);

  const size_t n = area(w, h);
  for (size_t i = 0; i < n; ++i) a[0][i] = static_cast<uint8_t>(a[0][i] & p[0][i]);
  blob_img_filter(a[0], w, h, kMinimumBlobArea, 0);
  // Dilates from a into p and back, so the final marks end in a, which add_to_spd_map reads.
  dilated_3x3(a[0], p[0], w, h, kDilateThreshold);
  dilated_3x3(p[0], a[0], w, h, kDilateThreshold);
  add_to_spd_map(a, w, h, info);
  G3FreeImage(planes);
  return 1;
}

void g3_spd_end(g3_spd_info* info) {
  if (info->initialised == 0 || info->frame == nullptr) return;
  // Output and background are the same buffer; each byte is read before it is written at the same
  // index.
  blend_into(info->background[0], info->frame[0], info->frame_count, info->background[0],
             area(info->width, info->height));
  G3FreeImage(info->frame);
  info->frame = nullptr;
}

void g3_spd_revoke(g3_spd_info* info, g3_features* features, const g3_option* option) {
  if (info->initialised == 0 || info->map == nullptr || features == nullptr) return;
  int32_t revoked = 0;
  for (int32_t i = 0; i < features->count; ++i) {
    g3_keypoint& k = features->keypoints[i];
    // Keypoint coordinates index the map directly, with no margin offset; those outside it are
    // skipped.
    if (k.x < 0 || k.y < 0 || k.x >= info->map_width || k.y >= info->map_height) continue;
    if (info->map[k.y][k.x] < option->fixed_pattern_radius) continue;
    k.angle = -1;
    ++revoked;
  }
  // Integer percentage, truncated: 3 revoked of 8 gives 37.
  info->revoked_percent = features->count > 0 ? revoked * 100 / features->count : 0;
}
