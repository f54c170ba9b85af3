// Image enhancement by the image-generating network: wet to normal, heavy to
// light and super resolution, with the switches that tell extraction and
// verification that they work on enhanced images.
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "dl_api/dl_api.h"
#include "g3_algorithm_aux.h"
#include "g3_extract/g3_extract.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_table/g3_weights.h"
#include "img_util/img_util.h"

#include <cstddef>
#include <cstring>

namespace {

// The image routines below resample and convolve sides of at most this.
constexpr int32_t kMaxSide = 2047;
// Super resolution runs only for this sensor type. While it is set up, this value replaces
// resample_scale.
constexpr int32_t kSuperResolutionSensor = 23;
constexpr int32_t kSuperResolutionScale = 1330;
constexpr int32_t kSuperResolutionBorder = 3;  // three predicted rows above and below

// Sides 1..2047 are accepted; for example, 2048 or 0 gives G3_ERR_BAD_PARAMETER.
bool side_ok(int32_t side) { return side >= 1 && side <= kMaxSide; }

// Sensor types 29 and 35 have their own wet-to-normal weights; every other type uses the default
// table.
const int32_t* wet_to_normal_table(int32_t sensor_type) {
  switch (sensor_type) {
    case 29:
      return Mar15_w2n_5028_W2N_table;
    case 35:
      return Sep14_w2n_4031_W2N_table;
    default:
      return Jun01_w2n_1995_W2N_table;
  }
}

const int32_t* heavy_to_light_table(int32_t sensor_type) {
  return sensor_type == 35 ? Sep14_h2l_1912_H2l_table : Jul16_h2l_2499_H2L_table;
}

// Runs the generating network over width x height bytes; the checks every
// enhancement shares come first.
int32_t generate(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                 const int32_t* table) {
  // Wet-to-normal and heavy-to-light both run this same generator and differ only in the table.
  // Any nonzero return becomes G3_ERR_GENERAL.
  if (IMLgenerate_WettoNormal(src, dst, width, height, table) != 0) return G3_ERR_GENERAL;
  return G3_OK;
}

int32_t check_enhance_arguments(const uint8_t* src, const uint8_t* dst, int32_t width,
                                int32_t height) {
  // Checks run in this order: pointers, then initialisation, then sides. So a NULL buffer is
  // reported even before initialisation.
  if (src == nullptr || dst == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (!side_ok(width) || !side_ok(height)) return G3_ERR_BAD_PARAMETER;
  return G3_OK;
}

}  // namespace

extern "C" {

int32_t g3api_wet_to_normal(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("61", "01") "%d %d", width, height);
  int32_t rc = check_enhance_arguments(src, dst, width, height);
  if (rc == G3_OK) rc = generate(src, dst, width, height, wet_to_normal_table(g_g3_sensor_type));
  // Level and code both follow the result, so a failure logs at error level with the FE code.
  G3_API_LOG(rc == G3_OK ? G3_LOG_TRACE : G3_LOG_ERROR,
             rc == G3_OK ? G3_CODE("61", "FF") "%d" : G3_CODE("61", "FE") "%d", rc);
  return rc;
}

int32_t g3api_heavy_to_light(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("71", "01") "%d %d", width, height);
  int32_t rc = check_enhance_arguments(src, dst, width, height);
  if (rc == G3_OK) {
    // Sensor type 23 has no table of its own and takes the default one.
    if (g_g3_sensor_type == kSuperResolutionSensor)
      G3_API_LOG(G3_LOG_TRACE, "997103==>616_h2l_not_train");
    rc = generate(src, dst, width, height, heavy_to_light_table(g_g3_sensor_type));
  }
  G3_API_LOG(rc == G3_OK ? G3_LOG_TRACE : G3_LOG_ERROR,
             rc == G3_OK ? G3_CODE("71", "FF") "%d" : G3_CODE("71", "FE") "%d", rc);
  return rc;
}

int32_t g3api_wet_to_normal_init(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("68", "01"));
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // Only sets the flag in the options; the enhancement itself runs in g3api_wet_to_normal.
  g_opt->wet_to_normal = 1;
  return G3_OK;
}

int32_t g3api_wet_to_normal_uninit(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("69", "01"));
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  g_opt->wet_to_normal = 0;
  return G3_OK;
}

// Saves the real image size and the current scale and border, then switches the extract info and
// the options to the super-resolution size, scale and no border. It must be paired with
// g3api_super_resolution_uninit, which restores them. A second init before that would save the
// super-resolution values as the base.
int32_t g3api_super_resolution_init(_extract_info* info) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("65", "01"));
  if (info == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  info->width_copy = info->width;
  info->height_copy = info->height;
  info->width = G3_SR_WIDTH;
  info->height = G3_SR_HEIGHT;
  g_opt->base_resample_scale = g_opt->resample_scale;
  g_opt->base_border_extend = g_opt->border_extend;
  g_opt->resample_scale = kSuperResolutionScale;
  g_opt->border_extend = 0;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("65", "FF") "%d %d %d %d", info->width_copy,
             info->height_copy, g_opt->base_resample_scale, g_opt->base_border_extend);
  return G3_OK;
}

int32_t g3api_super_resolution_uninit(_extract_info* info) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("66", "01"));
  if (info == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  info->width = info->width_copy;
  info->height = info->height_copy;
  g_opt->resample_scale = g_opt->base_resample_scale;
  g_opt->border_extend = g_opt->base_border_extend;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("66", "FF"));
  return G3_OK;
}

// Reads the real size that init saved in width_copy and height_copy, so init must come first. The
// pixels are copied, extended by three predicted rows top and bottom, resampled to G3_SR_WIDTH x
// G3_SR_HEIGHT and passed through the super-resolution network into dst. Each intermediate image
// is freed as soon as the next stage exists.
int32_t g3api_super_resolution(const uint8_t* src, uint8_t* dst, _extract_info* info) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("67", "01"));
  if (src == nullptr || dst == nullptr || info == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (g_g3_sensor_type != kSuperResolutionSensor) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("67", "02") "%d", g_g3_sensor_type);
    return G3_ERR_UNSUPPORTED_SENSOR;
  }
  int32_t width = info->width_copy, height = info->height_copy;
  if (!side_ok(width) || !side_ok(height)) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("67", "03") "%d %d", width, height);
    return G3_ERR_BAD_PARAMETER;
  }
  G3ByteImage raw = G3AllocByteImage(width, height);
  if (raw == nullptr) return G3_ERR_GENERAL;
  std::memcpy(raw[0], src, static_cast<size_t>(width) * static_cast<size_t>(height));
  // width and height are updated through their pointers to the extended size. The log at the end
  // shows those values.
  G3ByteImage extended =
      dl_predict_boundary_extend(raw, &width, &height, kSuperResolutionBorder, g_opt->edge_weights_7to3);
  G3FreeImage(raw);
  G3ByteImage resampled =
      extended == nullptr ? nullptr
                          : resample_image(extended[0], width, height, G3_SR_WIDTH, G3_SR_HEIGHT);
  G3FreeImage(extended);
  int32_t rc = G3_ERR_GENERAL;
  if (resampled != nullptr &&
      IMLgenerate_SuperResolution(resampled[0], dst, G3_SR_WIDTH, G3_SR_HEIGHT,
                                  Mar22_srz_e200_SRZ_table) == 0)
    rc = G3_OK;
  G3FreeImage(resampled);
  G3_API_LOG(rc == G3_OK ? G3_LOG_TRACE : G3_LOG_ERROR,
             rc == G3_OK ? G3_CODE("67", "FF") "%d %d" : G3_CODE("67", "FE") "%d %d", width,
             height);
  return rc;
}

}  // extern "C"
