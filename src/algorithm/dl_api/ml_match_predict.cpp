// Match-prediction input tensors and the wrappers that run one network each.
#include "dl_api/dl_api.h"
#include "dl_api/dl_api_common.h"
#include "ml_model/ml_model.h"

namespace {

// Builds the integer tensor the match-prediction networks read from per-cell planes of a
// comparison grid: distances, responses and, for the larger forms, partial and uniqueness bytes.
// Each wrapper names its network's grid, channel count and distance scale in a Net. plain or
// family forward these to run_wrapper, which refuses a wrong grid or a missing plane with a
// neutral 0. It then allocates channels x width x height words, fills them with
// ml_match_fill_tensor and passes the network's answer back unchanged.
// MLmatch_predict_gen_checkblock builds the same tensor for the caller to keep.
constexpr uint16_t kNoPair = 65535;

// Channel 0 of a distance on the given scale; channel 1 follows from it.
int32_t scaled_distance(uint16_t v, int32_t scale) {
  // A missing pair gives 0, and a distance above the scale saturates at 256. Scale 128 doubles the
  // distance, so 128 gives 256. Any other scale uses the rounded 256 / 486 ratio: 243 gives (62208
  // + 243) / 486 = 128.
  if (v == kNoPair) return 0;
  if (v > scale) return 256;
  return scale == ML_DIST_SCALE_128 ? 2 * v : (256 * v + 243) / 486;
}

// The network a wrapper runs: its built-for grid, its input channels and
// distance scale, and how it is called.
struct Net {
  // width and height are the grid the network was built for; callers must pass exactly this grid.
  int32_t width;
  int32_t height;
  // 3, 4 or 5: distance, pair flag and response, then partial, then uniqueness.
  int32_t channels;
  // ML_DIST_SCALE_128 selects doubling in scaled_distance; every other value takes the 486 branch.
  int32_t scale;
};

// Checks the grid and the planes, builds the tensor, runs `network` on it and
// frees it. 0 (neutral) with one log line when anything is refused.
template <typename Run>
int32_t run_wrapper(const char* function, Net net, const uint16_t* distance,
                    const uint16_t* response, const uint8_t* partial, const uint8_t* uniqueness,
                    int32_t width, int32_t height, const int32_t* weights, Run network) {
  // Only an exact match passes, so a 45 x 9 grid given to a 45 x 8 network is refused with 0.
  if (width != net.width || height != net.height) {
    DLAPI_REFUSE(function, "%s==>grid %d x %d, network built for %d x %d", function, width,
                 height, net.width, net.height);
    return 0;
  }
  // Partial is required from four channels up and uniqueness only at five, so the three-channel
  // wrappers may pass null for both.
  if (distance == nullptr || response == nullptr || weights == nullptr ||
      (net.channels >= 4 && partial == nullptr) || (net.channels >= 5 && uniqueness == nullptr)) {
    DLAPI_REFUSE(function, "%s==>missing plane or weights", function);
    return 0;
  }
  // One word per channel per cell: 45 x 8 x 5 = 1800 words for the five-channel ZI616 form.
  dlapi::Block<int32_t> tensor(static_cast<int64_t>(net.channels) * width * height);
  if (!tensor) {
    DLAPI_REFUSE(function, "%s==>no memory, neutral score", function);
    return 0;
  }
  ml_match_fill_tensor(distance, response, partial, uniqueness, width, height, net.channels,
                       net.scale, tensor.get());
  return network(tensor.get());
}

// The per-sensor predictors run as their own fixed size; the channel-count
// family takes the count as an argument.
using Plain = int32_t (*)(const int32_t*, int32_t, int32_t, const int32_t*);
using Family = int32_t (*)(const int32_t*, int32_t, int32_t, int32_t, const int32_t*);

int32_t plain(const char* function, Net net, Plain fn, const uint16_t* distance,
              const uint16_t* response, const uint8_t* partial, const uint8_t* uniqueness,
              int32_t width, int32_t height, const int32_t* weights) {
  // The network gets only the grid and weights; its channel count is fixed by the network itself.
  return run_wrapper(function, net, distance, response, partial, uniqueness, width, height,
                     weights, [&](const int32_t* t) { return fn(t, width, height, weights); });
}

int32_t family(const char* function, Net net, Family fn, const uint16_t* distance,
               const uint16_t* response, const uint8_t* partial, const uint8_t* uniqueness,
               int32_t width, int32_t height, const int32_t* weights) {
  // The channel count from net is passed on, so one network serves several input forms.
  return run_wrapper(
      function, net, distance, response, partial, uniqueness, width, height, weights,
      [&](const int32_t* t) { return fn(t, width, height, net.channels, weights); });
}

constexpr int32_t k486 = ML_DIST_SCALE_486;
constexpr int32_t k128 = ML_DIST_SCALE_128;

}  // namespace

extern "C" {

// Channel-major layout, each channel a plane of width x height words starting at channel x n.
void ml_match_fill_tensor(const uint16_t* distance, const uint16_t* response,
                          const uint8_t* partial, const uint8_t* uniqueness, int32_t width,
                          int32_t height, int32_t channels, int32_t scale, int32_t* tensor) {
  const int64_t n = static_cast<int64_t>(width) * height;
  int32_t* c0 = tensor;
  int32_t* c1 = tensor + n;
  int32_t* c2 = tensor + 2 * n;
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t v = distance[i];
    c0[i] = scaled_distance(v, scale);
    // The pair flag: -256 where no pair was found, 256 otherwise.
    c1[i] = v == kNoPair ? -256 : 256;
    // Rounded 32nd of the response: 1000 gives 1016 >> 5 = 31.
    c2[i] = (response[i] + 16) >> 5;
  }
  // A partial byte b becomes 256 x b; uniqueness bytes are copied unscaled.
  if (channels >= 4)
    for (int64_t i = 0; i < n; ++i) tensor[3 * n + i] = 256 * partial[i];
  if (channels >= 5)
    for (int64_t i = 0; i < n; ++i) tensor[4 * n + i] = uniqueness[i];
}

// Only 3 or 5 channels are accepted, and the tensor is always built on the 486 scale. The caller
// owns the returned block; null means refused input or failed allocation.
int32_t* MLmatch_predict_gen_checkblock(const ml_match_planes* planes, int32_t width,
                                        int32_t height, int32_t channels) {
  if (planes == nullptr || (channels != 3 && channels != 5) || width <= 0 || height <= 0)
    return nullptr;
  // Each map is reached through its first entry, and a null map array is treated like a missing
  // plane.
  const uint16_t* distance = planes->distance_map ? planes->distance_map[0] : nullptr;
  const uint16_t* response = planes->response_map ? planes->response_map[0] : nullptr;
  const uint8_t* partial = planes->partial_map ? planes->partial_map[0] : nullptr;
  const uint8_t* uniqueness = planes->uniqueness_map ? planes->uniqueness_map[0] : nullptr;
  if (distance == nullptr || response == nullptr ||
      (channels == 5 && (partial == nullptr || uniqueness == nullptr)))
    return nullptr;
  // The word count is multiplied in 64 bits before allocation, so large grids do not wrap in
  // 32-bit arithmetic.
  auto* tensor = static_cast<int32_t*>(
      KSCAlloc(static_cast<uint64_t>(channels) * static_cast<uint64_t>(width) *
                   static_cast<uint64_t>(height),
               sizeof(int32_t)));
  if (tensor != nullptr)
    ml_match_fill_tensor(distance, response, partial, uniqueness, width, height, channels, k486,
                         tensor);
  return tensor;
}

int32_t MLmatch_predict_ZI616_45x8_ch5(const uint16_t* d, const uint16_t* r, const uint8_t* p,
                                       const uint8_t* u, int32_t w, int32_t h,
                                       const int32_t* weights) {
  // The three ZI616 wrappers call the same network on a 45 x 8 grid and differ only in channel
  // count: 5, 4 and 3.
  return family(__func__, {45, 8, 5, k486}, ml_inference_predict_ZI616, d, r, p, u, w, h,
                weights);
}

int32_t MLmatch_predict_ZI616_45x8_ch4(const uint16_t* d, const uint16_t* r, const uint8_t* p,
                                       int32_t w, int32_t h, const int32_t* weights) {
  return family(__func__, {45, 8, 4, k486}, ml_inference_predict_ZI616, d, r, p, nullptr, w, h,
                weights);
}

int32_t MLmatch_predict_ZI616_45x8(const uint16_t* d, const uint16_t* r, int32_t w, int32_t h,
                                   const int32_t* weights) {
  return family(__func__, {45, 8, 3, k486}, ml_inference_predict_ZI616, d, r, nullptr, nullptr,
                w, h, weights);
}

int32_t MLmatch_predict_DA617_42x9(const uint16_t* d, const uint16_t* r, const uint8_t* p,
                                   const uint8_t* u, int32_t w, int32_t h,
                                   const int32_t* weights) {
  return family(__func__, {42, 9, 5, k486}, ml_inference_predict_DA617, d, r, p, u, w, h,
                weights);
}

int32_t MLmatch_predict_ZU523_48x11_ch5(const uint16_t* d, const uint16_t* r, const uint8_t* p,
                                        const uint8_t* u, int32_t w, int32_t h,
                                        const int32_t* weights) {
  return family(__func__, {48, 11, 5, k486}, ml_inference_predict_ZU523_48x11, d, r, p, u, w, h,
                weights);
}

int32_t MLmatch_predict_ZI528_5ch(const uint16_t* d, const uint16_t* r, const uint8_t* p,
                                  const uint8_t* u, int32_t w, int32_t h, const int32_t* weights) {
  return plain(__func__, {50, 10, 5, k486}, ml_inference_predict_ZI528_50x10_5ch, d, r, p, u, w,
               h, weights);
}

// Defines a three-channel entry point whose log name is the function's own name, taken from the
// macro argument.
#define ML_THREE_CHANNEL_WRAPPER(fn, net_w, net_h, scale, network)                        \
  int32_t fn(const uint16_t* d, const uint16_t* r, int32_t w, int32_t h,                \
             const int32_t* weights) {                                                   \
    return plain(#fn, {net_w, net_h, 3, scale}, network, d, r, nullptr, nullptr, w, h,   \
                 weights);                                                               \
  }

// All of these take distance and response only. The DO713 51p and both G6 forms read distances on
// the 128 scale; the rest use 486.
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_ZI528_50x10, 50, 10, k486,
                         ml_inference_predict_ZI528_50x10)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_ZU523_55x10, 55, 10, k486,
                         ml_inference_predict_ZU523_55x10)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_VO525_dist486, 50, 13, k486, ml_vgg_predict_VO525_score)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_VO525_17x17_dist486, 17, 17, k486,
                         ml_vgg_predict_VO525_17x17)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_ZO521_19x19, 19, 19, k486,
                         ml_inference_predict_ZO521_19x19)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_DO713_36p, 36, 36, k486, ml_vgg_predict_DO713_36p)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_DO713_46p, 46, 46, k486, ml_vgg_predict_DO713_46p)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_DO713_51p_dist128, 51, 51, k128,
                         ml_vgg_predict_DO713_51p)
// The embedded RU516 network reads a 21 x 17 input.
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_RU516_Embedded, 21, 17, k486,
                         ml_vgg_predict_RU516_Embedded)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_DI522_18p, 18, 18, k486, ml_vgg_predict_DI522_18p)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_DI522_14p, 14, 14, k486, ml_vgg_predict_DI522_14p)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_G6_31p_dist128_Nm, 31, 31, k128,
                         ml_vgg_predict_G6_31p_dist128)
ML_THREE_CHANNEL_WRAPPER(MLmatch_predict_G6_31p_dist128_N, 31, 31, k128, ml_vgg_predict_G6_31p)

#undef ML_THREE_CHANNEL_WRAPPER

}  // extern "C"
