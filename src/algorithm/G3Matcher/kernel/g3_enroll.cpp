/*
 * Builds a multi-view keypoint template from successive sets and keeps a cache of matched probes
 * that can be learnt into it. g3_enroll_init creates the environment. While view_count is at most
 * cross_test_views, each set sent to g3_enroll_add_feature is stored and cross-tested both ways
 * against earlier views, filling link_matrix, link_details and link_refs; later sets are matched
 * against the template and learnt. g3_enroll_result merges the linked views into template_features
 * on first use, picking as base the view linked to the most unused views. g3_enroll_final trims
 * and rescales the template and frees the environment, handing the template to the caller.
 * union_feature is the step shared by merging, learning, fusion and the cache.
 */
#include "G3Matcher/kernel/g3_enroll.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "G3Matcher/kernel/g3_geometry.h"
#include "G3Matcher/kernel/g3_match.h"
#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_extract/g3_extract.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"

namespace {

// Fixed cap on views in a template and in the cache; it also sizes the score array in
// g3_cache_add.
constexpr int32_t kTemplateViews = 64;
// Response that marks keypoints of a finished template when mark_enrolled is set. union_feature
// keeps marked added points and neither replaces nor suppresses marked matched base points.
constexpr uint32_t kEnrolledResponse = 8191;
// Returned in place of the running result when a set is judged redundant.
constexpr int32_t kRedundant = 3;

// Cell (row, col) of link_refs, a table of row pointers. It is returned by reference so callers
// can free and replace the ref_count snapshot that cross_test stores.
uint8_t*& link_refs_cell(g3_enroll_environment* env, int32_t row, int32_t col) {
  return static_cast<uint8_t**>(env->link_refs[row])[col];
}

g3_match_detail*& link_detail_cell(g3_enroll_environment* env, int32_t row, int32_t col) {
  return static_cast<g3_match_detail**>(env->link_details[row])[col];
}

// For heap-allocated details: frees the contents, then the struct. Details on the stack get
// g3_free_match_detail alone.
void free_detail(g3_match_detail* detail) {
  g3_free_match_detail(detail);
  KSFree(detail);
}

// Frees the details and probe clones a list holds and clears its slots.
void clear_list(g3_match_detail_list* list) {
  for (int32_t j = 0; j < list->count; ++j) {
    if (list->details[j] != nullptr) free_detail(list->details[j]);
    g3_free_features(list->features[j]);
    list->details[j] = nullptr;
    list->features[j] = nullptr;
  }
  // Reset together with the slots, so the list carries only the next comparison's totals.
  list->pair_total = 0;
  list->overlap = 0;
}

// Counts of a view merged into another: +1 on the receiving side, +4 on the
// merged side, both capped at 127.
void raise_merged_counts(const g3_match_detail* detail) {
  // Example: a probe point at ref_count 125 becomes 127, not 129, because of the cap.
  for (int32_t p = 0; p < detail->count; ++p) {
    g3_keypoint* a = detail->ref_points[p];
    g3_keypoint* b = detail->probe_points[p];
    a->ref_count = static_cast<int8_t>(std::min(a->ref_count + 1, 127));
    b->ref_count = static_cast<int8_t>(std::min(b->ref_count + 4, 127));
  }
}

// Removes the cleared slots of the view table, keeping the order.
void compact(g3_enroll_features* templ) {
  // Stable: kept views move down in order, and the tail slots are nulled.
  int32_t kept = 0;
  for (int32_t i = 0; i < templ->count; ++i)
    if (templ->features[i] != nullptr) templ->features[kept++] = templ->features[i];
  for (int32_t i = kept; i < templ->count; ++i) templ->features[i] = nullptr;
  templ->count = kept;
}

// A merged set keeps keypoints only: the image and both maps are released and nulled.
void drop_extras(g3_features* set) {
  KSFree(set->image);
  G3FreeImage(set->partial_map);
  G3FreeImage(set->uniqueness_map);
  set->image = nullptr;
  set->partial_map = nullptr;
  set->uniqueness_map = nullptr;
}

// Saved positions and angles of a set; `ok` is false when the copy could
// not be allocated.
class SavedPlaces {
 public:
  // Room for at least one entry even for an empty set, so ok() reports only a failed allocation.
  // Callers snapshot a set before a match that may move its keypoints and restore it when the
  // match is not used.
  explicit SavedPlaces(const g3_features* set)
      : count_(set->count),
        places_(static_cast<int32_t*>(
            KSCAlloc(3 * static_cast<uint64_t>(std::max(count_, 1)), sizeof(int32_t)))) {
    for (int32_t i = 0; places_ != nullptr && i < count_; ++i) {
      places_[3 * i] = set->keypoints[i].x;
      places_[3 * i + 1] = set->keypoints[i].y;
      places_[3 * i + 2] = set->keypoints[i].angle;
    }
  }
  ~SavedPlaces() { KSFree(places_); }
  SavedPlaces(const SavedPlaces&) = delete;
  SavedPlaces& operator=(const SavedPlaces&) = delete;
  bool ok() const { return places_ != nullptr; }
  void restore(g3_features* set) const {
    // Restores no more than the smaller of the saved and current counts, so a set that shrank is
    // not overrun.
    for (int32_t i = 0; places_ != nullptr && i < set->count && i < count_; ++i) {
      set->keypoints[i].x = places_[3 * i];
      set->keypoints[i].y = places_[3 * i + 1];
      set->keypoints[i].angle = static_cast<int16_t>(places_[3 * i + 2]);
    }
  }

 private:
  int32_t count_;
  int32_t* places_;
};

// Creates the template on first use. A full template is not an error: the set is left out and
// G3_OK is returned. plus selects g3_clone_features_plus over g3_clone_features.
int32_t append_to(g3_enroll_features** templ, const g3_features* set, bool plus) {
  if (*templ == nullptr) {
    *templ = g3_alloc_enroll_feature(kTemplateViews);
    if (*templ == nullptr) return G3_ERR_GENERAL;
  }
  g3_enroll_features* t = *templ;
  if (t->count >= kTemplateViews || t->count >= t->capacity) return G3_OK;
  g3_features* copy = plus ? g3_clone_features_plus(set) : g3_clone_features(set);
  if (copy == nullptr) return G3_ERR_GENERAL;
  t->features[t->count++] = copy;
  return G3_OK;
}

// The cross test of view `row` (reference) against `set`, stored as the
// link of (row, col).
int32_t cross_test(g3_enroll_environment* env, int32_t row, int32_t col, const g3_features* set,
                   const g3_option* o) {
  // Matches a clone so that `set` stays unchanged.
  g3_features* clone = g3_clone_features(set);
  auto* detail = static_cast<g3_match_detail*>(KSCAlloc(1, sizeof(g3_match_detail)));
  if (clone == nullptr || detail == nullptr) {
    g3_free_features(clone);
    KSFree(detail);
    return G3_ERR_GENERAL;
  }
  int32_t score = 0;
  const int32_t rc = g3_match(env->views[row], clone, o, detail, &score);
  if (rc != G3_OK) {
    g3_free_features(clone);
    free_detail(detail);
    return rc;
  }
  // Link strength is the number of matched pairs capped at 255, or 0 below 2 pairs or below
  // merge_threshold. Forty pairs above the threshold store 40; 300 store 255. Since 1 never
  // occurs, link > 1 means any link.
  const int32_t link =
      detail->count < 2 || score < o->merge_threshold ? 0 : std::min(detail->count, 255);
  env->link_matrix[row][col] = static_cast<uint8_t>(link);
  if (link > 1) {
    // One byte per clone keypoint: its ref_count after increase_matched_ref, which merge_feature
    // copies back into the view.
    auto* refs = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(std::max(clone->count, 1))));
    if (refs == nullptr) {
      env->link_matrix[row][col] = 0;
      g3_free_features(clone);
      free_detail(detail);
      return G3_ERR_GENERAL;
    }
    increase_matched_ref(detail);
    g3_features* target = env->views[col];
    // The probe points pointed into the clone, which is freed below. They are rebased to the same
    // index in views[col], which holds the same keypoints, so merge_feature can unite that view
    // directly.
    for (int32_t p = 0; p < detail->count; ++p)
      detail->probe_points[p] = target->keypoints + (detail->probe_points[p] - clone->keypoints);
    for (int32_t i = 0; i < clone->count; ++i)
      refs[i] = static_cast<uint8_t>(clone->keypoints[i].ref_count);
    // Any earlier link of this cell is replaced.
    free_detail(link_detail_cell(env, row, col));
    KSFree(link_refs_cell(env, row, col));
    link_detail_cell(env, row, col) = detail;
    link_refs_cell(env, row, col) = refs;
  } else {
    free_detail(detail);
  }
  g3_free_features(clone);
  return G3_OK;
}

// Unites a copy of view i (with image and maps) into view j when view j's
// match of it reaches merge_threshold; *result gets the matcher's result
// (G3_ERR_GENERAL when the copy cannot be made). True when united.
bool unite_copy(g3_enroll_features* templ, int32_t i, int32_t j, const g3_option* o,
                int32_t* result) {
  // Works on a copy so view i stays whole; the caller removes view i once any union succeeds.
  g3_features* copy = g3_clone_features_plus(templ->features[i]);
  if (copy == nullptr) {
    *result = G3_ERR_GENERAL;
    return false;
  }
  // Stack detail, so only its contents are freed below.
  g3_match_detail detail{};
  int32_t score = 0;
  *result = g3_match(templ->features[j], copy, o, &detail, &score);
  bool united = false;
  if (*result == G3_OK && score >= o->merge_threshold) {
    increase_matched_ref(&detail);
    united = union_feature(&templ->features[j], copy, &detail, 1, o) == G3_OK;
  }
  g3_free_features(copy);
  g3_free_match_detail(&detail);
  return united;
}

// Base choice: the view linked to the most unused views, when it reaches
// 2 links (fewer than 6 views) or 3; -1 for none.
int32_t choose_base(const uint8_t* links, const g3_enroll_environment* env) {
  // Ties keep the earliest view because the count must rise strictly. With 5 views a best count of
  // 2 is enough; with 7 it must reach 3.
  const int32_t k = env->view_count;
  const int32_t n = env->capacity;
  int32_t best = -1;
  int32_t best_count = 0;
  for (int32_t i = 0; i < k; ++i) {
    int32_t c = 0;
    for (int32_t j = 0; j < k; ++j)
      if (env->used[j] == 0 && links[static_cast<size_t>(i * n + j)] != 0) ++c;
    if (c > best_count) {
      best_count = c;
      best = i;
    }
  }
  return best_count >= (k < 6 ? 2 : 3) ? best : -1;
}

// Turns and shifts view i into the base's frame by the (b, i) link, restores its ref_count
// snapshot and unites it without learning. The link detail's probe points address view i itself,
// which is why cross_test rebased them.
int32_t merge_feature(g3_enroll_environment* env, g3_features** base, int32_t b, int32_t i,
                      const g3_option* o) {
  g3_features* view = env->views[i];
  const g3_match_detail* detail = link_detail_cell(env, b, i);
  const uint8_t* refs = link_refs_cell(env, b, i);
  g3_rotate_feature(view, detail->rotation);
  g3_shift_feature(view, detail->dx, detail->dy);
  for (int32_t p = 0; p < view->count && refs != nullptr; ++p)
    view->keypoints[p].ref_count = static_cast<int8_t>(refs[p]);
  const int32_t rc = union_feature(base, view, detail, 0, o);
  // The view is used up either way: its slot never holds a freed set.
  g3_free_features(view);
  env->views[i] = nullptr;
  return rc;
}

// Works on a copy of the link matrix, n x n bytes read from row 0 on with the rows taken as
// contiguous, because merged views get their rows and columns cleared.
bool enroll_merge(g3_enroll_environment* env, g3_enroll_features* templ, const g3_option* o) {
  const int32_t n = env->capacity;
  const int32_t k = env->view_count;
  auto* links = static_cast<uint8_t*>(KSCAlloc(static_cast<uint64_t>(n), static_cast<uint64_t>(n)));
  if (links == nullptr) return false;
  std::memcpy(links, env->link_matrix[0], static_cast<size_t>(n) * static_cast<size_t>(n));
  // used: 0 unused, 1 chosen as base, 2 merged into a base.
  std::memset(env->used, 0, static_cast<size_t>(n));
  for (;;) {
    const int32_t b = choose_base(links, env);
    if (b < 0) break;
    g3_features* merged = g3_clone_features(env->views[b]);
    if (merged == nullptr) {
      KSFree(links);
      return false;
    }
    const int32_t base_count = merged->count;
    env->used[b] = 1;
    // Each unused view linked from b is merged when it still exists and has a detail. It is then
    // marked and unlinked both ways, so no later base counts it.
    for (int32_t i = 0; i < k; ++i) {
      if (env->used[i] != 0 || links[static_cast<size_t>(b * n + i)] == 0) continue;
      if (env->views[i] != nullptr && link_detail_cell(env, b, i) != nullptr)
        merge_feature(env, &merged, b, i, o);
      env->used[i] = 2;
      for (int32_t c = 0; c < n; ++c) {
        links[static_cast<size_t>(i * n + c)] = 0;
        links[static_cast<size_t>(c * n + i)] = 0;
      }
    }
    // The merged set joins the template even when it did not grow, but then the loop stops, and
    // the views still unused are added unmerged below.
    const bool grew = merged->count > base_count;
    // A full template frees the merged set instead.
    if (templ->count < kTemplateViews)
      templ->features[templ->count++] = merged;
    else
      g3_free_features(merged);
    if (!grew) break;
  }
  // Leftover views are handed over and nulled in env, so the environment's teardown does not free
  // them; with a full template they stay in env and are freed with it.
  for (int32_t i = 0; i < k; ++i) {
    if (env->used[i] != 0 || env->views[i] == nullptr) continue;
    if (templ->count < kTemplateViews) {
      templ->features[templ->count++] = env->views[i];
      env->views[i] = nullptr;
    }
  }
  KSFree(links);
  return true;
}

// Recomputes the area only outside quick mode and with redundant_mode 2; otherwise returns the
// stored value.
int32_t refresh_area(g3_enroll_environment* env, const g3_option* o) {
  if (o->quick_enroll == 0 && o->redundant_mode == 2)
    env->template_area = g3_enroll_area(env->template_features);
  return env->template_area;
}

// Used after the cross-test phase to match set against every template view. A low score appends it
// as a new view; otherwise it is learnt, and appended when nothing is learnt.
int32_t add_to_template(const g3_features* set, g3_enroll_environment* env, int32_t r,
                        const g3_option* o) {
  const bool first = env->template_features == nullptr;
  g3_enroll_features* templ = g3_enroll_result(env, o);
  if (templ == nullptr) return G3_ERR_GENERAL;
  // The first call builds the template from the cross-tested views and takes its area as the
  // baseline for the gain test below.
  if (first) refresh_area(env, o);
  // At least one slot, so an empty template still gets a list; count is then set to the real view
  // count.
  g3_match_detail_list* list = g3_alloc_match_detail_list(std::max(templ->count, 1));
  if (list == nullptr) return G3_ERR_GENERAL;
  list->count = templ->count;
  int32_t score = 0;
  const int32_t rc = o->quick_enroll != 0 ? g3_match_enroll_quick(templ, set, list, o, &score)
                                          : g3_match_enroll(templ, set, list, o, &score);
  if (rc != G3_OK) {
    g3_free_match_detail_list(list);
    return rc;
  }
  if (score < o->redundant_threshold) {
    g3_free_match_detail_list(list);
    const int32_t appended = g3_append_feature(&env->template_features, set);
    if (appended != G3_OK) return appended;
    refresh_area(env, o);
    return r;
  }
  if (g3_learning(templ, list, o) == G3_ERR_NOTHING_LEARNT)
    g3_append_feature(&env->template_features, set);
  g3_free_match_detail_list(list);
  if (o->quick_enroll == 0 && o->redundant_mode == 2) {
    const int32_t before = env->template_area;
    const int32_t area = g3_enroll_area(env->template_features);
    // A gain from 0 to area_gain_threshold - 1 counts as redundant. With threshold 10, an area
    // going from 500 to 506 gains 6, giving kRedundant; a gain of 10 or a shrink does not.
    if (area - before >= 0 && area - before <= o->area_gain_threshold - 1) r = kRedundant;
    env->template_area = area;
  }
  return r;
}

}  // namespace

extern "C" {

// An environment with no arrays; g3_enroll_result on it skips the merge because views is null.
g3_enroll_environment* g3_enroll_init2(void) {
  return static_cast<g3_enroll_environment*>(KSCAlloc(1, sizeof(g3_enroll_environment)));
}

// Allocates the n x n link tables and the per-view arrays for n = enroll_capacity. Any failed
// allocation frees the partial environment and gives nullptr. unmerged_copies is allocated only
// when enroll_method has bit 4 set.
g3_enroll_environment* g3_enroll_init(const g3_option* option) {
  const int32_t n = option->enroll_capacity;
  if (n < 1) return nullptr;
  g3_enroll_environment* env = g3_enroll_init2();
  if (env == nullptr) return nullptr;
  env->capacity = n;
  const auto un = static_cast<uint64_t>(n);
  env->link_matrix = G3CAllocByteImage(n, n);
  env->link_details = alloc_2d_ptr(n, n);
  env->link_refs = alloc_2d_ptr(n, n);
  env->views = static_cast<g3_features**>(KSCAlloc(un, sizeof(g3_features*)));
  env->images = static_cast<G3ByteImage*>(KSCAlloc(un, sizeof(G3ByteImage)));
  env->used = static_cast<uint8_t*>(KSCAlloc(un, 1));
  env->images2 = static_cast<void**>(KSCAlloc(un, sizeof(void*)));
  bool ok = env->link_matrix != nullptr && env->link_details != nullptr &&
            env->link_refs != nullptr && env->views != nullptr && env->images != nullptr &&
            env->used != nullptr && env->images2 != nullptr;
  if (ok && (option->enroll_method & 4) != 0) {
    env->unmerged_copies = static_cast<g3_features**>(KSCAlloc(un, sizeof(g3_features*)));
    ok = env->unmerged_copies != nullptr;
  }
  if (!ok) {
    g3_free_enroll_environment(env);
    return nullptr;
  }
  return env;
}

// Frees the views, every link cell's snapshot and detail, then the row tables and the link matrix,
// nulling each array pointer.
void g3_free_cross_test_data(g3_enroll_environment* env) {
  const int32_t n = env->capacity;
  KSFree(env->used);
  env->used = nullptr;
  if (env->views != nullptr)
    for (int32_t i = 0; i < n; ++i) g3_free_features(env->views[i]);
  KSFree(env->views);
  env->views = nullptr;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) {
      if (env->link_refs != nullptr) KSFree(link_refs_cell(env, r, c));
      if (env->link_details != nullptr) free_detail(link_detail_cell(env, r, c));
    }
  free_2d_ptr(env->link_refs);
  free_2d_ptr(env->link_details);
  env->link_refs = nullptr;
  env->link_details = nullptr;
  G3FreeImage(env->link_matrix);
  env->link_matrix = nullptr;
}

// Frees stored images up to image_count, extracted sets up to image2_count (both bounded by
// capacity) and the unmerged copies, then zeroes the counts.
void g3_free_enroll_list(g3_enroll_environment* env) {
  for (int32_t i = 0; env->images != nullptr && i < env->image_count && i < env->capacity; ++i) {
    G3FreeImage(env->images[i]);
    env->images[i] = nullptr;
  }
  for (int32_t i = 0; env->images2 != nullptr && i < env->image2_count && i < env->capacity; ++i) {
    g3_free_features(static_cast<g3_features*>(env->images2[i]));
    env->images2[i] = nullptr;
  }
  env->image_count = 0;
  env->image2_count = 0;
  for (int32_t i = 0; env->unmerged_copies != nullptr && i < env->unmerged_count; ++i) {
    g3_free_features(env->unmerged_copies[i]);
    env->unmerged_copies[i] = nullptr;
  }
  env->unmerged_count = 0;
}

void g3_free_enroll_environment(g3_enroll_environment* env) {
  if (env == nullptr) return;
  g3_free_cross_test_data(env);
  g3_free_enroll_list(env);
  KSFree(env->images);
  KSFree(env->images2);
  KSFree(env->unmerged_copies);
  g3_free_enroll_feature(env->chain_template);
  KSFree(env->quick_features);
  g3_free_features(env->last_view);
  if (env->chain_detail != nullptr) free_detail(env->chain_detail);
  KSFree(env);
}

// Returns 1 when the shift is under 4a on both axes and the rotation is within 2a + 10 of zero
// from either side. With a = 5, |dx| and |dy| may reach 19 and the rotation must be below 20 or
// above 340. a = 0 turns the test off.
int32_t check_redundant(const g3_match_detail* detail, int32_t a) {
  if (a == 0 || std::abs(detail->dx) >= 4 * a || std::abs(detail->dy) >= 4 * a) return 0;
  return detail->rotation < 2 * a + 10 || detail->rotation > 350 - 2 * a ? 1 : 0;
}

// b's positions are saved and restored around the match, so b leaves as it came. Returns 0 when
// the snapshot cannot be allocated.
int32_t redundant_test(const g3_features* a, g3_features* b, const g3_option* option) {
  const SavedPlaces saved(b);
  if (!saved.ok()) return 0;
  g3_match_detail detail{};
  int32_t score = 0;
  const int32_t rc = _g3_match(a, b, option, &detail, 0, nullptr, nullptr, nullptr, &score);
  saved.restore(b);
  int32_t result = 0;
  if (rc == G3_OK && detail.count >= 2 && score >= option->redundant_threshold)
    result = check_redundant(&detail, option->redundant_tolerance);
  g3_free_match_detail(&detail);
  return result;
}

// Folds `added` into *base_ptr. An added point marked enrolled is kept as new. One that matches a
// base point p may replace p and suppress weaker neighbours. Otherwise it is kept only when no
// base point lies within 9, and in learn mode it may update that neighbour. Kept points are packed
// into `added`, which is rewritten, and appended to the base up to G3_MAX_FEATURE_COUNT.
int32_t union_feature(g3_features** base_ptr, g3_features* added, const g3_match_detail* detail,
                      int32_t learn, const g3_option* o) {
  g3_features* base = *base_ptr;
  const bool marked = o->mark_enrolled != 0;
  const int32_t r = o->union_suppress_radius;
  int32_t kept = 0;
  for (int32_t qi = 0; qi < added->count; ++qi) {
    // Copied by value, because the packing below writes into added->keypoints at indices already
    // visited.
    const g3_keypoint q = added->keypoints[qi];
    bool keep = false;
    int32_t d = 0;
    g3_keypoint* p = marked && q.response == kEnrolledResponse
                         ? nullptr
                         : find_matched_feat(&added->keypoints[qi], detail, &d);
    if (marked && q.response == kEnrolledResponse) {
      keep = true;
    } else if (p != nullptr) {
      // Weaker means a lower ref_count, or an equal one with no higher response: ref_count 3
      // against 5, or 5 against 5 with response 100 against 120.
      const bool weaker =
          q.ref_count < p->ref_count || (q.ref_count == p->ref_count && q.response <= p->response);
      if (weaker) {
        // A weaker point still fills a base point whose response is 0 when border_extend is on.
        if (o->border_extend != 0 && p->response == 0 && q.response != 0) *p = q;
      } else if (!(marked && p->response == kEnrolledResponse)) {
        *p = q;
      }
      // Base points within r of p on both axes, with a ref_count more than union_suppress_refs
      // below p's, get angle -1, the revoked mark that the angle >= 0 tests in this file skip.
      // Marked points are spared.
      if (r > 0) {
        for (int32_t i = 0; i < base->count; ++i) {
          g3_keypoint& k = base->keypoints[i];
          if (std::abs(k.x - p->x) >= r || std::abs(k.y - p->y) >= r) continue;
          if (p->ref_count - k.ref_count <= o->union_suppress_refs) continue;
          if (marked && k.response == kEnrolledResponse) continue;
          k.angle = -1;
        }
      }
    } else {
      // No matched partner, so the base is searched for a point near q within 9.
      g3_keypoint* n = feat_is_near_new(base, &q, 9, nullptr);
      if (n == nullptr) {
        keep = true;
      } else if (learn != 0 &&
                 (o->bridge_threshold_high < 1 || (n->response != 0 && q.response != 0))) {
        // A neighbour with a non-negative ref_count lower than q's is replaced at once. One with a
        // lower response loses a ref per hit and is replaced once it drops below -3, so from 0 the
        // fourth such hit replaces it.
        if (n->ref_count >= 0 && n->ref_count < q.ref_count) {
          *n = q;
        } else if (n->response < q.response) {
          n->ref_count = static_cast<int8_t>(n->ref_count - 1);
          if (n->ref_count < -3) *n = q;
        }
      }
    }
    if (keep) added->keypoints[kept++] = q;
  }
  added->count = kept;
  // The base loses its image and maps even when nothing is appended.
  drop_extras(base);
  g3_remove_revoked_feature(base);
  if (kept == 0) return G3_OK;
  // Example: a base at G3_MAX_FEATURE_COUNT - 10 with 20 kept points gives room 10, so only the
  // first 10 kept points are appended.
  const int32_t room = std::min(kept, std::max(G3_MAX_FEATURE_COUNT - base->count, 0));
  if (room == 0) return G3_OK;
  if (base->capacity < base->count + room) {
    // The set may move, so base is read again.
    const int32_t rc = g3_realloc_features(base_ptr, base->count + room);
    if (rc != G3_OK) return rc;
    base = *base_ptr;
  }
  for (int32_t i = 0; i < room; ++i) base->keypoints[base->count + i] = added->keypoints[i];
  base->count += room;
  return G3_OK;
}

// Methods 8 and 9 build the template directly. Other methods first cross-test up to
// cross_test_views + 1 views, then match each further set against the merged template.
int32_t g3_enroll_add_feature(const g3_features* set, g3_enroll_environment* env, int32_t* out,
                              const g3_option* o) {
  if (out == nullptr) return G3_ERR_INVALID_INPUT;
  *out = 0;
  const int32_t method = o->enroll_method;
  // *out gets the overlap, and an overlap of area_gain_threshold or more returns kRedundant. The
  // set is appended with its image and maps, then views that match others are fused.
  if (method == 8) {
    g3_enroll_features* templ = g3_enroll_result(env, o);
    if (templ == nullptr) return G3_ERR_GENERAL;
    g3_match_detail_list* list = g3_alloc_match_detail_list(std::max(templ->count, 1));
    if (list == nullptr) return G3_ERR_GENERAL;
    list->count = templ->count;
    int32_t score = 0;
    if (g3_match_enroll(templ, set, list, o, &score) != G3_OK) {
      g3_free_match_detail_list(list);
      return G3_ERR_GENERAL;
    }
    *out = list->overlap;
    const int32_t r = list->overlap >= o->area_gain_threshold ? kRedundant : 0;
    g3_free_match_detail_list(list);
    if (g3_append_feature_plus(&env->template_features, set) != G3_OK) return r;
    if (g3_enroll_fusion(env->template_features, o) < 0) return G3_ERR_GENERAL;
    return r;
  }

  if (method == 9) return g3_enroll_add_feature_swipe(set, env, nullptr, o);

  int32_t r = 0;
  const bool quick = o->quick_enroll != 0;
  // redundant_mode 1 compares with the last kept view. A redundant set leaves last_view as it is
  // and sets r to kRedundant; any other set becomes last_view. The set is still added below.
  if (!quick && o->redundant_mode == 1) {
    if (env->last_view == nullptr) {
      env->last_view = g3_clone_features(set);
    } else {
      g3_features* probe = g3_clone_features(set);
      if (probe == nullptr) return G3_ERR_GENERAL;
      r = kRedundant;
      if (redundant_test(env->last_view, probe, o) == 0) {
        g3_free_features(env->last_view);
        env->last_view = probe;
        probe = nullptr;
        r = 0;
      }
      g3_free_features(probe);
    }
  }
  // Cross-test phase while view_count <= cross_test_views: with a value of 4, five views are
  // stored here and the sixth goes to add_to_template.
  if (env->view_count <= o->cross_test_views) {
    const int32_t k = env->view_count;
    if (k >= env->capacity) return G3_ERR_GENERAL;
    g3_features* view = g3_clone_features(set);
    if (view == nullptr) return G3_ERR_GENERAL;
    env->views[k] = view;
    env->view_count = k + 1;
    // Quick mode stores views without links, so enroll_merge finds no base and adds them to the
    // template unmerged.
    if (quick) return r;
    for (int32_t i = 0; i < k; ++i) {
      int32_t rc = cross_test(env, i, k, set, o);
      // Both directions: the new set as probe against view i, then view i as probe against the new
      // view.
      if (rc == G3_OK) rc = cross_test(env, k, i, env->views[i], o);
      if (rc != G3_OK) return rc;
    }
    if (o->redundant_mode == 2) {
      for (int32_t i = 0; i < k; ++i) {
        // redundant_test needs a writable probe, so each test gets a fresh clone of the const set.
        g3_features* probe = g3_clone_features(set);
        if (probe == nullptr) return G3_ERR_GENERAL;
        const int32_t redundant = redundant_test(env->views[i], probe, o);
        g3_free_features(probe);
        if (redundant > 0) {
          r = kRedundant;
          break;
        }
      }
    }
    return r;
  }
  return add_to_template(set, env, r, o);
}

// Built lazily: the first call merges the cross-tested views into a new template and caches it,
// and later calls return it.
g3_enroll_features* g3_enroll_result(g3_enroll_environment* env, const g3_option* option) {
  if (env->template_features != nullptr) return env->template_features;
  g3_enroll_features* templ = g3_alloc_enroll_feature(kTemplateViews);
  if (templ == nullptr) return nullptr;
  if (env->views != nullptr && env->link_matrix != nullptr && env->used != nullptr &&
      !enroll_merge(env, templ, option)) {
    g3_free_enroll_feature(templ);
    return nullptr;
  }
  env->template_features = templ;
  return templ;
}

// Works from the last view down: a copy of each view is united into every other live view it
// matches, and a view united at least once is freed.
int32_t g3_enroll_fusion(g3_enroll_features* templ, const g3_option* o) {
  int32_t result = G3_OK;
  for (int32_t i = templ->count - 1; i >= 0; --i) {
    if (templ->features[i] == nullptr) continue;
    bool united = false;
    for (int32_t j = 0; j < templ->count; ++j) {
      if (j == i || templ->features[j] == nullptr) continue;
      united = unite_copy(templ, i, j, o, &result) || united;
      if (result != G3_OK) break;
    }
    if (united) {
      g3_free_features(templ->features[i]);
      templ->features[i] = nullptr;
    }
  }
  compact(templ);
  return result;
}

// Only the newest view is tried against the earlier ones. targets records the views it joined, and
// those views, now overlapping, are tried against each other. If the last view joins views 1 and
// 3, view 3 is tried into 1 and then, if it survives, view 1 into 3.
int32_t g3_enroll_fusion_v2(g3_enroll_features* templ, const g3_option* o) {
  if (templ == nullptr || o == nullptr) return G3_ERR_INVALID_INPUT;
  if (templ->count <= 1) return G3_OK;
  const int32_t last = templ->count - 1;
  if (templ->features[last] == nullptr) return G3_OK;
  // The earlier views the last one was united into.
  auto* targets = static_cast<int32_t*>(KSAlloc(static_cast<uint64_t>(last) * sizeof(int32_t)));
  if (targets == nullptr) return G3_ERR_GENERAL;
  int32_t error = G3_OK;
  int32_t united = 0;
  for (int32_t j = 0; j < last; ++j) {
    if (templ->features[j] == nullptr) continue;
    int32_t rc = G3_OK;
    if (unite_copy(templ, last, j, o, &rc)) targets[united++] = j;
    if (rc != G3_OK) {
      error = rc;
      break;
    }
  }
  if (united > 0) {
    g3_free_features(templ->features[last]);
    templ->features[last] = nullptr;
  }
  // The views the last one linked now overlap: fuse them among themselves.
  for (int32_t a = united - 1; united > 1 && a >= 0; --a) {
    const int32_t i = targets[a];
    if (templ->features[i] == nullptr) continue;
    bool any = false;
    for (int32_t b = 0; b < united; ++b) {
      const int32_t j = targets[b];
      if (j == i || templ->features[j] == nullptr) continue;
      int32_t rc = G3_OK;
      any = unite_copy(templ, i, j, o, &rc) || any;
      if (rc != G3_OK) {
        error = rc;
        break;
      }
    }
    if (any) {
      g3_free_features(templ->features[i]);
      templ->features[i] = nullptr;
    }
  }
  KSFree(targets);
  compact(templ);
  return error;
}

// The template is created through g3_enroll_result if needed, the set is appended with image and
// maps, and then it is fused by g3_enroll_fusion_v2. The void* argument is not used.
int32_t g3_enroll_add_feature_swipe(const g3_features* set, g3_enroll_environment* env, void*,
                                    const g3_option* o) {
  if (set == nullptr || env == nullptr || o == nullptr) return G3_ERR_INVALID_INPUT;
  if (g3_enroll_result(env, o) == nullptr) return G3_ERR_GENERAL;
  if (g3_append_feature_plus(&env->template_features, set) != G3_OK) return G3_ERR_GENERAL;
  if (g3_enroll_fusion_v2(env->template_features, o) < 0) return G3_ERR_GENERAL;
  return G3_OK;
}

int32_t g3_append_feature(g3_enroll_features** templ, const g3_features* set) {
  return append_to(templ, set, false);
}

int32_t g3_append_feature_plus(g3_enroll_features** templ, const g3_features* set) {
  return append_to(templ, set, true);
}

// Takes the template out of env and frees env in every case, so the caller owns the result.
g3_enroll_features* g3_enroll_final(g3_enroll_environment* env, const g3_option* o) {
  g3_enroll_features* templ = g3_enroll_result(env, o);
  const int32_t method = o->enroll_method;
  if (templ != nullptr && (method == 8 || method == 9)) {
    g3_enroll_fusion(templ, o);
    for (int32_t j = 0; j < templ->count; ++j) drop_extras(templ->features[j]);
  }
  for (int32_t i = 0; templ != nullptr && i < env->unmerged_count; ++i) {
    g3_features* copy = env->unmerged_copies[i];
    if (copy == nullptr) continue;
    if (templ->count >= kTemplateViews) break;
    // A copy counts as already present when some view has the same count and a byte-identical
    // first keypoint.
    bool same = false;
    for (int32_t j = 0; j < templ->count && !same; ++j) {
      const g3_features* v = templ->features[j];
      same = v->count == copy->count &&
             (v->count == 0 ||
              std::memcmp(&v->keypoints[0], &copy->keypoints[0], sizeof(g3_keypoint)) == 0);
    }
    if (!same) {
      templ->features[templ->count++] = copy;
      env->unmerged_copies[i] = nullptr;
    }
  }
  // Detached before env is freed below.
  env->template_features = nullptr;
  g3_free_enroll_environment(env);
  if (templ == nullptr) return nullptr;
  for (int32_t j = 0; j < templ->count; ++j) {
    g3_features* v = templ->features[j];
    for (int32_t i = 0; i < v->count; ++i) {
      g3_keypoint& k = v->keypoints[i];
      // Methods with bit 1 or 2 set reset every ref_count to -5. Others scale it by 4, capped at
      // 127: 10 becomes 40, and 32 or more becomes 127.
      if ((method & 3) != 0)
        k.ref_count = -5;
      else
        k.ref_count = static_cast<int8_t>(k.ref_count < 32 ? 4 * k.ref_count : 127);
      if (o->mark_enrolled != 0) k.response = kEnrolledResponse;
    }
  }
  // An empty template or a failed size trim frees the template and returns nullptr.
  if (templ->count == 0 || g3_keep_feature_size(templ, o) < 0) {
    g3_free_enroll_feature(templ);
    return nullptr;
  }
  templ->learning_count = 0;
  return templ;
}

// When over template_size_limit, keypoints are thinned in sweeps of growing squared radius t = 9,
// 11, 13 and so on. Within each view, points sorted by falling ref_count each take one ref from
// every later point within t, and a point below -3 is revoked, lowering the size estimate.
// Afterwards revoked points are removed, and views left with fewer than min_pairs keypoints are
// dropped.
int32_t g3_keep_feature_size(g3_enroll_features* templ, const g3_option* o) {
  if (templ->count == 0) return G3_OK;
  int32_t size = 0;
  const int32_t rc = g3_compress_enroll_feature(templ, nullptr, &size, o);
  if (rc < 0) return rc;
  if (size <= o->template_size_limit) return G3_OK;
  const int32_t kind = templ->features[0]->descriptor_kind;
  // Bytes subtracted per revoked keypoint: 24 with ml_descriptor 1, else 8 plus kind x 162 bits
  // rounded up to bytes, which is 49 for kind 2.
  const int32_t per_keypoint = o->ml_descriptor == 1 ? 24 : 8 + (kind * 162 + 7) / 8;
  // The sweeps end once the radius spans every view: nothing more can go.
  int64_t widest = 0;
  for (int32_t j = 0; j < templ->count; ++j) {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (find_feat_near_bound(templ->features[j], &x0, &y0, &x1, &y1) == 0) continue;
    const int64_t w = int64_t{x1} - x0, h = int64_t{y1} - y0;
    widest = std::max(widest, w * w + h * h);
  }
  int64_t estimate = size;
  for (int64_t t = 9; estimate > o->template_size_limit; t += 2) {
    sort_enroll_features(templ);
    bool changed = false;
    for (int32_t j = templ->count - 1; j >= 0 && estimate > o->template_size_limit; --j) {
      g3_features* v = templ->features[j];
      auto** list = static_cast<g3_keypoint**>(
          KSCAlloc(static_cast<uint64_t>(std::max(v->count, 1)), sizeof(g3_keypoint*)));
      if (list == nullptr) return G3_ERR_GENERAL;
      int32_t listed = 0;
      for (int32_t i = 0; i < v->count; ++i)
        if (v->keypoints[i].angle >= 0) list[listed++] = &v->keypoints[i];
      std::sort(list, list + listed, [](const g3_keypoint* a, const g3_keypoint* b) {
        return a->ref_count > b->ref_count;
      });
      int32_t revoked = 0;
      for (int32_t p = 0; p < listed; ++p) {
        if (list[p] == nullptr) continue;
        for (int32_t q = p + 1; q < listed; ++q) {
          g3_keypoint* k = list[q];
          if (k == nullptr) continue;
          const int64_t dx = int64_t{k->x} - list[p]->x, dy = int64_t{k->y} - list[p]->y;
          // dy * dy > t rejects a point cheaply before the full distance.
          if (dy * dy > t || dx * dx + dy * dy > t) continue;
          k->ref_count = static_cast<int8_t>(k->ref_count - 1);
          changed = true;
          if (k->ref_count < -3) {
            k->angle = -1;
            ++revoked;
          }
          // A point hit once this pass is nulled, so it is neither hit again nor used as a centre.
          list[q] = nullptr;
        }
      }
      KSFree(list);
      estimate -= int64_t{per_keypoint} * revoked;
    }
    // While the estimate is still too high, only a pass with no change after t has passed the
    // widest squared view extent ends the loop. A widest extent of 400 keeps sweeping to at least
    // t = 401.
    if (!changed && t > widest) break;
  }
  for (int32_t j = 0; j < templ->count; ++j) {
    g3_remove_revoked_feature(templ->features[j]);
    if (templ->features[j]->count < o->min_pairs) {
      g3_free_features(templ->features[j]);
      templ->features[j] = nullptr;
    }
  }
  compact(templ);
  return G3_OK;
}

// ---- Template learning ------------------------------------------------------

int32_t get_features_boundary(const g3_features* set, int32_t* min_x, int32_t* min_y,
                              int32_t* max_x, int32_t* max_y) {
  // Returns 0 for an empty set, leaving the outputs untouched.
  if (set->count <= 0) return 0;
  *min_x = *max_x = set->keypoints[0].x;
  *min_y = *max_y = set->keypoints[0].y;
  for (int32_t i = 1; i < set->count; ++i) {
    *min_x = std::min(*min_x, set->keypoints[i].x);
    *max_x = std::max(*max_x, set->keypoints[i].x);
    *min_y = std::min(*min_y, set->keypoints[i].y);
    *max_y = std::max(*max_y, set->keypoints[i].y);
  }
  return 1;
}

G3ByteImage get_bridge_feature_img(const g3_features* a, const g3_features* b, int32_t* min_x,
                                   int32_t* min_y, int32_t* width, int32_t* height) {
  int32_t ax0 = 0, ay0 = 0, ax1 = 0, ay1 = 0, bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  if (get_features_boundary(a, &ax0, &ay0, &ax1, &ay1) == 0 ||
      get_features_boundary(b, &bx0, &by0, &bx1, &by1) == 0)
    return nullptr;
  const int32_t x0 = std::min(ax0, bx0), y0 = std::min(ay0, by0);
  // Cells are 8 x 8: x from 10 to 50 gives (40 >> 3) + 1 = 6 columns.
  const int64_t w = ((int64_t{std::max(ax1, bx1)} - x0) >> 3) + 1;
  const int64_t h = ((int64_t{std::max(ay1, by1)} - y0) >> 3) + 1;
  if (w > INT32_MAX || h > INT32_MAX) return nullptr;
  G3ByteImage grid = G3CAllocByteImage(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (grid == nullptr) return nullptr;
  *min_x = x0;
  *min_y = y0;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return grid;
}

void set_feature_img_pixel_id(G3ByteImage grid, const g3_features* set, int32_t min_x,
                              int32_t min_y, uint8_t value) {
  for (int32_t i = 0; i < set->count; ++i) {
    const int64_t cx = (int64_t{set->keypoints[i].x} - min_x) >> 3;
    const int64_t cy = (int64_t{set->keypoints[i].y} - min_y) >> 3;
    // Bits are ORed in, so after marking a with 1 and b with 2, a cell holding both reads 3.
    grid[cy][cx] |= value;
  }
}

// Counts cells exactly equal to value, so 2 counts the cells with b only.
int32_t counting_feature_eara(G3ByteImage grid, int32_t width, int32_t height, int32_t value) {
  int32_t n = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) n += grid[y][x] == value;
  return n;
}

int32_t counting_merge_percentage(const g3_features* a, const g3_features* b, const g3_option*) {
  int32_t x0 = 0, y0 = 0, w = 0, h = 0;
  G3ByteImage grid = get_bridge_feature_img(a, b, &x0, &y0, &w, &h);
  if (grid == nullptr) return 0;
  set_feature_img_pixel_id(grid, a, x0, y0, 1);
  set_feature_img_pixel_id(grid, b, x0, y0, 2);
  const int64_t only_b = counting_feature_eara(grid, w, h, 2);
  const int64_t both = counting_feature_eara(grid, w, h, 3);
  G3FreeImage(grid);
  if (only_b + both == 0) return 0;
  // Share of b's cells that a also covers: 5 cells with b only and 15 shared give 100 - 25 = 75.
  return static_cast<int32_t>(100 - only_b * 100 / (only_b + both));
}

// Returns lo when lo >= hi, and hi when a has more than bridge_size_limit keypoints. Otherwise it
// returns lo when the shared percentage is under bridge_percentage, else hi.
int32_t get_group_bridge_threshold(const g3_features* a, const g3_features* b, int32_t,
                                   const g3_option* o) {
  const int32_t lo = o->merge_threshold;
  const int32_t hi = o->bridge_threshold_high;
  if (lo >= hi) return lo;
  if (a->count > o->bridge_size_limit) return hi;
  return counting_merge_percentage(a, b, o) < o->bridge_percentage ? lo : hi;
}

// Raises the counts of every matched view, then unites the probe copy into each view whose
// final_score reaches learning_threshold. The first view matched with more than 3 pairs becomes
// the hub. Other matched views that now match the hub at its bridge threshold are united into it
// and removed, and the size trim runs last.
int32_t g3_learning(g3_enroll_features* templ, g3_match_detail_list* list, const g3_option* o) {
  if (list == nullptr) return G3_ERR_INVALID_INPUT;
  if (templ->count <= 0) return G3_ERR_NOTHING_LEARNT;
  const int32_t views = std::min(list->count, templ->count);
  for (int32_t j = 0; j < views; ++j)
    if (list->details[j] != nullptr) increase_matched_ref(list->details[j]);
  int32_t learnt = 0;
  for (int32_t j = 0; j < views; ++j) {
    g3_match_detail* d = list->details[j];
    if (d == nullptr || list->features[j] == nullptr || d->final_score < o->learning_threshold)
      continue;
    union_feature(&templ->features[j], list->features[j], d, 1, o);
    g3_free_features(list->features[j]);
    list->features[j] = nullptr;
    ++learnt;
  }
  if (learnt == 0) return G3_ERR_NOTHING_LEARNT;

  int32_t hub = -1;
  for (int32_t j = 0; j < views && hub < 0; ++j)
    if (list->details[j] != nullptr && list->details[j]->count > 3) hub = j;
  if (hub >= 0 && list->count > 1) {
    for (int32_t k = 0; k < views; ++k) {
      g3_features* view = templ->features[k];
      if (k == hub || list->details[k] == nullptr || view == nullptr) continue;
      // Snapshot, since the match may move the view's keypoints; it is restored when the view is
      // not united.
      const SavedPlaces saved(view);
      if (!saved.ok()) continue;
      g3_match_detail detail{};
      int32_t score = 0;
      if (g3_match(templ->features[hub], view, o, &detail, &score) == G3_OK) {
        if (score < get_group_bridge_threshold(templ->features[hub], view, score, o)) {
          saved.restore(view);
        } else {
          raise_merged_counts(&detail);
          // Unite a copy so that a failed union leaves view k whole.
          g3_features* copy = g3_clone_features(view);
          if (copy != nullptr) {
            // Probe points are rebased from the view to the copy at the same index.
            for (int32_t p = 0; p < detail.count; ++p)
              detail.probe_points[p] = copy->keypoints + (detail.probe_points[p] - view->keypoints);
            // Only a successful union removes view k.
            if (union_feature(&templ->features[hub], copy, &detail, 1, o) == G3_OK) {
              g3_free_features(view);
              templ->features[k] = nullptr;
            }
            g3_free_features(copy);
          }
        }
      }
      g3_free_match_detail(&detail);
    }
    compact(templ);
  }
  return g3_keep_feature_size(templ, o);
}

}  // extern "C"

// ---- Fixed pattern, markers and the engine's other entries ------------------

extern "C" {

// Revokes keypoints of second that sit on live keypoints of first: same polarity, within
// fixed_pattern_radius on both axes and descriptor distance at most max_distance. Returns their
// share in 128ths, so 10 of 40 gives 32. A revoked point is skipped afterwards, so each counts
// once. No option returns 1, and a missing set returns 0.
int32_t g3_fix_pattern_finder(const g3_features* first, g3_features* second, const g3_option* o,
                              int32_t* out) {
  if (o == nullptr) return 1;
  if (first == nullptr || second == nullptr) return 0;
  if (second->count <= 0) {
    if (out != nullptr) *out = 0;
    return 0;
  }
  const int32_t words = g3_descriptor_words(second->descriptor_kind, 0, 0);
  const int32_t r = o->fixed_pattern_radius;
  int32_t count = 0;
  for (int32_t i = 0; i < first->count; ++i) {
    const g3_keypoint& p = first->keypoints[i];
    if (p.angle < 0) continue;
    for (int32_t j = 0; j < second->count; ++j) {
      g3_keypoint& q = second->keypoints[j];
      if (q.angle < 0 || q.polarity != p.polarity) continue;
      if (std::abs(p.x - q.x) > r || std::abs(p.y - q.y) > r) continue;
      if (g3_keypoint_distance(&p, &q, words, 0) > o->max_distance) continue;
      q.angle = -1;
      ++count;
    }
  }
  const int32_t share = count * 128 / second->count;
  if (out != nullptr) *out = share;
  return share;
}

// Returns the first live keypoint within a on both axes, or nullptr.
const g3_keypoint* feat_is_near(const g3_features* set, int32_t x, int32_t y, int32_t a) {
  for (int32_t i = 0; i < set->count; ++i) {
    const g3_keypoint& k = set->keypoints[i];
    if (k.angle >= 0 && std::abs(k.x - x) <= a && std::abs(k.y - y) <= a) return &k;
  }
  return nullptr;
}

// Lowers marked responses to one below the mark, so these points are treated as ordinary.
void g3_revise_response(g3_features* set, const g3_option* o) {
  if (o->mark_enrolled == 0) return;
  for (int32_t i = 0; i < set->count; ++i)
    if (set->keypoints[i].response == kEnrolledResponse) set->keypoints[i].response = 8190;
}

int32_t g3_count_enroll_feat_by_features(const g3_features* set, const g3_option* o) {
  if (o->mark_enrolled == 0 || set == nullptr) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < set->count; ++i) n += set->keypoints[i].response == kEnrolledResponse;
  return n;
}

int32_t g3_count_enroll_feat(const g3_enroll_features* templ, const g3_option* o) {
  int32_t n = 0;
  for (int32_t j = 0; j < templ->count; ++j)
    n += g3_count_enroll_feat_by_features(templ->features[j], o);
  return n;
}

// Only a fresh KSCAlloc block for a set that has an image; nothing is filled in here.
g3_descriptor_planes* g3_create_extract_info(const g3_features* set) {
  if (set == nullptr || set->image == nullptr) return nullptr;
  return static_cast<g3_descriptor_planes*>(KSCAlloc(1, sizeof(g3_descriptor_planes)));
}

// Adds the scores of b's views that reach match_threshold. first_only sorts b and compares only
// its first view. A matcher error returns at once, leaving the partial sum in *score.
int32_t g3_compare_enroll(const g3_enroll_features* a, g3_enroll_features* b,
                          g3_match_detail_list* list, const g3_option* o, int32_t* score,
                          int32_t first_only) {
  if (a == nullptr || b == nullptr || o == nullptr || score == nullptr) return G3_ERR_INVALID_INPUT;
  *score = 0;
  if (first_only != 0) sort_enroll_features(b);
  const int32_t views = first_only != 0 ? std::min(b->count, 1) : b->count;
  for (int32_t j = 0; j < views; ++j) {
    if (b->features[j] == nullptr) continue;
    // The list keeps the last comparison.
    if (list != nullptr) clear_list(list);
    int32_t s = 0;
    const int32_t rc = _g3_match_enroll(a, b->features[j], list, o, 1, -1, &s);
    if (rc != G3_OK) return rc;
    if (s >= o->match_threshold) *score += s;
  }
  return G3_OK;
}

int32_t g3_enroll_add_image(G3ByteImage image, int32_t width, int32_t height,
                            g3_enroll_environment* env, int32_t* out, const g3_option* o) {
  if (image == nullptr || env == nullptr || out == nullptr || o == nullptr)
    return G3_ERR_INVALID_INPUT;
  const int32_t index = env->view_count;
  // The image goes to slot view_count. After the cross-test phase that slot is reused, and its old
  // image is freed below.
  if (env->images == nullptr || index >= env->capacity) return G3_ERR_GENERAL;
  // The copy is made first: extraction may normalise or release the image.
  G3ByteImage copy = g3_clone_image(image, width, height);
  if (copy == nullptr) return G3_ERR_GENERAL;
  g3_features* set = nullptr;
  const int32_t extracted = g3_extract(image, width, height, &set, o);
  if (extracted != G3_OK) {
    G3FreeImage(copy);
    return extracted;
  }
  env->image_width = width;
  env->image_height = height;
  G3FreeImage(env->images[index]);
  env->images[index] = copy;
  env->image_count = std::max(env->image_count, index + 1);
  const int32_t rc = g3_enroll_add_feature(set, env, out, o);
  g3_free_features(set);
  return rc;
}

// Errors from single sets are ignored; g3_enroll_final decides the result.
g3_enroll_features* g3_enroll_generate(const g3_features* const* sets, int32_t count,
                                       const g3_option* o) {
  g3_enroll_environment* env = g3_enroll_init(o);
  if (env == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    int32_t out = 0;
    g3_enroll_add_feature(sets[i], env, &out, o);
  }
  return g3_enroll_final(env, o);
}

}  // extern "C"

// ---- Verify cache -------------------------------------------------------------

namespace {

// Moves the entries with the highest remembered scores to the front, each
// shifting the entries between down by one; stops at the first position
// where every remaining score is 0.
void reorder_by_score(g3_enroll_features* cache, int32_t* scores) {
  for (int32_t pos = 0; pos < cache->count; ++pos) {
    int32_t top = pos;
    for (int32_t i = pos + 1; i < cache->count; ++i)
      if (scores[i] > scores[top]) top = i;
    // Example: scores 0, 50, 80 become 80, 0, 50, then 80, 50, 0, and the zero at position 2 stops
    // the loop.
    if (scores[top] == 0) return;
    g3_features* moved = cache->features[top];
    const int32_t score = scores[top];
    for (int32_t i = top; i > pos; --i) {
      cache->features[i] = cache->features[i - 1];
      scores[i] = scores[i - 1];
    }
    cache->features[pos] = moved;
    scores[pos] = score;
  }
}

}  // namespace

extern "C" {

// Unites the probe into every entry it matches at match_threshold. With no match, the probe goes
// to the front as a new entry, evicting the last when full. With several matches, the other
// matched entries are tried into the best one; then entries are reordered by score and the cache
// is trimmed.
int32_t g3_cache_add(g3_enroll_features* cache, int32_t capacity, const g3_features* probe,
                     const g3_option* o) {
  if (cache == nullptr || probe == nullptr || o == nullptr) return G3_ERR_INVALID_INPUT;
  // A capacity of 100 with a 32-slot cache gives 32; 0 gives 1.
  capacity = std::clamp(capacity, 1, std::min(cache->capacity, kTemplateViews));
  int32_t scores[kTemplateViews] = {};
  int32_t result = G3_OK;
  int32_t best = -1;
  int32_t best_score = 0;
  int32_t merged = 0;
  for (int32_t i = 0; i < cache->count && i < kTemplateViews; ++i) {
    g3_features* clone = g3_clone_features(probe);
    if (clone == nullptr) return G3_ERR_GENERAL;
    // The clone borrows the probe's image for the match and clears it before being freed.
    clone->image = probe->image;
    g3_match_detail detail{};
    int32_t score = 0;
    result = _g3_match(cache->features[i], clone, o, &detail, 1, nullptr, nullptr, nullptr, &score);
    clone->image = nullptr;
    if (result == G3_OK && score >= o->match_threshold) {
      scores[i] = score;
      // >= lets a later entry with an equal score become best.
      if (score >= best_score) {
        best = i;
        best_score = score;
      }
      increase_matched_ref(&detail);
      union_feature(&cache->features[i], clone, &detail, 1, o);
      ++merged;
    }
    g3_free_features(clone);
    g3_free_match_detail(&detail);
  }
  if (merged == 0) {
    g3_features* entry = g3_clone_features(probe);
    if (entry == nullptr) return G3_ERR_GENERAL;
    if (cache->count >= capacity) {
      g3_free_features(cache->features[cache->count - 1]);
      cache->features[--cache->count] = nullptr;
    }
    // Shifts up one slot. After any eviction, count is below capacity, so index count is in range.
    for (int32_t i = cache->count; i > 0; --i) cache->features[i] = cache->features[i - 1];
    cache->features[0] = entry;
    ++cache->count;
  } else {
    bool reorder = true;
    for (int32_t j = 0; merged > 1 && j < cache->count; ++j) {
      if (j == best || scores[j] == 0 || cache->features[j] == nullptr) continue;
      g3_features* entry = cache->features[j];
      const SavedPlaces saved(entry);
      if (!saved.ok()) continue;
      g3_match_detail detail{};
      int32_t score = 0;
      result = g3_match(cache->features[best], entry, o, &detail, &score);
      if (result != G3_OK) {
        g3_free_match_detail(&detail);
        reorder = false;
        break;
      }
      if (score < o->match_threshold) {
        saved.restore(entry);
      } else {
        raise_merged_counts(&detail);
        union_feature(&cache->features[best], entry, &detail, 1, o);
        g3_free_features(entry);
        cache->features[j] = nullptr;
        // The merged entry's score moves to best, so the reorder ranks best by both.
        scores[best] += scores[j];
        scores[j] = 0;
      }
      g3_free_match_detail(&detail);
    }
    if (reorder) reorder_by_score(cache, scores);
  }
  compact(cache);
  g3_keep_feature_size(cache, o);
  return result;
}

// Uses a copy of the options with ml_score_mode 1 and learns from at most one cache entry per
// call. The first entry that scores at match_threshold is matched again with a detail list and
// learnt. On success it leaves the cache and learning_count rises, capped at 255.
int32_t g3_cache_learning(g3_enroll_features* templ, g3_enroll_features* cache,
                          const g3_option* option) {
  g3_option o = *option;
  o.ml_score_mode = 1;
  if (cache->count <= 0) {
    cache->count = 0;
    return G3_ERR_NOTHING_LEARNT;
  }
  for (int32_t i = 0; i < cache->count; ++i) {
    g3_features* entry = cache->features[i];
    if (entry == nullptr) continue;
    int32_t score = 0;
    // Scored first without a list; only entries reaching match_threshold get the listed match.
    if (_g3_match_enroll(templ, entry, nullptr, &o, 1, -1, &score) != G3_OK) return G3_ERR_GENERAL;
    if (score < o.match_threshold) continue;
    g3_match_detail_list* list = g3_alloc_match_detail_list(std::max(templ->count, 1));
    if (list == nullptr) return G3_ERR_GENERAL;
    list->count = templ->count;
    if (g3_match_enroll(templ, entry, list, &o, &score) != G3_OK) {
      g3_free_match_detail_list(list);
      return G3_ERR_GENERAL;
    }
    const bool learnt = score >= o.match_threshold && g3_learning(templ, list, &o) == G3_OK;
    g3_free_match_detail_list(list);
    if (learnt) {
      g3_free_features(entry);
      cache->features[i] = nullptr;
      if (templ->learning_count < 255) ++templ->learning_count;
      compact(cache);
      return G3_OK;
    }
  }
  compact(cache);
  return G3_ERR_NOTHING_LEARNT;
}

}  // extern "C"
