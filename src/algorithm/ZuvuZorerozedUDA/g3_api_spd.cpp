// Entry points of the background mask: one record, g_spd_info, fed one raw
// frame at a time. Verification revokes probe keypoints under the mask while
// the record exists.
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "spd_mask/spd_mask.h"

#include <cstring>

extern "C" {

int32_t g3api_init_spd(int32_t width, int32_t height) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("80", "01") "%d %d", width, height);
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // A second call returns success without touching the record, so new sizes are ignored until
  // g3api_uninit_spd runs.
  if (g_spd_info != nullptr) return G3_OK;
  auto* info = static_cast<spd_mask_info*>(KSCAlloc(1, sizeof(spd_mask_info)));
  if (info == nullptr) return G3_ERR_NO_MEMORY;
  const int32_t rc = spd_mask_info_init(info, width, height, g_opt);
  if (rc != SPD_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("80", "02") "%d", rc);
    // On failure the zeroed record is freed and g_spd_info stays null.
    KSFree(info);
    return rc;
  }
  g_spd_info = info;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("80", "FF") "%d %d", info->mask_width, info->mask_height);
  return G3_OK;
}

// Frees the record's contents, then the record, and clears the pointer so g3api_init_spd can build
// a new one; with no record it does nothing.
void g3api_uninit_spd(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("81", "01"));
  if (g_spd_info == nullptr) return;
  spd_mask_info_uninit(g_spd_info);
  KSFree(g_spd_info);
  g_spd_info = nullptr;
}

uint8_t* g3api_get_spd_mask(const uint8_t* frame, int32_t width, int32_t height,
                            uint32_t* mask_width, uint32_t* mask_height) {
  if (frame == nullptr || mask_width == nullptr || mask_height == nullptr) return nullptr;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("82", "01") "%d %d", width, height);
  spd_mask_info* info = g_spd_info;
  if (info == nullptr || g_opt == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("82", "FE") "%d", G3_ERR_WRONG_STATE);
    return nullptr;
  }
  // The caller's frame and size are swapped into the record only for spd_mask_begin; raw_frame is
  // cleared right after, and the working size is put back only if begin fails.
  const int32_t working_width = info->width, working_height = info->height;
  info->raw_frame = frame;
  info->width = width;
  info->height = height;
  int32_t rc = spd_mask_begin(info, g_opt);
  info->raw_frame = nullptr;
  if (rc != SPD_OK) {
    info->width = working_width;
    info->height = working_height;
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("82", "02") "%d", rc);
    return nullptr;
  }
  rc = spd_mask_finder(info, g_opt);
  // A finder failure returns null without calling spd_mask_end.
  if (rc != SPD_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("82", "03") "%d", rc);
    return nullptr;
  }
  spd_mask_end(info);
  *mask_width = static_cast<uint32_t>(info->mask_width);
  *mask_height = static_cast<uint32_t>(info->mask_height);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("82", "FF") "%d", info->frame_count);
  // The returned mask is owned by g_spd_info and released with it by g3api_uninit_spd.
  return info->mask_image[0];
}

int32_t g3api_set_spd_mask(const uint8_t* mask, int32_t width, int32_t height) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("83", "01") "%d %d", width, height);
  if (mask == nullptr) return G3_ERR_NULL_ARGUMENT;
  spd_mask_info* info = g_spd_info;
  if (info == nullptr || g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // The area check uses 64 bits and compares byte counts only: a 10x30 mask is accepted for a
  // 20x20 record.
  if (width < 0 || height < 0 ||
      static_cast<int64_t>(width) * height >
          static_cast<int64_t>(info->mask_width) * info->mask_height) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("83", "02") "%d %d", info->mask_width, info->mask_height);
    return G3_ERR_BAD_PARAMETER;
  }
  std::memcpy(info->mask_image[0], mask, static_cast<size_t>(width) * static_cast<size_t>(height));
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("83", "FF"));
  return G3_OK;
}

}  // extern "C"
