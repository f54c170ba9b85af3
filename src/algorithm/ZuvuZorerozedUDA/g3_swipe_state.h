// Swipe enrolment: the swipe and phase sub-records of the enrolment context
// and the swipe halves of enroll_ex.
#pragma once

#include "ZuvuZorerozedUDA/g3_api.h"

#include <cstddef>
#include <cstdint>

struct g3_features;
struct g3_match_detail_list;

// The coverage maps of a swipe enrolment, one block: the current map and the
// one saved at the last swipe end, with the paint positions of each. The
// map size is the one they were made for; every later frame must give it.
struct g3_swipe_maps {
  int32_t map_x;
  int32_t painted;
  int32_t saved_map_x;
  int32_t saved_painted;
  uint8_t* map;
  uint8_t* saved_map;
  int32_t width;
  int32_t height;
};

constexpr int G3_SWIPE_OFFSET_SLOTS = 200;
constexpr int G3_SWIPE_MAX_PHASES = 5;

// The context's swipe_state block (488 bytes); enroll_init zeroes it, sets
// first_frame to 1 and last_result to -1.
struct g3_swipe_state {
  uint8_t first_frame;
  uint8_t phase_index;
  uint8_t shake_pending;
  uint8_t match_tests;
  uint8_t offset_count;
  uint8_t percent_boost;
  uint8_t low_score_frames;
  uint8_t redundancy_tests;
  int32_t phase_start[G3_SWIPE_MAX_PHASES];
  int32_t last_result;
  int32_t acc_x, acc_y;
  int32_t dir_x, dir_y;
  int32_t phase_width;
  int32_t phase_remaining;
  int32_t phase_percent;
  int32_t saved_remaining, saved_percent;
  int32_t frame_count;
  int32_t total_x, total_y;
  int8_t offset_x[G3_SWIPE_OFFSET_SLOTS];
  int8_t offset_y[G3_SWIPE_OFFSET_SLOTS];
  g3_swipe_maps* maps;
};
static_assert(sizeof(g3_swipe_state) == G3_SWIPE_STATE_BYTES);
static_assert(offsetof(g3_swipe_state, last_result) == 28);
static_assert(offsetof(g3_swipe_state, maps) == 480);

// Bytes of the context's swipe_settings.
enum g3_swipe_setting : int {
  G3_SW_NEGATE_Y = 0,
  G3_SW_NEGATE_X = 1,
  G3_SW_SWAP_XY = 2,
  G3_SW_BUFFER_FEATURES = 3,
  G3_SW_PHASES = 4,
  G3_SW_PHASES_HORIZONTAL = 5,
  G3_SW_PHASES_VERTICAL = 6,
  G3_SW_KEEP_MOVEMENT = 7,
  G3_SW_TOO_FAST = 8,
  G3_SW_ROLLBACK_TOO_FAST = 9,
  G3_SW_ROLLBACK_REDUNDANT = 10,
  G3_SW_MATCH_TESTS = 11,
  G3_SW_OFFSET_TOLERANCE = 12,
  G3_SW_BOOST_SHORT = 13,
  G3_SW_COUNT_ONLY = 14,
  G3_SW_REDUNDANCY_LIMIT = 16,
  G3_SW_OVERLAP_LIMIT = 17,
};

// The context's phase_settings words.
enum g3_phase_setting : int {
  G3_PH_ADD_SCORE = 0,
  G3_PH_MIN_SHIFT = 1,
  G3_PH_MAX_FRAMES = 2,
  G3_PH_FULL_TRAVEL = 3,
  G3_PH_FEW_FRAMES = 4,
};

// The context's phase_state block (44 bytes).
struct g3_phase_state {
  int32_t phase_dx;
  int32_t phase_dy;
  int32_t travel_x;
  int32_t travel_y;
  int32_t phase_qm_score;
  int32_t start_percent;
  int32_t percent;
  int32_t phase_frames;
  int32_t total_frames;
  int32_t redundancy;
  uint8_t unused[4];
};
static_assert(sizeof(g3_phase_state) == G3_PHASE_STATE_BYTES);

inline g3_swipe_state* swipe_state_of(_enroll_context_* c) {
  return reinterpret_cast<g3_swipe_state*>(c->swipe_state);
}
inline g3_phase_state* phase_state_of(_enroll_context_* c) {
  return reinterpret_cast<g3_phase_state*>(c->phase_state);
}

extern "C" {

// One frame of a swipe method (image given) or the end of a swipe (image
// NULL), for every method but 0 and 2; arguments as enroll_ex. The map of
// map_width x map_height must hold a frame: G3_ERR_BAD_PARAMETER (-1028)
// otherwise, and for a frame whose size differs from the swipe's buffered
// frames.
int32_t g3_swipe_enroll_ex(const uint8_t* image, int32_t width, int32_t height,
                           _enroll_context_* context, int32_t* percentage, int32_t map_width,
                           int32_t map_height, int32_t* x_offset, int32_t* y_offset,
                           uint32_t* quick_score, uint32_t* swipe_direction,
                           int32_t* engine_value);
// New coverage maps for a width x height map, or NULL.
g3_swipe_maps* alloc_enroll_map_parm(int32_t width, int32_t height);
// Frees the context's coverage maps (NULL ignored).
void g3_swipe_free_maps(_enroll_context_* context);

// Quick-matcher features (Gaussian pre-filter) of a copy of the
// width x height pixels; NULL without memory. Free with KSFree.
qm_features* g3_swipe_quick_features(const uint8_t* pixels, int32_t width, int32_t height);

// Looks for the set in the loaded templates (every fifth index, when `flag`
// is set): G3_ERR_DUPLICATE (-1004) when a template scores at least the
// learning policy's threshold, G3_ERR_GENERAL on a failed comparison, else 0.
int32_t duplicate_check(int32_t flag, int32_t index, g3_features* set);

// Swipe-touch enrolment: one frame, or NULL when the finger lifts.
int32_t g3api_swipe_touch_enroll(const uint8_t* frame, int32_t width, int32_t height,
                                 _enroll_context_* context);
int32_t swipe_phase(const uint8_t* frame, int32_t width, int32_t height,
                    _enroll_context_* context);
// The percentage after a phase of `frames` kept frames that travelled
// `travel` pixels, from `start`: a single frame earns 4, a full travel 34
// (less the redundancy share when *rc is 3004); 2 to phase_few_frames
// frames set *rc to 3005; at 100 and above the result is 100 and *rc 2.
int32_t swipe_phase_percentage(const int32_t* settings, int32_t frames, int32_t start,
                               int32_t travel, int32_t redundancy, int32_t* rc);
// The redundancy figure of a phase whose first set has n keypoints and
// scored a against the template: a / n, less a size allowance above 1000
// keypoints; 0 for n < 1.
int32_t phase_redundancy_figure(int32_t a, int32_t n);
// Redundancy of the phase set S against the template T (see the phase
// code); the score and the first set's keypoint count go to the optional
// outputs.
int32_t compare_enroll_redundant(const g3_enroll_features* templ, g3_enroll_features* set,
                                 g3_match_detail_list* detail, const g3_option* option,
                                 int32_t* score, int32_t* count);
}
