// Swipe coverage maps and frame chaining.
#include "G3Matcher/kernel/g3_swipe.h"

#include "G3Matcher/kernel/g3_match.h"
#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_table/g3_geometry_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// A weak frame with no chain open.
constexpr int32_t kNoChain = 5;

// v / 65536 rounded half away from zero.
int32_t round16(int64_t v) { return static_cast<int32_t>(v > 0 ? (v + 32768) >> 16 : (v + 32767) >> 16); }

// Counts the non-zero bytes of the whole map, with width x height worked out in 64 bits.
int32_t count_painted(const uint8_t* map, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const auto n = static_cast<int64_t>(width) * height;
  return static_cast<int32_t>(std::count_if(map, map + n, [](uint8_t v) { return v != 0; }));
}

// Releases the detail's tables, then the struct itself.
void free_detail(g3_match_detail* detail) {
  if (detail == nullptr) return;
  g3_free_match_detail(detail);
  KSFree(detail);
}

// Only rotation, dx and dy are copied from `from`.
g3_match_detail* new_transform(const g3_match_detail& from) {
  auto* t = static_cast<g3_match_detail*>(KSAlloc(sizeof(g3_match_detail)));
  if (t != nullptr) {
    t->rotation = from.rotation;
    t->dx = from.dx;
    t->dy = from.dy;
  }
  return t;
}

// A keypoint's place (12 bytes), saved around a match that moves the set.
struct Place {
  int32_t x;
  int32_t y;
  int32_t angle;
};

// `places` must have room for set->count entries.
void save_places(const g3_features* set, Place* places) {
  for (int32_t i = 0; i < set->count; ++i) {
    const g3_keypoint& k = set->keypoints[i];
    places[i] = Place{k.x, k.y, k.angle};
  }
}

// `saved` is the count save_places saw: only those places are known.
void restore_places(g3_features* set, const Place* places, int32_t saved) {
  // Restores only the keypoints that were saved, even if the set has grown since.
  for (int32_t i = 0; i < std::min(set->count, saved); ++i) {
    g3_keypoint& k = set->keypoints[i];
    k.x = places[i].x;
    k.y = places[i].y;
    k.angle = static_cast<int16_t>(places[i].angle);
  }
}

// Score of a copy of `probe` (with its image, so that the matcher sees
// the same set) against `reference`, with a fresh detail; the probe itself
// does not move. 0, the matcher's error, or G3_ERR_GENERAL.
int32_t match_pair(const g3_features* reference, const g3_features* probe,
                   const g3_option* option, g3_match_detail** detail, int32_t* score) {
  *detail = static_cast<g3_match_detail*>(KSAlloc(sizeof(g3_match_detail)));
  // The matcher works on a clone that keeps its image, so `probe` does not move.
  g3_features* moved = g3_clone_features_plus(probe);
  int32_t rc = G3_ERR_GENERAL;
  *score = 0;
  if (*detail != nullptr && moved != nullptr) rc = g3_match(reference, moved, option, *detail, score);
  g3_free_features(moved);
  // On any non-zero result the detail is freed and *detail becomes null, so a caller gets a detail
  // only on success.
  if (rc != 0) {
    free_detail(*detail);
    *detail = nullptr;
  }
  return rc;
}

// Aligns `set` by the chain's transform and unites it into the template's
// last view.
int32_t unite_into_last_view(g3_features* set, g3_enroll_features* templ, g3_match_detail* chain,
                             const g3_option* option) {
  // Turns and shifts the set by the accumulated chain transform. count is then reset, because the
  // chain holds only that transform.
  g3_rotate_feature_new10_2(set, chain->rotation);
  g3_shift_feature(set, chain->dx, chain->dy);
  chain->count = 0;
  // With no view to unite into there is nothing to do, and that counts as success.
  if (templ->count < 1) return G3_OK;
  return union_feature(&templ->features[templ->count - 1], set, chain, 1, option);
}

// The decision shared by both chainers once the pair is scored. `previous`
// becomes the new view when a chain opens.
int32_t chain_step(g3_features* set, const g3_features* previous, g3_enroll_features** templ,
                   g3_match_detail** chain, const g3_match_detail& detail, int32_t score,
                   const g3_option* option) {
  // A score below merge_threshold with no open chain returns kNoChain (5). With an open chain, the
  // chain is freed, which closes it.
  if (score < option->merge_threshold) {
    if (*chain == nullptr) return kNoChain;
    free_detail(*chain);
    *chain = nullptr;
    return G3_OK;
  }
  if (*chain != nullptr) {
    // Composes the new pair's transform onto the accumulated one.
    merge_match_detail(*chain, &detail);
  } else {
    g3_match_detail* opened = new_transform(detail);
    if (opened == nullptr) return G3_ERR_GENERAL;
    // `previous` becomes a new view before the set is united into it. On failure the new transform
    // is freed, so the chain stays closed.
    if (g3_append_feature(templ, previous) != G3_OK) {
      free_detail(opened);
      return G3_ERR_GENERAL;
    }
    *chain = opened;
  }
  const int32_t united = unite_into_last_view(set, *templ, *chain, option);
  // Negative errors from union_feature are passed on, and any other result becomes G3_OK.
  return united < 0 ? united : G3_OK;
}

}  // namespace

extern "C" {

int32_t map_area(uint8_t* map, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1) {
  // Paints the half-open rectangle [x0, x1) x [y0, y1) with 255 after clamping it to the map. For
  // example, width 10 with x0 = -2 and x1 = 3 paints columns 0..2. Returns the painted count of
  // the whole map, not just this rectangle.
  if (width <= 0 || height <= 0) return 0;
  x0 = std::clamp(x0, 0, width);
  x1 = std::clamp(x1, 0, width);
  y0 = std::clamp(y0, 0, height);
  y1 = std::clamp(y1, 0, height);
  for (int32_t y = y0; x0 < x1 && y < y1; ++y)
    std::memset(map + static_cast<int64_t>(y) * width + x0, 255, static_cast<size_t>(x1 - x0));
  return count_painted(map, width, height);
}

int32_t g3_swipe_enroll_area_v1(uint8_t* map, int32_t width, int32_t height, int32_t w, int32_t h,
                                int32_t* x, int32_t* y) {
  *y = std::clamp(*y, 0, std::max(height - h, 0));
  return map_area(map, width, height, *x, *y, *x + w, *y + h);
}

int32_t g3_swipe_enroll_area_v2(uint8_t* map, int32_t width, int32_t height, int32_t w, int32_t h,
                                int32_t* dx, int32_t* dy) {
  // A centred placement. Each offset is clamped so the rectangle stays inside the map: width 100
  // with w 60 gives cx 20, so dx 30 becomes 20 and the rectangle covers x 40..99.
  const int32_t cx = std::max((width - w) / 2, 0), cy = std::max((height - h) / 2, 0);
  *dx = std::clamp(*dx, -cx, cx);
  *dy = std::clamp(*dy, -cy, cy);
  return map_area(map, width, height, cx + *dx, cy + *dy, cx + *dx + w, cy + *dy + h);
}

int32_t g3_swipe_enroll_area_fill(uint8_t* map, int32_t width, int32_t height, int32_t w,
                                  int32_t h, int32_t x, int32_t* value) {
  *value = height - h;
  return map_area(map, width, height, x, 0, x + w, height);
}

void merge_match_detail(g3_match_detail* acc, const g3_match_detail* d) {
  const int32_t a = acc->rotation;
  // The new shift is turned by the accumulated rotation, using the turn index for -a, before it is
  // added.
  const int32_t k = a == 0 ? 0 : a > 0 ? 360 - a : -a;
  const int64_t c = COS_2E16[k % 360], s = SIN_2E16[k % 360];
  acc->dx = static_cast<int16_t>(acc->dx + round16(c * d->dx - s * d->dy));
  acc->dy = static_cast<int16_t>(acc->dy + round16(c * d->dy + s * d->dx));
  // Rotations add with one wrap each way, so 300 + 90 gives 30.
  int32_t r = a + d->rotation;
  if (r >= 360) r -= 360;
  else if (r < 0) r += 360;
  acc->rotation = static_cast<int16_t>(r);
}

// The first call only creates the template and stores a clone of the frame. Each later frame is
// matched against last_view, and the chain is stepped on the result.
int32_t g3_enroll_chain(g3_features* set, g3_enroll_environment* env, const g3_option* option) {
  if (env->template_features == nullptr) {
    env->template_features = g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS);
    if (env->template_features == nullptr) return G3_ERR_GENERAL;
  }
  if (env->last_view == nullptr) {
    env->last_view = g3_clone_features(set);
    return env->last_view != nullptr ? G3_OK : G3_ERR_GENERAL;
  }
  // The frame itself is matched: the matcher moves it in place (its places
  // come back afterwards) and may rewrite keypoints' descriptors and
  // responses, which the frame keeps.
  auto* detail = static_cast<g3_match_detail*>(KSAlloc(sizeof(g3_match_detail)));
  auto* places = static_cast<Place*>(
      KSAlloc(sizeof(Place) * static_cast<uint64_t>(std::max<int32_t>(set->count, 1))));
  if (detail == nullptr || places == nullptr) {
    KSFree(detail);
    KSFree(places);
    return G3_ERR_GENERAL;
  }
  save_places(set, places);
  const int32_t saved = set->count;
  int32_t score = 0;
  // A failed match returns the matcher's error and keeps last_view.
  const int32_t matched = g3_match(env->last_view, set, option, detail, &score);
  restore_places(set, places, saved);
  KSFree(places);
  // The copy is taken after the places come back and before chain_step moves the set. last_view
  // therefore holds the frame in its own coordinates.
  g3_features* copy = matched == 0 ? g3_clone_features(set) : nullptr;
  if (matched != 0 || copy == nullptr) {
    free_detail(detail);
    return matched != 0 ? matched : G3_ERR_GENERAL;
  }
  const bool was_open = env->chain_detail != nullptr;
  const int32_t rc = chain_step(set, env->last_view, &env->template_features, &env->chain_detail,
                                *detail, score, option);
  free_detail(detail);
  // If the chain could not open, last_view is kept and only the copy is freed.
  if (rc == G3_ERR_GENERAL && !was_open && env->chain_detail == nullptr) {
    g3_free_features(copy);  // the chain could not open: nothing changed
    return rc;
  }
  // A chain that has just opened starts the view count at 1.
  if (!was_open && env->chain_detail != nullptr) env->view_count = 1;
  g3_free_features(env->last_view);
  env->last_view = copy;
  return rc;
}

int32_t g3_enroll_chain2(g3_features* set, const g3_features* previous, g3_enroll_features* templ,
                         g3_match_detail** acc, const g3_option* option) {
  // With no previous frame there is nothing to chain. Unlike g3_enroll_chain, the caller keeps the
  // frames and the accumulated transform in *acc.
  if (previous == nullptr) return G3_OK;
  if (templ == nullptr) return G3_ERR_GENERAL;
  g3_match_detail* detail = nullptr;
  int32_t score = 0;
  // The frame is scored through a clone, so set moves only when chain_step unites it.
  const int32_t matched = match_pair(previous, set, option, &detail, &score);
  if (matched != 0) return matched;
  g3_enroll_features* target = templ;
  const int32_t rc = chain_step(set, previous, &target, acc, *detail, score, option);
  free_detail(detail);
  return rc;
}

}  // extern "C"
