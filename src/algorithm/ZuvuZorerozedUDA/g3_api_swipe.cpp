// The swipe methods of enroll_ex: each frame is tracked against the
// previous one by the quick matcher, kept or skipped by its movement,
// buffered, tested for redundancy and painted into the coverage map; each
// swipe end adds the buffered frames to the template or rolls the swipe
// back.
#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "G3Matcher/kernel/g3_swipe.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_swipe_state.h"
#include "g3_extract/g3_extract.h"
#include "qm_lib/qm_lib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A quick-match score below this means the frames are too different to
// measure a movement.
constexpr int32_t kTrackScore = 25;
// Only the first 50 buffered frames of a swipe also go into the chain template that later match
// redundancy tests use.
constexpr int32_t kMaxChainFrames = 50;
// Buffered frames with fewer keypoints than this are left out of the template.
constexpr int32_t kMinKeypoints = 11;

// Offsets of a frame that could not be measured, by keypoint count mod 9.
constexpr int32_t kShakeX[9] = {1, 0, -1, 1, 0, -1, 1, 0, -1};
// The index is the absolute keypoint count mod 9: 13 keypoints give index 4 and offset (0,0),
// while 10 give index 1 and offset (0,1).
constexpr int32_t kShakeY[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};

int32_t nonzero(int32_t v) { return v != 0 ? v : 1; }

struct Frame {
  const uint8_t* image;
  int32_t width, height;
};

// A context in the middle of a swipe frame or swipe end.
struct Swipe {
  _enroll_context_* c;
  g3_swipe_state* st;
  uint8_t* s;
  g3_enroll_environment* env;
  int32_t map_width, map_height;
};

// Null when allocation fails; otherwise a private copy of the frame's width*height bytes.
G3ByteImage copy_frame(const Frame& f) {
  G3ByteImage image = G3AllocByteImage(f.width, f.height);
  if (image != nullptr)
    std::memcpy(image[0], f.image, static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
  return image;
}

// A feature set of the image: 0, G3_ERR_GENERAL or G3_ERR_EXTRACT.
int32_t extract_copy(const uint8_t* pixels, int32_t width, int32_t height, g3_features** out) {
  G3ByteImage image = copy_frame({pixels, width, height});
  if (image == nullptr) return G3_ERR_GENERAL;
  *out = nullptr;
  // g3_extract works on the private copy, which is freed right after.
  const int32_t rc = g3_extract(image, width, height, out, g_opt);
  G3FreeImage(image);
  // An extraction error and a null set both become G3_ERR_EXTRACT, with *out cleared.
  if (rc != 0 || *out == nullptr) {
    g3_free_features(*out);
    *out = nullptr;
    return G3_ERR_EXTRACT;
  }
  return G3_OK;
}

qm_features* quick_features_of(const Frame& f) {
  return g3_swipe_quick_features(f.image, f.width, f.height);
}

// Releasing the stored features and clearing the pointer makes the next frame the first of a new
// swipe in swipe_frame.
void free_quick_features(g3_enroll_environment* env) {
  KSFree(env->quick_features);
  env->quick_features = nullptr;
}

// Quick-matches the set against the chain template left by earlier swipes; an overlap above
// `limit` gives G3_ENROLL_REDUNDANT, a match failure G3_ERR_GENERAL, and anything else 0.
int32_t redundant_check_by_match(const g3_enroll_features* chain_template, int32_t limit,
                                 const g3_features* set) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "M01"));
  g3_match_detail_list* list = g3_alloc_match_detail_list(chain_template->count);
  if (list == nullptr) return G3_ERR_NO_MEMORY;
  int32_t score = 0, rc = 0;
  if (g3_match_enroll_quick(chain_template, set, list, g_opt, &score) < 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("38", "M02"));
    rc = G3_ERR_GENERAL;
  } else {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "M03") "%d %d %d", score, list->pair_total,
               list->overlap);
    if (list->overlap > limit) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "M04"));
      rc = G3_ENROLL_REDUNDANT;
    }
  }
  g3_free_match_detail_list(list);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "MFF"));
  return rc;
}

// Buffers a frame as a raw image or as its feature set: 1 buffered, 6 when
// nothing remains to enrol or the buffer is full, -8 redundant, or a
// failure.
int32_t append_image_to_buf(Swipe& w, const Frame& f) {
  _enroll_context_* c = w.c;
  g3_enroll_environment* env = w.env;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "G01") "%d", c->remaining);
  if (c->remaining < 1) return G3_SWIPE_IMAGE_SKIPPED;
  if (w.s[G3_SW_BUFFER_FEATURES] != 1) {
    if (env->images == nullptr || env->image_count >= env->capacity) return G3_SWIPE_IMAGE_SKIPPED;
    G3ByteImage copy = copy_frame(f);
    if (copy == nullptr) return G3_ERR_GENERAL;
    env->images[env->image_count++] = copy;
    --c->remaining;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "GFF") "append");
    return G3_ENROLL_ACCEPTED;
  }
  if (env->images2 == nullptr || env->image2_count >= env->capacity) return G3_SWIPE_IMAGE_SKIPPED;
  g3_features* set = nullptr;
  const int32_t extracted = extract_copy(f.image, f.width, f.height, &set);
  if (extracted == G3_ERR_GENERAL) return extracted;
  // Set after every extraction attempt that got a copy, failed ones included, so the next
  // untracked frame in swipe_frame gets a shake offset.
  w.st->shake_pending = 1;
  if (extracted != 0) {
    G3_API_LOG(G3_LOG_ERROR, "9938G03=>Fail");
    return G3_ERR_EXTRACT;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "G04") "%d", set->count);
  const uint8_t tests = w.s[G3_SW_MATCH_TESTS], limit = w.s[G3_SW_REDUNDANCY_LIMIT];
  // The match test runs only when tests are configured, this swipe has used fewer than that many,
  // an earlier swipe left a chain template, and the redundancy limit (0 meaning none) is not
  // reached.
  if (tests != 0 && w.st->match_tests < tests && env->chain_template != nullptr &&
      (limit == 0 || w.st->redundancy_tests < limit)) {
    ++w.st->match_tests;
    if (redundant_check_by_match(env->chain_template, w.s[G3_SW_OVERLAP_LIMIT], set) ==
        G3_ENROLL_REDUNDANT) {
      g3_free_features(set);
      return G3_ENROLL_REDUNDANT;
    }
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "G05") "append");
  // The buffer keeps the keypoints alone (one block); the extraction's image
  // and maps go.
  g3_features* kept = g3_clone_features(set);
  g3_free_features(set);
  if (kept == nullptr) return G3_ERR_GENERAL;
  env->images2[env->image2_count++] = kept;
  --c->remaining;
  return G3_ENROLL_ACCEPTED;
}

// The order matters: with negate-y and swap both set, (2,-3) becomes (2,3) and then (3,2).
void regulation_qm_offset(const uint8_t* s, int32_t& x, int32_t& y) {
  if (s[G3_SW_NEGATE_Y] != 0) y = -y;
  if (s[G3_SW_NEGATE_X] != 0) x = -x;
  if (s[G3_SW_SWAP_XY] != 0) std::swap(x, y);
}

void shake(const qm_features* features, int32_t& x, int32_t& y) {
  const int32_t k = std::abs(features->count) % 9;
  x = kShakeX[k];
  y = kShakeY[k];
}

// Decides the swipe direction and lays out the phases on the map (method 3).
void swipe_enroll_v1_init(Swipe& w, int32_t x, int32_t y, uint32_t* direction) {
  g3_swipe_state* st = w.st;
  if (*direction == 0) {
    st->dir_x += x;
    st->dir_y += y;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "C01") "%d %d", std::abs(st->dir_x), std::abs(st->dir_y));
    *direction = w.env->image_count < 5 ? 0 : std::abs(st->dir_y) < std::abs(st->dir_x) ? 1 : 2;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "E01") "%d ", static_cast<int32_t>(*direction));
  uint8_t* s = w.s;
  // An undecided swipe uses one phase; a decided one takes the phase count set for its axis.
  s[G3_SW_PHASES] = *direction == 1   ? s[G3_SW_PHASES_HORIZONTAL]
                    : *direction == 2 ? s[G3_SW_PHASES_VERTICAL]
                                      : 1;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "EFF") "%d %d", static_cast<int32_t>(*direction),
             s[G3_SW_PHASES]);
  // The layout is computed once, at the first frame with a decided direction.
  if (*direction == 0 || st->first_frame == 0) return;
  const int32_t phases = s[G3_SW_PHASES];
  // Ceiling division: a 100-wide map in 3 phases gives phases 34 wide starting at 34, 0 and 68, so
  // the middle column comes first, then the left, then the right.
  const int32_t pw = (w.map_width + nonzero(phases) - 1) / nonzero(phases);
  st->phase_width = pw;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "D01") "%d", pw);
  const int32_t one[] = {0}, three[] = {pw, 0, 2 * pw}, five[] = {2 * pw, pw, 3 * pw, 0, 4 * pw};
  if (phases == 1) std::copy(one, one + 1, st->phase_start);
  else if (phases == 3) std::copy(three, three + 3, st->phase_start);
  else if (phases == 5) std::copy(five, five + 5, st->phase_start);
  else G3_API_LOG(G3_LOG_ERROR, G3_CODE("38", "DFF") "%d", phases);
  st->first_frame = 0;
}

// 1 when the frame repeats an earlier position of the swipe.
bool redundant_check_by_offset(Swipe& w) {
  g3_swipe_state* st = w.st;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "N01") "%d %d", st->total_x, st->total_y);
  const int32_t n = st->offset_count, t = w.s[G3_SW_OFFSET_TOLERANCE];
  if (n > G3_SWIPE_OFFSET_SLOTS - 1) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "NFF") "over size");
    return false;
  }
  bool redundant = false;
  for (int32_t i = 0; i <= n - t - 2; ++i)
    if (st->offset_x[i] >= st->total_x - t && st->offset_x[i] <= st->total_x + t &&
        st->offset_y[i] >= st->total_y - t && st->offset_y[i] <= st->total_y + t) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "N02") "%d %d", st->offset_x[i], st->offset_y[i]);
      redundant = true;
      break;
    }
  st->offset_x[n] = static_cast<int8_t>(st->total_x);
  st->offset_y[n] = static_cast<int8_t>(st->total_y);
  st->offset_count = static_cast<uint8_t>(n + 1);
  return redundant;
}

// For method 3 with the layout in place, while g_finger_on_state is set, the current phase is kept
// until its column is painted to map_height minus the frame's run; then the next phase starts with
// the painted length and its snapshot cleared. The quota follows: capacity 20 in 3 phases gives 7,
// 13 and 19 frames and 33, 66 and 99 percent. Method 4 resets the map position instead.
void regulation_block_position(Swipe& w, const Frame& f, uint32_t direction) {
  g3_swipe_state* st = w.st;
  g3_swipe_maps* m = st->maps;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "I01") "%d", w.c->method);
  if (w.c->method == 3 && st->first_frame == 0) {
    const int32_t run = direction == 1 ? f.width : f.height;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "I02") "%d", run);
    const int32_t phases = std::clamp<int32_t>(w.s[G3_SW_PHASES], 1, G3_SWIPE_MAX_PHASES);
    if (g_finger_on_state != 0) {
      if (m->painted < w.map_height - run || st->phase_index + 1 >= phases) {
        m->map_x = st->phase_start[st->phase_index];
      } else {
        ++st->phase_index;
        m->map_x = m->saved_map_x = st->phase_start[st->phase_index];
        m->painted = m->saved_painted = 0;
      }
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "I03") "%d %d", m->map_x, m->painted);
    }
    const int32_t capacity = g_opt->enroll_capacity, p = nonzero(w.s[G3_SW_PHASES]);
    st->phase_remaining = capacity / p * (st->phase_index + 1) + (capacity % p != 0 ? 1 : 0);
    st->phase_percent = (st->phase_index + 1) * (100 / p);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "I04") "%d %d", st->phase_remaining, st->phase_percent);
  } else if (w.c->method == 4 && g_finger_on_state != 0) {
    m->map_x = m->painted = m->saved_map_x = m->saved_painted = 0;
  }
  g_finger_on_state = 0;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "IFF"));
}

// The painted share of the map in percent.
int32_t count_paint_percentage(Swipe& w, const Frame& f, int32_t x, int32_t y, uint32_t direction,
                               int32_t counted) {
  g3_swipe_state* st = w.st;
  g3_swipe_maps* m = st->maps;
  const int32_t W = w.map_width, H = w.map_height;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "J01") "%d %d %d %d", f.width, f.height, x, y);
  int32_t area = 0;
  if (w.c->method == 3 && st->first_frame == 0) {
    // Along the run the frame spans its width for horizontal swipes.
    const int32_t across = direction == 1 ? f.height : f.width;
    const int32_t along = direction == 1 ? f.width : f.height;
    // When nothing is painted yet, a first call lets g3_swipe_enroll_area_v1 set map_x and painted
    // before the step is added.
    if (m->painted == 0) g3_swipe_enroll_area_v1(m->map, W, H, across, along, &m->map_x, &m->painted);
    const int32_t step = direction == 1 ? std::abs(x) : direction == 2 ? std::abs(y) : 0;
    m->painted += std::min(step, f.height);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "J02") "%d %d", m->map_x, m->painted);
    if (m->painted >= H - f.height || counted < st->phase_percent) {
      area = g3_swipe_enroll_area_v1(m->map, W, H, across, along, &m->map_x, &m->painted);
    } else {
      int32_t rest = 0;
      area = g3_swipe_enroll_area_fill(m->map, W, H, across, along, m->map_x, &rest);
    }
  } else if (w.c->method == 4) {
    const int32_t third = W / 3;
    m->map_x += std::clamp(x, -third, third);
    m->painted += std::clamp(y, -third, third);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "J03") "%d %d", m->map_x, m->painted);
    area = g3_swipe_enroll_area_v2(m->map, W, H, third, third, &m->map_x, &m->painted);
  } else {
    return 0;
  }
  // Uses a 64-bit product: an area of 3000 on a 100x60 map gives 50.
  const int32_t percent = static_cast<int32_t>(int64_t{area} * 100 / nonzero(W * H));
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "JFF") "%d %d", percent, area);
  return percent;
}

// Step 8 of a frame: the percentage after the frame; returns `code`.
int32_t report_percentage(Swipe& w, const Frame& f, int32_t x, int32_t y, uint32_t direction,
                          int32_t* percentage, int32_t code) {
  g3_swipe_state* st = w.st;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "07") "%d", w.c->remaining);
  const int32_t capacity = nonzero(g_opt->enroll_capacity);
  const int32_t counted = (g_opt->enroll_capacity - w.c->remaining) * 100 / capacity;
  int32_t painted = 0;
  // With count-only set, the map is left alone and g_finger_on_state is not cleared.
  if (w.s[G3_SW_COUNT_ONLY] == 0) {
    regulation_block_position(w, f, direction);
    painted = count_paint_percentage(w, f, x, y, direction, counted);
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "08") "%d %d", painted, counted);
  int32_t p = std::max(painted, counted);
  if (st->percent_boost != 0) p = p * 3 / 2;
  g_last_percentage = p;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "09") "%d", p);
  if (p > 99 || w.c->remaining == 0) {
    p = g_last_percentage = 100;
    st->last_result = G3_ENROLL_COMPLETE;
  }
  *percentage = p;
  return code;
}

// Step 9 of a frame: a frame that ended redundant, rolled back or too fast.
int32_t report_unkept(Swipe& w, int32_t* percentage, int32_t code) {
  if (w.s[G3_SW_REDUNDANCY_LIMIT] != 0) ++w.st->redundancy_tests;
  *percentage = g_last_percentage;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "18") "%d", code);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "FF"));
  return code;
}

// The share of low-score frames is measured in tenths: with a setting of 3, 4 low frames out of 10
// give 4 > 3. The test needs more than one frame and no completion yet.
bool too_fast(const Swipe& w) {
  const g3_swipe_state* st = w.st;
  const int32_t limit = w.s[G3_SW_TOO_FAST];
  return limit != 0 && st->frame_count > 1 &&
         limit < st->low_score_frames * 10 / st->frame_count && st->last_result != G3_ENROLL_COMPLETE;
}

// The first frame of a swipe is buffered without tracking. A later frame with a good score but no
// movement returns skipped at once, without being counted. Any other frame updates the offsets and
// then passes through the offset redundancy test, the selection and the too-fast test; only a kept
// frame is buffered.
int32_t swipe_frame(Swipe& w, const Frame& f, int32_t* percentage, int32_t* x_offset,
                    int32_t* y_offset, uint32_t* quick_score, uint32_t* direction) {
  g3_swipe_state* st = w.st;
  g3_enroll_environment* env = w.env;
  const int32_t method = w.c->method;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "02") "%d", method);
  *x_offset = *y_offset = 0;
  *quick_score = static_cast<uint32_t>(-1);
  qm_features* features = quick_features_of(f);
  if (features == nullptr) return G3_ERR_GENERAL;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "03") "%d", features->count);

  int32_t x = 0, y = 0, score = 0, code = 0;
  bool keep = true;
  const auto* previous = reinterpret_cast<const qm_features*>(env->quick_features);
  if (previous == nullptr) {
    // env now owns the features; they are released when the next frame replaces them or at swipe
    // end.
    env->quick_features = reinterpret_cast<uint8_t*>(features);
    code = append_image_to_buf(w, f);
    ++st->frame_count;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "06") "%d", code);
  } else {
    qm_match_detail detail{};
    score = qm_match(features, previous, &detail, nullptr);
    x = detail.dx;
    y = detail.dy;
    *quick_score = static_cast<uint32_t>(score);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "04") "%d %d %d", score, x, y);
    // The new frame's features replace the previous ones only after the match, so the next frame
    // is tracked against this one.
    free_quick_features(env);
    env->quick_features = reinterpret_cast<uint8_t*>(features);
    regulation_qm_offset(w.s, x, y);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "B01") "%d %d %d", score, x, y);
    // Below kTrackScore the measured movement is not trusted; right after a feature-buffered
    // extraction, one shake offset replaces it.
    if (score < kTrackScore) {
      ++st->frame_count;
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "B02") "%d", st->frame_count);
      if (st->shake_pending != 0) {
        st->shake_pending = 0;
        shake(features, x, y);
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "BFF") "%d %d", x, y);
      }
    } else if (x == 0 && y == 0) {
      *percentage = g_last_percentage;
      return G3_SWIPE_IMAGE_SKIPPED;
    } else {
      ++st->frame_count;
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "B02") "%d", st->frame_count);
    }
    // acc_* measure movement since the last kept frame and are cleared when a frame is kept;
    // total_* run from the swipe start and feed the offset redundancy test.
    st->acc_x += x;
    st->acc_y += y;
    st->total_x += x;
    st->total_y += y;

    if (method == 3) swipe_enroll_v1_init(w, x, y, direction);
    const uint8_t limit = w.s[G3_SW_REDUNDANCY_LIMIT];
    // The offset test runs only while redundancy_tests is under the limit, so a limit of 0
    // disables it; a redundant frame still reports its offset.
    if (st->redundancy_tests < limit && w.s[G3_SW_OFFSET_TOLERANCE] != 0 && redundant_check_by_offset(w)) {
      *x_offset = x;
      *y_offset = y;
      return report_unkept(w, percentage, G3_SWIPE_IMAGE_REDUNDANT);
    }

    // Image selection.
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "F01") "%d %d", std::abs(st->acc_x), std::abs(st->acc_y));
    const int32_t s7 = w.s[G3_SW_KEEP_MOVEMENT];
    const bool still = std::abs(st->acc_x) <= s7 && std::abs(st->acc_y) <= s7;
    // Method 3 skips frames once the phase quota is reached. A frame tracked badly, or moving more
    // than G3_SW_KEEP_MOVEMENT in one step, counts as low-score, gets offset (3,3) and is kept;
    // any other frame is kept only when the accumulated movement exceeds the setting on some axis.
    if (method == 3) {
      const int32_t added = g_opt->enroll_capacity - w.c->remaining;
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "F02") "%d %d", added, st->phase_remaining);
      if (added >= st->phase_remaining) {
        keep = false;
      } else if (score < kTrackScore || std::abs(x) > s7 || std::abs(y) > s7) {
        ++st->low_score_frames;
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "F03") "%d", st->low_score_frames);
        x = y = 3;
      } else {
        keep = !still;
      }
    } else if (score < kTrackScore) {
      ++st->low_score_frames;
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "F04") "%d", st->low_score_frames);
      shake(features, x, y);
    } else {
      keep = !still;
    }
    *x_offset = x;
    *y_offset = y;
    // The too-fast test comes after the offsets are written back, so the caller still receives
    // them.
    if (too_fast(w)) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "F07") "too fast");
      st->last_result = G3_SWIPE_TOO_FAST;
      return report_unkept(w, percentage, G3_SWIPE_TOO_FAST);
    }
    if (!keep) {
      st->last_result = G3_SWIPE_IMAGE_SKIPPED;
      return report_percentage(w, f, x, y, *direction, percentage, G3_SWIPE_IMAGE_SKIPPED);
    }
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "FFF") "select");
    st->acc_x = st->acc_y = 0;
    code = append_image_to_buf(w, f);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "05") "%d", code);
  }
  // Any error other than redundancy frees the buffered frames before returning.
  if (code < 0 && code != G3_ENROLL_REDUNDANT) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "18") "%d", code);
    g3_free_enroll_list(env);
    return code;
  }
  st->last_result = code;
  if (code == G3_ENROLL_REDUNDANT) return report_unkept(w, percentage, code);
  return report_percentage(w, f, x, y, *direction, percentage, code);
}

// Adds the swipe's buffered frames to the template (and to a swipe chain).
int32_t enroll_to_template(Swipe& w, int32_t* engine_value) {
  g3_enroll_environment* env = w.env;
  const uint8_t* s = w.s;
  g3_enroll_environment* chain = nullptr;
  if (s[G3_SW_MATCH_TESTS] != 0) {
    chain = g3_enroll_init2();
    if (chain == nullptr) return G3_ERR_GENERAL;
  }
  const bool buffered_sets = s[G3_SW_BUFFER_FEATURES] == 1;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "L01") "%d", s[G3_SW_BUFFER_FEATURES]);
  const int32_t count = buffered_sets ? env->image2_count : env->image_count;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "L02") "%d", count);
  int32_t rc = G3_OK;
  for (int32_t i = 0; i < count && rc >= 0; ++i) {
    g3_features* set = nullptr;
    if (buffered_sets) {
      set = g3_clone_features(static_cast<const g3_features*>(env->images2[i]));
      if (set == nullptr) rc = G3_ERR_GENERAL;
    } else {
      rc = extract_copy(env->images[i][0], env->image_width, env->image_height, &set);
      if (rc == G3_ERR_EXTRACT) G3_API_LOG(G3_LOG_ERROR, "9938L03=>Fail");
    }
    if (rc < 0) break;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "L04") "%d", set->count);
    if (set->count < kMinKeypoints) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "L05") "bad image");
    } else if ((rc = duplicate_check(w.c->duplicate_check_enabled, i, set)) == 0) {
      rc = g3_enroll_add_feature(set, env, engine_value, g_opt);
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "L06") "add");
      if (rc >= 0 && chain != nullptr && i < kMaxChainFrames) {
        const int32_t chained = g3_enroll_chain(set, chain, g_opt);
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "LFF") "%d", chained);
        if (chained < 0) rc = chained;
      }
    }
    g3_free_features(set);
  }
  if (chain != nullptr) {
    // The chain template replaces the stored one only when every frame succeeded and the swipe did
    // not end redundant; the chain's own template and environment are freed either way.
    if (rc >= 0 && w.st->last_result != G3_ENROLL_REDUNDANT) {
      g3_free_enroll_feature(env->chain_template);
      env->chain_template = chain->template_features != nullptr
                                ? g3_clone_enroll_feature(chain->template_features)
                                : nullptr;
    }
    g3_free_enroll_feature(chain->template_features);
    chain->template_features = nullptr;
    g3_free_enroll_environment(chain);
  }
  return rc < 0 ? rc : G3_OK;
}

// A rollback restores the map, position, remaining count and percent from the snapshot; otherwise
// the current values become the snapshot. This runs at every swipe end, so the snapshot holds the
// state at the start of the next swipe. Per-swipe counters are cleared either way.
void backup_rollback_last_parm(Swipe& w, bool rollback, int32_t* percentage) {
  g3_swipe_state* st = w.st;
  g3_swipe_maps* m = st->maps;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "H01") "%d", rollback ? 1 : 0);
  const size_t bytes = static_cast<size_t>(m->width) * static_cast<size_t>(m->height);
  if (rollback) {
    m->map_x = m->saved_map_x;
    m->painted = m->saved_painted;
    if (bytes > 0) std::memcpy(m->map, m->saved_map, bytes);
    w.c->remaining = st->saved_remaining;
    *percentage = g_last_percentage = st->saved_percent;
  } else {
    m->saved_map_x = m->map_x;
    m->saved_painted = m->painted;
    if (bytes > 0) std::memcpy(m->saved_map, m->map, bytes);
    st->saved_remaining = w.c->remaining;
    st->saved_percent = g_last_percentage;
  }
  st->low_score_frames = 0;
  st->frame_count = 0;
  st->match_tests = 0;
  st->total_x = st->total_y = 0;
  st->offset_count = 0;
  std::memset(st->offset_x, 0, sizeof st->offset_x);
  std::memset(st->offset_y, 0, sizeof st->offset_y);
}

// Ends a swipe: a short swipe may turn on the boost, the too-fast and redundancy outcomes choose
// between rollback and enrolling the buffered frames, and the buffer is freed on every path.
int32_t swipe_end(Swipe& w, const Frame& f, int32_t* percentage, uint32_t direction,
                  int32_t* engine_value) {
  g3_swipe_state* st = w.st;
  const uint8_t* s = w.s;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "10"));
  free_quick_features(w.env);
  // Fewer than 25 frames with G3_SW_BOOST_SHORT set makes later percentages 1.5 times larger.
  if (s[G3_SW_BOOST_SHORT] != 0 && st->frame_count < 25) {
    st->percent_boost = 1;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "11"));
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "12") "%d", st->frame_count);
  bool fast = st->last_result == G3_SWIPE_TOO_FAST;
  // With four frames or fewer, method 3 counts as too fast only when its column is painted short
  // of map_height minus the run; other methods always count as too fast.
  if (!fast && s[G3_SW_TOO_FAST] != 0 && st->last_result != G3_ENROLL_COMPLETE &&
      st->frame_count <= 4) {
    if (w.c->method == 3) {
      const int32_t run = direction == 1 ? f.width : f.height;
      fast = st->maps->painted < w.map_height - run;
      if (fast) G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "13") "too fast");
    } else {
      fast = true;
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "14") "too fast");
    }
  }
  const bool rollback = (fast && s[G3_SW_ROLLBACK_TOO_FAST] == 1) ||
                        (st->last_result == G3_ENROLL_REDUNDANT && s[G3_SW_ROLLBACK_REDUNDANT] == 1);
  backup_rollback_last_parm(w, rollback, percentage);
  // A rollback returns G3_ENROLL_REDUNDANT, whether it came from redundancy or from speed.
  int32_t rc = G3_ENROLL_REDUNDANT;
  if (!rollback) {
    rc = enroll_to_template(w, engine_value);
    if (rc < 0) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "15") "%d", rc);
      g3_free_enroll_list(w.env);
      return rc;
    }
    rc = fast ? G3_SWIPE_TOO_FAST : G3_SWIPE_PHASE_DONE;
  }
  *percentage = g_last_percentage;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "16") "%d", *percentage);
  // Completion overrides the result and moves the API state to G3_STATE_ENROLL_DONE.
  if (st->last_result == G3_ENROLL_COMPLETE) {
    *percentage = 100;
    g_g3_algo_api_state = G3_STATE_ENROLL_DONE;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "17") "done");
    rc = G3_ENROLL_COMPLETE;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "18") "%d", rc);
  g3_free_enroll_list(w.env);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "FF"));
  return rc;
}

bool valid_phase_count(uint8_t n) { return n == 1 || n == 3 || n == 5; }

}  // namespace

extern "C" {

// Quick features are extracted from a private copy with the prefilter on; the caller owns the
// returned block and releases it with KSFree, as free_quick_features does.
qm_features* g3_swipe_quick_features(const uint8_t* pixels, int32_t width, int32_t height) {
  qm_option* option = qm_alloc_option();
  auto* features = static_cast<qm_features*>(KSAlloc(sizeof(qm_features)));
  auto* copy = static_cast<unsigned char*>(
      KSAlloc(static_cast<uint64_t>(width) * static_cast<uint64_t>(height)));
  if (option == nullptr || features == nullptr || copy == nullptr) {
    qm_free_option(option);
    KSFree(features);
    KSFree(copy);
    return nullptr;
  }
  option->qm_prefilter = 1;
  std::memcpy(copy, pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
  qm_extract(copy, width, height, features, option);
  KSFree(copy);
  qm_free_option(option);
  return features;
}

g3_swipe_maps* alloc_enroll_map_parm(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // One block holds the header, then the map and its snapshot, each width*height bytes; their
  // contents are not cleared here.
  auto* m = static_cast<g3_swipe_maps*>(KSAlloc(sizeof(g3_swipe_maps) + 2 * bytes));
  if (m == nullptr) return nullptr;
  m->map = reinterpret_cast<uint8_t*>(m + 1);
  m->saved_map = m->map + bytes;
  m->width = width;
  m->height = height;
  return m;
}

// The next g3_swipe_enroll_ex call allocates a fresh map.
void g3_swipe_free_maps(_enroll_context_* c) {
  if (c == nullptr || c->swipe_state == nullptr) return;
  g3_swipe_state* st = swipe_state_of(c);
  KSFree(st->maps);
  st->maps = nullptr;
}

// Runs only when the flag is set and only for indexes 0, 5, 10 and so on. Each loaded template, in
// g_match_index_array order, is verified with score mode 1, and a score at or above policy slot 0
// stops the loop with G3_ERR_DUPLICATE. The mode is restored on every path.
int32_t duplicate_check(int32_t flag, int32_t index, g3_features* set) {
  if (flag == 0 || index % 5 != 0) return G3_OK;
  const int32_t saved_mode = g_opt->ml_score_mode;
  g_opt->ml_score_mode = 1;
  const int32_t loaded = g_g3_enroll_db.loaded_count;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "K01") "%d", loaded);
  int32_t rc = G3_OK;
  for (int32_t i = 0; i < loaded && i < G3_MAX_TEMPLATES && rc == G3_OK; ++i) {
    g3_enroll_features* templ = g_g3_enroll_db.slots[g_match_index_array[i]].features;
    if (templ == nullptr) {
      G3_API_LOG(G3_LOG_TRACE, "9938k02==>Fail");
      continue;
    }
    int32_t updated = 0, score = 0;
    if (g3_verify_one_finger(set, templ, &updated, 1, &score) != 0) {
      rc = G3_ERR_GENERAL;
      break;
    }
    G3_API_LOG(G3_LOG_TRACE, "9938k03==>%d", score);
    if (score >= g_learning_policy[0]) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "KFF") "%d %d", score, g_learning_policy[0]);
      rc = G3_ERR_DUPLICATE;
    }
  }
  g_opt->ml_score_mode = saved_mode;
  return rc;
}

// A null image ends the swipe, and any other image is one frame; both paths pass the same checks
// first, so even a swipe end needs sizes that fit the map.
int32_t g3_swipe_enroll_ex(const uint8_t* image, int32_t width, int32_t height,
                           _enroll_context_* c, int32_t* percentage, int32_t map_width,
                           int32_t map_height, int32_t* x_offset, int32_t* y_offset,
                           uint32_t* quick_score, uint32_t* swipe_direction,
                           int32_t* engine_value) {
  if (x_offset == nullptr || y_offset == nullptr || quick_score == nullptr ||
      swipe_direction == nullptr || engine_value == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  Swipe w{c, swipe_state_of(c), c->swipe_settings, c->environment, map_width, map_height};
  g3_swipe_state* st = w.st;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "A01"));
  // With nothing remaining, frames are refused unless the enrolment is already complete.
  if (c->remaining == 0 && st->last_result != G3_ENROLL_COMPLETE) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("38", "A02") "%d %d", c->remaining, st->last_result);
    return G3_ENROLL_NOT_ACCEPTING;
  }
  if (c->method == 3 && !valid_phase_count(w.s[G3_SW_PHASES_HORIZONTAL]) &&
      !valid_phase_count(w.s[G3_SW_PHASES_VERTICAL])) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "AFF") "%d %d", w.s[G3_SW_PHASES_HORIZONTAL],
               w.s[G3_SW_PHASES_VERTICAL]);
    return G3_ENROLL_NOT_ACCEPTING;
  }
  if (w.env == nullptr) return G3_ENROLL_NOT_ACCEPTING;
  // A frame must fit the map, and the map keeps the size it was made for.
  if (width <= 0 || height <= 0 || map_width < width || map_height < height ||
      (st->maps != nullptr && (st->maps->width != map_width || st->maps->height != map_height)))
    return G3_ERR_BAD_PARAMETER;
  if (st->maps == nullptr) {
    st->maps = alloc_enroll_map_parm(map_width, map_height);
    if (st->maps == nullptr) return G3_ERR_SWIPE_MAP;
    // The first map seeds the phase quota and the rollback snapshot with the current remaining
    // count.
    st->phase_remaining = st->saved_remaining = c->remaining;
  }
  // The buffered frames of a swipe share one size.
  g3_enroll_environment* env = w.env;
  // The first buffered frame fixes the size, which can change only while both buffers are empty.
  if (env->image_count + env->image2_count == 0) {
    env->image_width = width;
    env->image_height = height;
  } else if (env->image_width != width || env->image_height != height) {
    return G3_ERR_BAD_PARAMETER;
  }
  const Frame f{image, width, height};
  if (image == nullptr) return swipe_end(w, f, percentage, *swipe_direction, engine_value);
  return swipe_frame(w, f, percentage, x_offset, y_offset, quick_score, swipe_direction);
}

}  // extern "C"
