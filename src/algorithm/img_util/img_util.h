// Image routines of the algorithm: normalisation, smoothing and resampling;
// coverage, partial-finger, dark and wet measures; filters, thresholds,
// edges and regions; the block-variance map and the wet-finger detector.
//
// Images are G3ByteImage (row pointers over contiguous rows). Routines
// documented as contiguous walk width x height elements from row 0. Sizes
// below a routine's minimum return G3_ERR_INVALID_INPUT instead of dividing
// by zero or reading outside the image.
#pragma once

#include "g3_algorithm.h"
#include "g3_sys/g3_return_codes.h"

#include <cstdint>

// Inclusive rectangle; x1 < x0 or y1 < y0 covers nothing.
struct g3_roi {
  int32_t x0, x1, y0, y1;
};

// One 8 x 8 block of the wet-finger detector.
struct g3_wet_block {
  int32_t left_mean;
  int32_t right_mean;
  int32_t level;
  int32_t overlap;
};

// Block-deviation coverage of a width x height image (both at least 6) in
// 128ths, written to *out; every mask pixel (mask may be NULL) becomes 0 where
// covered and 255 where not. The brightness reference is
// (textured mean x scale + rounding) / 128: the algorithm rounds (64), the
// detection library truncates (0). G3_OK, or G3_ERR_GENERAL without scratch
// memory (out and mask untouched).
int32_t g3_bsd_coverage(unsigned char* const* image, int32_t width, int32_t height,
                        unsigned char** mask, int32_t mode, int32_t scale, int32_t flag,
                        int32_t rounding, int32_t* out);

extern "C" {

// --- Normalisation, smoothing and resampling ---------------------------------

void G3MaxMinNorImage(unsigned char** dst, unsigned char* const* src, int32_t width, int32_t height);
void max_min_normalize(unsigned char** image, int32_t width, int32_t height);
// New image of new_width x new_height (bilinear, 10-bit weights), or NULL
// when it cannot be allocated, for a new side below 1, a source side below 1
// or a source side of 2048 or more.
unsigned char** resample_image(const unsigned char* src, int32_t width, int32_t height,
                               int32_t new_width, int32_t new_height);
// Clipped-window mean of radius r; dst and src must differ.
int32_t G3SmoothImage(unsigned char** dst, unsigned char* const* src, int32_t width,
                      int32_t height, int32_t r);
// Clipped-window mean of |b - a|, at least `floor`; dst must differ from a, b.
int32_t G3GetVarImage(unsigned char** dst, unsigned char* const* a, unsigned char* const* b,
                      int32_t width, int32_t height, int32_t r, int32_t floor);
void G3NormalizeImage(unsigned char** image, unsigned char* const* mean,
                      unsigned char* const* deviation, int32_t width, int32_t height);
int32_t moving_normalize(unsigned char** image, int32_t width, int32_t height, int32_t smooth_r,
                         int32_t deviation_r, int32_t deviation_floor);
int32_t background_subtraction(unsigned char** image, int32_t width, int32_t height, int32_t size);
// In place: the clipped-window mean of max(level - q, 0).
int32_t block_avg(int32_t width, int32_t height, unsigned char** image, int32_t level, int32_t r);
int32_t intensity_normalize(unsigned char** image, int32_t width, int32_t height, int32_t size);
// Takes ownership of src (always freed). NULL when the allocation fails or
// the new size exceeds the old one.
unsigned char** crop_image(unsigned char** src, int32_t width, int32_t height, int32_t new_width,
                           int32_t new_height);
// New image without the given margins (src freed), or src itself when
// nothing would remain, a margin is negative or the allocation fails.
unsigned char** clip_image(unsigned char** src, int32_t width, int32_t height, int32_t left,
                           int32_t top, int32_t right, int32_t bottom);
void crop_central_image8_g3(unsigned char* pixels, int32_t stride, int32_t height,
                            int32_t new_width, int32_t new_height);
// kind 1 left-right, 2 upside down, 3 half turn; others write nothing.
void FlipImage(unsigned char** dst, unsigned char* const* src, int32_t width, int32_t height,
               int32_t kind);

// --- Coverage, partial-finger, dark and wet measures -------------------------

int32_t variations(unsigned char* const* image, int32_t width, int32_t height);
// Block-energy threshold of count_percentage for the image variance W:
// 66 W + 2617 held to 4900..7056.
int32_t count_percentage_threshold(int32_t variance);
// Wet percentage for the entropy sum s of the two profiles: (s - 575) / 5
// from 575 on, at most 100.
int32_t wet_from_entropy(int32_t entropy_sum);
// Needs 14 x 14; mask required; out in 128ths.
int32_t count_percentage(unsigned char* const* image, int32_t width, int32_t height,
                         unsigned char** mask, int32_t* out);
int32_t count_percentage_bsd(unsigned char* const* image, int32_t width, int32_t height,
                             unsigned char** mask, int32_t* out);
int32_t get_partial_mask(unsigned char** mask, unsigned char* const* image, int32_t width,
                         int32_t height, int32_t r, int32_t level_limit, int32_t deviation_limit);
int32_t count_dark_percentage_bias(unsigned char** mask, unsigned char* const* image,
                                   int32_t width, int32_t height, int32_t r, int32_t level_limit,
                                   int32_t deviation_limit, int32_t bias, uint32_t* out);
int32_t count_dark_percentage(unsigned char** mask, unsigned char* const* image, int32_t width,
                              int32_t height, int32_t r, int32_t level_limit,
                              int32_t deviation_limit, unsigned char* out);
int32_t get_threshold_value_Otsu(const unsigned char* pixels, int32_t count);
// Needs sides of 1 to 130 pixels. G3_ERR_GENERAL (and *out 0) when any
// scratch, the entropies' included, cannot be allocated.
int32_t get_wet_percentage(unsigned char* const* image, int32_t width, int32_t height,
                           uint32_t* out);
int32_t* FindStrength(const unsigned char* pixels, int32_t width, int32_t height,
                      int32_t direction);
int32_t* get_non_zero_hist(const int32_t* profile, int32_t* bins_used, int32_t direction,
                           int32_t width, int32_t height);
// 0 unless N and every non-zero count lie in 1..128 and bins_used is the
// number of non-zero counts.
int32_t get_entropy100(const int32_t* histogram, int32_t bins_used, int32_t direction,
                       int32_t width, int32_t height);
// get_entropy100 into *entropy; false (and *entropy 0) when its scratch
// cannot be allocated, which get_entropy100 itself reads as entropy 0.
bool get_entropy100_checked(const int32_t* histogram, int32_t bins_used, int32_t direction,
                            int32_t width, int32_t height, int32_t* entropy);

// --- Filters, thresholds, edges and regions ----------------------------------

int PixelCmp(const void* a, const void* b);
int32_t QuickSelect(unsigned char* bytes, int32_t count, int32_t k);
int32_t G3MedianImage(unsigned char** dst, unsigned char* const* src, int32_t width,
                      int32_t height, int32_t r);
unsigned char otsu_info_all(const unsigned char* pixels, int32_t count, unsigned char* upper_mean,
                            unsigned char* lower_mean, int32_t exclude_bright);
int32_t auto_gap(unsigned char* pixels, int32_t count, unsigned char gap, unsigned char base,
                 int32_t exclude_bright);
void dilated_3x3(const unsigned char* src, unsigned char* dst, int32_t width, int32_t height,
                 int32_t threshold);
void erode_3x3(const unsigned char* src, unsigned char* dst, int32_t width, int32_t height,
               int32_t threshold);
void binarize_image_th(unsigned char* pixels, int32_t width, int32_t height, int32_t threshold,
                       int32_t low, int32_t high);
void binarize_image_th_roi(unsigned char* pixels, int32_t stride, int32_t unused,
                           int32_t threshold, int32_t low, int32_t high, g3_roi roi);
int32_t get_threshold_value_ROI_Otsu(unsigned char* const* image, int32_t unused_width,
                                     int32_t unused_height, g3_roi roi);
int32_t get_threshold_value_histo(int32_t width, int32_t height, const int32_t* histogram,
                                  int32_t bins, int32_t percentage);
void get_image_histo_roi(const unsigned char* pixels, int32_t stride, int32_t unused,
                         int32_t* histogram, g3_roi roi);
void get_image_histo(const unsigned char* pixels, int32_t width, int32_t height,
                     int32_t* histogram);
// Range normalisation of signed 16-bit values to bytes; a range of 0 leaves
// the destination unchanged. Always 0.
int32_t normalize(int16_t* const* image, int32_t width, int32_t height, unsigned char** dst);
int32_t normalize_roi(int16_t* const* image, int32_t unused_width, int32_t unused_height,
                      unsigned char** dst, g3_roi roi);
void sobel_edge_detection(unsigned char* const* image, int32_t width, int32_t height,
                          uint16_t** dst);
void scharr_edge_detection(unsigned char* const* image, int32_t width, int32_t height,
                           uint16_t** dst);
void scharr_edge_detection_1d(const unsigned char* pixels, int32_t width, int32_t height,
                              uint16_t** dst);
// A range of 0 (or a failed work image) leaves the destination unchanged.
// Always 0.
int32_t image_subtract(unsigned char* const* a, unsigned char* const* b, int32_t width,
                       int32_t height, unsigned char** dst, g3_roi roi);
// Labels regions of equal pixels; returns the number of labels, 0 (labels
// untouched, logged) when the label table cannot be allocated.
int32_t connected(const unsigned char* pixels, int32_t* labels, int32_t width, int32_t height,
                  int32_t eight_neighbours, int32_t capacity);
void blob_img_filter(unsigned char* pixels, int32_t width, int32_t height, int32_t min_area,
                     int32_t background);

// --- Block-variance map and wet-finger detector ------------------------------

unsigned char* count_stddev_map(const unsigned char* pixels, int32_t width, int32_t height,
                                int32_t* image_variance, int32_t* map_width, int32_t* map_height);
void mark_square(unsigned char* pixels, int32_t width, int32_t height, int32_t x, int32_t y,
                 int32_t size, int32_t value);
void draw_map_mask(unsigned char* mask, int32_t width, int32_t height, const unsigned char* map,
                   int32_t map_width, int32_t map_height);
int32_t check_line(const unsigned char* bytes, int32_t count);
int32_t is_avail_block(const unsigned char* block, int32_t count);
int32_t fill_hist_table(const unsigned char* bytes, int32_t count, int32_t* histogram);
void joint_histogram(const int32_t* a, int32_t* b);
int32_t find_hist_avg(const int32_t* histogram, int32_t first, int32_t last);
void get_hist_mlr(const int32_t* histogram, int32_t* right_mean, int32_t* left_mean);
void fill_block_data(unsigned char* const* image, int32_t unused_width, int32_t unused_height,
                     int32_t x, int32_t y, g3_wet_block* block, int32_t* joint);
void count_correlation(g3_wet_block* block, int32_t right_mean, int32_t left_mean);
int32_t wet_finger_detector(unsigned char* const* image, int32_t width, int32_t height,
                            int32_t* out);
}
