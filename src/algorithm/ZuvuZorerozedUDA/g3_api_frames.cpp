// Frame selection by the quick matcher: choosing try images from a series
// and picking the best frame of a burst.
#include "ZuvuZorerozedUDA/g3_api_aux.h"

#include "ZuvuZorerozedUDA/g3_log.h"
#include "qm_lib/qm_lib.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxTryImages = 35;
// Neighbours scoring below this do not belong to one run.
constexpr int32_t kLinkedScore = 80;
// A step of more than kStep in both directions, or more than kTravel in
// either, or a run drifting more than kTravel, ends the run.
constexpr int32_t kStep = 5;
constexpr int32_t kTravel = 9;

// A run of consecutive images that link to each other: its best image and
// how far the finger travelled along it.
struct Run {
  int32_t best = -1;
  int32_t best_quality = -1;
  int32_t sum_dx = 0;
  int32_t sum_dy = 0;

  // Flags the run's best image, if any, and starts a new run.
  void end(uint8_t* flags) {
    if (best >= 0) flags[best] = 1;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("32", "03") "%d", -1);
    *this = Run{};
  }
};

bool leaves_travel(Run& run, const qm_match_detail& detail) {
  const int32_t dx = std::abs(detail.dx), dy = std::abs(detail.dy);
  if ((dx > kStep && dy > kStep) || dx > kTravel || dy > kTravel) return true;
  run.sum_dx += detail.dx;
  if (run.sum_dx < -kTravel || run.sum_dx > kTravel) return true;
  run.sum_dy += detail.dy;
  return run.sum_dy < -kTravel || run.sum_dy > kTravel;
}

// Flags the best image of every run of linked neighbours.
void flag_runs(const qm_features* features, uint32_t count, uint8_t* flags) {
  Run run;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    qm_match_detail detail{};
    const int32_t score = qm_match(&features[i], &features[i + 1], &detail, nullptr);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("32", "02") "%d", score);
    const int32_t quality = features[i].quality;
    if (quality > run.best_quality) {
      run.best = static_cast<int32_t>(i);
      if (score < kLinkedScore) {
        run.end(flags);
        continue;
      }
      run.best_quality = quality;
    } else if (score < kLinkedScore) {
      run.end(flags);
      continue;
    }
    if (leaves_travel(run, detail) || i + 2 == count) run.end(flags);
  }
}

}  // namespace

extern "C" {

int32_t g3api_find_try_index(const uint8_t* images, int32_t width, int32_t height, uint32_t count,
                             uint8_t* flags) {
  if (images == nullptr || flags == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (count > kMaxTryImages) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("32", "00") "%d", static_cast<int32_t>(count));
    return G3_NO_MATCH;
  }
  if (count == 1) {
    flags[0] = 1;
    return G3_MATCH_FOUND;
  }
  const size_t frame = width > 0 && height > 0
                           ? static_cast<size_t>(width) * static_cast<size_t>(height)
                           : 0;
  qm_option* option = qm_alloc_option();
  auto* work = frame > 0 ? static_cast<uint8_t*>(KSAlloc(frame)) : nullptr;
  auto* features =
      static_cast<qm_features*>(KSCAlloc(count == 0 ? 1 : count, sizeof(qm_features)));
  if (option == nullptr || work == nullptr || features == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("32", "0E0") "%d %d", width, height);
    qm_free_option(option);
    KSFree(work);
    KSFree(features);
    return G3_ERR_GENERAL;
  }
  option->qm_quality_measure = 1;
  option->qm_prefilter = 1;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("32", "01") "%d", static_cast<int32_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(work, images + frame * i, frame);
    (void)qm_extract(work, width, height, &features[i], option);
    flags[i] = 0;
  }
  flag_runs(features, count, flags);
  qm_free_option(option);
  KSFree(work);
  KSFree(features);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("32", "FF"));
  return G3_MATCH_FOUND;
}

int32_t g3api_algo_get_good_img(const uint8_t* image, int32_t width, int32_t total_height,
                                int32_t frame_width, int32_t frame_height, int32_t first,
                                int32_t second, int32_t* index) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("49", "01") "%d %d", first, second);
  if (index == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (image == nullptr || width < 1 || frame_width < 1 || frame_height < 1 ||
      total_height < frame_height || frame_width > width)
    return G3_ERR_BAD_PARAMETER;
  // Frames are cut back to back from the copy: all of them must lie in it.
  const int64_t count = total_height / frame_height;
  const int64_t available = static_cast<int64_t>(width) * total_height;
  const int64_t frame = static_cast<int64_t>(frame_width) * frame_height;
  if (count * frame > available) return G3_ERR_BAD_PARAMETER;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  auto* copy = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(available)));
  qm_option* option = qm_alloc_option();
  auto* features = static_cast<qm_features*>(KSAlloc(sizeof(qm_features)));
  if (copy == nullptr || option == nullptr || features == nullptr) {
    KSFree(copy);
    qm_free_option(option);
    KSFree(features);
    return G3_ERR_NO_MEMORY;
  }
  std::memcpy(copy, image, static_cast<size_t>(available));
  option->qm_quality_measure = 1;
  option->qm_hog_measure = 1;
  int32_t best = -1, best_quality = 0, best_hog = 0;
  for (int64_t i = 0; i < count; ++i) {
    std::memset(features, 0, sizeof(qm_features));
    (void)qm_extract(copy + i * frame, frame_width, frame_height, features, option);
    const int32_t q = features->quality, h = features->hog_quality;
    if (q >= best_quality && h >= best_hog) {
      best = static_cast<int32_t>(i);
      best_quality = q;
      best_hog = h;
    }
  }
  *index = best;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("49", "FF") "%d %d %d", best, best_quality, best_hog);
  KSFree(copy);
  qm_free_option(option);
  KSFree(features);
  return G3_OK;
}

}  // extern "C"
