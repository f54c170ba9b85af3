// Swipe-touch enrolment: the frames of one swipe are collected while the
// quick matcher reports movement; when the finger lifts they are extracted
// and added to the template as one phase, and the swipe's travel raises the
// percentage (a full travel earns 34, a single frame 4).
#include "G3Matcher/kernel/g3_enroll.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_swipe_state.h"
#include "g3_extract/g3_extract.h"
#include "img_util/img_util.h"
#include "qm_lib/qm_lib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Frames whose extracted feature set has fewer than 11 points are logged as bad and skipped. They
// are not enrolled and do not fail the phase.
constexpr int32_t kMinKeypoints = 11;
constexpr int32_t kFullTravelPercent = 34;
constexpr int32_t kSingleFramePercent = 4;
// A redundancy figure above 19 makes a phase that was added report G3_PHASE_ADDED_REDUNDANT, and
// that status cuts the percentage it earns.
constexpr int32_t kRedundantPhase = 19;
// The number of feature sets the phase set is allocated for before the stored frames are appended
// to it.
constexpr int32_t kPhaseSetCapacity = 64;

// Resampling of the frames before tracking, in 1/1024.
int32_t scaled(int32_t v) { return v > 0 ? (v * 1434 + 512) >> 10 : v * 1434 / 1024; }

// Keeps the division in swipe_phase_percentage defined: a full-travel setting of 0 divides by 1.
int32_t nonzero(int32_t v) { return v != 0 ? v : 1; }

// Clears the per-phase counters and drops the last kept frame's quick features, so the next frame
// starts untracked. The stored frame list is freed separately, by phase_end.
void reset_swipe_phase_data(_enroll_context_* c) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("76", "01"));
  g3_phase_state* ps = phase_state_of(c);
  ps->phase_frames = 0;
  ps->travel_x = ps->travel_y = 0;
  KSFree(c->environment->quick_features);
  c->environment->quick_features = nullptr;
}

// Appends a copy of the frame to the environment's frame list: 0, or
// G3_ERR_NO_MEMORY.
int32_t swipe_phase_append_image(_enroll_context_* c, const uint8_t* frame, int32_t w, int32_t h) {
  g3_enroll_environment* env = c->environment;
  G3ByteImage copy = G3AllocByteImage(w, h);
  if (copy == nullptr) return G3_ERR_NO_MEMORY;
  // The copy is filled as one run of w*h bytes starting at copy[0].
  std::memcpy(copy[0], frame, static_cast<size_t>(w) * static_cast<size_t>(h));
  // The first stored frame fixes the list's size; phase_frame rejects later frames of any other
  // size.
  if (env->image_count == 0) {
    env->image_width = w;
    env->image_height = h;
  }
  // There is no bound check here: phase_frame only calls this while image_count is below the
  // environment's capacity.
  env->images[env->image_count++] = copy;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("72", "FF") "%d", env->image_count);
  return G3_OK;
}

// Runs after a tracked frame is kept. A weak quick-match score adds a fixed guess of 5 to each
// axis and sets phase_dy to 12 instead of trusting the measured shift.
void calculate_offset(_enroll_context_* c) {
  g3_phase_state* ps = phase_state_of(c);
  if (ps->phase_qm_score < c->phase_settings[G3_PH_ADD_SCORE]) {
    ps->travel_y += 5;
    ps->travel_x += 5;
    ps->phase_dy = 12;
    return;
  }
  // Example: dx 20, dy 8 adds 8 to travel_y and 20>>2 = 5 to travel_x. Because 8 < 20, phase_dy
  // becomes 20>>1 = 10.
  const int32_t e = std::abs(ps->phase_dy), d = std::abs(ps->phase_dx);
  ps->travel_y += e;
  ps->travel_x += d >> 2;
  ps->phase_dy = e < d ? d >> 1 : e;
}

// A feature set of stored frame i: 0, G3_ERR_NO_MEMORY or G3_ERR_EXTRACT.
int32_t extract_stored(const g3_enroll_environment* env, int32_t i, g3_features** out) {
  // Extraction runs on a clone, which is freed whatever the extraction returns.
  G3ByteImage copy = g3_clone_image(env->images[i], env->image_width, env->image_height);
  if (copy == nullptr) return G3_ERR_NO_MEMORY;
  *out = nullptr;
  const int32_t rc = g3_extract(copy, env->image_width, env->image_height, out, g_opt);
  G3FreeImage(copy);
  // On failure any partial set is freed and the output cleared, so callers never free it twice.
  if (rc != 0) {
    g3_free_features(*out);
    *out = nullptr;
    return G3_ERR_EXTRACT;
  }
  // A success that yields no set is reported as out of memory.
  return *out == nullptr ? G3_ERR_NO_MEMORY : G3_OK;
}

// The stored frames of the first phase, each added through the enrolment
// engine: 3003 or a failure.
int32_t swipe_phase_enroll_image(_enroll_context_* c, int32_t* engine_value) {
  g3_enroll_environment* env = c->environment;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("73", "01") "%d", env->image_count);
  // The path for an empty template: each usable frame goes straight to the enrolment engine, with
  // no phase set and no redundancy figure.
  for (int32_t i = 0; i < env->image_count; ++i) {
    g3_features* set = nullptr;
    if (const int32_t rc = extract_stored(env, i, &set); rc != 0) return rc;
    int32_t rc = G3_OK;
    if (set->count < kMinKeypoints) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("73", "02") "bad image");
    } else if ((rc = duplicate_check(c->duplicate_check_enabled, i, set)) == G3_OK) {
      // g_opt is shared global state. The score mode is forced to 0 only for the add and then
      // restored.
      const int32_t saved_mode = g_opt->ml_score_mode;
      g_opt->ml_score_mode = 0;
      rc = g3_enroll_add_feature(set, env, engine_value, g_opt);
      g_opt->ml_score_mode = saved_mode;
    }
    g3_free_features(set);
    // Only a negative answer aborts the loop. A non-negative but nonzero answer from
    // duplicate_check just skips this frame's add.
    if (rc < 0) return rc;
  }
  return G3_PHASE_ADDED;
}

// The stored frames as a phase set, measured against the template and then
// appended to it: 3003, 3004 (redundant), 3005 when no frame was usable, or
// a failure.
int32_t swipe_phase_enroll_image_v2(_enroll_context_* c, int32_t* engine_value,
                                    int32_t* redundancy) {
  g3_enroll_environment* env = c->environment;
  *redundancy = 0;
  // Until a template exists, redundancy stays 0.
  if (env->template_features == nullptr) return swipe_phase_enroll_image(c, engine_value);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("74", "01") "%d", env->image_count);
  g3_enroll_features* phase = g3_alloc_enroll_feature(kPhaseSetCapacity);
  if (phase == nullptr) return G3_ERR_NO_MEMORY;
  int32_t rc = G3_OK;
  // rc carries the latest frame's answer, so a failure stops the loop. Measuring and appending
  // below run only if the final rc is G3_OK.
  for (int32_t i = 0; i < env->image_count && rc >= 0; ++i) {
    g3_features* set = nullptr;
    rc = extract_stored(env, i, &set);
    if (rc != 0) break;
    if (set->count < kMinKeypoints) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("74", "02") "bad image");
    } else if ((rc = duplicate_check(c->duplicate_check_enabled, i, set)) == G3_OK) {
      if (g3_append_feature_plus(&phase, set) != G3_OK || g3_enroll_fusion_v2(phase, g_opt) < 0)
        rc = G3_ERR_GENERAL;
    }
    g3_free_features(set);
  }
  // With no usable frame, the phase reports few frames, and phase_end then leaves the percentage
  // as it was.
  if (rc >= 0 && phase->count == 0) rc = G3_PHASE_FEW_FRAMES;
  if (rc == G3_OK) {
    const int32_t saved_mode = g_opt->ml_score_mode;
    g_opt->ml_score_mode = 0;
    *redundancy =
        compare_enroll_redundant(env->template_features, phase, nullptr, g_opt, nullptr, nullptr);
    g_opt->ml_score_mode = saved_mode;
    // A failed comparison is returned as the phase's result, and nothing is appended.
    if (*redundancy < 0) rc = *redundancy;
  }
  // Features go into the template one at a time, with a fusion pass after each append.
  for (int32_t i = 0; rc == G3_OK && i < phase->count; ++i)
    if (g3_append_feature_plus(&env->template_features, phase->features[i]) != G3_OK ||
        g3_enroll_fusion_v2(env->template_features, g_opt) < 0)
      rc = G3_ERR_GENERAL;
  g3_free_enroll_feature(phase);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("74", "FF") "%d %d", rc, *redundancy);
  if (rc != G3_OK) return rc;
  // Example: a redundancy of 25 (> 19) gives 3004, and a redundancy of 19 gives 3003.
  return *redundancy > kRedundantPhase ? G3_PHASE_ADDED_REDUNDANT : G3_PHASE_ADDED;
}

int32_t phase_frame(const uint8_t* frame, int32_t w, int32_t h, _enroll_context_* c) {
  g3_enroll_environment* env = c->environment;
  g3_phase_state* ps = phase_state_of(c);
  const int32_t* settings = c->phase_settings;
  // The frame list holds at most the environment's capacity.
  if (ps->phase_frames >= settings[G3_PH_MAX_FRAMES] || env->images == nullptr ||
      env->image_count >= env->capacity)
    return G3_PHASE_FRAME_NOT_KEPT;
  // Every frame of a phase must match the size of the first stored frame.
  if (w <= 0 || h <= 0 ||
      (env->image_count > 0 && (w != env->image_width || h != env->image_height)))
    return G3_ERR_BAD_PARAMETER;
  // Only tracking uses the resampled frame; the original frame is what gets stored. Example: 100 x
  // 200 becomes (143400+512)>>10 = 140 by 280.
  const int32_t cw = scaled(w), ch = scaled(h);
  G3ByteImage resampled = resample_image(frame, w, h, cw, ch);
  if (resampled == nullptr) return G3_ERR_NO_MEMORY;
  const int32_t normalised = moving_normalize(resampled, cw, ch, g_opt->norm_smooth_radius,
                                              g_opt->norm_var_radius, g_opt->norm_var_param);
  qm_features* features =
      normalised == 0 ? g3_swipe_quick_features(resampled[0], cw, ch) : nullptr;
  G3FreeImage(resampled);
  if (normalised != 0) return normalised;
  if (features == nullptr) return G3_ERR_NO_MEMORY;

  // These are the last kept frame's features; they are null for the first frame after a reset.
  const auto* previous = reinterpret_cast<const qm_features*>(env->quick_features);
  const bool tracked = previous != nullptr;
  if (tracked) {
    qm_match_detail detail{};
    ps->phase_qm_score = qm_match(features, previous, &detail, nullptr);
    ps->phase_dx = detail.dx;
    ps->phase_dy = detail.dy;
    const int32_t shift = settings[G3_PH_MIN_SHIFT];
    // A frame that matches strongly and has moved by no more than the minimum shift on both axes
    // is dropped, so a resting finger adds nothing.
    if (ps->phase_qm_score > settings[G3_PH_ADD_SCORE] && std::abs(ps->phase_dy) <= shift &&
        std::abs(ps->phase_dx) <= shift) {
      KSFree(features);
      return G3_PHASE_FRAME_NOT_KEPT;
    }
  }
  if (const int32_t rc = swipe_phase_append_image(c, frame, w, h); rc != G3_OK) {
    KSFree(features);
    return rc;
  }
  // The quick features are replaced only after the frame is stored, so tracking compares against
  // the last kept frame, not the last one seen.
  KSFree(env->quick_features);
  env->quick_features = reinterpret_cast<uint8_t*>(features);
  ++ps->phase_frames;
  // The first frame of a swipe adds no travel.
  if (tracked) calculate_offset(c);
  return G3_PHASE_FRAME_KEPT;
}

int32_t phase_end(_enroll_context_* c) {
  g3_phase_state* ps = phase_state_of(c);
  int32_t engine_value = 0;
  int32_t rc = swipe_phase_enroll_image_v2(c, &engine_value, &ps->redundancy);
  if (rc == G3_PHASE_FEW_FRAMES) {
    // Nothing usable reached the template: the percentage stays.
    reset_swipe_phase_data(c);
  } else if (rc >= 0) {
    // The travel is the larger of the two axes.
    const int32_t travel = std::max(std::abs(ps->travel_y), std::abs(ps->travel_x));
    // swipe_phase_percentage may overwrite rc with G3_PHASE_FEW_FRAMES or G3_ENROLL_COMPLETE.
    ps->percent = swipe_phase_percentage(c->phase_settings, ps->phase_frames, ps->start_percent,
                                         travel, ps->redundancy, &rc);
    ps->total_frames += ps->phase_frames;
    // The next phase starts from this percentage.
    ps->start_percent = ps->percent;
    reset_swipe_phase_data(c);
  }
  // The frame list is freed on every outcome. After a failure, however, the phase counters and
  // quick features are kept.
  g3_free_enroll_list(c->environment);
  return rc;
}

}  // namespace

extern "C" {

int32_t swipe_phase_percentage(const int32_t* settings, int32_t frames, int32_t start,
                               int32_t travel, int32_t redundancy, int32_t* rc) {
  const int32_t full = settings[G3_PH_FULL_TRAVEL];
  // Example: full travel 200 and travel 100 earn 100*34/200 = 17. A travel of 300 is capped at 200
  // and earns 34.
  const int32_t earned = std::min(full, travel) * kFullTravelPercent / nonzero(full);
  int32_t p;
  // A single frame always earns 4, whatever its travel.
  if (frames == 1) {
    p = start + kSingleFramePercent;
  } else if (frames >= 2 && frames <= settings[G3_PH_FEW_FRAMES]) {
    *rc = G3_PHASE_FEW_FRAMES;
    p = start + earned;
  } else {
    // A redundant phase earns less in proportion: 17 earned with redundancy 40 gives 17*60/100 =
    // 10.
    p = start + (*rc == G3_PHASE_ADDED_REDUNDANT ? earned * (100 - redundancy) / 100 : earned);
  }
  // Any result above 99 becomes exactly 100 and marks enrolment complete.
  if (p > 99) {
    p = 100;
    *rc = G3_ENROLL_COMPLETE;
  }
  return p;
}

// Averages a over n. For n above 1000, an average of 5 or more is lowered by n/1000, capped at 5.
// Example: a 30000, n 3000 gives 10 - 3 = 7.
int32_t phase_redundancy_figure(int32_t a, int32_t n) {
  if (n < 1) return 0;
  const int32_t b = a / n;
  if (n <= 1000 || b < 5) return b;
  return b - (n < 6000 ? n / 1000 : 5);
}

int32_t compare_enroll_redundant(const g3_enroll_features* templ, g3_enroll_features* set,
                                 g3_match_detail_list* detail, const g3_option* option,
                                 int32_t* score, int32_t* count) {
  int32_t a = 0;
  const int32_t rc = g3_compare_enroll(templ, set, detail, option, &a, 1);
  if (rc < 0) return rc;
  // n is the point count of the phase's first feature set, or 0 when there is none.
  const int32_t n = set->count > 0 && set->features[0] != nullptr ? set->features[0]->count : 0;
  if (score != nullptr) *score = a;
  if (count != nullptr) *count = n;
  return phase_redundancy_figure(a, n);
}

int32_t swipe_phase(const uint8_t* frame, int32_t width, int32_t height, _enroll_context_* c) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("77", "01") "%d", frame != nullptr ? 1 : 0);
  // A null frame means the finger lifted and ends the phase; any other frame is tracked.
  const int32_t rc = frame != nullptr ? phase_frame(frame, width, height, c) : phase_end(c);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("77", "FF") "%d", rc);
  return rc;
}

int32_t g3api_swipe_touch_enroll(const uint8_t* frame, int32_t width, int32_t height,
                                 _enroll_context_* c) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("79", "01"));
  // The checks run in order: context, then API state and environment, then the context magic.
  if (c == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_ENROLLING || c->environment == nullptr)
    return G3_ERR_WRONG_STATE;
  if (c->magic != G3_ENROLL_CONTEXT_MAGIC) return G3_ERR_BAD_FORMAT;
  const int32_t rc = swipe_phase(frame, width, height, c);
  // Only a completed enrolment moves the API state on; every other result leaves it enrolling.
  if (rc == G3_ENROLL_COMPLETE) g_g3_algo_api_state = G3_STATE_ENROLL_DONE;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("79", "FF") "%d", rc);
  return rc;
}

}  // extern "C"
