/* Public C interface of the image-detection library.
 *
 * A self-contained set of measuring and detection routines over fingerprint
 * images. Every routine runs in the calling thread, allocates its scratch on
 * entry and frees it before returning; the library keeps no state and takes
 * no lock. Arithmetic is integer with truncating division and arithmetic
 * right shifts unless a routine says otherwise.
 *
 * Return codes: 0 success; -1000 bad arguments or a failed inner step; -1001
 * scratch memory missing in an inner routine (and null arguments of the
 * network and generator entries); -1002 scratch memory missing in an entry
 * point; -1003 a wrong expected output size.
 *
 * Images are flat row-major bytes (width x height, row 0 first) unless a
 * routine takes a row-pointer image: one block holding `height` row pointers
 * followed by the contiguous rows (IDAllocTypeImage). Row-pointer images of
 * this library and of the algorithm's toolbox (G3AllocByteImage) share one
 * allocator and are interchangeable.
 *
 * Routines shared with the algorithm's image toolbox. Where the toolbox
 * already has a routine, this library calls it and defines no copy; the link
 * holds exactly one definition of each symbol:
 *
 *   this library                            toolbox                      how
 *   get_threshold_value_Otsu, get_entropy100, resample_image
 *                                           same names                   the toolbox's
 *   IDLOG_2e16                              LOG_2e16                     one table, two names
 *   exp_rem_1024, exp_i64, water softmax    same tables, percentage softmax   the toolbox's
 *   IPotsu_info_all                         otsu_info_all                count = W x H
 *   IPimage_medium_filter                   medium_filter                the toolbox's
 *   IDMaxMinNorImage                        G3MaxMinNorImage             the toolbox's
 *   count_dark_percentage_bias_core         count_dark_percentage_bias   one measure
 *   IDget_wet_percentage                    get_wet_percentage           one measure
 *   vgg_sample_blocks                       ml_vgg_sample_blocks         one grid rule
 *   rn_inference_water_detect               ML_detect_water's network    same layers, bias shift
 *   IDSmoothImage                           G3SmoothImage                one clipped-window mean
 *   IDcount_percentage_bsd_opt2 / _opt      count_percentage_bsd_opt2    one core; this library
 *                                                                        truncates the brightness
 *                                                                        limit, the toolbox rounds
 *   VGG_WEIGHT, VGG_WEIGHT_RU613_VDM, WGT_VDM_528
 *                                           the toolbox's weight tables  one definition
 *   IDVGG_WEIGHT_BLOCK_QTY_ZI528_ZI616, IDVGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3
 *                                           same layouts, own values     this library's own
 */
#ifndef IMAGE_DETECT_LIB_H
#define IMAGE_DETECT_LIB_H

#include <stdint.h>

#if defined(__GNUC__)
#define ID_API __attribute__((visibility("default")))
#else
#define ID_API
#endif

/* Return codes. */
#define ID_OK 0
#define ID_ERR_ARGUMENT (-1000)
#define ID_ERR_INNER_MEMORY (-1001)
#define ID_ERR_MEMORY (-1002)
#define ID_ERR_SIZE (-1003)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Row-pointer images ------------------------------------------------ */

/* One zero-filled block: `height` row pointers, then width x height elements
 * of element_size bytes. NULL when memory runs out, for a negative width or
 * height, or when the block would reach 2^31 bytes. A height of 0 gives a
 * block without row pointers, which callers never use. */
ID_API void** IDAllocTypeImage(int32_t width, int32_t height, int32_t element_size);
ID_API unsigned char** IDAllocByteImage(int32_t width, int32_t height);
ID_API int32_t** IDAllocIntImage(int32_t width, int32_t height);
/* Releases an image; `height` is not used. NULL is ignored. */
ID_API void IDFreeImage(void* image, int32_t height);
ID_API void IDFree2DImage(void* image);
/* Copies width x height bytes from source row 0 on to destination row 0 on. */
ID_API void IDCopyByteImage(unsigned char** destination, unsigned char* const* source,
                            int32_t width, int32_t height);
/* Whole 16 x 16 blocks across and down. */
ID_API void IDComputeBlockedImageSize(int32_t width, int32_t height, int32_t* blocks_across,
                                      int32_t* blocks_down);

/* ---- Block statistics, corners and ridge checks ------------------------ */

/* Sum of n bytes (64-bit accumulation, returned in 32 bits). */
ID_API int32_t IDcont_block_intensity(const unsigned char* bytes, int32_t n);
/* Variance of n bytes about their truncated mean; -1 for n = 0, 0 for n < 0. */
ID_API int32_t IDcount_stddev(const unsigned char* bytes, int32_t n);
/* Copies the n x n block at (x, y) of a flat image with the given stride into
 * n x n consecutive bytes; nothing for a null pointer or n < 1. */
ID_API void IDput_data_into_array(const unsigned char* source, int32_t stride, int32_t x,
                                  int32_t y, unsigned char* destination, int32_t n);
/* Zero bytes among width x height; 0 for an empty image. */
ID_API int32_t IDmask_area(const unsigned char* mask, int32_t width, int32_t height);
/* Coverage by textured 6 x 6 blocks, in 128ths. The mask (row pointers, may
 * be NULL) gets 0 at covered and 255 at uncovered pixels. Below 6 x 6, or
 * without scratch memory, the result is 0 with the mask all 255; below 1 x 1
 * it is 0 and the mask is left alone. */
ID_API int32_t IDcount_percentage_bsd_opt2(unsigned char* const* image, int32_t width,
                                           int32_t height, unsigned char** mask, int32_t mode,
                                           int32_t factor, int32_t dark_flag);
ID_API int32_t IDcount_percentage_bsd_opt(unsigned char* const* image, int32_t width,
                                          int32_t height, unsigned char** mask, int32_t mode,
                                          int32_t factor);
/* Adds the 8 x 8 block's sum and 64 to sum0/count0 for a class of at most 59,
 * to sum1/count1 for one of at least 121, nothing in between. */
ID_API void IDsum_block(const unsigned char* block, int32_t stride, int32_t unused,
                        int32_t class_value, int32_t* sum0, int32_t* sum1, int32_t* count0,
                        int32_t* count1);
/* Mean pixel of the 16 x 16 blocks whose blocked-mask byte is not 255; 0
 * when there is none. */
ID_API int32_t IDcount_avg_delta(unsigned char* const* image, int32_t width, int32_t height,
                                 unsigned char* const* blocked_mask);
/* Pixels of the n x n block below 64 or above 191. */
ID_API int32_t IDCountCorner(const unsigned char* block, int32_t stride, int32_t n);
/* Mean of the n x n block; 0 for n < 1. */
ID_API int32_t IDCountCornerIntensity(const unsigned char* block, int32_t stride, int32_t n);
/* Corner 16 x 16 blocks (the right and bottom ones end one pixel short of the
 * edge) with more than `limit` extreme pixels, 0..4; 0 below 17 x 17. */
ID_API int32_t IDCheckImageCorner(unsigned char* const* image, int32_t width, int32_t height,
                                  int32_t limit);
/* Corner blocks whose mean is below `limit`, 0..4; 0 below 17 x 17. */
ID_API int32_t IDCheckImageCornerByIntensity(unsigned char* const* image, int32_t width,
                                             int32_t height, int32_t limit);
/* Labels the dark region (pixels <= dark_limit, 4-connected) entered at
 * (x, y) with `label`, counting its pixels in *counter; a region stops
 * spreading once the counter passes width x height / 4. 1 when a new region
 * was entered, 0 for a bright pixel (labelled 254), -1 when the pixel was
 * visited before or passed the cap; -1001 without scratch memory. */
ID_API int32_t IDVisitMap(unsigned char* const* image, int32_t width, int32_t height,
                          unsigned char** labels, int32_t x, int32_t y, int32_t dark_limit,
                          int32_t label, int32_t* counter);
/* 1 + the dark regions of more than 6 pixels, at most 254; -1002 without
 * memory. Outputs (may be NULL): whether small regions (< 120 pixels) make up
 * at least half of that result, and the largest region's size. */
ID_API int32_t IDFindBlackGroupCount(unsigned char* const* image, int32_t width, int32_t height,
                                     int32_t* small_regions, int32_t* largest);
/* Minimum and maximum of n samples `step` apart; max - min when their first
 * positions lie 2 to 5 samples apart, else 0. */
ID_API int32_t IDFindMinMaxInWindow(const unsigned char* first, int32_t n, int32_t* minimum,
                                    int32_t* maximum, int32_t step);
/* 1 when at least c / 2 of the c rows (columns) around the centre show more
 * than 4 ridge swings above `swing_limit`. */
ID_API int32_t IDCheckRowRidge(const unsigned char* pixels, int32_t width, int32_t height,
                               int32_t centre, int32_t c, int32_t swing_limit);
ID_API int32_t IDCheckColumnRidge(const unsigned char* pixels, int32_t width, int32_t height,
                                  int32_t centre, int32_t c, int32_t swing_limit);
/* score x 256 / ((width x height - excluded) / 16); -1 when that area is 0. */
ID_API int32_t IDnormalize_vdm_converage_score(int32_t score, int32_t width, int32_t height,
                                               int32_t excluded);
/* Each byte times 4, low 8 bits, in place. */
ID_API void IDvdm_to_gray(unsigned char* map, int32_t width, int32_t height);
/* Pixels of value 255 (not in the last row or column) whose right or lower
 * neighbour is 0. */
ID_API int32_t IDcheck_edge_length(const unsigned char* map, int32_t width, int32_t height);

/* ---- Thresholds, entropy and region statistics -------------------------- */

/* Otsu level of `count` pixels (the lowest level wins a tie); the toolbox's. */
ID_API int32_t get_threshold_value_Otsu(const unsigned char* pixels, int32_t count);
/* Otsu level of width x height pixels; writes the truncated means of the
 * classes above and at-or-below it (either output may be NULL; 0 and 0 when
 * no level qualifies). With bright_skip >= 1 pixels of 240 and above are
 * left out. */
ID_API int32_t IPotsu_info_all(const unsigned char* pixels, int32_t width, int32_t height,
                               unsigned char* upper_mean, unsigned char* lower_mean,
                               int32_t bright_skip);
ID_API int32_t IPotsu_info(const unsigned char* pixels, int32_t width, int32_t height,
                           unsigned char* upper_mean, unsigned char* lower_mean);
ID_API int32_t IPotsu_info_w(const unsigned char* pixels, int32_t width, int32_t height,
                             unsigned char* upper_mean, unsigned char* lower_mean);
/* (upper mean - lower mean) of IPotsu_info_w, in 8 bits. */
ID_API int32_t IPotsu_gap_w(const unsigned char* pixels, int32_t width, int32_t height);
/* Entropy in hundredths of a bit of the first `width` (direction 1) or
 * `height` counts over N = height - 2 (width - 2); 0 unless N and every
 * non-zero count lie in 1..128 and bins_used is the number of non-zero
 * counts. The toolbox's. */
ID_API int32_t get_entropy100(const int32_t* histogram, int32_t bins_used, int32_t direction,
                              int32_t width, int32_t height);
/* Bilinear resampling to a new row-pointer image (free with IDFreeImage), or
 * NULL. The toolbox's; sources of 2048 or more per side are refused. */
ID_API unsigned char** resample_image(const unsigned char* source, int32_t width, int32_t height,
                                      int32_t new_width, int32_t new_height);
/* Spread between the 1 % and 99 % points of the interior (one-pixel border
 * dropped); -1 below 3 x 3 or without scratch memory. */
ID_API int32_t image_data_range_roi(const unsigned char* pixels, int32_t width, int32_t height);
/* Mean absolute deviation from the middle of the 1 %..99 % band of the
 * interior (two-pixel border dropped), with that middle written to *mid;
 * -1 (nothing written) below 5 x 5 or without scratch memory. */
ID_API int32_t image_data_variant_mean(const unsigned char* pixels, int32_t width,
                                       int32_t height, int32_t* mid);
/* Pixels at or above 255 - c become p + c, clamped to 0..255. */
ID_API void IPvrb2(unsigned char* pixels, int32_t width, int32_t height, int32_t c);
/* Saturates the brightest width x height / divisor pixels' levels to 255;
 * nothing for a divisor of 0. */
ID_API void IPvrb_foot3(unsigned char* pixels, int32_t width, int32_t height, int32_t divisor);

/* ---- Minimum and maximum filters and gray normalisation ----------------- */

/* Full-range stretch of a copy of the source (a flat image is copied). */
ID_API void IDMaxMinNorImage(unsigned char* destination, const unsigned char* source,
                             int32_t width, int32_t height);
/* Windowed minimum (maximum) over 2 x (k / 2) + 1 pixels, clipped at the
 * edges: along each column (Row), along each row (Col) or over the square
 * (Image). Destination and source differ. A size below 0 copies; an empty
 * image leaves the destination alone. 0, or -1001 when the square filter
 * has no scratch image. */
ID_API int32_t IDMinimumRowImage(unsigned char** destination, unsigned char* const* source,
                                 int32_t width, int32_t height, int32_t size);
ID_API int32_t IDMinimumColImage(unsigned char** destination, unsigned char* const* source,
                                 int32_t width, int32_t height, int32_t size);
ID_API int32_t IDMinimumImage(unsigned char** destination, unsigned char* const* source,
                              int32_t width, int32_t height, int32_t size);
ID_API int32_t IDMaximumRowImage(unsigned char** destination, unsigned char* const* source,
                                 int32_t width, int32_t height, int32_t size);
ID_API int32_t IDMaximumColImage(unsigned char** destination, unsigned char* const* source,
                                 int32_t width, int32_t height, int32_t size);
ID_API int32_t IDMaximumImage(unsigned char** destination, unsigned char* const* source,
                              int32_t width, int32_t height, int32_t size);
/* Otsu threshold 1..254 of a histogram in single precision (the highest
 * level wins a tie), or 0. */
ID_API int32_t otsu_threshold(const int32_t* histogram, int32_t total);
/* The levels below and above which `percent` % of the pixels lie (outputs
 * may be NULL; 255 and 0 before counting). */
ID_API void IPcount_max_min8(const unsigned char* pixels, int32_t count, unsigned char* high,
                             unsigned char* low, int32_t percent);
ID_API void IPcast_to(int32_t* destination, const unsigned char* source, int32_t count);
/* Stretches low..high to 0..65535 (clipping outside); nothing when
 * high - low < 1 or count < 1. */
ID_API void IPnormalize_to(int32_t* values, int32_t count, int32_t high, int32_t low);
/* New array (free with KSFree) of the cast and stretched values, or NULL. */
ID_API int32_t* IPconvert_to(const unsigned char* source, int32_t count, int32_t high,
                             int32_t low);
/* Each byte = (v x 255 + 32768) >> 16 in 32 bits. */
ID_API void IPreverse_to(unsigned char* destination, const int32_t* source, int32_t count);
/* Stretches the band between the `percent` % levels to 0..255. */
ID_API void IPmax_min_normalize8(unsigned char* destination, const unsigned char* source,
                                 int32_t width, int32_t height, int32_t percent);

/* ---- Background subtraction and histogram reconstruction --------------- */

/* Note the order: height before width. The pixels minus their smoothed copy
 * (`passes` passes of IDSmoothImage with `radius`), stretched from the
 * smallest (at most 255 starting value) to the largest (at least 0)
 * difference onto 0..65535 (left as they are when the two are equal). A new
 * array of width x height values (free with KSFree), or NULL for a width or
 * height below 1, a count beyond 32 bits, or missing memory (also a
 * smoothing pass's). */
ID_API int32_t* IPbackground_subtract(const unsigned char* pixels, int32_t height, int32_t width,
                                      int32_t radius, int32_t passes);
/* In place: full-range stretch, background subtraction with radius 2 and
 * `passes` passes, back to bytes. A constant image turns black. Unchanged
 * on any failure. */
ID_API void phase_1_process_c(unsigned char* pixels, int32_t height, int32_t width,
                              int32_t passes);
/* max - min of n bytes; -255 for n < 1. */
ID_API int32_t check_line_byte(const unsigned char* bytes, int32_t n);
/* 2 when the first 8 bytes span more than 10 levels, else 0 (the span is
 * tested twice and the results added). Reads 8 bytes; `length` is unused. */
ID_API int32_t is_avail_block_byte(const unsigned char* bytes, int32_t length);
/* Adds n bytes to the histogram (not cleared first), then returns -1 when
 * is_avail_block_byte gives 0, else min(mean, 255). Reads at least 8 bytes.
 * -1 with nothing added for n < 1. */
ID_API int32_t fill_hist_table_byte(const unsigned char* bytes, int32_t n, int32_t* histogram);
/* Mapping of the 256 levels that matches the histogram, scaled to
 * `total` over n pixels (64-bit), to the target cumulative histogram:
 * level i maps to the first level k, searched from the previous level's,
 * with target[k] >= C[i]; a level without one keeps its mapping. Nothing
 * for n <= 0. */
ID_API void hist_match_int(const int32_t* histogram, int32_t total, int32_t n,
                           const int32_t* target, int32_t* mapping);
/* Symmetric kernel w[0..r] (w[r] the centre, in 1/1024) along the rows,
 * then along the columns, each product truncated separately, positions
 * outside a line mirrored without repeating the edge. Unchanged unless both
 * sides are at least r + 1, or without scratch memory. */
ID_API void separable_filter_int(unsigned char* image, int32_t rows, int32_t length,
                                 const int32_t* kernel, int32_t r);
/* A new W x H image (free with KSFree): background phase, histogram matched
 * to default_hist_cdf, blurred with gaussian_filter_r3. NULL for W or H below
 * 4 or without memory. The source is not changed. */
ID_API unsigned char* IPreconstruct_image_int(const unsigned char* source, int32_t width,
                                              int32_t height, int32_t passes);
/* 7 taps in 1/1024 from the outermost to the centre (sum 1023). */
ID_API extern const int32_t gaussian_filter_r3[4];
/* Target cumulative histogram in 1/1024: two humps (500 and 524 shares)
 * around levels 30 and 225, empty at 121..129, ending at 1024. */
ID_API extern const int32_t default_hist_cdf[256];

/* ---- Image generators ----------------------------------------------------- */

/* The image-to-image generator with the caller's weights, W x H bytes in,
 * W x H out. Heavy-to-light runs the same network as wet-to-normal; only
 * the weights differ. 0; -1001 for a null pointer or missing memory; -1000
 * for W or H below 1. */
ID_API int32_t IDgenerate_WettoNormal(const unsigned char* input, unsigned char* output,
                                      int32_t width, int32_t height, const int32_t* weights);
ID_API int32_t IDgenerate_HeavytoLight(const unsigned char* input, unsigned char* output,
                                       int32_t width, int32_t height, const int32_t* weights);
/* Three predicted rows above and below (the library's border table), a
 * bilinear enlargement to W2 x H2 = 1.4 x (W, H + 6) rounded, then the
 * super-resolution network with the caller's weights into W2 x H2 output
 * bytes. 0; -1003 when W2 or H2 differ from those sizes (checked first);
 * -1001 for a null pointer or missing memory; -1000 for W or H below 1 or an
 * image the border network refuses (under 7 rows, too wide for its work
 * area), with the output not written. */
ID_API int32_t IDgenerate_SuperResolution(const unsigned char* input, unsigned char* output,
                                          int32_t width, int32_t height, int32_t expected_width,
                                          int32_t expected_height, const int32_t* weights);

/* ---- Putty, smoothing and normalisation --------------------------------- */

/* In-place filters over row-pointer images with windows clipped to the image;
 * the cost per pixel does not depend on the radius. Without scratch memory
 * they leave the images unchanged. */

/* 3 x 3 mean (full windows: (S >> 3) + (S >> 10) - (S >> 6)). */
ID_API void IDPuttyImage(int32_t width, int32_t height, unsigned char** image);
/* (2r + 1)^2 mean. */
ID_API void IDSmoothImage(int32_t width, int32_t height, unsigned char** image, int32_t r);
/* Writes into `mean` the image stretched between its mean -/+ the local mean
 * absolute deviation from it. */
ID_API void IDNormalizeImage(int32_t width, int32_t height, unsigned char* const* image,
                             unsigned char** mean, int32_t r);
/* As IDNormalizeImage; pixels whose local range does not exceed min_range
 * take the mean of their intensity bin, or of all low-contrast pixels. The
 * range image receives every pixel's range. */
ID_API void IDNormalizeImage2(int32_t width, int32_t height, unsigned char* const* image,
                              unsigned char** mean, int32_t r, int32_t min_range,
                              unsigned char** range);
/* Putty, 7 x 7 mean and IDNormalizeImage2 (radius 4, minimum range 3) on a
 * flat buffer, in place; unchanged without scratch memory. */
ID_API void _Normalize_image(unsigned char* pixels, int32_t width, int32_t height);

/* ---- Orientation, square roots and bad-point repair --------------------- */

/* sqrt(x) rounded to nearest from the byte tables: 0 <= x < 2^20 (2e10) and
 * 0 <= x < 2^24 (2e12). A negative x gives 0; a larger one its exactly
 * rounded root without the tables. */
ID_API int32_t IDsqrt_2e10(int32_t x);
ID_API int32_t IDsqrt_2e12(int32_t x);
/* floor(sqrt(x)). */
ID_API uint32_t isqrt(uint32_t x);
/* floor(sqrt(x)) for 0 <= x < 2^32; 65535 above, 0 below. */
ID_API int64_t isqrt_v2(int64_t x);
/* Largest sum of n circularly consecutive bins of a 120-bin histogram
 * (never below 0); the end of the first window reaching it goes to
 * *end_index (may be NULL) when it is positive. 0 for n < 1. */
ID_API int32_t IDcount_dir(const int32_t* histogram, int32_t n, int32_t* end_index);
ID_API int32_t idcount_dir(const int32_t* histogram, int32_t n);
/* Weighted mean of the usable neighbours of (x, y) along direction 0..7
 * (d x 22.5 degrees): neighbours in columns 0..W-2 and rows 0..H-2 whose mask
 * bit 0 is clear. `row` and `mask_row` point at row y. -1 when none weighs. */
ID_API int32_t IDFixByDir(const unsigned char* row, const unsigned char* mask_row, int32_t width,
                          int32_t height, int32_t x, int32_t y, int32_t direction);
/* Orientation code at (x, y) from the good pixels of the window of
 * 2 x (size / 2) + 1 around it (a pixel is good when its 3 x 3 mask columns
 * i..i+2 are 0 and inside the image); 255 when none is. */
ID_API int32_t IDComputeBadPointOrientImage(const unsigned char* pixels, const unsigned char* mask,
                                            int32_t x, int32_t y, int32_t width, int32_t height,
                                            int32_t size);
/* Sum of a window (wrapping, 32 bits); 0 when a non-zero floor is not met. */
ID_API uint32_t IPcount_intensity(const unsigned char* first, int32_t stride, int32_t rows,
                                  int32_t columns, int32_t floor);
/* The window's mean; 0 for an empty window. */
ID_API uint32_t IPcount_average_intensity(const unsigned char* first, int32_t stride,
                                          int32_t rows, int32_t columns, int32_t floor);
/* Repairs the pixels marked in bit 0 of the map along the local ridge
 * direction (repaired ones become 2), in up to `passes` passes. 0 when all
 * were repaired (or passes is 0); else the number left; -1 for a null image
 * or map or a negative pass count. */
ID_API int32_t IPbadpointfix(unsigned char* pixels, int32_t width, int32_t height,
                             unsigned char* map, int32_t passes);

/* Orientation code and coherence (0..255) of every 16 x 16 block from the
 * gradient moments of its 3 x 3 block neighbourhood; the image's outermost
 * rows and columns never enter a block. The block images are row-pointer
 * images of blocks_across x blocks_down (at most W / 16 x H / 16; nothing is
 * written otherwise or without scratch memory). */
ID_API void IDComputeBlockedOrientImage(int32_t width, int32_t height, unsigned char* const* image,
                                        int32_t blocks_across, int32_t blocks_down,
                                        unsigned char** orientation, unsigned char** coherence,
                                        uint8_t threshold);
/* Sets to 255 every block whose clipped 3 x 3 neighbourhood has at most half
 * its blocks with a coherence above the threshold; returns their number.
 * Other blocks keep their values. */
ID_API int32_t IDComputeBlockedBadArea(int32_t blocks_across, int32_t blocks_down,
                                       unsigned char** bad, unsigned char* const* coherence,
                                       uint8_t threshold);

/* Orientation code of every pixel from the gradient moments of its
 * (2r + 1)^2 window (only pixels with both neighbours in each direction have
 * a gradient; the divisor stays (2r + 1)^2 at the borders) and, when
 * `coherence` is given, the squared coherence (0..~65025, 0 below the
 * threshold's square of gradient energy). Nothing is written for r < 0, an
 * empty image or without scratch memory. */
ID_API void IDComputeOrientImage(int32_t width, int32_t height, unsigned char* const* image,
                                 unsigned char** orientation, int32_t** coherence, int32_t r,
                                 uint8_t threshold);
/* Sets bit 7 of the orientation of every pixel whose clipped (2r + 1)^2
 * window has at most half its pixels with a squared coherence above the
 * threshold; returns the mean squared coherence of the other pixels, 0 when
 * there is none (and for r < 0 or without scratch memory, marking nothing). */
ID_API int32_t IDComputeBadArea(int32_t width, int32_t height, unsigned char** orientation,
                                int32_t* const* coherence, int32_t r, int32_t threshold);
/* Smooths every pixel along its orientation with the 11-pixel line filter of
 * its code, or over its clipped 3 x 3 neighbourhood when the code (low 7
 * bits) is above 119; taps outside the image drop out of sum and divisor.
 * Reads only the values from before the call. Images of fewer than 13 rows,
 * and a call without scratch memory, leave the image unchanged. */
ID_API void IDOrientSmoothImage(int32_t width, int32_t height, unsigned char** image,
                                unsigned char* const* orientation);

/* ---- Fingerprint-presence tests ----------------------------------------- */

/* Share 0..256 of 16 x 16 blocks with a coherent ridge orientation after
 * putty, smoothing and local normalisation (256 - 256 x bad / blocks). The
 * outputs (may be NULL) count the four corner windows, and all eight border
 * windows when the image is at least 4 blocks wide, whose mean is darker than
 * a level from the image's Otsu split, less those that are at least as bright
 * as the image and lie over an incoherent block. Mode 1 writes the
 * normalised image into `pixels`, 2 the blocked orientation (bad blocks 255)
 * and 3 the blocked coherence into its first blocks bytes. 0 (counts cleared)
 * for a mean of 245 or more and for images below 16 x 16; -1000 for NULL
 * pixels; -1002 without memory. */
ID_API int32_t IPis_fp_image_lite_core(unsigned char* pixels, int32_t width, int32_t height,
                                       int32_t* corner_count, int32_t* window_count, int32_t mode);
/* Finger area in percent: the share of pixels below the Otsu level of the
 * median-filtered image after its dark part is spread right and down. The gap
 * output (may be NULL) gets the Otsu class-mean gap. -1 for NULL pixels or a
 * size below 1, -2 when the image has no Otsu split (the gap is written
 * first), -3 without memory. */
ID_API int32_t navi_count_percentage(const unsigned char* pixels, int32_t width, int32_t height,
                                     int32_t* gap);
/* Ridge probes (3 rows and 3 columns, each with two swing limits from the
 * image's Otsu gap) that cross ridges, 0..12, each over c rows or columns. */
ID_API int32_t IPis_fp_image_raw(const unsigned char* pixels, int32_t width, int32_t height,
                                 int32_t c);
/* IPis_fp_image_raw with c = 5; `percentage` (may be NULL) receives
 * navi_count_percentage. */
ID_API int32_t IPis_fp_image_raw_info(const unsigned char* pixels, int32_t width, int32_t height,
                                      int32_t* percentage);
/* The toolbox's 3 x 3 median of the interior, in place; 0. */
ID_API int32_t IPimage_medium_filter(unsigned char* pixels, int32_t width, int32_t height);
/* Pixels below `level` are lowered by `amount`, down to 0. */
ID_API void fill_gray_part(unsigned char* pixels, int32_t width, int32_t height, int32_t level,
                           int32_t amount);
/* Spreads dark pixels (below `level`) right and down in one walk: a brighter
 * (above `level`) lower or right neighbour is lowered by `amount` (in 8
 * bits), each pixel at most twice. Nothing without scratch memory. */
ID_API void dilate_image(unsigned char* pixels, int32_t width, int32_t height, int32_t level,
                         int32_t amount);

/* ---- Resampling and neural finger-block detection ----------------------- */

/* Finger-block result record, 780 bytes: byte 0 the finger percentage
 * (100 x finger blocks / blocks), byte 1 the block count N (at most 255),
 * bytes 2.. one answer per block in sampling order (non-zero = finger, 1 for
 * a filled hole), and from byte 258 one 16-bit offset x + W x y per block, in
 * host byte order (none when the whole image is one block). The offsets are
 * 16-bit by format; the sampler refuses images of more than 65,536 pixels, so
 * they never wrap. Other bytes are 0. */
#define ID_FINGER_RECORD_SIZE 780

/* A new new_width x new_height image (free with KSFree) in which every pixel
 * is the exact area mean of the source pixels it covers, rounded to nearest;
 * NULL for a NULL image, any size outside 1..32767 or without memory. */
ID_API unsigned char* IPresample(const unsigned char* image, int32_t width, int32_t height,
                                 int32_t new_width, int32_t new_height);
/* Copies a grid of blocks_across x blocks_down square blocks (side
 * block_size) as 32-bit values into consecutive slots of `blocks`, row of
 * blocks by row of blocks, writing each block's offset x + W x y (offsets
 * may be NULL). Blocks sit side by side with equal gaps, or overlap from edge
 * to edge when they do not fit. An image no larger than one block is copied
 * whole (W x H values, no offset) as one block. Returns the number of blocks,
 * 0 for a grid that cannot be placed: more than 255 blocks, fewer than 1 in a
 * direction, an image smaller than a block in one direction only, or more
 * than 65,536 pixels. */
ID_API int32_t vgg_sample_blocks(const unsigned char* image, int32_t width, int32_t height,
                                 int32_t blocks_across, int32_t blocks_down, int32_t block_size,
                                 int32_t* blocks, uint16_t* offsets);
/* Classifies the 32 x 32 blocks of the grid whose mean lies in 35..220 with
 * the finger-block network (`network` 1: the residual one, else the VGG
 * one) and the margin, fills holes surrounded by finger blocks, and fills
 * the record (may be NULL). 1 when more than half the blocks are finger
 * blocks. A grid the sampler cannot place, or NULL weights, gives 0 and a
 * cleared record; without memory (the detector's or a network's) the result
 * is 0 and the record untouched. */
ID_API int32_t vgg_finger_detect(const unsigned char* image, int32_t width, int32_t height,
                                 int32_t blocks_across, int32_t blocks_down, int32_t margin,
                                 const int32_t* weights, int32_t network, unsigned char* record);
/* vgg_finger_detect with 5 x 3 blocks, margin 0 and VGG_WEIGHT. */
ID_API int32_t IPvgg_finger_detect(void* unused, const unsigned char* image, int32_t width,
                                   int32_t height, unsigned char* record);

/* ---- Dark and wet percentage, image quality, block-deviation ratio ------- */

/* Percentage (at most 100) of pixels that are dark and flat after a
 * full-range stretch: box mean below min(dark_limit, its Otsu level) and
 * box mean of the absolute deviation below flat_limit (radius r), plus the
 * bias. The mask (row pointers, may be NULL) gets 255 at those pixels. 0;
 * -1000 for r < 0 or an empty image (output untouched); -1001 for a NULL
 * image or output, or without memory. The toolbox's measure. */
ID_API int32_t count_dark_percentage_bias_core(unsigned char** mask, unsigned char* const* image,
                                               int32_t width, int32_t height, int32_t r,
                                               int32_t dark_limit, int32_t flat_limit,
                                               int32_t bias, int32_t* percentage);
/* The same on a flat image and a flat mask (may be NULL). */
ID_API int32_t IDcount_dark_percentage_bias(unsigned char* mask, const unsigned char* pixels,
                                            int32_t width, int32_t height, int32_t r,
                                            int32_t dark_limit, int32_t flat_limit, int32_t bias,
                                            int32_t* percentage);
/* Wet percentage from the entropies of the row and column counts of wet
 * (<= 39) pixels; writes 0 first. 0; -1000 when W - 2 or H - 2 lies outside
 * 1..128; -1001 for NULL arguments or without memory. The toolbox's
 * measure. */
ID_API int32_t IDget_wet_percentage(const unsigned char* pixels, int32_t width, int32_t height,
                                    int32_t* percentage);
/* 108 x 21: IDget_wet_percentage; other sizes: the dark-and-flat percentage
 * (radius 3, dark limit 128, flat limit 10, bias 2). Traces 995500 and
 * 9955FF (level 3); -1001 for a NULL image. */
ID_API int32_t IDapi_wet_finger_detect(const unsigned char* pixels, int32_t width, int32_t height,
                                       int32_t* percentage);
/* Image quality 0..100 and the share of non-background blocks from the
 * block-quality network: on the image scaled by 5/7 (617) or on its central
 * 108 x 21 window (616). 0; -1000 for a scaled size of 0 (617) or an image
 * under 108 x 21 (616), outputs untouched; -1001 for NULL arguments or
 * without memory. */
ID_API int32_t IDapi_get_img_qty617(const unsigned char* pixels, int32_t width, int32_t height,
                                    int32_t* block_percentage, int32_t* quality);
ID_API int32_t IDapi_get_img_qty616(const unsigned char* pixels, int32_t width, int32_t height,
                                    int32_t* block_percentage, int32_t* quality);
/* 132 x 32: the 5/7 method, else the central window; traces 995901 and
 * 9959FF (level 3). */
ID_API int32_t IDapi_get_img_qty(const unsigned char* pixels, int32_t width, int32_t height,
                                 int32_t* quality);
/* navi_count_percentage, or 0 when it fails or the Otsu gap is below 9;
 * nothing for a NULL output. */
ID_API void IPnavi_is_fp_image_percentage(const unsigned char* pixels, int32_t width,
                                          int32_t height, int32_t* percentage);
/* 100 x the edge length of the textured block-deviation coverage divided by
 * its coverage (128ths), undivided for no coverage; the mask (may be NULL)
 * gets the coverage mask. -1000 for a NULL image or empty size, -1002
 * without memory. */
ID_API int32_t _IPcount_percentage_bsd2(const unsigned char* pixels, int32_t width, int32_t height,
                                        unsigned char* mask);
ID_API int32_t IPcount_percentageBSD2(const unsigned char* pixels, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

/* Image-type classification, water, coverage, empty and palm-touch
 * detection. */
#include "ImageTypeDetect.h"
/* The routines behind the VDM coverage check. */
#include "VdmCoverage.h"

#endif /* IMAGE_DETECT_LIB_H */
