// Swipe enrolment building blocks: coverage maps that the kept frames paint,
// and chaining of consecutive frames into one view while they overlap well.
#pragma once

#include "G3Matcher/kernel/g3_enroll.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"

#include <cstdint>

extern "C" {

// Coverage maps are width x height bytes, 255 where painted. Every painted
// rectangle is clipped to the map. Each painter returns the number of
// non-zero bytes in the whole map.

// Paints rows y0..y1-1, columns x0..x1-1 (nothing when x0 >= x1).
int32_t map_area(uint8_t* map, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1);
// Clamps *y into 0..height - h (0 when the frame is taller than the map) and
// paints the w x h frame at (*x, *y).
int32_t g3_swipe_enroll_area_v1(uint8_t* map, int32_t width, int32_t height, int32_t w, int32_t h,
                                int32_t* x, int32_t* y);
// Clamps *dx into +-(width - w) / 2 and *dy into +-(height - h) / 2 (0 for a
// frame larger than the map) and paints the frame at the map's centre moved
// by them.
int32_t g3_swipe_enroll_area_v2(uint8_t* map, int32_t width, int32_t height, int32_t w, int32_t h,
                                int32_t* dx, int32_t* dy);
// Writes height - h to *value and paints columns x..x+w-1 over all rows.
int32_t g3_swipe_enroll_area_fill(uint8_t* map, int32_t width, int32_t height, int32_t w,
                                  int32_t h, int32_t x, int32_t* value);

// Composes d's transform into acc: acc's offset gains d's offset turned by
// -acc.rotation, and the rotations add (kept in 0..359).
void merge_match_detail(g3_match_detail* acc, const g3_match_detail* d);

// Chains `set` onto the environment's previous frame (last_view): a frame
// scoring at least merge_threshold against its predecessor opens a chain
// (the predecessor becomes a new view of the environment's template) or
// continues it, and is united into the chain's view; a weaker frame closes
// the chain. `set` itself is matched: it keeps what the matcher writes into
// its keypoints (descriptors and responses of keypoints it completes), gets
// its x, y and angle back, and then is aligned onto the view in place; the
// new last_view is a copy of it as it stands before that alignment. 0; 5 when
// a weak frame finds no chain open; G3_ERR_GENERAL (-1000) on allocation
// failure, or the matcher's error (the chain state is then as it was).
int32_t g3_enroll_chain(g3_features* set, g3_enroll_environment* env, const g3_option* option);
// The same decision with the state passed in: `previous` (NULL: 0 at once),
// the chained template *templ (must exist) and the accumulated transform
// *acc (NULL when no chain is open). A copy of `set` is matched, so nothing
// the matcher writes reaches `set`.
int32_t g3_enroll_chain2(g3_features* set, const g3_features* previous, g3_enroll_features* templ,
                         g3_match_detail** acc, const g3_option* option);
}
