// Quick matcher: translation-only matching of two keypoint sets and the
// small helpers on feature sets and match details.
#include "qm_lib/qm_lib.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Matches two keypoint sets under a pure translation and offers small helpers on sets and match
// details. qm_match fills a table of Hamming distances between descriptors, with 255 for opposite
// polarity. It keeps up to three first-set keypoints whose best partner is close enough and
// clearly better than the runner-up, and tries the shift each implies. Every other first-set
// keypoint that lands near a second-set keypoint with a small distance adds a pair scoring 40
// minus its distance. The first shift reaching the stop score wins at once; otherwise the best one
// does. The helpers clamp counts to the array sizes.
constexpr int32_t kNear = 4;
// Distance of two keypoints of opposite polarity: never a match.
constexpr uint8_t kNoDistance = 255;
// Each matched pair scores 40 minus its descriptor distance.
constexpr int32_t kPairScore = 40;

struct Candidate {
  int32_t first;
  int32_t second;
  uint8_t distance;
};

int32_t clamped_count(const qm_features* features) {
  return std::clamp(features->count, 0, QM_MAX_KEYPOINTS);
}

uint8_t descriptor_distance(const qm_keypoint& a, const qm_keypoint& b) {
  if (a.polarity != b.polarity) return kNoDistance;
  int32_t bits = 0;
  for (size_t i = 0; i < sizeof a.descriptor; ++i)
    bits += std::popcount(static_cast<uint8_t>(a.descriptor[i] ^ b.descriptor[i]));
  return static_cast<uint8_t>(bits);
}

// Inserts into the ascending list of at most three candidates; an equal
// distance goes after the entries already there.
void add_candidate(Candidate* list, int32_t& size, const Candidate& c) {
  // A full list drops a candidate that is not strictly better than its last entry; distances [3,
  // 8, 12] plus a new 5 become [3, 5, 8].
  if (size == 3 && c.distance >= list[2].distance) return;
  int32_t at = std::min(size, 2);
  while (at > 0 && list[at - 1].distance > c.distance) {
    list[at] = list[at - 1];
    --at;
  }
  if (size < 3) ++size;
  list[at] = c;
}

void copy_detail(qm_match_detail* destination, const qm_match_detail& source) {
  // Copies the header and only count entries, the meaningful part of the record.
  std::memcpy(destination, &source, 6 + 4 * static_cast<size_t>(source.count));
}

}  // namespace

extern "C" {

int32_t qm_match(const qm_features* a, const qm_features* b, qm_match_detail* detail,
                 const qm_option* option) {
  // Without an option, the gap, distance and stop score default to 7, 22 and 120.
  const auto min_gap = static_cast<uint8_t>(option != nullptr ? option->qm_min_gap : 7);
  const auto max_distance = static_cast<uint8_t>(option != nullptr ? option->qm_max_distance : 22);
  const int64_t stop_score = option != nullptr ? option->qm_stop_score : 120;
  const int32_t na = clamped_count(a), nb = clamped_count(b);

  uint8_t distance[QM_MAX_KEYPOINTS][QM_MAX_KEYPOINTS];
  Candidate candidates[3];
  int32_t candidate_count = 0;
  for (int32_t i = 0; i < na; ++i) {
    uint8_t best = kNoDistance, second = kNoDistance;
    int32_t best_j = 0;
    for (int32_t j = 0; j < nb; ++j) {
      const uint8_t d = descriptor_distance(a->keypoints[i], b->keypoints[j]);
      distance[i][j] = d;
      if (d < best) {
        second = best;
        best = d;
        best_j = j;
      } else if (d < second) {
        second = d;
      }
    }
    // Accepts i when its best distance is below max_distance and the runner-up is at least min_gap
    // worse: best 10 and second 20 pass with the defaults. With a single keypoint in b the
    // runner-up stays 255.
    if (best < max_distance && second - best >= min_gap)
      add_candidate(candidates, candidate_count, {i, best_j, best});
  }

  qm_match_detail current{}, best_detail{};
  int32_t best_score = 0;
  for (int32_t c = 0; c < candidate_count; ++c) {
    const Candidate& pair = candidates[c];
    // The shift that maps the candidate's first keypoint onto its partner.
    const int32_t dx = b->keypoints[pair.second].x - a->keypoints[pair.first].x;
    const int32_t dy = b->keypoints[pair.second].y - a->keypoints[pair.first].y;
    current.count = 0;
    current.dx = static_cast<int16_t>(dx);
    current.dy = static_cast<int16_t>(dy);
    int32_t score = 0;
    for (int32_t i = 0; i < na; ++i) {
      // The candidate's own pair is neither listed nor scored, so at most na - 1 entries arise.
      if (i == pair.first) continue;
      const int32_t ax = a->keypoints[i].x, ay = a->keypoints[i].y;
      for (int32_t j = 0; j < nb; ++j) {
        const int32_t ox = b->keypoints[j].x - dx - ax, oy = b->keypoints[j].y - dy - ay;
        // The search in b stops at the first keypoint more than 4 rows below the predicted spot,
        // which relies on b being in row order.
        if (oy > kNear) break;
        // Near means within 4 in each direction with a squared distance under 10: (3, 0) and (2,
        // 2) qualify, (3, 1) does not.
        if (std::abs(oy) > kNear || std::abs(ox) > kNear || ox * ox + oy * oy >= 10) continue;
        if (distance[i][j] < max_distance) {
          current.entries[current.count++] = {static_cast<uint8_t>(i), static_cast<uint8_t>(j),
                                              distance[i][j], 0};
          // Each pair earns at least 19 under the default limit of 22; four pairs at distance 10
          // give 120, the default stop score.
          score += kPairScore - distance[i][j];
        }
        // Only the first near keypoint of b is considered for each i, whether or not its distance
        // is small enough.
        break;
      }
    }
    // Candidates are tried in ascending distance order, so the lowest-distance one that reaches
    // the stop score returns its detail.
    if (score >= stop_score) {
      copy_detail(detail, current);
      return score;
    }
    // Ties keep the earlier candidate.
    if (score > best_score) {
      best_score = score;
      best_detail = current;
    }
  }
  if (best_score > 0) {
    copy_detail(detail, best_detail);
  } else {
    detail->count = 0;
    detail->dx = 0;
    detail->dy = 0;
  }
  return best_score;
}

void qm_shift_feature(qm_features* features, int32_t dx, int32_t dy) {
  for (int32_t k = 0; k < clamped_count(features); ++k) {
    features->keypoints[k].x = static_cast<int16_t>(features->keypoints[k].x - dx);
    features->keypoints[k].y = static_cast<int16_t>(features->keypoints[k].y - dy);
  }
}

int32_t qm_feat_is_near(const qm_features* features, const qm_keypoint* keypoint) {
  for (int32_t k = 0; k < clamped_count(features); ++k)
    if (std::abs(features->keypoints[k].x - keypoint->x) <= kNear &&
        std::abs(features->keypoints[k].y - keypoint->y) <= kNear)
      return k;
  return -1;
}

void qm_copy_match_detail(qm_match_detail* destination, const qm_match_detail* source) {
  qm_match_detail bounded = *source;
  // Clamping keeps the copy within the entries array.
  bounded.count = std::clamp<int16_t>(source->count, 0, QM_MAX_KEYPOINTS - 1);
  copy_detail(destination, bounded);
}

int32_t qm_find_matched_feat(int32_t index, const qm_match_detail* detail) {
  for (int32_t e = 0; e < std::clamp<int32_t>(detail->count, 0, QM_MAX_KEYPOINTS - 1); ++e)
    if (detail->entries[e].first == index) return e;
  return -1;
}

int32_t qm_find_matched_featv(int32_t index, const qm_match_detail* detail) {
  for (int32_t e = 0; e < std::clamp<int32_t>(detail->count, 0, QM_MAX_KEYPOINTS - 1); ++e)
    if (detail->entries[e].second == index) return e;
  return -1;
}

int32_t qm_copy_features(qm_features* destination, const qm_features* source) {
  const auto length = static_cast<int32_t>(offsetof(qm_features, keypoints) +
                                           sizeof(qm_keypoint) * clamped_count(source));
  // memmove, so source and destination may overlap.
  std::memmove(destination, source, static_cast<size_t>(length));
  return length;
}

qm_features* qm_clone_features(const qm_features* features) {
  const size_t length = offsetof(qm_features, keypoints) + sizeof(qm_keypoint) * clamped_count(features);
  auto* copy = static_cast<qm_features*>(KSAlloc(length));
  if (copy != nullptr) std::memcpy(copy, features, length);
  return copy;
}

G3ByteImage clone_raw_image(unsigned char* const* image, int32_t width, int32_t height) {
  G3ByteImage copy = G3AllocByteImage(width, height);
  // The new image is returned even when nothing could be copied into it.
  if (copy != nullptr && image != nullptr && width > 0 && height > 0)
    G3CopyByteImage(copy, image, width, height);
  return copy;
}

}  // extern "C"
