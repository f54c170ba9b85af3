/* VDM coverage of the image-detection library: the routines behind the
 * coverage check of a VDM map (one 6-bit sample per pixel, 0..63, flat
 * row-major bytes). The check itself, algo_check_vdm_coverage, is declared
 * in the algorithm's public header g3_algorithm.h.
 */
#ifndef VDM_COVERAGE_H
#define VDM_COVERAGE_H

#include "ImageDetectLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new buffer of `width` bytes (free with KSFree) holding the truncated mean
 * of each column; NULL for a NULL image, a width or height below 1, or
 * without memory. */
ID_API unsigned char* count_mean_clumn(const unsigned char* image, int32_t width, int32_t height);

/* Removes a vertical stripe pattern in place: every pixel becomes the low 8
 * bits of (pixel - its column mean) - (the smallest such difference), so a
 * map whose columns are each constant becomes all 0. The image is left
 * unchanged when the column means or the scratch plane cannot be had (NULL
 * image, empty size, no memory). */
ID_API void IPremove_vertical_line_byte(unsigned char* image, int32_t width, int32_t height);

/* A new block of 256 values (free with KSFree): the 16 x 16 bytes whose
 * top-left pixel is (x, y) of an image with the given row stride, row by
 * row; NULL without memory. The caller keeps the block inside the image;
 * `height` is not used. */
ID_API uint32_t* sample_block(const unsigned char* image, int32_t stride, int32_t height,
                              int32_t x, int32_t y);

/* Percentage of 16 x 16 blocks that VGG_WEIGHT_RU613_VDM calls finger
 * (margin 0). Blocks start at row 1 and column 2 and step by the row and
 * column steps while they end before the last row and column; the divisor is
 * ((height - 16) / row_step + 1) x ((width - 16) / column_step + 1), which
 * may count more blocks than are visited. 0 for a NULL image, steps below 1,
 * or an image under 16 pixels in either direction. A block that cannot be
 * sampled (no memory) is not counted. */
ID_API int32_t IP613_check_vdm_coverage(const unsigned char* image, int32_t width, int32_t height,
                                        int32_t column_step, int32_t row_step);

/* Coverage in percent (0..100) of a 120 x 25 map by the one-output coverage
 * network: each sample s enters as s x 255 >> 6, the network's output is
 * clamped to 0..1000 and divided by 10. 0 with the percentage written;
 * -1000 for a NULL argument or another size; -1001 without memory (nothing
 * written either way). Trace records at level 3. */
ID_API int32_t IPml_vdm_ZI528(const unsigned char* map, int32_t width, int32_t height,
                              const int32_t* weights, int32_t* coverage);

#ifdef __cplusplus
}
#endif

#endif /* VDM_COVERAGE_H */
