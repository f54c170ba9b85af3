// The extraction pipeline: measures, border extension, resampling,
// normalisation, conversion, smoothing, detection and the maps of the set.
#include "g3_extract/g3_extract.h"

#include "G3Matcher/kernel/g3_match_util.h"
#include "dl_api/dl_api.h"
#include "g3_extract/g3_convolution.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstring>

namespace {

// Largest resampled side: 'G' records hold positions in 12 signed bits.
constexpr int32_t kMaxSide = 2047;
// Largest descriptor_radius accepted for the network descriptor; check_request refuses anything
// above it.
constexpr int32_t kMaxPatchRadius = 9;
// Upper bound on smooth_strength * 15 / 100 when gradient_operator is 0. For example, strength 53
// gives 7 and passes, while 54 gives 8 and is refused.
constexpr int32_t kMaxDerivativeStep = 7;

// True when the option's sensor_type is one of the listed values; the pipeline uses it to choose
// which measures and maps run for each sensor.
bool is_type(const g3_option* o, std::initializer_list<int32_t> types) {
  return std::find(types.begin(), types.end(), o->sensor_type) != types.end();
}

// v rounded by the scale in 1/1024.
int64_t scaled(int32_t scale, int64_t v) {
  // The product is taken in 64 bits, then divided by 1024 with halves rounded away from zero. For
  // example, scale 512 and v 101 give 51712, plus 512, shifted down to 51.
  const int64_t p = int64_t{scale} * v;
  return (p + 511 + (p > 0 ? 1 : 0)) >> 10;
}

// What one g3_extract call holds; released on every return.
struct Held {
  // Each pointer is nulled wherever ownership passes on (the mask to the work area, the partial
  // map and the set to the result), so the destructor frees only what is still held.
  G3ByteImage extended = nullptr;
  G3ByteImage resampled = nullptr;
  G3ByteImage partial = nullptr;
  G3ByteImage mask = nullptr;
  G3ByteImage block_map = nullptr;
  g3_bad_block* rects = nullptr;
  g3_extract_work* work = nullptr;
  g3_features* set = nullptr;

  ~Held() {
    G3FreeImage(extended);
    G3FreeImage(resampled);
    G3FreeImage(partial);
    G3FreeImage(mask);
    G3FreeImage(block_map);
    KSFree(rects);
    // byte_image borrows resampled, which is freed on its own above, so the pointer is dropped
    // before the work area is released.
    if (work != nullptr) work->byte_image = nullptr;
    free_extract(work);
    g3_free_features(set);
  }
};

// Checks what can be refused before anything is allocated.
int32_t check_request(int32_t w, int32_t h, const g3_option* o) {
  if (w < 1 || h < 1) return G3_ERR_INVALID_INPUT;
  // border_extend is a two-digit code: the tens digit is the columns added per side and the units
  // digit is the rows. For example, 53 adds 5 columns and 3 rows, so a 200 x 300 input at scale
  // 1024 resamples to 210 x 306, which must stay within 1..2047.
  const int32_t columns = o->border_extend > 0 ? o->border_extend / 10 : 0;
  const int32_t rows = o->border_extend > 0 ? o->border_extend % 10 : 0;
  const int64_t W = scaled(o->resample_scale, int64_t{w} + 2 * columns);
  const int64_t H = scaled(o->resample_scale, int64_t{h} + 2 * rows);
  if (W < 1 || H < 1 || W > kMaxSide || H > kMaxSide) return G3_ERR_INVALID_INPUT;
  if (o->gradient_operator == 0 && o->smooth_strength * 15 / 100 > kMaxDerivativeStep)
    return G3_ERR_INVALID_INPUT;
  // The network descriptor needs both the adapter and its weights; a missing one is a general
  // failure rather than bad input.
  if (o->ml_descriptor == 1) {
    if (o->ml_descriptor_fn == nullptr || o->descriptor_weights == nullptr) return G3_ERR_GENERAL;
    if (o->descriptor_radius > kMaxPatchRadius) return G3_ERR_INVALID_INPUT;
  }
  return G3_OK;
}

// Zeroes the response of keypoints within the predicted border plus the
// descriptor radius.
void clear_border_responses(g3_features* set, const g3_option* o, int32_t W, int32_t H) {
  // Margins are in resampled pixels: the predicted border scaled like the image, plus the
  // descriptor radius. With code 53, scale 1024 and radius 8 they are 13 columns and 11 rows.
  // Keypoints inside the margin are kept but get response 0.
  const int32_t xm = (o->border_extend / 10) * o->resample_scale / 1024 + o->descriptor_radius;
  const int32_t ym = (o->border_extend % 10) * o->resample_scale / 1024 + o->descriptor_radius;
  for (int32_t i = 0; i < set->count; ++i) {
    g3_keypoint& k = set->keypoints[i];
    if (k.y < ym || k.y > H - ym || k.x < xm || k.x > W - xm) k.response = 0;
  }
}

// Marks keypoints lying in bad blocks with angle -1, then hands the set to
// g3_remove_revoked_feature. Mode 1 looks each position up in the per-pixel block map; mode 2
// checks the class-0 rectangles.
void revoke_in_bad_blocks(g3_features* set, const g3_option* o, const Held& held,
                          const mlqty_blocks& blocks, int32_t w0, int32_t h0) {
  const int32_t columns = o->border_extend > 0 ? o->border_extend / 10 : 0;
  const int32_t rows = o->border_extend > 0 ? o->border_extend % 10 : 0;
  for (int32_t i = 0; i < set->count; ++i) {
    g3_keypoint& k = set->keypoints[i];
    if (o->block_revoke_mode == 1 && held.block_map != nullptr && o->resample_scale != 0) {
      // Keypoint positions are in resampled, border-extended pixels, while the block map has the
      // input's size, so they are scaled back and the border is removed. For example, scale 2048,
      // x 40 and 5 columns give 15. Positions outside the input are left alone.
      const int32_t ox = static_cast<int32_t>(int64_t{k.x} * 1024 / o->resample_scale) - columns;
      const int32_t oy = static_cast<int32_t>(int64_t{k.y} * 1024 / o->resample_scale) - rows;
      if (ox >= 0 && oy >= 0 && ox < w0 && oy < h0 && held.block_map[oy][ox] == 0) k.angle = -1;
    } else if (o->block_revoke_mode == 2 && blocks.block_count > 0 && held.rects != nullptr) {
      // The first class-0 rectangle that contains the keypoint revokes it; the rectangles are
      // already in resampled coordinates, padded by the descriptor radius.
      for (int32_t b = 0; b < blocks.block_count; ++b) {
        const g3_bad_block& r = held.rects[b];
        if (r.block_class == 0 && r.x0 <= k.x && k.x <= r.x1 && r.y0 <= k.y && k.y <= r.y1) {
          k.angle = -1;
          break;
        }
      }
    }
  }
  g3_remove_revoked_feature(set);
}

}  // namespace

extern "C" {

int32_t g3_extract(G3ByteImage image, int32_t w, int32_t h, g3_features** out,
                   const g3_option* o) {
  if (out == nullptr || o == nullptr || image == nullptr) return G3_ERR_INVALID_INPUT;
  if (const int32_t rc = check_request(w, h, o); rc != G3_OK) return rc;
  // The input size is kept because border extension grows w and h, while the block map was built
  // at input size.
  const int32_t w0 = w, h0 = h;
  // Coverage stays 128 unless a wet measure or coverage_mode 1 or 2 sets it; a later coverage
  // measure overrides the wet one.
  uint32_t coverage = 128;
  int32_t quality = 0;
  mlqty_blocks blocks{};
  Held held;

  // The block-quality network runs on the unextended input for sensor type 23 only, over a grid of
  // w / 16 + 1 by h / 16 + 1 blocks. count_bad_block then builds the map or the rectangles for the
  // chosen revoke mode.
  if (o->block_revoke_mode != 0 && o->sensor_type == 23) {
    MLfinger_detect_three_type_616_16(image[0], w, h, w / 16 + 1, h / 16 + 1,
                                      VGG_WEIGHT_BLOCK_QTY_ZI616, &blocks);
    count_bad_block(&blocks, w, h, &held.block_map, &held.rects, o);
  }
  if (is_type(o, {23, 29})) {
    int32_t rc = G3_OK;
    if (o->wet_mode == 0)
      rc = count_dark_percentage_bias(nullptr, image, w, h, 3, 128, 10, 2, &coverage);
    else if (o->wet_mode == 1)
      rc = get_wet_percentage(image, w, h, &coverage);
    if (rc != G3_OK) return rc;
    // Quality is the complement of the measured wet or dark coverage; other wet modes leave it 0.
    if (o->wet_mode == 0 || o->wet_mode == 1) quality = 100 - static_cast<int32_t>(coverage);
  }
  // prenormalize_mode 2 has no effect.
  if (o->prenormalize_mode == 1) {
    if (const int32_t rc = intensity_normalize(image, w, h, 5); rc != G3_OK) return rc;
  }
  // For other sensors, quality comes from the block network: on the extended image when a border
  // is added, else on the input. Types 23 and 29 always keep their earlier value, and so does type
  // 35 when a border is added.
  if (o->border_extend > 0) {
    held.extended =
        dl_predict_boundary_extend(image, &w, &h, o->border_extend, o->edge_weights_7to3);
    if (held.extended == nullptr) return G3_ERR_GENERAL;
    if (!is_type(o, {23, 29, 35}))
      quality = MLfinger_detect_three_type_16(held.extended[0], w, h, w >> 4, h >> 4,
                                              VGG_WEIGHT_BLOCK_QTY_ZI528, nullptr);
  } else if (!is_type(o, {23, 29})) {
    quality = MLfinger_detect_three_type_16(image[0], w, h, w >> 4, h >> 4,
                                            VGG_WEIGHT_BLOCK_QTY_ZI528, nullptr);
  }

  // W and H use the same rounding as check_request on the extended size, so they lie in 1..2047.
  // Map cells are 4 pixels apart after a 16-pixel margin; for example, W 200 gives 46 columns.
  const auto W = static_cast<int32_t>(scaled(o->resample_scale, w));
  const auto H = static_cast<int32_t>(scaled(o->resample_scale, h));
  const int32_t MW = std::max((W - 16) / 4, 0), MH = std::max((H - 16) / 4, 0);
  held.resampled =
      resample_image(held.extended != nullptr ? held.extended[0] : image[0], w, h, W, H);
  // The extended image is not needed once resampled. The caller's image is released here when
  // asked, before the resampling result is checked.
  G3FreeImage(held.extended);
  held.extended = nullptr;
  if (o->free_input_image != 0) G3FreeImage(image);
  if (held.resampled == nullptr) return G3_ERR_GENERAL;

  if (is_type(o, {23, 29, 35})) {
    held.partial = GetPartialMap(held.resampled, W, H, MW, MH);
    if (held.partial == nullptr) return G3_ERR_GENERAL;
  }
  held.mask = G3AllocByteImage(W, H);
  if (held.mask == nullptr) return G3_ERR_GENERAL;

  int32_t rc = G3_OK;
  int32_t measured = 0;
  // coverage_mode 0 or below clears the mask, so no pixel is excluded. Modes 1 and 2 fill it and
  // report a coverage that replaces the earlier one. Other modes leave the mask as allocated.
  if (o->coverage_mode <= 0)
    std::memset(held.mask[0], 0, static_cast<size_t>(W) * static_cast<size_t>(H));
  else if (o->coverage_mode == 1)
    rc = count_percentage(held.resampled, W, H, held.mask, &measured);
  else if (o->coverage_mode == 2)
    rc = count_percentage_bsd(held.resampled, W, H, held.mask, &measured);
  if (rc != G3_OK) return rc;
  if (o->coverage_mode == 1 || o->coverage_mode == 2) coverage = static_cast<uint32_t>(measured);

  if (o->normalize_mode == 1) {
    max_min_normalize(held.resampled, W, H);
  } else if (o->normalize_mode == 2) {
    rc = moving_normalize(held.resampled, W, H, o->norm_smooth_radius, o->norm_var_radius,
                          o->norm_var_param);
    if (rc != G3_OK) return rc;
  }

  // The work area takes over the mask. The resampled bytes are lent to it only for the network
  // descriptor, and only until detection ends.
  held.work = alloc_extract(o);
  if (held.work == nullptr) return G3_ERR_GENERAL;
  g3_extract_work* work = held.work;
  work->width = W;
  work->height = H;
  work->mask = held.mask;
  held.mask = nullptr;
  work->image = convert_to(held.resampled, W, H);
  if (work->image == nullptr) return G3_ERR_GENERAL;
  if (o->ml_descriptor == 1) work->byte_image = held.resampled;

  if (o->smooth_mode == 1)
    gaussian_2D_convolution(work->image, work->image, o->smooth_strength);
  else if (o->smooth_mode == 2)
    gaussian_1D_convolution(work->image, work->image, o->smooth_strength);
  else if (o->smooth_mode == 3)
    matrix_quick_blur(work->image, work->image);

  held.set = feature_detection(work, o);
  // The borrowed pointer is cleared before resampled is freed, so the work area never points at
  // released memory.
  work->byte_image = nullptr;
  G3FreeImage(held.resampled);
  held.resampled = nullptr;
  if (held.set == nullptr) return G3_ERR_GENERAL;
  // An empty set is reported as no keypoint found, and the held set is freed with everything else.
  if (held.set->count == 0) return G3_ERR_BAD_RECORD;

  g3_features* set = held.set;
  // The casts fit because check_request bounds W and H by 2047.
  set->width = static_cast<uint16_t>(W);
  set->height = static_cast<uint16_t>(H);
  set->descriptor_kind = static_cast<uint8_t>(o->descriptor_kind);
  set->coverage = static_cast<uint8_t>(coverage);
  set->quality = static_cast<uint8_t>(quality);
  // descriptor_recompute keeps an 8-bit copy of the smoothed image in the set, converted back by
  // reverse_to.
  if (o->descriptor_recompute != 0) {
    set->image = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(W) * static_cast<uint64_t>(H)));
    if (set->image == nullptr) return G3_ERR_GENERAL;
    reverse_to(work->image, set->image);
  }
  set->partial_map = held.partial;
  held.partial = nullptr;
  set->map_width = MW;
  set->map_height = MH;
  if (o->uniqueness_mode == 2) create_uniqueness_map(set);
  // Border responses are zeroed only for sensor types 23, 35 and 36; revocation runs after every
  // map has been attached to the set.
  if (o->border_extend != 0 && is_type(o, {23, 35, 36})) clear_border_responses(set, o, W, H);
  if (o->block_revoke_mode != 0) revoke_in_bad_blocks(set, o, held, blocks, w0, h0);

  *out = set;
  // Ownership of the set passes to the caller; nulling it keeps the destructor from freeing it.
  held.set = nullptr;
  return G3_OK;
}

g3_extract_work* alloc_extract(const g3_option*) {
  // Zero-filled, so free_extract can release every field, including those the detector never set.
  return static_cast<g3_extract_work*>(KSCAlloc(sizeof(g3_extract_work), 1));
}

void free_extract(g3_extract_work* work) {
  if (work == nullptr) return;
  for (g3_matrix* m : {work->gx, work->gy, work->gxx, work->gxy, work->gyy, work->image,
                       work->response})
    matrix_free(m);
  G3FreeImage(work->mask);
  KSFree(work->subpixel_x);
  KSFree(work->subpixel_y);
  KSFree(work);
}

void normalize_to(int32_t* out, const uint8_t* bytes, int32_t count) {
  // The factor is 0x202020 in 16.16: 255 becomes 8192 (536870880 plus 32768, shifted by 16), and 0
  // stays 0.
  for (int32_t i = 0; i < count; ++i)
    out[i] = static_cast<int32_t>((uint32_t{bytes[i]} * 2105376u + 32768u) >> 16);
}

g3_matrix* convert_to(G3ByteImage image, int32_t width, int32_t height) {
  g3_matrix* m = matrix_alloc(width, height);
  // The rows are written as one contiguous block of width x height values starting at rows[0].
  if (m != nullptr && width > 0 && height > 0) normalize_to(m->rows[0], image[0], width * height);
  return m;
}

void reverse_to(const g3_matrix* matrix, uint8_t* out) {
  const int32_t n = matrix->width * matrix->height;
  // Inverse of normalize_to with rounding: 8192 x 2040 plus 32768, shifted by 16, gives 255.
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((int64_t{matrix->rows[0][i]} * 2040 + 32768) >> 16);
}

G3ByteImage dl_predict_boundary_extend(G3ByteImage image, int32_t* width, int32_t* height,
                                       int32_t code, const int32_t* weights_7to3) {
  // Any side of 5 selects the 11-to-5 network and its larger work buffer, otherwise any side of 3
  // selects the 7-to-3 one, otherwise the default. So code 53 uses 11-to-5, code 33 uses 7-to-3
  // and code 22 the default.
  const int32_t columns = code / 10, rows = code % 10;
  G3ByteImage canvas = G3CAllocByteImage(*width + 2 * columns, *height + 2 * rows);
  if (canvas == nullptr) return nullptr;
  const bool eleven = columns == 5 || rows == 5;
  const bool seven = !eleven && (columns == 3 || rows == 3);
  auto* work = static_cast<int32_t*>(
      KSAlloc(static_cast<uint64_t>(eleven ? ML_EDGE_WORK_BYTES_11TO5 : ML_EDGE_WORK_BYTES)));
  if (work == nullptr) {
    G3FreeImage(canvas);
    return nullptr;
  }
  int32_t w = *width, h = *height;
  if (weights_7to3 == nullptr) weights_7to3 = VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3;
  const int32_t rc =
      eleven  ? MLgenerate_edge_11to5(image[0], canvas[0], &w, &h, rows, columns,
                                      VGG_WEIGHT_DA617_PREDICT_BOUNDARY_11to5, work)
      : seven ? MLgenerate_edge_7to3(image[0], canvas[0], &w, &h, rows, columns, weights_7to3,
                                     work)
              : MLgenerate_edge(image[0], canvas[0], &w, &h, rows, columns,
                                VGG_WEIGHT_ZI528_PREDICT_BOUNDARY, work);
  KSFree(work);
  // The caller's sizes change only on success, and then to the values the network wrote.
  if (rc != 0) {
    G3FreeImage(canvas);
    return nullptr;
  }
  *width = w;
  *height = h;
  return canvas;
}

G3ByteImage GetPartialMap(G3ByteImage image, int32_t width, int32_t height, int32_t map_width,
                          int32_t map_height) {
  G3ByteImage mask = G3CAllocByteImage(width, height);
  if (mask == nullptr) return nullptr;
  G3ByteImage map = nullptr;
  // Each map cell samples the mask at its centre (4 k + 8, 4 i + 8); centres outside the image
  // give 0. The full-size mask is freed in every case, and a failed mask gives NULL.
  if (get_partial_mask(mask, image, width, height, 4, 128, 14) == G3_OK)
    map = G3CAllocByteImage(map_width, map_height);
  if (map != nullptr)
    for (int32_t i = 0; i < map_height; ++i)
      for (int32_t k = 0; k < map_width; ++k) {
        const int32_t x = 4 * k + 8, y = 4 * i + 8;
        map[i][k] = x < width && y < height && mask[y][x] != 0 ? 1 : 0;
      }
  G3FreeImage(mask);
  return map;
}

G3ByteImage set_mlqty_map(const mlqty_blocks* blocks, int32_t width, int32_t height) {
  G3ByteImage map = G3CAllocByteImage(width, height);
  if (map == nullptr || width <= 0) return map;
  for (int32_t b = 0; b < blocks->block_count; ++b) {
    // block_offset is a linear pixel index: width 200 and offset 4010 put the block at x 10, y 20.
    // Classes are added, so overlapping blocks sum.
    const int32_t ox = blocks->block_offset[b] % width, oy = blocks->block_offset[b] / width;
    if (ox + 16 > width || oy + 16 > height) continue;
    for (int32_t y = oy; y < oy + 16; ++y)
      for (int32_t x = ox; x < ox + 16; ++x)
        map[y][x] = static_cast<uint8_t>(map[y][x] + blocks->block_class[b]);
  }
  return map;
}

void count_bad_block(const mlqty_blocks* blocks, int32_t width, int32_t height, G3ByteImage* map,
                     g3_bad_block** rects, const g3_option* o) {
  if (o->block_revoke_mode == 1) {
    *map = set_mlqty_map(blocks, width, height);
    return;
  }
  // A zero or negative width is refused here, since the offsets are divided by it.
  if (o->block_revoke_mode != 2 || width <= 0) return;
  // At least one entry is allocated even when there are no blocks.
  auto* list = static_cast<g3_bad_block*>(
      KSAlloc(sizeof(g3_bad_block) * static_cast<uint64_t>(std::max<int32_t>(blocks->block_count, 1))));
  if (list == nullptr) return;
  const int32_t columns = o->border_extend > 0 ? o->border_extend / 10 : 0;
  const int32_t rows = o->border_extend > 0 ? o->border_extend % 10 : 0;
  const int64_t s = o->resample_scale, r = o->descriptor_radius;
  for (int32_t b = 0; b < blocks->block_count; ++b) {
    const int32_t g = blocks->block_offset[b];
    // Block corners move into resampled pixels through the border and the scale, then widen by the
    // descriptor radius. For example, scale 1024, 5 columns, x offset 10 and radius 8 give x from
    // 7 to 38, around the 16-pixel block at 15..30.
    const int64_t hy = s * (rows + g / width), hx = s * (columns + g % width);
    list[b] = {blocks->block_class[b], static_cast<int32_t>(hx / 1024 - r),
               static_cast<int32_t>(r + (15 * s + hx) / 1024), static_cast<int32_t>(hy / 1024 - r),
               static_cast<int32_t>(r + (15 * s + hy) / 1024)};
  }
  *rects = list;
}

}  // extern "C"
