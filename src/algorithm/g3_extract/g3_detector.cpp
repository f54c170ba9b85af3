// Keypoint detector: Hessian response, candidate search, sub-pixel
// refinement, orientation and the two descriptors.
#include "g3_extract/g3_extract.h"

#include "G3Matcher/kernel/g3_geometry.h"
#include "dl_api/dl_api.h"
#include "g3_extract/g3_convolution.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_geometry_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Upper bound of a keypoint's response; refine clamps candidate responses into 0..8191.
constexpr int32_t kMaxResponse = 8191;
// Samples a descriptor cell needs; fewer revoke the keypoint.
constexpr int32_t kMinCellSamples = 12;
// Largest side of the network patch; 2 * descriptor_radius must not exceed it, so the radius is 9
// at most.
constexpr int32_t kMaxPatchSide = 18;

// Multiplies modulo 2^32 through unsigned arithmetic, so overflow wraps instead of being signed
// overflow.
int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Releases the five derivative matrices.
void free_derivatives(g3_extract_work* w) {
  for (g3_matrix** m : {&w->gx, &w->gy, &w->gxx, &w->gxy, &w->gyy}) {
    matrix_free(*m);
    *m = nullptr;
  }
}

// Allocates the five matrices and releases all of them on the first failure. It then fills them by
// gradient_operator: first derivatives come from the image, and second derivatives come from
// applying the same operator again to gx and gy, with nullptr for the output that is not needed.
// An unknown operator leaves the matrices as allocated but still returns true.
bool make_derivatives(g3_extract_work* w, const g3_option* o) {
  for (g3_matrix** m : {&w->gx, &w->gy, &w->gxx, &w->gxy, &w->gyy}) {
    *m = matrix_alloc(w->width, w->height);
    if (*m == nullptr) {
      free_derivatives(w);
      return false;
    }
  }
  switch (o->gradient_operator) {
    case 1:
      matrix_scharr(w->image, w->gx, w->gy);
      matrix_scharr_border(w->gx, w->gxx, w->gxy, o->detect_margin - 1);
      matrix_scharr_border(w->gy, nullptr, w->gyy, o->detect_margin - 1);
      break;
    case 2:
      matrix_sobel(w->image, w->gx, w->gy);
      matrix_sobel(w->gx, w->gxx, w->gxy);
      matrix_sobel(w->gy, nullptr, w->gyy);
      break;
    case 0: {
      // smooth_strength 20 gives b = 3, so 7-tap kernels. gx differentiates across and smooths
      // down, gy does the reverse, and gxy differentiates gx vertically.
      const int32_t b = o->smooth_strength * 15 / 100;
      compute_scharr_derivatives(w->image, w->gx, 1, 0, b);
      compute_scharr_derivatives(w->image, w->gy, 0, 1, b);
      compute_scharr_derivatives(w->gx, w->gxx, 1, 0, b);
      compute_scharr_derivatives(w->gy, w->gyy, 0, 1, b);
      compute_scharr_derivatives(w->gx, w->gxy, 0, 1, b);
      break;
    }
    default:
      break;
  }
  return true;
}

// Determinant of the Hessian / 16 into gxy, which becomes the response map;
// polarity into the mask.
void make_response(g3_extract_work* w) {
  // Walks each matrix as width * height consecutive values starting at rows[0].
  const int32_t n = w->width * w->height;
  int32_t* xx = w->gxx->rows[0];
  int32_t* xy = w->gxy->rows[0];
  int32_t* yy = w->gyy->rows[0];
  uint8_t* mask = w->mask != nullptr ? w->mask[0] : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    // The product difference is formed in unsigned arithmetic so it wraps. xy[i] is read here
    // before being overwritten with the result.
    const int32_t h = static_cast<int32_t>(static_cast<uint32_t>(wrap_mul(xx[i], yy[i])) -
                                           static_cast<uint32_t>(wrap_mul(xy[i], xy[i])));
    xy[i] = static_cast<int32_t>(g3_round_shift(h, 4));
    // Entries of 255 stay excluded; the others record polarity, 1 where gxx is negative and 0
    // otherwise.
    if (mask != nullptr && mask[i] != 255) mask[i] = xx[i] < 0 ? 1 : 0;
  }
  matrix_free(w->gxx);
  matrix_free(w->gyy);
  w->gxx = w->gyy = nullptr;
  // The response map takes over gxy's storage, so after this only the response is owned by w.
  w->response = w->gxy;
  w->gxy = nullptr;
}

// Refines the candidates to 16.16 positions on the response map, dropping
// those without a proper maximum; the number kept.
int32_t refine(g3_extract_work* w, const g3_option* o, const g3_candidate* list, int32_t n,
               g3_features* set) {
  // X and Y are 16.16, so a keypoint is dropped when its refined position falls within margin
  // pixels of the right or bottom edge. With width 100 and margin 5, X must stay below 95 << 16.
  const int32_t margin = o->descriptor_radius <= 6 ? 5 : 10;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = list[i].x, y = list[i].y;
    int32_t X = 0, Y = 0;
    if (g3_subpixel_position(w->response, x, y, &X, &Y) == 0) continue;
    if (X >= (int64_t{w->width} - margin) << 16 || Y >= (int64_t{w->height} - margin) << 16)
      continue;
    // Kept keypoints are packed from index 0, and subpixel_x and subpixel_y are filled at the same
    // index; orient_and_describe reads them by that index.
    g3_keypoint& k = set->keypoints[kept];
    std::memset(&k, 0, sizeof k);
    k.x = x;
    k.y = y;
    k.response = static_cast<uint32_t>(std::clamp(list[i].response, 0, kMaxResponse));
    k.polarity = list[i].polarity;
    w->subpixel_x[kept] = X;
    w->subpixel_y[kept] = Y;
    ++kept;
  }
  return kept;
}

struct Bins {
  int32_t width_deg, window_deg, shift, count, window;
};

// The setting's ones digit is the bin width in degrees, and the other digits give the window in
// degrees, 64 when they are 0. Setting 4 gives width 4 and window 64, which g3_orientation_bins
// turns into shift 2, 90 bins and a 16-bin window.
Bins histogram_bins(int32_t setting) {
  Bins b{};
  b.width_deg = setting % 10;
  b.window_deg = setting / 10 == 0 ? 64 : setting / 10;
  g3_orientation_bins(setting, &b.count, &b.window, &b.shift);
  return b;
}

void describe(g3_keypoint* k, const g3_descriptor_planes* planes, int32_t X, int32_t Y,
              const g3_option* o) {
  if (o->ml_descriptor == 1)
    get_feature_data_ML(k, planes, X, Y, o);
  else
    get_feature_data(k, planes, X, Y, o);
}

// Further orientations of keypoint `index` from its strongest remaining
// windows, appended to the set while it holds fewer than `limit` keypoints.
void add_extra_orientations(g3_features* set, int32_t index, int32_t best, g3_orientation_window* win,
                            const Bins& b, int32_t X, int32_t Y, const g3_descriptor_planes* planes,
                            const g3_option* o, int32_t limit) {
  // A window must reach pair_dedup / 1024 of the best window's magnitude; pair_dedup 512 keeps
  // windows at least half as strong.
  const uint32_t threshold = static_cast<uint32_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(o->pair_dedup)) * win[best].magnitude) >> 10);
  int32_t g = best;
  while (set->count < limit) {
    // Clears the circular neighbourhood of the last chosen window, window bins on each side, so
    // each pick is a distinct direction. Ties go to the later index.
    for (int32_t d = -b.window; d <= b.window; ++d) win[((g + d) % b.count + b.count) % b.count].magnitude = 0;
    int32_t next = -1;
    for (int32_t i = 0; i < b.count; ++i)
      if (win[i].magnitude >= threshold && (next < 0 || win[i].magnitude >= win[next].magnitude))
        next = i;
    if (next < 0) return;
    // The copy keeps the source's position and scores but takes the angle of the chosen window's
    // summed gradient. describe may still revoke it by setting angle -1.
    const g3_keypoint& source = set->keypoints[index];
    g3_keypoint& copy = set->keypoints[set->count++];
    std::memset(&copy, 0, sizeof copy);
    copy.x = source.x;
    copy.y = source.y;
    copy.response = source.response;
    copy.polarity = source.polarity;
    copy.ref_count = source.ref_count;
    copy.uniqueness = source.uniqueness;
    copy.angle = static_cast<int16_t>(g3_atan2(win[next].sum_y, win[next].sum_x));
    describe(&copy, planes, X, Y, o);
    g = next;
  }
}

// Orientation and descriptor of every refined keypoint. False when memory
// fails.
bool orient_and_describe(g3_extract_work* w, const g3_option* o, g3_features* set) {
  // For radii of 7 and more, the 11 by 11 orientation grid samples every second pixel.
  const int32_t step = o->descriptor_radius < 7 ? 1 : 2;
  const Bins b = histogram_bins(o->orientation_bins);
  // With fewer than two histogram entries, every keypoint gets angle -1 and nothing is described.
  if (b.count + b.window < 2) {
    for (int32_t i = 0; i < set->count; ++i) set->keypoints[i].angle = -1;
    return true;
  }
  // Two int32 arrays of count + window entries, x sums then y sums, as compute_feature_angle lays
  // them out.
  auto* histogram = static_cast<int32_t*>(KSAlloc(8ull * static_cast<uint64_t>(b.count + b.window)));
  g3_orientation_window* windows = nullptr;
  void* ml_work = nullptr;
  bool ok = histogram != nullptr;
  if (ok && o->pair_dedup != 0) {
    // Windows are only needed for extra orientations; the allocation holds at least count entries.
    const int32_t entries = std::max((b.window_deg + 360) / std::max(b.width_deg, 1), b.count);
    windows = static_cast<g3_orientation_window*>(
        KSAlloc(sizeof(g3_orientation_window) * static_cast<uint64_t>(entries)));
    ok = windows != nullptr;
  }
  if (ok && o->ml_descriptor == 1) {
    ml_work = MLdescriptor_init();
    ok = ml_work != nullptr;
  }
  if (ok) {
    const g3_descriptor_planes planes{w->image, w->gx, w->gy, w->byte_image,
                                      static_cast<int16_t>(w->width),
                                      static_cast<int16_t>(w->height), ml_work};
    // Only the first n keypoints are oriented here. Extras are described as add_extra_orientations
    // appends them, and only while the set holds fewer than 2n.
    const int32_t n = set->count, limit = 2 * n;
    for (int32_t k = 0; k < n; ++k) {
      g3_keypoint& kp = set->keypoints[k];
      const int32_t X = w->subpixel_x[k], Y = w->subpixel_y[k];
      // Rounds the 16.16 position to the nearest pixel for the orientation grid; the descriptors
      // use the 16.16 position itself.
      const int32_t x = (X + 32768) >> 16, y = (Y + 32768) >> 16;
      // compute_feature_angle adds into the histogram, so it is cleared for each keypoint.
      std::memset(histogram, 0, 8ull * static_cast<uint64_t>(b.count + b.window));
      const int32_t best = compute_feature_angle(x, y, &kp.angle, w, step, windows,
                                                 &o->orientation_min_strength, histogram,
                                                 b.count, b.window, b.shift);
      if (kp.angle < 0) continue;
      describe(&kp, &planes, X, Y, o);
      if (o->pair_dedup != 0 && set->count < limit && best >= 0)
        add_extra_orientations(set, k, best, windows, b, X, Y, &planes, o, limit);
    }
    g3_remove_revoked_feature(set);
  }
  // Reached on success and failure alike; anything not allocated is still null at this point.
  MLdescriptor_uninit(ml_work);
  KSFree(windows);
  KSFree(histogram);
  return ok;
}

// Bilinear sample of a byte image at 16.16 (x, y), neighbours clamped to
// the last row and column; (x, y) must lie inside.
int32_t bilinear_byte(const G3ByteImage image, int32_t width, int32_t height, int32_t x,
                      int32_t y) {
  // Indices are clamped into the image, and the right and lower neighbours are clamped to the last
  // column and row. The weights are the 16-bit fractions: x = 98304 (1.5) between pixels 10 and 20
  // gives (10 * 32768 + 20 * 32768) >> 16 = 15.
  const int32_t x0 = std::clamp(x >> 16, 0, width - 1), y0 = std::clamp(y >> 16, 0, height - 1);
  const int32_t fx = x & 0xffff, fy = y & 0xffff;
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const int32_t top = (image[y0][x0] * (65536 - fx) + image[y0][x1] * fx) >> 16;
  const int32_t bottom = (image[y1][x0] * (65536 - fx) + image[y1][x1] * fx) >> 16;
  return static_cast<int32_t>((int64_t{top} * (65536 - fy) + int64_t{bottom} * fy) >> 16);
}

int32_t round_1024(int32_t v) { return static_cast<int32_t>(g3_round_shift(v, 10)); }

}  // namespace

extern "C" {

int32_t g3_find_candidates(const g3_matrix* response, G3ByteImage mask, const g3_option* o,
                           g3_candidate* list, int32_t capacity) {
  int32_t n = 0;
  if (capacity <= 0) return 0;
  // A margin of at least 1 keeps the 3 by 3 neighbour test inside the map.
  const int32_t margin = std::max(o->detect_margin, 1);
  int32_t* const* r = response->rows;
  for (int32_t y = margin; y < response->height - margin; ++y)
    for (int32_t x = margin; x < response->width - margin; ++x) {
      const int32_t v = r[y][x];
      if ((mask != nullptr && mask[y][x] == 255) || v <= o->response_threshold) continue;
      bool peak = true;
      for (int32_t dy = -1; dy <= 1 && peak; ++dy)
        for (int32_t dx = -1; dx <= 1 && peak; ++dx)
          if ((dx != 0 || dy != 0) && r[y + dy][x + dx] >= v) peak = false;
      if (!peak) continue;
      const g3_candidate c{x, y, v, mask != nullptr ? mask[y][x] : uint8_t{0}};
      int32_t near = -1;
      // The first listed candidate closer than keypoint_min_dist2 (squared pixels) absorbs the new
      // one, and the stronger response stays, compared as unsigned. With keypoint_min_dist2 25,
      // peaks at (10, 10) and (13, 13), which are 18 apart squared, merge.
      for (int32_t i = 0; i < n && near < 0; ++i) {
        const int64_t ex = x - list[i].x, ey = y - list[i].y;
        if (ex * ex + ey * ey < o->keypoint_min_dist2) near = i;
      }
      if (near < 0) {
        list[n++] = c;
        // The raster scan ends as soon as the list is full, so later peaks are never considered.
        if (n == capacity) return n;
      } else if (static_cast<uint32_t>(list[near].response) < static_cast<uint32_t>(v)) {
        list[near] = c;
      }
    }
  return n;
}

int32_t g3_subpixel_position(const g3_matrix* response, int32_t x, int32_t y, int32_t* X,
                             int32_t* Y) {
  int32_t* const* R = response->rows;
  const int64_t c = R[y][x];
  // Central differences give the response's gradient (dx, dy) and Hessian (dxx, dyy, dxy). G is
  // minus the Hessian determinant, so nx / G and ny / G are the Newton step offsets in pixels.
  const int64_t dxx = int64_t{R[y][x + 1]} + R[y][x - 1] - 2 * c;
  const int64_t dyy = int64_t{R[y + 1][x]} + R[y - 1][x] - 2 * c;
  const int64_t dxy =
      (int64_t{R[y - 1][x - 1]} + R[y + 1][x + 1] - R[y + 1][x - 1] - R[y - 1][x + 1] + 2) / 4;
  const int64_t dx = (int64_t{R[y][x + 1]} - R[y][x - 1] + 1) / 2;
  const int64_t dy = (int64_t{R[y + 1][x]} - R[y - 1][x] + 1) / 2;
  const int64_t G = dxy * dxy - dxx * dyy;
  if (G == 0) return 0;
  const int64_t nx = dyy * dx - dxy * dy, ny = dxx * dy - dxy * dx;
  // An offset of more than one pixel on either axis rejects the candidate.
  if (std::llabs(nx) > std::llabs(G) || std::llabs(ny) > std::llabs(G)) return 0;
  // Dividing by G >> 16 instead of by G puts the offset in 16.16: G = 131072 and nx = 65536 give g
  // = 2 and offx = 32768, half a pixel. For 0 < G < 65536, g is 0 and the pixel position is kept.
  const int64_t g = G >> 16;
  const int64_t offx = g != 0 ? (nx + g / 2) / g : 0;
  const int64_t offy = g != 0 ? (ny + g / 2) / g : 0;
  *X = static_cast<int32_t>((int64_t{x} << 16) + offx);
  *Y = static_cast<int32_t>((int64_t{y} << 16) + offy);
  return 1;
}

void g3_orientation_bins(int32_t setting, int32_t* bins, int32_t* window, int32_t* shift) {
  const int32_t width = setting % 10, window_deg = setting / 10 == 0 ? 64 : setting / 10;
  int32_t s = 0;
  // shift is floor(log2(width)), and 0 for widths 0 and 1. The 360 degrees and the window degrees
  // are both shifted by it, so width 5 gives shift 2 and 90 bins.
  for (int32_t v = width; v > 1; v >>= 1) ++s;
  *shift = s;
  *bins = 360 >> s;
  *window = window_deg >> s;
}

g3_features* feature_detection(g3_extract_work* w, const g3_option* o) {
  if (!make_derivatives(w, o)) return nullptr;
  make_response(w);

  // The list holds max_keypoints candidates, but at least one entry is allocated even when that is
  // 0 or negative.
  const int32_t capacity = std::max(o->max_keypoints, 0);
  auto* list = static_cast<g3_candidate*>(
      KSAlloc(sizeof(g3_candidate) * static_cast<uint64_t>(std::max(capacity, 1))));
  if (list == nullptr) return nullptr;
  const int32_t n = g3_find_candidates(w->response, w->mask, o, list, capacity);
  // Candidates already carry their polarity, so the mask is released here.
  G3FreeImage(w->mask);
  w->mask = nullptr;

  // With pair_dedup, the set has room for three times the candidates, above the 2n limit that
  // orient_and_describe sets for extra orientations.
  g3_features* set = g3_alloc_features(o->pair_dedup != 0 ? 3 * n : n);
  if (set != nullptr) {
    set->count = n;
    w->subpixel_x = static_cast<int32_t*>(KSAlloc(4ull * static_cast<uint64_t>(std::max(n, 1))));
    w->subpixel_y = static_cast<int32_t*>(KSAlloc(4ull * static_cast<uint64_t>(std::max(n, 1))));
  }
  bool ok = set != nullptr && w->subpixel_x != nullptr && w->subpixel_y != nullptr;
  if (ok) {
    // refine replaces the provisional count with the number kept. The response map is freed next,
    // because the descriptors read only the image planes.
    set->count = refine(w, o, list, n, set);
    matrix_free(w->response);
    w->response = nullptr;
    ok = orient_and_describe(w, o, set);
  }
  KSFree(list);
  KSFree(w->subpixel_x);
  KSFree(w->subpixel_y);
  w->subpixel_x = w->subpixel_y = nullptr;
  // On any failure the set is released and null returned; the work arrays above are freed on both
  // paths.
  if (!ok) {
    g3_free_features(set);
    return nullptr;
  }
  return set;
}

int32_t compute_feature_angle(int32_t x, int32_t y, int16_t* angle, const g3_extract_work* w,
                              int32_t step, g3_orientation_window* windows,
                              const int32_t* min_strength, int32_t* histogram, int32_t bins,
                              int32_t window, int32_t shift) {
  // The x and y arrays are each bins + window long. The last window entries repeat the first bins,
  // so windows crossing 360 degrees are summed without wrapping indices.
  int32_t* hx = histogram;
  int32_t* hy = histogram + bins + window;
  // Samples an 11 by 11 grid spaced by step around (x, y), weighted from the 121-entry Gaussian
  // table; samples outside the image are skipped.
  for (int32_t a = 0; a < 11; ++a) {
    const int32_t sy = y + (a - 5) * step;
    if (sy < 0 || sy >= w->height) continue;
    for (int32_t b = 0; b < 11; ++b) {
      const int32_t sx = x + (b - 5) * step;
      if (sx < 0 || sx >= w->width) continue;
      const int32_t g = GAUSS25_1D_2e14[a * 11 + b];
      const int32_t ux = wrap_mul(g, w->gx->rows[sy][sx]), uy = wrap_mul(g, w->gy->rows[sy][sx]);
      if (ux == 0 && uy == 0) continue;
      // The clamp keeps angles that shift past the last bin in range: with shift 4 there are 22
      // bins, and an angle of 352 or more would give 22.
      const int32_t bin = std::min(g3_atan2(uy, ux) >> shift, bins - 1);
      hx[bin] += ux;
      hy[bin] += uy;
    }
  }
  for (int32_t i = 0; i < window; ++i) {
    hx[bins + i] = hx[i % bins];
    hy[bins + i] = hy[i % bins];
  }
  int32_t best = -1;
  int64_t best_m = 0, best_sx = 0, best_sy = 0;
  for (int32_t i = 0; i < bins; ++i) {
    int64_t sx = 0, sy = 0;
    for (int32_t j = i; j < i + window; ++j) {
      sx += hx[j];
      sy += hy[j];
    }
    // Each window sum is rounded to units of 2^13 before squaring.
    const int64_t rx = g3_round_shift(sx, 13), ry = g3_round_shift(sy, 13);
    const int64_t m = rx * rx + ry * ry;
    if (windows != nullptr)
      windows[i] = {static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                    static_cast<uint32_t>(std::min<int64_t>(m, UINT32_MAX))};
    // Only strictly larger magnitudes win, so the first of equal windows is chosen, and all-zero
    // windows leave best at -1.
    if (m > best_m) {
      best_m = m;
      best = i;
      best_sx = sx;
      best_sy = sy;
    }
  }
  const int64_t t = min_strength != nullptr ? *min_strength : 0;
  // min_strength is compared squared, so 100 needs a magnitude of at least 10000. The angle is
  // that of the summed vector, not the bin's centre, and best is returned even when the angle is
  // rejected.
  if (t != 0 && best_m < t * t)
    *angle = -1;
  else if (best < 0 || (best_sx == 0 && best_sy == 0))
    *angle = -1;
  else
    *angle = static_cast<int16_t>(
        g3_atan2(static_cast<int32_t>(best_sy), static_cast<int32_t>(best_sx)));
  return best;
}

void get_feature_data(g3_keypoint* k, const g3_descriptor_planes* planes, int32_t X, int32_t Y,
                      const g3_option* o) {
  // Cleared first, so an angle outside 0..359 leaves an all-zero descriptor.
  std::memset(k->descriptor, 0, sizeof k->descriptor);
  if (k->angle < 0 || k->angle > 359) return;
  const int64_t cs = COS_2E16[k->angle], sn = SIN_2E16[k->angle];
  const int32_t r = o->descriptor_radius;
  // K is the number of channels compared. 1 compares intensity alone, 2 adds the mean squared
  // gradient, and 3 uses intensity plus the two gradient components rotated into the keypoint
  // frame.
  const int32_t K = std::clamp(o->descriptor_kind, 0, 3);
  int32_t bit = 0;
  for (int32_t n = 2; n <= 4; ++n) {
    // Offsets are in 1/1024 pixel; the patch spans 2r + 1 pixels around the keypoint and is cut
    // into n by n cells. For r = 6 and n = 2, cell = 6656 (6.5 pixels), so p and q run 0..6 and a
    // cell gets 49 samples. n = 4 gives 3328 and 16 samples.
    const int32_t cell = (2048 * r + 1024) / n, start = -1024 * r - 512;
    int64_t value[3][16] = {};
    for (int32_t j = 0; j < n; ++j) {
      const int32_t vs = start + j * cell, ve = vs + cell, mv = round_1024(vs);
      for (int32_t i = 0; i < n; ++i) {
        const int32_t us = start + i * cell, ue = us + cell, mu = round_1024(us);
        int64_t count = 0, sum_i = 0, sum_a = 0, sum_gx = 0, sum_gy = 0;
        for (int32_t p = 0; vs + 1024 * p < ve; ++p)
          for (int32_t q = 0; us + 1024 * q < ue; ++q) {
            // The whole-pixel offset is rotated by the 2^16 cosine and sine and added to the 16.16
            // position; results outside int32 are skipped.
            const int64_t sx = X + (mv + p) * cs - (mu + q) * sn;
            const int64_t sy = Y + (mu + q) * cs + (mv + p) * sn;
            if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) continue;
            int32_t v[3] = {};
            const int32_t got =
                o->descriptor_bilinear == 1
                    ? bilinear_3int_value(v, planes, planes->width, planes->height,
                                          static_cast<int32_t>(sx), static_cast<int32_t>(sy))
                    : acquire_values_in_matrix(v, planes, static_cast<int32_t>((sx + 32768) >> 16),
                                               static_cast<int32_t>((sy + 32768) >> 16));
            if (got == 0) continue;
            ++count;
            sum_i += v[0];
            sum_a += int64_t{v[1]} * v[1] + int64_t{v[2]} * v[2];
            sum_gx += v[1];
            sum_gy += v[2];
          }
        // A cell with fewer than kMinCellSamples samples revokes the keypoint; bits already set by
        // the smaller grids remain.
        if (count < kMinCellSamples) {
          k->angle = -1;
          return;
        }
        const int32_t m = j * n + i;
        value[0][m] = sum_i / count;
        if (K == 2) value[1][m] = sum_a / count;
        if (K == 3) {
          // Dividing by 16 before and by 4096 after the 2^16 cosine and sine gives a net scale of
          // 1. The result is the mean gradient rotated into the keypoint's frame.
          const int64_t L = g3_round_shift(sum_gy, 4), M = g3_round_shift(sum_gx, 4);
          value[1][m] = g3_round_shift(cs * M + sn * L, 12) / count;
          value[2][m] = g3_round_shift(cs * L - sn * M, 12) / count;
        }
      }
    }
    const int32_t cells = n * n;
    // Each channel compares every pair of cells and sets the bit when the later cell is lower. The
    // bit counter runs on across grids, so each channel adds 6 + 36 + 120 = 162 bits.
    for (int32_t ch = 0; ch < K; ++ch)
      for (int32_t m = 0; m < cells - 1; ++m)
        for (int32_t p = m + 1; p < cells; ++p, ++bit)
          if (value[ch][p] < value[ch][m])
            k->descriptor[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

void get_feature_data_ML(g3_keypoint* k, const g3_descriptor_planes* planes, int32_t X,
                         int32_t Y, const g3_option* o) {
  // N is the patch side; radius 8 gives a 16 by 16 patch.
  const int32_t N = 2 * o->descriptor_radius;
  if (k->angle < 0 || k->angle > 359 || N < 2 || N > kMaxPatchSide ||
      planes->byte_image == nullptr || o->ml_descriptor_fn == nullptr ||
      o->descriptor_weights == nullptr) {
    k->angle = -1;
    return;
  }
  const int64_t cs = COS_2E16[k->angle], sn = SIN_2E16[k->angle];
  const int32_t width = planes->width, height = planes->height;
  uint8_t patch[kMaxPatchSide * kMaxPatchSide] = {};
  // When the rounded-down pixel lies at least e = N - N / 8 inside every edge, no bounds test is
  // made per sample. Otherwise samples outside the image are skipped and stay 0.
  const int32_t e = N - N / 8, x = X >> 16, y = Y >> 16;
  const bool inside = e <= x && x <= width - e && e <= y && y <= height - e;
  int32_t taken = 0;
  for (int32_t row = 0; row < N; ++row)
    for (int32_t col = 0; col < N; ++col) {
      // The rotated grid is laid out so that (col, row) = (N / 2, N / 2) lands exactly on (X, Y).
      const int64_t sx = X - (N / 2) * (cs - sn) + col * cs - row * sn;
      const int64_t sy = Y - (N / 2) * (cs + sn) + col * sn + row * cs;
      if (!inside && (sx < 0 || sx >= int64_t{width} * 65536 || sy < 0 ||
                      sy >= int64_t{height} * 65536))
        continue;
      patch[row * N + col] = static_cast<uint8_t>(bilinear_byte(
          planes->byte_image, width, height, static_cast<int32_t>(std::clamp<int64_t>(sx, 0, INT32_MAX)),
          static_cast<int32_t>(std::clamp<int64_t>(sy, 0, INT32_MAX))));
      ++taken;
    }
  std::memset(k->descriptor, 0, sizeof k->descriptor);
  // At most 11 skipped samples are tolerated, so radius 8 needs 245 of 256. A non-zero result from
  // the network function also revokes the keypoint.
  if (taken <= N * N - 12 ||
      o->ml_descriptor_fn(patch, N, o->descriptor_weights, k->descriptor, planes->ml_work) != 0)
    k->angle = -1;
}

int32_t rotate_crop_img_region_u8(unsigned char* const* image, int32_t width, int32_t height,
                                  g3_crop_region* crop) {
  const int32_t n = crop->size;
  G3ByteImage output = G3CAllocByteImage(n, n);
  // Allocation failure returns -2 and leaves crop->output as it was.
  if (output == nullptr) return -2;
  const int64_t cs = crop->cosine, sn = crop->sine;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t i = 0; i < n; ++i) {
      // Output pixel (i, r) maps to the 16.16 centre plus its rotated offset; pixels landing
      // outside the image are not written.
      const int64_t x = crop->centre_x + (i - n / 2) * cs - (r - n / 2) * sn;
      const int64_t y = crop->centre_y + (i - n / 2) * sn + (r - n / 2) * cs;
      if (x < 0 || y < 0 || x >= int64_t{width} * 65536 || y >= int64_t{height} * 65536) continue;
      output[r][i] = static_cast<uint8_t>(bilinear_byte(const_cast<G3ByteImage>(image), width,
                                                        height, static_cast<int32_t>(x),
                                                        static_cast<int32_t>(y)));
    }
  // The new image is handed back through crop->output.
  crop->output = output;
  return 0;
}

}  // extern "C"
