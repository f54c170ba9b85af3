/* Public C interface of the in-process fingerprint algorithm.
 *
 * Only the functions declared here are exported from a shared library that
 * embeds the algorithm; everything else is built with hidden visibility.
 *
 * Threading: the algorithm keeps its whole state (the algorithm state, the
 * log level, the allocator's counters) in process-wide globals without any
 * lock. Callers serialise every call into it; the fingerprint operations hold
 * one process-wide lock around each call.
 */
#ifndef G3_ALGORITHM_H
#define G3_ALGORITHM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define G3_API __attribute__((visibility("default")))
#define G3_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define G3_API
#define G3_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Memory. Every block of the algorithm is zero-filled, comes from KSAlloc or
 * KSCAlloc and goes back through KSFree. NULL is returned when the heap
 * refuses or when count x size does not fit in 64 bits. KSFree(NULL) is a
 * no-op. */
G3_API void* KSAlloc(uint64_t size);
G3_API void* KSCAlloc(uint64_t count, uint64_t size);
G3_API void KSFree(void* block);

/* Row-pointer byte image: `height` row pointers followed by the pixel rows,
 * contiguous, in one block. The image records neither width nor height.
 * Returns NULL for a negative size or one whose byte count does not fit the
 * algorithm's 32-bit size arithmetic. Free with G3FreeImage (NULL is fine). */
G3_API unsigned char** G3AllocByteImage(int32_t width, int32_t height);
G3_API void G3FreeImage(void* image);

/* Log sink: one line on standard output when `level` >= the current log
 * level (default 4). Level 6 lines start with "ERROR !! ". A NULL format
 * prints nothing; NULL tag, file or function strings print as empty. */
G3_API void output_log(uint32_t level, const char* tag, const char* file, const char* function,
                       int32_t line, const char* format, ...) G3_PRINTF(6, 7);

/* Integer network layers. Planes are row-major signed 32-bit values, tensors
 * channel-major. Each layer returns the number of weight words it consumed;
 * the caller advances its weight pointer by that count. */

/* 3x3 convolution with a zero border of 1 and stride s, rounded ReLU.
 * Output ceil(width/s) x ceil(height/s) per channel; uses out x (9 in + 1)
 * words. */
G3_API int32_t dl_rn_forward_propagations(const int32_t* input, int32_t width, int32_t height,
                                          int32_t* output, const int32_t* weights, int32_t in,
                                          int32_t out, int32_t stride);

/* 2x2 max pooling in ceiling mode; overwrites the input planes. */
G3_API void _dl_max_pools(int32_t* input, int32_t width, int32_t height, int32_t* output,
                          int32_t channels);

/* Dense layer: y[o] = (bias[o] + sum_i ((x[i] w[o][i] + 128) >> 8)) >> 8 with
 * 64-bit products; uses out x (in + 1) words. */
G3_API int32_t dl_rn_full_connect(const int32_t* x, int32_t in, int32_t* y, const int32_t* weights,
                                  int32_t out);

/* Channel-interleaving flatten: output[p x channels + c] = input[c][p]. */
G3_API void flatten(const int32_t* input, int32_t width, int32_t height, int32_t* output,
                    int32_t channels);

/* Image routines used by the image-detection library. Pixels are width x
 * height contiguous bytes. */

/* Stretches the pixels through their Otsu level so that the lower class mean
 * moves to `base` and the upper to base + gap; 1 when stretched, 0 when the
 * image is left as it was. */
G3_API int32_t auto_gap_by_otsu(unsigned char* pixels, int32_t width, int32_t height,
                                unsigned char gap, unsigned char base);

/* 3x3 median of the interior pixels in place; images under 3 x 3 are left
 * as they are. Always 0. */
G3_API int32_t medium_filter(unsigned char* pixels, int32_t width, int32_t height);

/* Coverage by block variance in 128ths (mode 0: finger where a flat window
 * is at least the scaled reference; 1: at most). The mask (may be NULL) gets
 * 255 at background pixels. 0; G3_ERR_GENERAL (-1000) without memory;
 * G3_ERR_INVALID_INPUT (-1002) below 6 x 6. */
G3_API int32_t count_percentage_bsd_opt2(unsigned char* const* image, int32_t width,
                                         int32_t height, unsigned char** mask, int32_t mode,
                                         int32_t scale, int32_t flag, int32_t* out);
G3_API int32_t count_percentage_bsd_opt(unsigned char* const* image, int32_t width,
                                        int32_t height, unsigned char** mask, int32_t mode,
                                        int32_t scale, int32_t* out);

/* Variance of the 6 x 6 block variances of the lightly smoothed image; the
 * mask (may be NULL) gets the block map. 0; -1000 without memory; -1002
 * below 6 x 6. */
G3_API int32_t check_vdm_sbsd(const unsigned char* pixels, int32_t width, int32_t height,
                              unsigned char* mask, int32_t* out);

/* Model front end used by the image-detection library. Weight tables are the
 * caller's; each operation checks the sizes it relies on and returns the
 * fallback named below instead of reading outside its buffers. */

/* Block map of the block-quality operations: exactly 770 bytes, the 16-bit
 * block offsets (y x width + x) from byte 258. */
typedef struct mlqty_blocks {
  uint8_t kept_percent;
  uint8_t block_count;
  uint8_t block_class[256];
  uint16_t block_offset[256];
} mlqty_blocks;

/* Two-class finger-block network (292 words) on the first 256 values of the
 * block as one 16 x 16 plane: 1 when score 0 + margin > score 1, else 0. The
 * block is not changed. */
G3_API int32_t MLvgg_is_finger_block(const int32_t* block, int32_t margin, const int32_t* weights);
/* Residual finger-block network on 32 x 32 values, rescaled in place to
 * 2v - 255: 1 or 0. */
G3_API int32_t ML_rn_is_finger_block(int32_t* block, int32_t margin, const int32_t* weights);
/* The single output of the VDM coverage network on a 120 x 25 plane. */
G3_API int32_t MLvgg_inference_predict_VDM_ZI528(const int32_t* plane, int32_t width,
                                                 int32_t height, const int32_t* weights);
/* Water networks on two planes of 108 x 20 (132 x 32 for _617): class -1, 0
 * or 1, class shares in percent into shares[0..1]; -1 for another size. */
G3_API int32_t ML_detect_water(const int32_t* input, int32_t width, int32_t height,
                               const int32_t* weights, int32_t* shares);
G3_API int32_t ML_detect_water_617(const int32_t* input, int32_t width, int32_t height,
                                   const int32_t* weights, int32_t* shares);
/* Classifiers of the central 108 x 20 crop (from row (height - 20) / 2 and
 * column (width - 108) / 2); -1 for a smaller image or without memory. */
G3_API int32_t MLimage_type_ZI616(const unsigned char* image, int32_t width, int32_t height,
                                  const int32_t* weights);
G3_API int32_t MLpalm_touch_ZI616(const unsigned char* image, int32_t width, int32_t height,
                                  const int32_t* weights);
G3_API int32_t MLpalm_touch_general1C(const unsigned char* image, int32_t width, int32_t height,
                                      const int32_t* weights, int32_t* score, int32_t threshold);
/* -1 unless the plane is 132 x 32; else 1 when the second class share (into
 * score) is below the threshold, 0 otherwise. */
G3_API int32_t MLpalm_touch_DA617(const int32_t* plane, int32_t width, int32_t height,
                                  const int32_t* weights, int32_t* score, int32_t threshold);
/* Quality 0..100 of 16 x 16 blocks on the grid; writes the 770-byte block map
 * (a 780-byte buffer is fine). Returns 0 and writes an empty map for a grid
 * the map cannot hold (more than 255 blocks, more than 65,536 pixels, an
 * image under 16 pixels in a direction); returns 0 and writes nothing when
 * its 22,032-byte work area cannot be allocated. */
G3_API int32_t MLfinger_detect_three_type_616_16(const unsigned char* image, int32_t width,
                                                 int32_t height, int32_t blocks_across,
                                                 int32_t blocks_down, const int32_t* weights,
                                                 mlqty_blocks* map);
/* Image-to-image networks: output bytes min(network output, 255). 0, or -1
 * with the output untouched for a bad size or without memory. */
G3_API int32_t MLgenerate_WettoNormal(const unsigned char* source, unsigned char* destination,
                                      int32_t width, int32_t height, const int32_t* weights);
G3_API int32_t MLgenerate_SuperResolution(const unsigned char* source,
                                          unsigned char* destination, int32_t width,
                                          int32_t height, const int32_t* weights);
/* Adds `rows` (3) predicted rows above and below and `columns` (0 or 3)
 * columns left and right with the 7-to-3 border network; *width += 2 x
 * columns, *height += 2 x rows. `work` is a 245,760-byte area. 0; -1 with
 * the output and sizes untouched for other counts, an image under 7 x 7, or
 * sizes whose strips and network scratch do not fit the work area. */
G3_API int32_t MLgenerate_edge_7to3(const unsigned char* source, unsigned char* canvas,
                                    int32_t* width, int32_t* height, int32_t rows,
                                    int32_t columns, const int32_t* weights, int32_t* work);

/* Option record and weight tables. Installs a weight table in the open
 * algorithm state's option record: id G3_TABLE_IMAGE_MATCH_PREDICT sets the
 * match-prediction table, other ids change nothing. The table stays the
 * caller's and must outlive the algorithm state; opening drops it, so it is
 * loaded after every opening. 0; G3_ERR_BAD_PARAMETER (-1028) for a NULL
 * table; G3_ERR_WRONG_STATE (-1022) when no algorithm state is open. */
#define G3_TABLE_IMAGE_MATCH_PREDICT 2101
G3_API int32_t g3api_load_table(int32_t table_id, const int32_t* table);

/* Key material of the stored records: the AES-192 key of the decision data
 * and the AES-256 keys of enrolled templates and of probe features. Until a
 * call, the built-in keys serve; they are published in the source and are
 * not secret. Records written under one key set read back only under the
 * same set. Allowed only while no algorithm state is open. 0;
 * G3_ERR_NULL_ARGUMENT (-1007) for any NULL key; G3_ERR_WRONG_STATE (-1022)
 * while a state is open. The keys are copied and never logged. */
G3_API int32_t g3api_set_key_material(const uint8_t decision_data_key[24],
                                      const uint8_t enroll_key[32],
                                      const uint8_t verify_key[32]);

#ifdef __cplusplus
}
#endif

#endif /* G3_ALGORITHM_H */
