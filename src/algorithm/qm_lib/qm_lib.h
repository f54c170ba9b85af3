// Quick matcher: a small keypoint extractor and translation-only matcher for
// two frames of one finger taken a moment apart, with two image-quality
// figures (ridge quality and orientation consistency) as by-products.
//
// Integer arithmetic on 16- and 32-bit values, no global state. The option,
// feature and match-detail records are declared in g3_algorithm.h (the
// image-detection library uses the option and the feature record).
#pragma once

#include "g3_algorithm.h"
#include "g3_lib/g3_matrix.h"
#include "g3_sys/g3_sys.h"

#include <cstdint>

// One entry of a match detail: a keypoint of the first set, its partner in
// the second set and their descriptor distance.
struct qm_match_entry {
  uint8_t first;
  uint8_t second;
  uint8_t distance;
  uint8_t unused;
};

// Result of qm_match: the translation from the first set to the second
// (second ~ first + (dx, dy)) and the matched pairs. 6 + 4 x count bytes are
// meaningful; a match of two full sets yields at most 99 pairs.
struct qm_match_detail {
  int16_t count;
  int16_t dx;
  int16_t dy;
  qm_match_entry entries[QM_MAX_KEYPOINTS - 1];
};
static_assert(sizeof(qm_match_detail) == 6 + 4 * 99);

// The quick matcher's 16-bit image: header, row table and rows in one zeroed
// block, used as m->rows[y][x].
struct matrix16 {
  uint16_t width;
  uint16_t height;
  int16_t** rows;
};

extern "C" {

// A zeroed width x height matrix16, or NULL for a size outside 0..65535 or
// when the heap refuses.
matrix16* matrix16_create(int32_t width, int32_t height);
void matrix16_free(matrix16* matrix);
// 3x3 Sobel with replicated borders, each sum / 8 rounded half away from
// zero and stored in 16 bits (wrapping). Either output may be NULL; the
// outputs have the source's size and are distinct from it.
void matrix16_sobel(const matrix16* src, matrix16* outx, matrix16* outy);
// The integral image of m (I(y, x) = sum over rows 0..y, columns 0..x,
// wrapping in 32 bits), or NULL when the heap refuses.
g3_matrix* create_progressive_accumulate_matrix(const matrix16* m);

// Contrast of width x height bytes: the level at which the brightest
// 1/divisor of the pixels starts minus the level at which the darkest
// 1/divisor ends. The levels go to upper / lower when those are not NULL. A
// divisor below 1 counts as 1.
int32_t hist_diff(const unsigned char* image, int32_t width, int32_t height, int32_t divisor,
                  int32_t* upper, int32_t* lower);

// Pre-filters: fill `window` (its size is the window, centred in the image)
// from the image and return the contrast byte. Below the option's minimum
// contrast the window stays as it was. With write-back set the filtered
// window (limited to 255) replaces the image's pixels. The option may be
// NULL (defaults). qm_quick_blur returns the stretched range, the Gaussian
// filter the image's contrast. When the filtered values span no range the
// stretch is skipped and the values are kept. Without work memory the
// window stays zero.
uint8_t qm_quick_blur(unsigned char* image, int32_t width, int32_t height, matrix16* window,
                      const qm_option* option);
uint8_t qm_gaussian_normalize_image(unsigned char* image, int32_t width, int32_t height,
                                    matrix16* window, const qm_option* option);

// Keypoints of a pre-filtered window into features (count, quality, and the
// orientation-consistency byte when the option asks for it) with their
// descriptors; the contrast byte must already hold the pre-filter's result.
// The keypoint count, or -1 without work memory. The option may be NULL.
int32_t qm_extract_feature_point(const matrix16* window, qm_features* features,
                                 const qm_option* option);
// Fills the descriptor of every keypoint of features from box sums of the
// window and its two derivatives; keypoints closer than 4 pixels to an edge
// and all keypoints when an integral image cannot be made keep their
// descriptor as it was.
void qm_extract_desc(const matrix16* window, const matrix16* gx, const matrix16* gy,
                     qm_features* features);
// Appends to `bytes` at bit *position, for each of three groups of
// `group_size` values, one bit per pair i < j: set when v[j] < v[i].
void qm_binary_comparison(const int32_t* values, uint8_t* bytes, int32_t* position,
                          int32_t group_size);
// Orientation consistency 0..255 of the gradient field over 5 x 5 cells; 0
// when the field holds no cell (width or height below 7).
int32_t qty_by_hog(const matrix16* gx, const matrix16* gy, int32_t width, int32_t height);

// Extraction over the window of min(width, window_width) by min(height,
// window_height) pixels centred in the image: the keypoint count, or -1
// without work memory or for a NULL argument or negative size.
int32_t qm_extract_partial(unsigned char* image, int32_t width, int32_t height,
                           int32_t window_width, int32_t window_height, qm_features* features,
                           const qm_option* option);
// As qm_extract / qm_extract_partial, returning the quality byte instead of
// the keypoint count (-1 on failure).
int32_t qm_extract_perc(unsigned char* image, int32_t width, int32_t height,
                        qm_features* features, const qm_option* option);
int32_t qm_extract_partial_perc(unsigned char* image, int32_t width, int32_t height,
                                int32_t window_width, int32_t window_height,
                                qm_features* features, const qm_option* option);

// Best translation-only alignment score of two feature sets (0 when nothing
// matched); its pairs and offset go to detail (count, dx, dy 0 for none).
// The option may be NULL (defaults).
int32_t qm_match(const qm_features* a, const qm_features* b, qm_match_detail* detail,
                 const qm_option* option);

// Subtracts (dx, dy) from every keypoint position.
void qm_shift_feature(qm_features* features, int32_t dx, int32_t dy);
// Index of the first keypoint within 4 pixels of `keypoint` in both
// directions, or -1.
int32_t qm_feat_is_near(const qm_features* features, const qm_keypoint* keypoint);
void qm_copy_match_detail(qm_match_detail* destination, const qm_match_detail* source);
// Position in the detail of the first pair whose first-set (featv:
// second-set) index is `index`, or -1.
int32_t qm_find_matched_feat(int32_t index, const qm_match_detail* detail);
int32_t qm_find_matched_featv(int32_t index, const qm_match_detail* detail);
// Copies the head and the `count` keypoints; returns the bytes copied.
int32_t qm_copy_features(qm_features* destination, const qm_features* source);
// A new block of 8 + 22 x count bytes holding the set, or NULL. Only the
// first `count` keypoints of the copy exist: free it with KSFree.
qm_features* qm_clone_features(const qm_features* features);
// A new image with the same width x height pixels, or NULL.
G3ByteImage clone_raw_image(unsigned char* const* image, int32_t width, int32_t height);
}
