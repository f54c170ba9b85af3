/* The match-on-host fingerprint operations' use of the algorithm, written in
 * C against the public header alone: records built field by field in the
 * layout those callers rely on, buffers of the sizes they allocate, and the
 * entry points in the order they call them. */
#include "host_caller.h"

#include "g3_algorithm.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* The layout the callers build (64-bit). */
_Static_assert(offsetof(_verify_init_, templates) == 0, "templates");
/* Each assertion pins a field to the byte offset at which the callers write it, and each size to
   the callers' record size. A change to the header's layout then fails the build here instead of
   shifting fields in records passed across the interface. The offsets assume 8-byte pointers. */
_Static_assert(offsetof(_verify_init_, lengths) == 8, "lengths");
_Static_assert(offsetof(_verify_init_, count) == 16, "count");
_Static_assert(sizeof(((_verify_init_*)0)->lengths[0]) == 4, "32-bit lengths");
_Static_assert(sizeof(_verify_init_) == 24, "_verify_init_ size");

/* The extraction record carries the image size twice: width and height at 24 and 28, and
   width_copy and height_copy at 32 and 36. host_verify fills both pairs with the same values.
   Super resolution in the image-ops tests rewrites only the first pair. */
_Static_assert(offsetof(_extract_info, image) == 0, "image");
_Static_assert(offsetof(_extract_info, feature) == 8, "feature");
_Static_assert(offsetof(_extract_info, stack_image) == 16, "the u64 0");
_Static_assert(offsetof(_extract_info, width) == 24, "width");
_Static_assert(offsetof(_extract_info, height) == 28, "height");
_Static_assert(offsetof(_extract_info, width_copy) == 32, "width again");
_Static_assert(offsetof(_extract_info, height_copy) == 36, "height again");
_Static_assert(offsetof(_extract_info, feature_capacity) == 40, "capacity");
_Static_assert(offsetof(_extract_info, feature_length) == 44, "output length");
_Static_assert(offsetof(_extract_info, stack_continue) == 48, "frame count");
_Static_assert(offsetof(_extract_info, stack_enable) == 52, "frame-stacking flag");
_Static_assert(offsetof(_extract_info, second_feature_enable) == 56, "further fields");
_Static_assert(offsetof(_extract_info, second_feature) == 64, "further fields");
_Static_assert(offsetof(_extract_info, second_feature_length) == 72, "further fields");
_Static_assert(sizeof(_extract_info) == 80, "_extract_info size");

/* reserved at 36 receives the extraction result in host_verify. second_pass_score is not pinned,
   but it must fit between second_pass_match at 52 and queue_index at 60. */
_Static_assert(offsetof(_verify_info_, probe) == 0, "probe");
_Static_assert(offsetof(_verify_info_, template_out) == 8, "template buffer");
_Static_assert(offsetof(_verify_info_, probe_length) == 16, "probe length");
_Static_assert(offsetof(_verify_info_, template_length) == 20, "updated length");
_Static_assert(offsetof(_verify_info_, score) == 24, "score");
_Static_assert(offsetof(_verify_info_, matched_index) == 28, "matched index");
_Static_assert(offsetof(_verify_info_, template_updated) == 32, "updated flag");
_Static_assert(offsetof(_verify_info_, reserved) == 36, "extraction result");
_Static_assert(offsetof(_verify_info_, try_index) == 40, "try index");
_Static_assert(offsetof(_verify_info_, extra_pass) == 44, "one i32 (0)");
_Static_assert(offsetof(_verify_info_, learning) == 48, "learning flag");
_Static_assert(offsetof(_verify_info_, second_pass_match) == 52, "three further i32");
_Static_assert(offsetof(_verify_info_, queue_index) == 60, "three further i32");
_Static_assert(sizeof(_verify_info_) == 64, "_verify_info_ size");

/* These are the sizes of the buffers host_verify allocates for the probe feature and the updated
   template. The table size is pinned so that a match-prediction table of another length breaks the
   build. */
_Static_assert(G3_DECISION_DATA_SIZE == 64, "decision data");
_Static_assert(G3_PROBE_FEATURE_CAPACITY == 40960, "probe buffer");
_Static_assert(G3_TEMPLATE_CAPACITY == 0x46000, "template buffer");
_Static_assert(sizeof WGT_IMAGE_MATCH_PREDICT == 29816, "match-prediction table");

/* This opens a session on the caller's decision data and then loads the match-prediction table. If
   the load fails, the session is closed again before returning. Callers can therefore return at
   once on any non-zero code without a matching uninitialization. */
static int32_t open_session(uint8_t* decision, uint32_t sensor_type) {
  int32_t rc = algorithm_initialization_by_sensor(decision, G3_DECISION_DATA_SIZE, sensor_type, 0);
  if (rc != 0) return rc;
  rc = g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT);
  if (rc != 0) algorithm_uninitialization(decision, G3_DECISION_DATA_SIZE);
  return rc;
}

/* The whole enrolment runs inside one session. The context is capped at image_count images and
   counts redundant ones. Images are then fed until enroll_ex reports completion, returns an
   intolerable error, or the available images run out. The context and the session are closed on
   every path after the context exists. */
int32_t host_enrol(uint8_t* decision, uint32_t sensor_type, uint32_t image_count,
                   const uint8_t* const* images, int32_t available, int32_t width,
                   int32_t height, host_enrolment* out) {
  /* Zeroing the output first leaves images_used and template_length at 0 on every early return. */
  memset(out, 0, sizeof *out);
  int32_t rc = open_session(decision, sensor_type);
  if (rc != 0) return rc;
  /* A null context yields G3_ERR_GENERAL. The session opened just before is closed, because
     nothing else on this path would close it. */
  _enroll_context_* context = enroll_init();
  if (context == NULL) {
    algorithm_uninitialization(decision, G3_DECISION_DATA_SIZE);
    return G3_ERR_GENERAL;
  }
  /* If either setting returns a negative code, the loop never runs. That code falls through the
     checks below and is returned after the cleanup. */
  rc = set_enroll_context(context, G3_CTX_MAX_ENROLL, image_count);
  if (rc == 0) rc = set_enroll_context(context, G3_CTX_REDUNDANT_MODE, 1);
  /* The pixel count is computed in size_t, so a large width times height does not overflow 32-bit
     arithmetic. */
  const size_t pixels = (size_t)width * (size_t)height;
  for (int32_t i = 0; rc >= 0 && rc != G3_ENROLL_COMPLETE && i < available; ++i) {
    /* The callers prepare each image in a buffer of their own. */
    uint8_t* image = malloc(pixels);
    /* A failed allocation stops feeding. rc still holds the last non-negative result, which is not
       completion, so the enrolment ends as G3_ENROLL_NOT_ACCEPTING. */
    if (image == NULL) break;
    memcpy(image, images[i], pixels);
    /* Every output is valid; the callers discard them. */
    int32_t percent = 0, o1 = 0, o2 = 0, o5 = 0;
    uint32_t o3 = 0, o4 = 0;
    rc = enroll_ex(image, width, height, context, &percent, 0, 0, &o1, &o2, &o3, &o4, &o5);
    free(image);
    /* Codes and percentages beyond HOST_MAX_IMAGES are dropped, but images_used keeps counting. A
       reader must therefore clamp it to 64 before indexing the arrays. */
    if (out->images_used < HOST_MAX_IMAGES) {
      out->codes[out->images_used] = rc;
      out->percentages[out->images_used] = percent;
    }
    ++out->images_used;
    /* Bad images and refused ones are followed by the next image. */
    if (rc < 0 && rc != G3_BAD_IMAGE && rc != G3_ENROLL_REDUNDANT) break;
    if (rc < 0) rc = 0;
  }
  /* On completion the template is copied only when it fits in out->templ. A null template or one
     longer than 0x46000 bytes turns success into G3_ERR_GENERAL. */
  if (rc == G3_ENROLL_COMPLETE) {
    uint32_t length = 0;
    const uint8_t* templ = get_enroll_template(context, &length);
    if (templ != NULL && length <= sizeof out->templ) {
      memcpy(out->templ, templ, length);
      out->template_length = length;
      rc = 0;
    } else {
      rc = G3_ERR_GENERAL;
    }
  } else if (rc >= 0) {
    rc = G3_ENROLL_NOT_ACCEPTING;
  }
  /* An earlier error takes precedence over enroll_uninit's result. On a clean enrolment, a failing
     enroll_uninit is what gets returned. */
  const int32_t ended = enroll_uninit(context);
  algorithm_uninitialization(decision, G3_DECISION_DATA_SIZE);
  return rc != 0 ? rc : ended;
}

/* This runs verify_init, extract_feature, verify and verify_uninit in that order, each on heap
   copies of the caller's data. Each step's code is recorded in out, so a caller can see which step
   failed. The return is 0 when every step ran, whatever the match decision. */
int32_t host_verify(uint8_t* decision, uint32_t sensor_type, const uint8_t* templ,
                    uint32_t template_length, const uint8_t* image, int32_t width,
                    int32_t height, host_verdict* out) {
  memset(out, 0, sizeof *out);
  int32_t rc = open_session(decision, sensor_type);
  if (rc != 0) return rc;

  /* One template per verify_init, in a copy of the caller's. */
  uint8_t* copy = malloc(template_length);
  uint8_t** templates = malloc(sizeof *templates);
  int32_t* lengths = malloc(sizeof *lengths);
  _verify_init_* init = malloc(sizeof *init);
  const size_t pixels = (size_t)width * (size_t)height;
  _extract_info* extract = malloc(sizeof *extract);
  uint8_t* probe_image = malloc(pixels);
  uint8_t* feature = malloc(G3_PROBE_FEATURE_CAPACITY);
  _verify_info_* info = malloc(sizeof *info);
  uint8_t* probe = malloc(G3_PROBE_FEATURE_CAPACITY);
  uint8_t* updated = malloc(G3_TEMPLATE_CAPACITY);
  /* Every buffer is allocated before the first algorithm call. free ignores null pointers, so the
     shared exit at close also handles a partial allocation failure. */
  if (copy == NULL || templates == NULL || lengths == NULL || init == NULL || extract == NULL ||
      probe_image == NULL || feature == NULL || info == NULL || probe == NULL ||
      updated == NULL) {
    rc = G3_ERR_NO_MEMORY;
    goto close;
  }
  memcpy(copy, templ, template_length);
  templates[0] = copy;
  /* lengths is a signed 32-bit field, so template_length is narrowed here. */
  lengths[0] = (int32_t)template_length;
  init->templates = templates;
  init->lengths = lengths;
  init->count = 1;
  /* The result is stored in out before it is checked, so a refused template shows up as
     verify_init_result. */
  rc = verify_init(init);
  out->verify_init_result = rc;
  if (rc != 0) goto close;

  memcpy(probe_image, image, pixels);
  extract->image = probe_image;
  extract->feature = feature;
  extract->stack_image = NULL;
  extract->width = width;
  extract->height = height;
  extract->width_copy = width;
  extract->height_copy = height;
  extract->feature_capacity = G3_PROBE_FEATURE_CAPACITY;
  extract->feature_length = 0;
  extract->stack_continue = 0;
  extract->stack_enable = 0;
  extract->second_feature_enable = 0;
  extract->second_feature = NULL;
  extract->second_feature_length = 0;
  /* extraction runs only after verify_init succeeded. */
  const int32_t extracted = extract_feature(extract);
  out->extract_result = extracted;
  /* verify_init succeeded, so verify_uninit is called here. Its result is discarded so that the
     extraction code is what gets returned. */
  if (extracted != 0) {
    rc = extracted;
    verify_uninit();
    goto close;
  }

  /* Only the feature_length bytes that extraction wrote are moved into the separate probe buffer
     that verify receives. */
  memcpy(probe, feature, (size_t)extract->feature_length);
  info->probe = probe;
  info->template_out = updated;
  info->probe_length = extract->feature_length;
  info->template_length = 0;
  info->score = 0;
  /* The index fields start at -1. The test expects matched_index to stay -1 when an impostor is
     refused. */
  info->matched_index = -1;
  info->template_updated = 0;
  info->reserved = extracted;
  info->try_index = -1;
  info->extra_pass = 0;
  /* With learning set, verify may write a re-packed template into the updated buffer and set
     template_updated. */
  info->learning = 1;
  info->second_pass_match = 0;
  info->second_pass_score = 0;
  info->queue_index = -1;
  /* The match decision goes into out->verify_result, not rc. A G3_NO_MATCH verdict therefore still
     ends in a return of 0 when verify_uninit succeeds. */
  out->verify_result = verify(info);
  out->score = info->score;
  out->matched_index = info->matched_index;
  out->template_updated = info->template_updated;
  out->updated_length = 0;
  /* The learnt template is copied only if all of these hold: verify succeeded, the flag is exactly
     1, the length is positive, and the length fits in out->updated. Otherwise updated_length stays
     0. */
  if (out->verify_result == 0 && info->template_updated == 1 && info->template_length > 0 &&
      (size_t)info->template_length <= sizeof out->updated) {
    memcpy(out->updated, updated, (size_t)info->template_length);
    out->updated_length = (uint32_t)info->template_length;
  }
  rc = verify_uninit();

/* The session is closed on every path that opened one, before the buffers are freed. */
close:
  algorithm_uninitialization(decision, G3_DECISION_DATA_SIZE);
  free(updated);
  free(probe);
  free(info);
  free(feature);
  free(probe_image);
  free(extract);
  free(init);
  free(lengths);
  free(templates);
  free(copy);
  return rc;
}
