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

/* Result codes: 0 success, small positive values results and decisions,
 * negative values from -1000 down failures. */
enum g3_result {
  G3_OK = 0,
  G3_ENROLL_ACCEPTED = 1,
  G3_ENROLL_COMPLETE = 2,
  G3_ENROLL_REDUNDANT_ACCEPTED = 4,
  G3_SWIPE_PHASE_DONE = 5,
  G3_SWIPE_IMAGE_SKIPPED = 6,
  G3_SWIPE_IMAGE_REDUNDANT = 7,
  G3_MATCH_FOUND = 101,
  G3_NO_MATCH = 104,
  G3_PHASE_FRAME_KEPT = 3001,
  G3_PHASE_FRAME_NOT_KEPT = 3002,
  G3_PHASE_ADDED = 3003,
  G3_PHASE_ADDED_REDUNDANT = 3004,
  G3_PHASE_FEW_FRAMES = 3005,
  G3_BAD_IMAGE = -1,
  G3_ENROLL_NOT_ACCEPTING = -3,
  G3_ERR_SWIPE_MAP = -4,
  G3_ENROLL_REDUNDANT = -8,
  G3_SWIPE_TOO_FAST = -9,
  G3_ERR_GENERAL = -1000,
  G3_ERR_BAD_RECORD = -1001,
  G3_ERR_INVALID_INPUT = -1002,
  G3_ERR_NOTHING_LEARNT = -1003,
  G3_ERR_DUPLICATE = -1004,
  G3_ERR_NULL_ARGUMENT = -1007,
  G3_ERR_BAD_LENGTH = -1008,
  G3_ERR_NO_MEMORY = -1009,
  G3_ERR_BAD_FORMAT = -1010,
  G3_ERR_CACHE_RECORD = -1012,
  G3_ERR_EXTRACT = -1019,
  G3_ERR_WRONG_STATE = -1022,
  G3_ERR_OPTION_LIMIT = -1023,
  G3_ERR_TOO_MANY_TEMPLATES = -1024,
  G3_ERR_CHECKSUM = -1025,
  G3_ERR_DECOMPRESS = -1027,
  G3_ERR_BAD_PARAMETER = -1028,
  G3_ERR_TRY_INDEX = -1029,
  G3_ERR_UNSUPPORTED_SENSOR = -1030,
  G3_ERR_CONTEXT_ID = -1889,
};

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

/* VDM coverage check: how much of the sensor a finger covers, from a VDM map
 * of width x height 6-bit samples (0..63, row-major), by one of nine methods:
 *   1 block-deviation coverage after an Otsu contrast mapping, 0..256 (-1 for
 *     maps of 1,015 pixels or fewer)
 *   2 spread of the block deviations (check_vdm_sbsd)
 *   3, 5, 6, 7 block-deviation coverage in 128ths less an edge penalty,
 *     0..128 (5 removes vertical stripes first; 6 and 7 count the penalty
 *     twice; 7 works on the inverted map)
 *   4 the quick-minutiae extractor's orientation quality, 0..255, or its
 *     keypoint count while that is not positive
 *   8 share of 16 x 16 blocks the block net calls finger, percent
 *   9 the coverage network of 120 x 25 maps, percent (-1 for other sizes)
 * Any other code, a NULL map, an empty size or missing scratch memory gives
 * -1. The map is never changed; the mask (NULL, or width x height bytes) gets
 * the coverage mask of methods 1, 3, 5, 6 and 7 (255 uncovered, 0 covered)
 * and is left alone by the others. Trace records at level 3. Provided by the
 * image-detection library. */
G3_API int32_t algo_check_vdm_coverage(const unsigned char* map, int32_t width, int32_t height,
                                       unsigned char* mask, int32_t method);
G3_API int32_t g3api_algo_check_vdm_coverage(const unsigned char* map, int32_t width,
                                             int32_t height, unsigned char* mask, int32_t method);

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

/* Quick matcher, as the image-detection library uses it: qm_extract finds at
 * most QM_MAX_KEYPOINTS keypoints and, with qm_hog_measure set, an
 * orientation-consistency figure 0..255 in hog_quality (byte 6 of the
 * record). */
#define QM_MAX_KEYPOINTS 100

typedef struct qm_option {
  uint32_t qm_response_threshold; /* 50: a keypoint's Hessian determinant exceeds it */
  uint32_t qm_min_contrast;       /* 16: no keypoints at or below this contrast */
  uint32_t qm_write_back;         /* 0: non-zero writes the filtered window into the image */
  uint32_t qm_quality_measure;    /* 0: non-zero computes the ridge-quality percentage */
  uint32_t qm_prefilter;          /* 0: quick blur; 1: Gaussian normalisation; else none */
  uint32_t qm_min_gap;            /* 7: matching, second-best minus best distance */
  uint32_t qm_max_distance;       /* 22: matching, largest distance accepted (exclusive) */
  uint32_t qm_stop_score;         /* 120: matching, a score that ends the search */
  uint32_t qm_hog_measure;        /* 0: non-zero computes hog_quality */
} qm_option;

/* 22 bytes: position, polarity (1 where the second x-derivative is
 * negative) and a 126-bit descriptor (bit n in byte n / 8, bit n % 8). */
typedef struct qm_keypoint {
  int16_t x;
  int16_t y;
  uint8_t polarity;
  uint8_t descriptor[16];
  uint8_t unused;
} qm_keypoint;

/* 2,208 bytes, no padding. */
typedef struct qm_features {
  int32_t count;       /* 0..QM_MAX_KEYPOINTS */
  uint8_t quality;     /* ridge quality 0..100, 0 unless asked for */
  uint8_t contrast;    /* the pre-filter's contrast byte */
  uint8_t hog_quality; /* written only when qm_hog_measure is set */
  uint8_t unused;
  qm_keypoint keypoints[QM_MAX_KEYPOINTS];
} qm_features;

/* A new option with the defaults above, or NULL when memory runs out. */
G3_API qm_option* qm_alloc_option(void);
G3_API void qm_free_option(qm_option* option);
/* Keypoints of width x height bytes (row-major), pre-filtered as the option
 * says: the count, or -1 when a work area cannot be had or an argument is
 * NULL. With qm_write_back set the filtered pixels replace the image's. */
G3_API int32_t qm_extract(unsigned char* image, int32_t width, int32_t height,
                          qm_features* features, const qm_option* option);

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

/* ------------------------------------------------------------------------
 * Entry points of the match-on-host fingerprint operations.
 *
 * The algorithm is process-global and unlocked: one algorithm state, one
 * sensor type, at most one enrolment or one verification at a time. The
 * caller serialises every call, a close from another thread included.
 *
 * The order of use: algorithm_initialization_by_sensor, g3api_load_table
 * (G3_TABLE_IMAGE_MATCH_PREDICT with WGT_IMAGE_MATCH_PREDICT), then either one
 * enrolment (enroll_init, set_enroll_context, enroll_ex per image until it
 * returns G3_ENROLL_COMPLETE, get_enroll_template, enroll_uninit) or one
 * verification per stored finger (verify_init, extract_feature, verify,
 * verify_uninit), then algorithm_uninitialization.
 *
 * Buffers: the packed template of get_enroll_template is the algorithm's
 * until enroll_uninit; every other result goes into the caller's buffers. A
 * NULL record or context is reported (G3_ERR_NULL_ARGUMENT) before the state
 * is looked at.
 * ------------------------------------------------------------------------ */

/* Sizes of the records that cross the boundary. */
#define G3_DECISION_DATA_SIZE 64
#define G3_PROBE_FEATURE_CAPACITY 40960
#define G3_TEMPLATE_CAPACITY 0x46000

/* Match-prediction weight table of the algorithm (7,454 words). */
G3_API extern const int32_t WGT_IMAGE_MATCH_PREDICT[7454];

/* Enrolment parameters the fingerprint operations set. */
#define G3_CTX_MAX_ENROLL 1215
#define G3_CTX_REDUNDANT_MODE 1229

/* Templates for verify_init: `count` (at most 5) enveloped templates; a NULL
 * entry or one longer than G3_TEMPLATE_CAPACITY leaves its slot empty. */
typedef struct _verify_init_ {
  uint8_t** templates;
  int32_t* lengths;
  int32_t count;
} _verify_init_;

/* Image in, enveloped probe feature out. The caller sets feature_capacity to
 * the size of `feature` (and of `second_feature`); feature_length is 0 after
 * a packing failure. stack_enable 1 stacks frames (max of the pixels):
 * stack_continue 0 starts a new stack, non-zero adds to it; a frame of
 * another size starts a new stack. The stack lasts until a new one starts
 * or the algorithm state is closed. */
typedef struct _extract_info {
  uint8_t* image;
  uint8_t* feature;
  uint8_t* stack_image; /* optional width x height copy of the stack */
  int32_t width;
  int32_t height;
  int32_t width_copy; /* raw size kept by super resolution; extraction ignores both */
  int32_t height_copy;
  int32_t feature_capacity;
  int32_t feature_length;
  int32_t stack_continue;
  int32_t stack_enable;
  int32_t second_feature_enable;
  uint8_t* second_feature;
  int32_t second_feature_length;
} _extract_info;

/* Probe in, decision out. template_out has room for G3_TEMPLATE_CAPACITY
 * bytes; when verify returns 0 with template_updated 1 it holds the matched
 * template after learning (template_length bytes), to be stored in place of
 * the old one. Initialise the outputs as: template_length 0, score 0,
 * matched_index -1, template_updated 0, try_index -1 (every slot), extra_pass
 * 0, learning 1. */
typedef struct _verify_info_ {
  uint8_t* probe;
  uint8_t* template_out;
  int32_t probe_length;
  int32_t template_length;
  int32_t score;
  int32_t matched_index;
  int32_t template_updated;
  int32_t reserved; /* not read */
  int32_t try_index;
  int32_t extra_pass;
  int32_t learning;
  int32_t second_pass_match;
  int32_t second_pass_score;
  int32_t queue_index;
} _verify_info_;

/* Opaque enrolment context of enroll_init. */
typedef struct _enroll_context_ _enroll_context_;

/* Opens the algorithm state for a sensor type with the stored decision data
 * (G3_DECISION_DATA_SIZE bytes; a NULL buffer, a shorter one or one that
 * does not decode gives the default policy and reads nothing more). 0;
 * G3_ERR_WRONG_STATE when open; G3_ERR_OPTION_LIMIT for a type whose
 * template limit is too large (the state stays closed). */
G3_API int32_t algorithm_initialization_by_sensor(const uint8_t* decision_data, int32_t length,
                                                  uint32_t sensor_type, uint32_t reserved);
/* Closes the state and writes the decision data (at most 64 bytes). */
G3_API void algorithm_uninitialization(uint8_t* decision_data, int32_t length);

/* A new context, or NULL outside the ready state or without memory. */
G3_API _enroll_context_* enroll_init(void);
/* 0; G3_ERR_NULL_ARGUMENT, G3_ERR_WRONG_STATE, G3_ERR_BAD_FORMAT (not a
 * context), G3_ERR_CONTEXT_ID (unknown id or bad value). */
G3_API int32_t set_enroll_context(_enroll_context_* context, uint32_t id, uint32_t value);
G3_API int32_t get_enroll_context(_enroll_context_* context, uint32_t id, int32_t* value);
/* One enrolment image: G3_ENROLL_ACCEPTED, G3_ENROLL_COMPLETE,
 * G3_ENROLL_REDUNDANT_ACCEPTED, G3_BAD_IMAGE, G3_ENROLL_REDUNDANT,
 * G3_ENROLL_NOT_ACCEPTING, G3_ERR_DUPLICATE or another failure. Every
 * output pointer must be valid; for the touch methods (0 and 2) map width
 * and height are 0. The swipe methods take one frame per call and a NULL
 * image at each swipe end; their coverage map must hold a frame
 * (G3_ERR_BAD_PARAMETER otherwise) and they also answer
 * G3_SWIPE_IMAGE_SKIPPED, G3_SWIPE_IMAGE_REDUNDANT, G3_SWIPE_TOO_FAST and,
 * at a swipe end, G3_SWIPE_PHASE_DONE. */
G3_API int32_t enroll_ex(const uint8_t* image, int32_t width, int32_t height,
                         _enroll_context_* context, int32_t* percentage, int32_t map_width,
                         int32_t map_height, int32_t* x_offset, int32_t* y_offset,
                         uint32_t* quick_score, uint32_t* swipe_direction, int32_t* engine_value);
/* Swipe-touch enrolment (method 5): one frame per call while the finger
 * swipes, NULL when it lifts (same width and height as the frames). 3001
 * frame kept, 3002 not kept; at the lift 3003 phase added, 3004 added but
 * largely repeated, 3005 added from few frames (or nothing usable), 2
 * complete; or a failure (percentage unchanged). */
G3_API int32_t swipe_touch_enroll(const uint8_t* frame, int32_t width, int32_t height,
                                  _enroll_context_* context);
G3_API int32_t enroll(const uint8_t* image, int32_t width, int32_t height,
                      _enroll_context_* context, int32_t* percentage, int32_t* engine_value);
/* After completion, one more view for the template (`unused` is not read):
 * 0, or the engine's result under enrolment method 2; G3_BAD_IMAGE,
 * G3_ERR_EXTRACT; G3_ENROLL_NOT_ACCEPTING once the template was taken or the
 * environment is full; G3_ERR_WRONG_STATE before completion. */
G3_API int32_t enroll_practice(const uint8_t* image, int32_t width, int32_t height,
                               _enroll_context_* context, int32_t unused, int32_t* engine_value);
/* After completion: the packed template, owned by the algorithm until
 * enroll_uninit, and its length; NULL before completion or on failure. A
 * second call returns the same buffer and leaves *length alone. */
G3_API uint8_t* get_enroll_template(_enroll_context_* context, uint32_t* length);
/* Ends the enrolment and frees the context and the template buffer. */
G3_API int32_t enroll_uninit(_enroll_context_* context);

/* Verification: verify_init loads the templates, verify returns 0 for a match
 * and G3_NO_MATCH (104) for none. */
G3_API int32_t verify_init(_verify_init_* record);
G3_API int32_t extract_feature(_extract_info* info);
G3_API int32_t verify(_verify_info_* info);
G3_API int32_t verify_uninit(void);
G3_API void clear_enroll_db(void);

/* Front accuracy-level functions; not connected to verification. */
G3_API int32_t set_accuracy_level(int32_t level);
G3_API int32_t dyth(int32_t threshold, int32_t score, int32_t* flag);
G3_API int32_t IsUnderAttack(int32_t threshold);
G3_API int32_t can_learning(int32_t score, int32_t threshold);
G3_API int32_t algorithm_initialization(const uint8_t* decision_data, int32_t length);
G3_API int32_t algoAPI_set_sensor_type(uint32_t sensor_type);
G3_API void cleanup_enrolltemp(void);
G3_API void clear_verify_data(void);

#ifdef __cplusplus
}
#endif

#endif /* G3_ALGORITHM_H */
