// The older background map: the same persistence count as spd_mask.h on
// row-pointer images, with a background that is always blended, counters
// 0..4 in a map image of the mask size, and revocation of the keypoints
// whose counter reaches the option's fixed_pattern_radius.
//
// Per frame the caller stores the raw frame (a G3ByteImage it hands over)
// with its raw size in the record and calls g3_spd_begin, g3_spd_finder and
// g3_spd_end; g3_spd_revoke may run after any update.
#pragma once

#include "spd_mask/spd_mask.h"

#include <cstdint>

constexpr int32_t G3_SPD_COUNTER_MAX = 4;
constexpr uint8_t G3_SPD_FRAME_COUNT_MAX = 3;

struct g3_spd_info {
  G3ByteImage background;   // working size; NULL until the first frame
  G3ByteImage frame;        // the raw frame on entry to g3_spd_begin (owned), then the
                            // pending working-size frame; NULL when none is pending
  int32_t width, height;    // raw size on entry to g3_spd_begin, working size after
  uint8_t frame_count;      // weight of the background, 1..3 (0 before the first frame)
  int32_t margin_x, margin_y;
  G3ByteImage map;          // map_width x map_height counters 0..4
  int32_t map_width, map_height;
  int32_t initialised;
  int32_t revoked_percent;  // share of the keypoints revoked by the last g3_spd_revoke
};

// A frame scaled to the mask size, with the scaled margins.
struct spd_scaled_image {
  G3ByteImage image;  // NULL when it could not be made
  int32_t width, height;
  int32_t margin_x, margin_y;
};

// Adds the option's extension on both sides (tens digit: columns, units
// digit: rows) when border_extend is positive.
void calc_extend_width_height(int32_t* width, int32_t* height, const g3_option* option);
// Scales both by the option's resample_scale (1/1024, rounded).
void calc_resample_width_height(int32_t* width, int32_t* height, const g3_option* option);
// A zeroed image of the extended and scaled size of a raw frame, or NULL.
G3ByteImage create_map_image(int32_t width, int32_t height, const g3_option* option);

// Makes a new zeroed map for raw frames of width x height (an existing one
// is replaced; a pending frame and the background are dropped when the
// geometry changes) and marks the record initialised, also when the map
// could not be made. Returns the map, or NULL.
G3ByteImage g3_spd_info_init(g3_spd_info* info, int32_t width, int32_t height,
                             const g3_option* option);
// Releases the frames and the map of an initialised record.
void g3_spd_info_uninit(g3_spd_info* info);

// The frame centred on zero borders and resampled to the mask size; the
// source is freed when `free_source` is non-zero, whatever the result.
spd_scaled_image scaling_image(G3ByteImage frame, int32_t width, int32_t height,
                               int32_t free_source, const g3_option* option);

// Turns the record's raw frame into a working-size frame: the background
// when there is none yet, else the pending frame. A frame whose geometry
// differs from the map's is dropped.
void g3_spd_begin(g3_spd_info* info, int32_t unused, const g3_option* option);
// Raises the map entry under every set pixel of the working-size binary
// image (to 4 at most) and lowers it under every clear one (to 0 at least).
void add_to_spd_map(const uint8_t* const* binary, int32_t width, int32_t height,
                    g3_spd_info* info);
// Counts the edges shared by the blend of the pending frame and the
// background's: 1 after updating the map; 0 without background or pending
// frame; -1 when memory runs out.
int32_t g3_spd_finder(g3_spd_info* info, const g3_option* option);
// Blends the pending frame into the background and frees it.
void g3_spd_end(g3_spd_info* info);
// Sets the angle of every keypoint whose map entry is at least the option's
// fixed_pattern_radius to -1 (keypoints outside the map are left alone) and
// stores the percentage revoked (0 for an empty set).
void g3_spd_revoke(g3_spd_info* info, g3_features* features, const g3_option* option);
