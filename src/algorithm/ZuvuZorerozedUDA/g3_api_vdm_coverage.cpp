// The VDM coverage check: the image-detection library's entry from the
// algorithm. It works on a private copy of the map and runs one of nine
// coverage methods; the method code picks how the copy is prepared and how
// coverage is measured. Built into the image-detection library, whose
// routines it runs.
#include "ImageDetectLib/VdmCoverage.h"
#include "ImageDetectLib/id_vdm.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "g3_algorithm.h"
#include "g3_algorithm_aux.h"
#include "g3_table/g3_weights.h"

#include <cstddef>
#include <cstring>

namespace {

// Every record of the check names the entry, whichever step writes it.
#define VDM_LOG(level, ...)                                                            \
  output_log((level), G3_LOG_TAG, G3_LOG_SOURCE_API, "g3api_algo_check_vdm_coverage", \
             __LINE__, __VA_ARGS__)

enum class Preparation {
  kNone,
  kOtsuMedian,        // contrast mapping about the Otsu level, 3 x 3 median
  kGrayMedian,        // samples x 4 to gray, 3 x 3 median
  kColumnsGrayMedian, // column-mean removal, x 4 to gray, 3 x 3 median
  kInvertMedian,      // every byte inverted, 3 x 3 median
};

enum class Measure {
  kCoveredRatio,     // block-deviation mask, covered share on 0..256
  kSpread,           // spread of the block deviations
  kEdgePenalised,    // block-deviation coverage in 128ths less edge penalties
  kMinutiaeQuality,  // quality byte of the quick-minutiae extractor
  kBlockNet,         // share of 16 x 16 blocks the block net calls finger
  kNetwork,          // the coverage network of 120 x 25 maps, percent
};

struct Method {
  Preparation preparation;
  Measure measure;
  int32_t penalties;  // edge penalties counted (kEdgePenalised)
};

// Methods 1..9, by code.
constexpr Method kMethods[] = {
    {Preparation::kOtsuMedian, Measure::kCoveredRatio, 0},
    {Preparation::kNone, Measure::kSpread, 0},
    {Preparation::kGrayMedian, Measure::kEdgePenalised, 1},
    {Preparation::kNone, Measure::kMinutiaeQuality, 0},
    {Preparation::kColumnsGrayMedian, Measure::kEdgePenalised, 1},
    {Preparation::kGrayMedian, Measure::kEdgePenalised, 2},
    {Preparation::kInvertMedian, Measure::kEdgePenalised, 2},
    {Preparation::kNone, Measure::kBlockNet, 0},
    {Preparation::kNone, Measure::kNetwork, 0},
};
constexpr int32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// Contrast mapping of method 1: the Otsu class means go to 80 and 230.
constexpr unsigned char kOtsuSpan = 150, kOtsuLow = 80;
// Block-deviation tuning: method 1 scales its block-sum threshold to 90/128.
constexpr int32_t kRatioScale = 90, kPenalisedScale = 128;
// The quick-minutiae extractor's feature record and its quality byte.
constexpr size_t kFeatureRecordSize = 2216;
constexpr size_t kQualityByte = 6;

struct Work {
  unsigned char** copy;
  unsigned char** mask;
  int32_t width, height;
  int64_t pixels;
};

void prepare(Preparation preparation, const Work& w) {
  unsigned char* copy = w.copy[0];
  switch (preparation) {
    case Preparation::kNone:
      return;
    case Preparation::kOtsuMedian: {
      // The mapping's own answer is only traced.
      const int32_t mapped = auto_gap_by_otsu(copy, w.width, w.height, kOtsuSpan, kOtsuLow);
      VDM_LOG(G3_LOG_TRACE, G3_CODE("29", "02") "%d", mapped);
      break;
    }
    case Preparation::kColumnsGrayMedian:
      IPremove_vertical_line_byte(copy, w.width, w.height);
      IDvdm_to_gray(copy, w.width, w.height);
      break;
    case Preparation::kGrayMedian:
      IDvdm_to_gray(copy, w.width, w.height);
      break;
    case Preparation::kInvertMedian:
      reverse_color(copy, w.width, w.height);
      break;
  }
  medium_filter(copy, w.width, w.height);
}

void copy_mask(const Work& w, unsigned char* mask_out) {
  if (mask_out != nullptr) std::memcpy(mask_out, w.mask[0], static_cast<size_t>(w.pixels));
}

int32_t covered_ratio(const Work& w, unsigned char* mask_out) {
  int32_t coverage = -1;
  (void)count_percentage_bsd_opt(w.copy, w.width, w.height, w.mask, 0, kRatioScale, &coverage);
  copy_mask(w, mask_out);
  int64_t covered = 0;
  for (int64_t i = 0; i < w.pixels; ++i) covered += w.mask[0][i] == 0 ? 1 : 0;
  // The map's byte count fits 32 bits (G3AllocByteImage).
  return idlib::vdm_covered_ratio(static_cast<int32_t>(covered), static_cast<int32_t>(w.pixels));
}

int32_t edge_penalised(const Work& w, unsigned char* mask_out, int32_t penalties) {
  int32_t coverage = -1;
  const int32_t rc = count_percentage_bsd_opt2(w.copy, w.width, w.height, w.mask, 0,
                                               kPenalisedScale, 1, &coverage);
  if (rc != 0) VDM_LOG(G3_LOG_ERROR, G3_CODE("29", "04") "%d, %d", rc, coverage);
  copy_mask(w, mask_out);
  const int32_t edge = IDcheck_edge_length(w.mask[0], w.width, w.height);
  return idlib::vdm_penalised_coverage(coverage, edge, penalties);
}

// The extractor's answer while it finds no point (or fails), else the
// orientation-quality byte of its record.
int32_t minutiae_quality(const Work& w) {
  qm_option* option = qm_alloc_option();
  if (option == nullptr) return -1;
  option->qm_quality_measure = 0;  // no normalisation
  option->qm_prefilter = 0;        // quick blur
  option->qm_hog_measure = 1;
  // The record area the extractor's callers provide: 2,216 bytes.
  union {
    qm_features features;
    unsigned char bytes[kFeatureRecordSize];
  } record{};
  static_assert(sizeof(qm_features) <= kFeatureRecordSize);
  static_assert(offsetof(qm_features, hog_quality) == kQualityByte);
  int32_t result = qm_extract(w.copy[0], w.width, w.height, &record.features, option);
  if (result > 0) result = record.features.hog_quality;
  qm_free_option(option);
  return result;
}

int32_t measure(const Method& method, const Work& w, unsigned char* mask_out) {
  switch (method.measure) {
    case Measure::kCoveredRatio:
      return covered_ratio(w, mask_out);
    case Measure::kSpread: {
      int32_t spread = -1;
      const int32_t rc = check_vdm_sbsd(w.copy[0], w.width, w.height, nullptr, &spread);
      if (rc != 0) VDM_LOG(G3_LOG_ERROR, G3_CODE("29", "03") "%d, %d", rc, spread);
      return spread;
    }
    case Measure::kEdgePenalised:
      return edge_penalised(w, mask_out, method.penalties);
    case Measure::kMinutiaeQuality:
      return minutiae_quality(w);
    case Measure::kBlockNet:
      return IP613_check_vdm_coverage(w.copy[0], w.width, w.height, 10, 10);
    case Measure::kNetwork: {
      // A map the network cannot take leaves -1.
      int32_t coverage = -1;
      (void)IPml_vdm_ZI528(w.copy[0], w.width, w.height, WGT_VDM_528, &coverage);
      return coverage;
    }
  }
  return -1;
}

}  // namespace

extern "C" {

int32_t g3api_algo_check_vdm_coverage(const unsigned char* map, int32_t width, int32_t height,
                                      unsigned char* mask, int32_t method) {
  int32_t result = -1;
  // A missing map or an empty size takes the path of missing scratch.
  const bool usable = map != nullptr && width > 0 && height > 0;
  unsigned char** copy = usable ? G3AllocByteImage(width, height) : nullptr;
  unsigned char** scratch_mask = usable ? G3AllocByteImage(width, height) : nullptr;
  VDM_LOG(G3_LOG_TRACE, G3_CODE("29", "01"));
  if (copy != nullptr && scratch_mask != nullptr) {
    const Work w{copy, scratch_mask, width, height, static_cast<int64_t>(width) * height};
    std::memcpy(copy[0], map, static_cast<size_t>(w.pixels));
    if (method >= 1 && method <= kMethodCount) {
      const Method& m = kMethods[method - 1];
      prepare(m.preparation, w);
      result = measure(m, w, mask);
    }
  }
  G3FreeImage(copy);
  G3FreeImage(scratch_mask);
  VDM_LOG(G3_LOG_TRACE, G3_CODE("29", "FF") "%d", result);
  return result;
}

int32_t algo_check_vdm_coverage(const unsigned char* map, int32_t width, int32_t height,
                                unsigned char* mask, int32_t method) {
  return g3api_algo_check_vdm_coverage(map, width, height, mask, method);
}

}  // extern "C"
