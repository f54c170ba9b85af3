/* Public C interface of the fingerprint algorithm's auxiliary operations:
 * image inversion for the image-detection library, switches and the version
 * string, image measures, the duplicate-check database, comparing raw
 * images, checking and learning packed templates, the fixed-pattern
 * reference and the background mask. Of these the service calls only the
 * template check (before it matches a stored template).
 *
 * They are exported like the entry points of g3_algorithm.h and follow its
 * rules: the caller serialises every call, results go into the caller's
 * buffers unless stated otherwise, and the operations that need an open
 * algorithm state answer G3_ERR_WRONG_STATE (-1022) without one.
 */
#ifndef G3_ALGORITHM_AUX_H
#define G3_ALGORITHM_AUX_H

#include "g3_algorithm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces each of the width x height bytes by its complement (255 - value),
 * in place; nothing for a NULL image or a width or height of 0 or less. */
G3_API void reverse_color(unsigned char* pixels, int32_t width, int32_t height);

/* Sets the finger-on flag that swipe enrolment reads and clears. */
G3_API void set_finger_on(uint8_t flag);

/* algorithm_do_other: G3_DO_OTHER_VERSION writes three NUL-terminated
 * 30-byte fields into `out` (90 bytes): model name and algorithm version,
 * extraction version, matcher version. G3_DO_OTHER_FIXED_PATTERN sets the
 * fixed-pattern search and the verify-queue allocation to in[0];
 * G3_DO_OTHER_VERIFY_QUEUE sets the verify-queue allocation alone (used at
 * the next opening). 0 (also for other operations); G3_ERR_NULL_ARGUMENT for
 * a NULL buffer the operation needs. */
#define G3_DO_OTHER_VERSION 901
#define G3_DO_OTHER_FIXED_PATTERN 902
#define G3_DO_OTHER_VERIFY_QUEUE 903
G3_API int32_t algorithm_do_other(int32_t operation, const uint8_t* in, uint8_t* out);

/* Image measures on a copy of width x height pixels: the measure's result
 * (0 with *value set, or its error); G3_ERR_GENERAL without memory. */
G3_API int32_t algo_wet_finger_detector(const uint8_t* image, int32_t width, int32_t height,
                                        int32_t* value);
G3_API int32_t algo_count_percentage_bsd(const uint8_t* image, int32_t width, int32_t height,
                                         int32_t* value);

/* During an enrolment: loads templates as verify_init does and turns on the
 * duplicate check, after which enroll_ex answers G3_ERR_DUPLICATE for a
 * finger that matches one of them. The state stays enrolling either way.
 * 0 or the verify_init error; G3_ERR_NULL_ARGUMENT, G3_ERR_WRONG_STATE,
 * G3_ERR_BAD_FORMAT (not a context). */
G3_API int32_t enroll_setDB(_enroll_context_* context, _verify_init_* record);
G3_API int32_t algo_enroll_setDB(_enroll_context_* context, _verify_init_* record);

/* Compares packed template B against packed template A (every view of B)
 * and answers G3_MATCH_FOUND (101) when the score reaches `threshold`, or
 * learning-policy element 0 when `threshold` is NULL, else G3_NO_MATCH
 * (104). G3_ERR_NULL_ARGUMENT for NULL data or a length above
 * G3_TEMPLATE_CAPACITY; an unpack error; G3_ERR_GENERAL when the comparison
 * fails; G3_ERR_WRONG_STATE when no state is open. */
G3_API int32_t enroll_duplicate_check(const uint8_t* a, const uint8_t* b, uint32_t length_a,
                                      uint32_t length_b, const int32_t* threshold);
G3_API int32_t algo_enroll_duplicate_check(const uint8_t* a, const uint8_t* b, uint32_t length_a,
                                           uint32_t length_b, const int32_t* threshold);

/* The template envelope: encrypt_feature wraps the `*length` bytes in
 * `buffer` (room for *length + 5) and grows *length by 5; decrypt_feature
 * unwraps in place and sets *length to the payload's. 0; G3_ERR_NULL_ARGUMENT;
 * G3_ERR_BAD_LENGTH for a length out of range; encrypt_feature
 * G3_ERR_NO_MEMORY; decrypt_feature G3_ERR_BAD_FORMAT for bytes that are not
 * an envelope of this length under this key. */
G3_API int32_t encrypt_feature(uint8_t* buffer, uint32_t* length, int32_t key_selector);
G3_API int32_t decrypt_feature(uint8_t* buffer, int32_t* length, int32_t key_selector);

/* Extracts and compares two raw images; each output may be NULL. 0; -1 when
 * A yields no features, -2 when B yields none, -3 when the comparison fails;
 * G3_ERR_GENERAL without memory; G3_ERR_WRONG_STATE when no state is open. */
G3_API int32_t algo_match_two_image(const uint8_t* image_a, int32_t width_a, int32_t height_a,
                                    const uint8_t* image_b, int32_t width_b, int32_t height_b,
                                    int32_t* score, int32_t* dx, int32_t* dy, int32_t* rotation);
/* 0 when the packed template opens; its unpack error otherwise;
 * G3_ERR_BAD_LENGTH for NULL or more than G3_TEMPLATE_CAPACITY bytes. */
G3_API int32_t algo_check_enroll_template(const uint8_t* data, uint32_t length);

/* Lets a packed template learn from `count` consecutive width x height
 * images and re-packs it in place. The buffer must hold
 * G3_TEMPLATE_CAPACITY + 5 bytes; *length is updated on success. 0 or an
 * error; the buffer is unchanged on failure. */
G3_API int32_t g3api_try_match_learning(const uint8_t* images, int32_t width, int32_t height,
                                        int32_t count, uint8_t* templ, uint32_t* length);

/* Fixed-pattern reference: a packed probe (set) or a new packed probe that
 * the caller frees with KSFree (get). set: 0; G3_ERR_DUPLICATE while a
 * reference is held; the unpack error (the search is on either way). get: 0
 * and the reference is handed over; G3_ERR_EXTRACT (-1019) without one;
 * a packing error with the reference kept. */
typedef struct fixed_pattern_data {
  uint32_t length;
  uint8_t* data;
} fixed_pattern_data;
G3_API int32_t set_fix_pattern_ref(const fixed_pattern_data* record);
G3_API int32_t get_fix_pattern_ref(fixed_pattern_data* record);

/* Background mask of the open algorithm state: edges that stay in place
 * from frame to frame are counted per pixel; while the mask exists,
 * verification revokes the probe keypoints on marked pixels.
 * g3api_init_spd makes the mask for raw frames of width x height (0, also
 * when it exists already; G3_ERR_WRONG_STATE (-1022) when no state is open;
 * G3_ERR_NO_MEMORY (-1009); 2 when the mask cannot be made for that size).
 * g3api_get_spd_mask feeds one raw frame of that size and returns the mask
 * (255 marked, 0 not; mask_width x mask_height bytes, the algorithm's until
 * the next mask call), or NULL for a NULL argument, before g3api_init_spd,
 * for a frame of another size or without memory. g3api_set_spd_mask copies
 * width x height bytes over the mask: 0; -1007 for NULL pixels; -1022 before
 * g3api_init_spd or with no state open; G3_ERR_BAD_PARAMETER (-1028) for more
 * bytes than the mask holds. Closing the algorithm state releases the mask. */
G3_API int32_t g3api_init_spd(int32_t width, int32_t height);
G3_API void g3api_uninit_spd(void);
G3_API uint8_t* g3api_get_spd_mask(const uint8_t* frame, int32_t width, int32_t height,
                                   uint32_t* mask_width, uint32_t* mask_height);
G3_API int32_t g3api_set_spd_mask(const uint8_t* mask, int32_t width, int32_t height);

/* Re-packs each template of the record with an easy-mode count of 0, in
 * place (lengths updated). Entries that are NULL or longer than
 * G3_TEMPLATE_CAPACITY are skipped. 0, or the first unpack or pack error. */
G3_API int32_t disable_easy_mode(_verify_init_* record);

/* Folds `count` consecutive width x height frames into a packed template, in
 * place. The buffer must hold G3_TEMPLATE_CAPACITY + 5 bytes. 0;
 * G3_ERR_BAD_RECORD when no frame extracts; an unpack, match or pack error
 * with the buffer unchanged. */
G3_API int32_t g3api_append_image_into_template(const uint8_t* frames, int32_t width,
                                                int32_t height, int32_t count, uint8_t* templ,
                                                int32_t* length);

/* Quality of a packed template: valid keypoints in percent of a full
 * template, the largest view's share in percent of them, and the covered
 * area. 0 or the unpack error; G3_ERR_NULL_ARGUMENT. */
G3_API int32_t g3api_evaluate_enroll_quality(const uint8_t* templ, int32_t length,
                                             uint32_t* total_share, uint32_t* largest_share,
                                             uint32_t* area);

/* Configuration of the open algorithm state. The threshold sets the
 * verification, learning and match thresholds together; the security level
 * 0..5 applies the sensor type's threshold preset. 0; G3_ERR_CONTEXT_ID
 * (-1889) for an unknown id, a maximum enrolment count below 1 or a level
 * above 5 (the level is stored all the same); G3_ERR_WRONG_STATE when no
 * state is open. */
#define G3_CONFIG_DESCRIPTOR_RECOMPUTE 2000
#define G3_CONFIG_MAX_ENROLL 2001
#define G3_CONFIG_THRESHOLD 2002
#define G3_CONFIG_SPARE 2003
#define G3_CONFIG_REDUNDANT_THRESHOLD 2004
#define G3_CONFIG_SECURITY_LEVEL 2005
G3_API int32_t set_algo_config(int32_t id, int32_t value);
G3_API int32_t g3api_get_algo_config(int32_t id, int32_t* value);

/* Finger coverage (percent) and block-quality score of one image. 0;
 * G3_ERR_NULL_ARGUMENT; G3_ERR_BAD_PARAMETER for a side outside 1..2047;
 * G3_ERR_NO_MEMORY; G3_ERR_GENERAL when the border cannot be predicted. */
G3_API int32_t g3api_get_img_percentage_qty(const uint8_t* image, int32_t width, int32_t height,
                                            int32_t* percentage, uint32_t* score);

/* Frame selection with the quick matcher.
 * g3api_find_try_index: of `count` consecutive width x height images, flags
 * (flags[i] = 1, one byte per image) the best-quality image of every run of
 * neighbours that match each other with little finger travel; the other
 * flags are cleared. G3_MATCH_FOUND (101); G3_NO_MATCH (104) for more than
 * 35 images (flags untouched); a single image is flagged without looking at
 * it; G3_ERR_NULL_ARGUMENT; G3_ERR_GENERAL without memory or for a size
 * below 1.
 * g3api_algo_get_good_img: cuts total_height / frame_height frames of
 * frame_width x frame_height bytes back to back from the width x
 * total_height image (the rows left over are ignored) and writes the index
 * of the best frame: a frame replaces the best so far when neither its ridge
 * quality nor its orientation consistency is lower, so later frames win
 * ties. `first` and `second` are only logged. 0;
 * G3_ERR_NULL_ARGUMENT for a NULL index; G3_ERR_BAD_PARAMETER (-1028) for a
 * NULL image, a size below 1, frame_width above width, total_height below
 * frame_height or frames that do not fit in the image; G3_ERR_NO_MEMORY;
 * G3_ERR_WRONG_STATE when no state is open. */
G3_API int32_t g3api_find_try_index(const uint8_t* images, int32_t width, int32_t height,
                                    uint32_t count, uint8_t* flags);
G3_API int32_t g3api_algo_get_good_img(const uint8_t* image, int32_t width, int32_t total_height,
                                       int32_t frame_width, int32_t frame_height, int32_t first,
                                       int32_t second, int32_t* index);

/* ---- Image enhancement and the ML-quality comparison ---------------------
 * Every operation below answers G3_ERR_WRONG_STATE (-1022) while no
 * algorithm state is open (g3api_mlq_init answers NULL); releasing works at
 * any time. */

/* Wet-to-normal and heavy-to-light enhancement of width x height bytes
 * (sides 1..2047) from src into dst, with the enhancement table of the open
 * sensor type. 0; G3_ERR_NULL_ARGUMENT for a NULL image;
 * G3_ERR_BAD_PARAMETER for a side out of range, dst untouched;
 * G3_ERR_GENERAL when the network cannot run (dst untouched). */
G3_API int32_t g3api_wet_to_normal(const uint8_t* src, uint8_t* dst, int32_t width,
                                   int32_t height);
G3_API int32_t g3api_heavy_to_light(const uint8_t* src, uint8_t* dst, int32_t width,
                                    int32_t height);
/* Switch the option that tells verification its probes are enhanced wet
 * prints on (init) or off (uninit). 0. */
G3_API int32_t g3api_wet_to_normal_init(void);
G3_API int32_t g3api_wet_to_normal_uninit(void);

/* Super resolution of the raw image (sensor type 23 only): init keeps the
 * record's width and height in width_copy and height_copy and sets them to
 * G3_SR_WIDTH x G3_SR_HEIGHT, and switches the extraction to that size;
 * uninit restores both. g3api_super_resolution writes the
 * G3_SR_WIDTH x G3_SR_HEIGHT super-resolved image of the width_copy x
 * height_copy source (sides 1..2047) into dst. 0; G3_ERR_NULL_ARGUMENT;
 * G3_ERR_UNSUPPORTED_SENSOR (-1030) for another sensor type and
 * G3_ERR_BAD_PARAMETER for a source side out of range, both with dst
 * untouched; G3_ERR_GENERAL when the border, the resampling or the network
 * fails. */
#define G3_SR_WIDTH 151
#define G3_SR_HEIGHT 38
G3_API int32_t g3api_super_resolution_init(_extract_info* info);
G3_API int32_t g3api_super_resolution_uninit(_extract_info* info);
G3_API int32_t g3api_super_resolution(const uint8_t* src, uint8_t* dst, _extract_info* info);

/* ML-quality comparison of a G3_MLQ_IMAGE_WIDTH x G3_MLQ_IMAGE_HEIGHT probe
 * against the algorithm's G3_MLQ_REFERENCE_COUNT reference images. The
 * references' feature sets form one table of the process: g3api_mlq_init
 * starts it empty (NULL while a table exists or without memory) and each
 * g3api_match_mlq extracts up to five more references, then compares the
 * probe with every reference extracted so far (count of them); a score
 * stays -1 until its reference is extracted. g3api_match_mlq: 0;
 * G3_ERR_NULL_ARGUMENT; G3_ERR_WRONG_STATE also without a table;
 * G3_ERR_BAD_PARAMETER for a record whose count is not 0..29;
 * G3_ERR_NO_MEMORY; the extraction's code for the probe or a reference.
 * g3api_mlq_uninit releases the table and the record (0;
 * G3_ERR_NULL_ARGUMENT). mlq_rundb_init extracts all references into a new
 * table (0; G3_ERR_WRONG_STATE while a table exists; G3_ERR_NO_MEMORY or
 * the extraction's code, with nothing kept); mlq_rundb_uninit releases the
 * table. */
#define G3_MLQ_REFERENCE_COUNT 29
#define G3_MLQ_IMAGE_WIDTH 108
#define G3_MLQ_IMAGE_HEIGHT 21
typedef struct mlq_result {
  int32_t score[G3_MLQ_REFERENCE_COUNT];
  int32_t dx[G3_MLQ_REFERENCE_COUNT];
  int32_t dy[G3_MLQ_REFERENCE_COUNT];
  int32_t rotation[G3_MLQ_REFERENCE_COUNT];
  int32_t count; /* references extracted so far */
} mlq_result;
G3_API mlq_result* g3api_mlq_init(void);
G3_API int32_t g3api_match_mlq(mlq_result* result, const uint8_t* probe);
G3_API int32_t g3api_mlq_uninit(mlq_result* result);
G3_API int32_t mlq_rundb_init(void);
G3_API void mlq_rundb_uninit(void);

/* ---- Wet measure, block quality, learning after a verification, the
 * template cache and enrolment learning ---------------------------------- */

/* Wet or dark share of one image, in percent, into *percentage: sensor type
 * 23 by the profile entropy (sides up to 130 pixels), every other type by
 * the dark-and-flat pixels of a window of `radius` (levels below
 * `level_limit` and deviations below `deviation_limit`, plus 2). 0;
 * G3_ERR_BAD_PARAMETER (-1028) for a NULL image or output; G3_ERR_GENERAL
 * (-1000) without memory or when the measure refuses the image (the
 * percentage written so far stays); G3_ERR_WRONG_STATE when no state is
 * open. */
G3_API int32_t g3api_wet_finger_detect(const uint8_t* image, int32_t width, int32_t height,
                                       int32_t radius, int32_t level_limit,
                                       int32_t deviation_limit, uint32_t* percentage);

/* Block quality of one image: the share of kept 16 x 16 blocks (percent)
 * and the quality score 0..100. Sensor type 35 resamples the image by 5/7
 * first; every other type takes its central 108 x 21 pixels, so the image
 * must be at least that large. 0; G3_ERR_NULL_ARGUMENT;
 * G3_ERR_BAD_PARAMETER (-1028) for a size that gives no region;
 * G3_ERR_NO_MEMORY; G3_ERR_WRONG_STATE when no state is open. */
G3_API int32_t g3api_get_img_qty(const uint8_t* image, int32_t width, int32_t height,
                                 int32_t* kept_percent, uint32_t* quality);

/* The caller's template cache: recent probes of one finger kept as a packed
 * template. `buffer` has room for G3_TEMPLATE_CAPACITY bytes; `length` is
 * the packed length in it and `count` its number of feature sets (0: empty,
 * the buffer is not read). */
typedef struct template_cache {
  int32_t length;
  int32_t count;
  uint8_t* buffer;
} template_cache;

/* After a verification (info->learning must be 2): lets the loaded template
 * of `slot` (0..4) learn from the probe (info->probe, or the stacked frame's
 * features when info->second_pass_match is set) when info->score (resp.
 * second_pass_score) and the match score are above the learning threshold.
 * When it learnt and `cache` is given with sets in it, the cache's entries
 * that now match are learnt too (while the template's learning count is
 * below `learning_limit`) and the cache is re-packed; a cache that does not
 * open or does not re-pack within G3_TEMPLATE_CAPACITY is left as it was.
 * The learnt template goes to info->template_out (G3_TEMPLATE_CAPACITY
 * bytes) with template_length, and template_updated becomes 1. 0, also when
 * nothing was learnt (template_updated 0); G3_ERR_NULL_ARGUMENT for NULL
 * info or template_out, or an empty slot; G3_ERR_BAD_PARAMETER (-1028) for
 * learning other than 2, a slot outside 0..4 or a learnt template that does
 * not pack within G3_TEMPLATE_CAPACITY (template_out untouched);
 * G3_ERR_EXTRACT without a probe; the probe's unpack error; G3_ERR_GENERAL
 * when the comparison fails; G3_ERR_NO_MEMORY; G3_ERR_WRONG_STATE when no
 * state is open. */
G3_API int32_t g3api_learning(_verify_info_* info, int32_t slot, template_cache* cache,
                              int32_t learning_limit);

/* Adds the probe info->probe to the cache (at most `capacity` entries, up to
 * 64): it is united with the entries it matches, or becomes the first entry.
 * A cache with count 0 starts from the probe alone. 0, also when the cache
 * could not take the probe (it is then unchanged); G3_ERR_NULL_ARGUMENT;
 * G3_ERR_EXTRACT (-1019) for a NULL buffer or probe; G3_ERR_CACHE_RECORD
 * (-1012) for a length above G3_TEMPLATE_CAPACITY, a negative count or an
 * empty probe; G3_ERR_BAD_PARAMETER (-1028) for a capacity above 64 or when
 * the cache would not pack within G3_TEMPLATE_CAPACITY (cache unchanged);
 * the unpack and pack errors; G3_ERR_WRONG_STATE when no state is open. */
G3_API int32_t g3api_cache_add(template_cache* cache, const _verify_info_* info,
                               int32_t capacity);

/* The finger left the sensor: forgets the frame stack and its features. */
G3_API void g3api_finger_off(void);

/* During an enrolment: extracts the image and, when it overlaps the
 * template by a little (above 0, below the area-gain threshold), adds it as
 * a further view; before the template exists (cross-test phase) the image
 * is added as an ordinary view. *engine_value gets the engine's result when
 * a view was added. G3_ENROLL_ACCEPTED (1) after a usable image, added or
 * not; G3_BAD_IMAGE (-1) with *percentage = the last reported percentage
 * for an image of 10 keypoints or fewer; G3_ERR_NULL_ARGUMENT;
 * G3_ERR_BAD_FORMAT (not a context); G3_ENROLL_NOT_ACCEPTING once the
 * template was taken; G3_ERR_GENERAL; G3_ERR_EXTRACT; G3_ERR_NO_MEMORY;
 * G3_ERR_WRONG_STATE when no state is open. */
G3_API int32_t g3api_enroll_learning(const uint8_t* image, int32_t width, int32_t height,
                                     _enroll_context_* context, int32_t* percentage,
                                     int32_t* engine_value);
/* ---- end of the learning and cache block ---- */

#ifdef __cplusplus
}
#endif

#endif /* G3_ALGORITHM_AUX_H */
