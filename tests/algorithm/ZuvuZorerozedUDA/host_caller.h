/* A C caller of the algorithm in the manner of the match-on-host fingerprint
 * operations: each call runs in a session of its own, opened with the
 * caller's 64-byte decision data and closed back into the same buffer. */
#ifndef HOST_CALLER_H
#define HOST_CALLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_MAX_IMAGES 64

typedef struct host_enrolment {
  int32_t images_used;                  /* images handed to enroll_ex */
  int32_t codes[HOST_MAX_IMAGES];       /* enroll_ex results, in order */
  int32_t percentages[HOST_MAX_IMAGES]; /* the percentage of each call */
  uint32_t template_length;
  uint8_t templ[0x46000];               /* copy of the algorithm's template */
} host_enrolment;

typedef struct host_verdict {
  int32_t verify_init_result;
  int32_t extract_result;
  int32_t verify_result;
  int32_t score;
  int32_t matched_index;
  int32_t template_updated;
  uint32_t updated_length;
  uint8_t updated[0x46000]; /* the re-packed template when one was learnt */
} host_verdict;

/* Enrols one finger: enroll_ex over images[0..available-1] until it
 * completes, with `image_count` images per enrolment and redundant images
 * counted. 0 with the template in `out`, or the failing algorithm code. */
int32_t host_enrol(uint8_t* decision, uint32_t sensor_type, uint32_t image_count,
                   const uint8_t* const* images, int32_t available, int32_t width,
                   int32_t height, host_enrolment* out);

/* Verifies one image against one stored template. 0 when every step ran
 * (the decision is in out->verify_result), or the failing algorithm code. */
int32_t host_verify(uint8_t* decision, uint32_t sensor_type, const uint8_t* templ,
                    uint32_t template_length, const uint8_t* image, int32_t width,
                    int32_t height, host_verdict* out);

#ifdef __cplusplus
}
#endif

#endif /* HOST_CALLER_H */
