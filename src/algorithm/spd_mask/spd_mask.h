// Background masks: a per-pixel count of edges that stay in place from one
// frame to the next. A finger lands somewhere else on every touch, so its
// ridges move; edges that persist belong to the sensor surface. Keypoints on
// marked pixels are revoked before matching.
//
// Geometry: a raw frame W x H is extended by `border_extend` (tens digit
// columns, units digit rows on each side), resampled by `resample_scale`
// (1/1024) to the mask size Ws x Hs, and cut by the scaled margins mx, my to
// the working size (Ws - 2 mx) x (Hs - 2 my). Working pixel (x, y) is mask
// pixel (x + mx, y + my).
#pragma once

#include "g3_sys/g3_sys.h"

#include <cstdint>

struct g3_option;
struct g3_features;

// Results of the mask operations.
enum : int32_t {
  SPD_OK = 0,
  SPD_NOT_READY = 1,   // not initialised, no background, or a frame of another geometry
  SPD_NO_MEMORY = 2,
  SPD_BAD_RECORD = 3,  // unpack: no record, not initialised, or a record that does not fit
};

constexpr int32_t SPD_COUNTER_MAX = 5;
constexpr int32_t SPD_ACTIVE_FOR_BLEND = 64;  // more active counters than this: blend

struct spd_mask_info {
  uint8_t* background;         // working size; NULL until the first frame
  const uint8_t* raw_frame;    // the caller's frame for spd_mask_begin (not owned)
  uint8_t* frame;              // pending working-size frame (owned), or NULL
  int32_t width, height;       // raw size on entry to spd_mask_begin, working size after
  int32_t frame_count;         // weight of the background, 1..5 (0 before the first frame)
  int32_t margin_x, margin_y;
  uint8_t* counters;           // mask_width x mask_height, 0..5
  int32_t mask_width, mask_height;
  G3ByteImage mask_image;      // 255 where the counter was non-zero at the last update
  int32_t initialised;
};

// Scaled geometry of a raw frame under the option's scale and extension.
struct spd_geometry {
  int32_t mask_width, mask_height;  // Ws, Hs
  int32_t margin_x, margin_y;       // mx, my
  int32_t extend_x, extend_y;       // ex, ey
};
spd_geometry spd_geometry_of(int32_t raw_width, int32_t raw_height, const g3_option* option);

int32_t spd_mask_info_init(spd_mask_info* info, int32_t width, int32_t height,
                           const g3_option* option);
void spd_mask_info_uninit(spd_mask_info* info);
int32_t spd_mask_begin(spd_mask_info* info, const g3_option* option);
int32_t spd_mask_finder(spd_mask_info* info, const g3_option* option);
// `blend` (may be NULL) receives a new working-size copy of the blend that
// the caller frees with KSFree.
int32_t spd_mask_finder_v1(spd_mask_info* info, const g3_option* option, uint8_t** blend);
void spd_mask_end(spd_mask_info* info);
// 1 when the frame has content; 0 when it is flat and bright, after every
// non-zero counter fell by one.
int32_t process_empty(G3ByteImage frame, int32_t width, int32_t height, spd_mask_info* info);
// Percentage of the centred 11 x 11 blocks that are flat and bright (mean
// above 238, total absolute deviation at most 604); 0 for a frame without a
// whole block in either direction (under 16 pixels).
int32_t calc_block_data_range(const uint8_t* pixels, int32_t width, int32_t height);
// Sets the angle of every keypoint on a marked pixel to -1; keypoints outside
// the mask_width x mask_height mask are left alone. The percentage revoked,
// 0 for an empty set.
int32_t g3_revoke_features_by_spd_mask(const uint8_t* const* mask, int32_t mask_width,
                                       int32_t mask_height, g3_features* features);
// Serialised record: 1, frame_count, i32 background length L, the background,
// the counters two per byte (high nibble first). The buffer is the caller's
// to KSFree.
int32_t pack_spd_mask_info(const spd_mask_info* info, uint8_t** buffer, int32_t* length);
// Refuses (SPD_BAD_RECORD) a record whose background length differs from the
// working size or that runs past `length` bytes; a first byte of 0 is an
// empty record and changes nothing.
int32_t unpack_spd_mask_info(const uint8_t* buffer, int32_t length, spd_mask_info* info);

// Byte-wise blend of the background with a frame weighted by frame_count.
void spd_blend(const uint8_t* background, const uint8_t* frame, int32_t count, uint8_t* out,
               int32_t pixels);

// Shared with the older background map (g3_spd.h).
// length x scale / 1024 rounded to the nearest, halves away from zero.
int32_t spd_scale_length(int64_t length, int32_t scale);
// The raw frame (row-major) centred on zero borders of the geometry's
// extension and resampled to the mask size; NULL when it cannot be made.
G3ByteImage spd_scaled_frame(const uint8_t* raw, int32_t width, int32_t height,
                             const spd_geometry& geometry);
// Replaces the edge rows (my > 0) and columns (mx > 0) that came from the
// zero padding by their inner neighbours.
void spd_repair_edges(uint8_t* pixels, int32_t width, int32_t height, int32_t mx, int32_t my);
// Binarises `plane` (0 / 255) at `percent` of its interior histogram.
void spd_binarize_at_percentile(uint8_t* plane, int32_t width, int32_t height, int32_t percent);
