// Adapters whose addresses the option record holds. A match adapter runs its
// network only with a shipped table of exactly that network's size: a table
// made for another network would be read past its end or with another
// layout.
#include "dl_api/dl_api.h"
#include "dl_api/dl_api_common.h"
#include "g3_table/g3_weights.h"

namespace {

// Word counts of the networks behind the match adapters.
constexpr int32_t kWordsZI616Ch5 = 6942;
constexpr int32_t kWordsDA617Ch5 = 6430;
constexpr int32_t kWordsZI528Ch5 = 7454;
constexpr int32_t kWordsZU523_55x10 = 7894;
constexpr int32_t kWordsVO525Score = 10454;
constexpr int32_t kWordsVO525_17x17 = 5334;
constexpr int32_t kWordsZO521_19x19 = 5334;

// The first rows of the planes; false (with one log line) when the table does
// not fit the network or a plane the adapter passes on is missing.
bool accept(const char* function, const ml_match_planes* planes, bool all_four,
            const int32_t* weights, int32_t network_words) {
  const int32_t words = weights != nullptr ? g3_table_words(weights) : 0;
  if (words != network_words) {
    DLAPI_REFUSE(function, "%s==>weight table of %d words, network needs %d", function, words,
                 network_words);
    return false;
  }
  if (planes == nullptr || planes->distance_map == nullptr || planes->response_map == nullptr ||
      (all_four && (planes->partial_map == nullptr || planes->uniqueness_map == nullptr))) {
    DLAPI_REFUSE(function, "%s==>missing plane", function);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

#define ML_FOUR_PLANE_ADAPTER(fn, wrapper, words)                                             \
  int32_t fn(const ml_match_planes* planes, int32_t width, int32_t height,                   \
             const int32_t* weights) {                                                        \
    if (!accept(#fn, planes, true, weights, words)) return 0;                                 \
    return wrapper(planes->distance_map[0], planes->response_map[0], planes->partial_map[0], \
                   planes->uniqueness_map[0], width, height, weights);                        \
  }

#define ML_TWO_PLANE_ADAPTER(fn, wrapper, words)                                           \
  int32_t fn(const ml_match_planes* planes, int32_t width, int32_t height,                \
             const int32_t* weights) {                                                     \
    if (!accept(#fn, planes, false, weights, words)) return 0;                             \
    return wrapper(planes->distance_map[0], planes->response_map[0], width, height, weights); \
  }

ML_FOUR_PLANE_ADAPTER(IMLmatch_predict_ZI616_45x8, MLmatch_predict_ZI616_45x8_ch5, kWordsZI616Ch5)
ML_FOUR_PLANE_ADAPTER(IMLmatch_predict_DA617_42x9, MLmatch_predict_DA617_42x9, kWordsDA617Ch5)
ML_FOUR_PLANE_ADAPTER(IMLmatch_predict_ZI528_50x10, MLmatch_predict_ZI528_5ch, kWordsZI528Ch5)
ML_TWO_PLANE_ADAPTER(IMLmatch_predict_ZU523_55x10, MLmatch_predict_ZU523_55x10,
                     kWordsZU523_55x10)
ML_TWO_PLANE_ADAPTER(IMLmatch_predict_VO525_dist486, MLmatch_predict_VO525_dist486,
                     kWordsVO525Score)
ML_TWO_PLANE_ADAPTER(IMLmatch_predict_VO525_17x17_dist486, MLmatch_predict_VO525_17x17_dist486,
                     kWordsVO525_17x17)
ML_TWO_PLANE_ADAPTER(IMLmatch_predict_ZO521_19x19, MLmatch_predict_ZO521_19x19,
                     kWordsZO521_19x19)

#undef ML_FOUR_PLANE_ADAPTER
#undef ML_TWO_PLANE_ADAPTER

int32_t IMLDescriptor_DA617_18x18(const uint8_t* patch, int32_t side, const int32_t* weights,
                                  uint8_t* descriptor, void* work) {
  return MLdescriptor_36(patch, side, weights, descriptor, work);
}

int32_t IMLDescriptor_ZI528_16x16(const uint8_t* patch, int32_t side, const int32_t* weights,
                                  uint8_t* descriptor, void* work) {
  return MLdescriptor_16(patch, side, weights, descriptor, work);
}

int32_t IMLgenerate_WettoNormal(const uint8_t* source, uint8_t* destination, int32_t width,
                                int32_t height, const int32_t* weights) {
  return MLgenerate_WettoNormal(source, destination, width, height, weights);
}

int32_t IMLgenerate_SuperResolution(const uint8_t* source, uint8_t* destination, int32_t width,
                                    int32_t height, const int32_t* weights) {
  return MLgenerate_SuperResolution(source, destination, width, height, weights);
}

}  // extern "C"
