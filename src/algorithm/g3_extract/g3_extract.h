// Feature extraction: the pipeline that turns one raw sensor image into a
// feature set, its work area and conversions, and the keypoint detector with
// orientation and descriptors.
#pragma once

#include "g3_extract/g3_descriptor_planes.h"
#include "g3_lib/g3_features.h"
#include "g3_lib/g3_matrix.h"
#include "g3_sys/g3_sys.h"

#include <cstdint>

struct g3_option;
struct mlqty_blocks;

// The work area of one extraction, zero-filled by alloc_extract. The detector
// releases gxx and gyy once the response is made, the mask after the
// candidate search and the response map after refinement; free_extract
// releases whatever is left except the byte image, which is the caller's.
struct g3_extract_work {
  g3_matrix* gx;        // first derivatives of the smoothed image
  g3_matrix* gy;
  g3_matrix* gxx;       // second derivatives
  g3_matrix* gxy;       // mixed derivative, overwritten with the response
  g3_matrix* gyy;
  g3_matrix* image;     // converted, smoothed image, 0..8192
  g3_matrix* response;  // the response map while candidates are sought
  G3ByteImage mask;     // 255 excludes a pixel; else rewritten with polarity
  G3ByteImage byte_image;  // resampled bytes, for the network descriptor only
  int32_t width;
  int32_t height;
  int32_t* subpixel_x;  // 16.16 per candidate
  int32_t* subpixel_y;
};

// One window of the orientation histogram.
struct g3_orientation_window {
  int32_t sum_x;
  int32_t sum_y;
  uint32_t magnitude;
};

// Crop record of rotate_crop_img_region_u8.
struct g3_crop_region {
  int32_t size;        // side n of the square output
  int32_t centre_x;    // 16.16
  int32_t centre_y;    // 16.16
  int32_t cosine;      // 2^16 scale
  int32_t sine;
  G3ByteImage output;  // receives the n x n image
};

// A detector candidate: a strict local maximum of the response.
struct g3_candidate {
  int32_t x;
  int32_t y;
  int32_t response;
  uint8_t polarity;  // the mask byte
};

extern "C" {

// ---- Detector ---------------------------------------------------------------

// Keypoints of the work area's smoothed image: Hessian-determinant maxima
// above response_threshold, spaced by keypoint_min_dist2, at most
// max_keypoints, refined to sub-pixel positions, oriented and described.
// A new set (count 0 for an image without maxima), or NULL when memory fails.
g3_features* feature_detection(g3_extract_work* work, const g3_option* option);

// Stages of feature_detection.
// Scans the response map row by row inside detect_margin for strict local
// maxima above response_threshold whose mask byte (mask may be NULL) is not
// 255. A maximum closer than keypoint_min_dist2 (squared) to a listed one
// replaces the first such one when stronger and is dropped otherwise. The
// scan ends when `capacity` candidates are listed; their number.
int32_t g3_find_candidates(const g3_matrix* response, G3ByteImage mask, const g3_option* option,
                           g3_candidate* list, int32_t capacity);
// 16.16 position of the response maximum near (x, y) from the map's second
// differences: 1 with *X, *Y set, or 0 when the fit has no extremum (a zero
// determinant) or it lies more than a pixel away.
int32_t g3_subpixel_position(const g3_matrix* response, int32_t x, int32_t y, int32_t* X,
                             int32_t* Y);
// Histogram layout of orientation_bins = 10 x window degrees (0: 64) + bin
// width: 360 >> shift bins, windows of (window degrees >> shift) bins.
void g3_orientation_bins(int32_t setting, int32_t* bins, int32_t* window, int32_t* shift);

// Orientation at (x, y) from the Gaussian-weighted gradient histogram of B
// bins of 2^s degrees over windows of w bins, sampled every `step` pixels.
// Writes the angle, or -1 when it is too weak (below *min_strength squared)
// or undefined; returns the best window or -1. `windows` (may be NULL)
// receives every window's sums and magnitude; `histogram` holds 2 (B + w).
int32_t compute_feature_angle(int32_t x, int32_t y, int16_t* angle, const g3_extract_work* work,
                              int32_t step, g3_orientation_window* windows,
                              const int32_t* min_strength, int32_t* histogram, int32_t bins,
                              int32_t window, int32_t shift);

// Classic descriptor of `descriptor_kind` x 162 bits at the 16.16 position
// (x, y), turned to the keypoint's angle; the keypoint is revoked when a
// cell has 11 samples or fewer.
void get_feature_data(g3_keypoint* keypoint, const g3_descriptor_planes* planes, int32_t x,
                      int32_t y, const g3_option* option);
// Network descriptor (128 bits) of the 2 descriptor_radius square patch at
// (x, y) turned to the keypoint's angle; revoked when the patch is too
// incomplete, without a byte image, adapter or weights, or for a radius
// above 9.
void get_feature_data_ML(g3_keypoint* keypoint, const g3_descriptor_planes* planes, int32_t x,
                         int32_t y, const g3_option* option);

// ---- Pipeline ---------------------------------------------------------------

// Extracts the features of a width x height grey image. 0 with the new set
// in *out; -1002 for a NULL output or option, a side below 1, a resampled side
// outside 1..2047, a network descriptor radius above 9 or a derivative step
// above 7; -1000 when memory, an adapter, the border extension or the
// resampling fails; -1001 when no keypoint is found; or a measure's own code.
// *out is touched only on success; everything the call made is released on
// failure. With free_input_image set the input image is released (after
// resampling, or on an earlier failure not at all). prenormalize_mode 1
// normalises the caller's image in place; mode 2 has no effect. Block
// revocation mode 1 looks up only positions inside the input-sized block map.
int32_t g3_extract(G3ByteImage image, int32_t width, int32_t height, g3_features** out,
                   const g3_option* option);

g3_extract_work* alloc_extract(const g3_option* option);
void free_extract(g3_extract_work* work);

// Grey byte v -> (v x 0x202020 + 32768) >> 16 (0..8192), and back by
// (m x 2040 + 32768) >> 16, low 8 bits.
void normalize_to(int32_t* out, const uint8_t* bytes, int32_t count);
g3_matrix* convert_to(G3ByteImage image, int32_t width, int32_t height);
void reverse_to(const g3_matrix* matrix, uint8_t* out);

// A new (w + 2 columns) x (h + 2 rows) image with the predicted border for
// code = 10 x columns + rows; *width and *height grow. NULL when memory or
// the network fails. `weights_7to3` is the 7-to-3 network's table (NULL: the
// shipped one).
G3ByteImage dl_predict_boundary_extend(G3ByteImage image, int32_t* width, int32_t* height,
                                       int32_t code, const int32_t* weights_7to3 = nullptr);
// Map of mw x mh cells: 1 where the partial-finger mask is set at
// (4 column + 8, 4 row + 8). NULL when memory fails.
G3ByteImage GetPartialMap(G3ByteImage image, int32_t width, int32_t height, int32_t map_width,
                          int32_t map_height);
// w x h image holding each block's class over its 16 x 16 area; blocks not
// fully inside the image are skipped. NULL when memory fails.
G3ByteImage set_mlqty_map(const mlqty_blocks* blocks, int32_t width, int32_t height);

// One bad-block rectangle in resampled-image pixels.
struct g3_bad_block {
  int32_t block_class;
  int32_t x0, x1, y0, y1;
};
// block_revoke_mode 1: *map = set_mlqty_map; 2: *rects = one rectangle per
// block. Outputs stay NULL on allocation failure or other modes.
void count_bad_block(const mlqty_blocks* blocks, int32_t width, int32_t height, G3ByteImage* map,
                     g3_bad_block** rects, const g3_option* option);

// n x n bilinear crop turned by the record's cosine and sine about its centre
// into crop->output. 0, or -2 when the output cannot be allocated.
int32_t rotate_crop_img_region_u8(unsigned char* const* image, int32_t width, int32_t height,
                                  g3_crop_region* crop);
}
