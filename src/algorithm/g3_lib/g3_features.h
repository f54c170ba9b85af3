// Feature sets, enrolled templates and match details, with their compact
// records.
//
// Every container is allocated zero-filled by the algorithm's allocator and
// every free accepts NULL. Whoever holds the pointer owns the container:
// an enrolled set owns its feature sets, a match-detail list its details
// and its feature sets.
//
// Records. A feature set serialises to a 'G' record, an enrolled set to an
// 'E' record holding 'G' records. Both are stored formats, little-endian,
// written and read field by field (see docs/algorithm-records.md). The
// descriptor length depends on the option's `ml_descriptor`, the sets kept in
// an 'E' record on its `min_pairs`: a record reads back only under an option
// record with the same `ml_descriptor`. Readers are given the record's
// length and bound every count and size by it; a record that breaks a bound
// or a range is refused with G3_ERR_BAD_RECORD (-1001).
#pragma once

#include "g3_sys/g3_return_codes.h"
#include "g3_sys/g3_sys.h"

#include <cstdint>

struct g3_option;

constexpr int32_t G3_MAX_FEATURE_COUNT = 4096;
constexpr int32_t G3_MAX_ENROLL_SETS = 64;
constexpr int32_t G3_DESCRIPTOR_BYTES = 64;
// Size of the 'E' record header before its first 'G' record.
constexpr int32_t G3_ENROLL_RECORD_HEADER = 40;
constexpr int32_t G3_FEATURE_RECORD_HEADER = 11;

struct g3_keypoint {
  int32_t x;  // pixel column of the resampled image
  int32_t y;  // pixel row
  uint32_t response;  // detector response, 13 bits
  uint8_t polarity;   // 1 when the second x-derivative is negative
  int8_t ref_count;   // kept by enrolment and learning
  int16_t angle;      // degrees 0..359; negative: revoked
  uint8_t uniqueness;
  // Bit i is bit (i mod 8) of byte i / 8; the record's descriptor length
  // says how many bytes are used.
  uint8_t descriptor[G3_DESCRIPTOR_BYTES];
};

// A header and, in the same block, `capacity` keypoint slots.
struct g3_features {
  int32_t count;
  uint16_t width;  // of the image the keypoints were found in
  uint16_t height;
  uint8_t descriptor_kind;  // 0..3 classic 162-bit channels
  uint8_t coverage;         // 0..128 (128ths)
  uint8_t quality;
  uint8_t* image;  // optional width x height copy of the smoothed image
  G3ByteImage partial_map;     // optional, 0 or 1 per cell
  G3ByteImage uniqueness_map;  // optional
  int32_t map_width;           // of both maps
  int32_t map_height;
  int32_t capacity;
  g3_keypoint* keypoints;  // right after the header
};

// The enrolled template: a header and a table of feature-set pointers in one
// block. `capacity` is the table's size.
struct g3_enroll_features {
  int32_t count;
  uint8_t learning_count;  // learning passes applied, saturating at 255
  int32_t capacity;
  g3_features** features;
};

struct g3_match_detail {
  int32_t count;  // matched pairs, at most 4096
  int32_t* distances;
  int32_t score;
  int16_t rotation;
  int16_t dx;
  int16_t dy;
  g3_keypoint** ref_points;
  g3_keypoint** probe_points;
  int16_t repeat_score;
  int16_t repeat_count;
  int32_t final_score;  // not serialised
};

// A header and two tables of `count` pointers, all in one block.
struct g3_match_detail_list {
  int32_t count;
  int32_t pair_total;
  int32_t overlap;
  g3_match_detail** details;
  g3_features** features;
};

// State of the step-wise 'E' writer; zero it before the first call.
struct g3_compress_step_state {
  uint8_t set_index;
  int32_t in_set;  // the current set's 'G' header is written
  int16_t keypoint_index;
  int32_t written;  // bytes written by the current call
  int32_t total;    // bytes written by all calls
};

extern "C" {

// Containers.
int32_t g3_feature_size(const g3_features* set);
g3_features* g3_alloc_features(int32_t capacity);
void g3_free_features(g3_features* set);
// Copies the header values, the image and maps where both sets have one,
// and src.count keypoints; dst keeps its capacity and pointers and needs
// capacity >= src.count.
void g3_copy_features(g3_features* dst, const g3_features* src);
// A set of capacity set.count with the same keypoints and header; the plain
// form leaves out the image and the maps, the plus form copies them.
g3_features* g3_clone_features(const g3_features* set);
g3_features* g3_clone_features_plus(const g3_features* set);
// Gives *set capacity n (n >= count). 0, or G3_ERR_GENERAL (-1000).
int32_t g3_realloc_features(g3_features** set, int32_t capacity);
// Drops the revoked keypoints in place, keeping the order of the others.
void g3_remove_revoked_feature(g3_features* set);
G3ByteImage g3_clone_image(G3ByteImage image, int32_t width, int32_t height);

g3_enroll_features* g3_alloc_enroll_feature(int32_t capacity);
// Same size; every set cloned without image or maps; learning count 0.
g3_enroll_features* g3_clone_enroll_feature(const g3_enroll_features* set);
void g3_free_enroll_feature(g3_enroll_features* set);

g3_match_detail_list* g3_alloc_match_detail_list(int32_t count);
void g3_free_match_detail_list(g3_match_detail_list* list);
// Clears the values and allocates the three per-pair arrays for n pairs.
// 0, or G3_ERR_GENERAL (-1000) with all three released.
int32_t g3_alloc_match_detail(g3_match_detail* detail, int32_t pairs);
// Frees the three arrays and clears their pointers; the record stays.
void g3_free_match_detail(g3_match_detail* detail);

// Validity and queries.
int32_t g3_is_valid_enroll_size(int32_t count);   // 1 <= count <= 64
int32_t g3_is_valid_feature_size(int32_t count);  // count <= 4096, unsigned
int32_t valid_feature_count(const g3_features* set);
int32_t get_valid_feature_list(g3_keypoint** out, const g3_features* set);
// 1 when bits 2 and 3 of a record's version byte are clear.
int32_t is_compatible_features(uint8_t version);

// 'G' record.
// Exact length of the set's 'G' record; 0 for a NULL set or option.
int32_t estimate_feature_length(const g3_features* set, const g3_option* option);
// Writes the record into `out` (estimate_feature_length bytes); its length,
// or -1001 for a value the record cannot carry (kind > 3, coverage > 128,
// polarity > 1, angle > 359, x or y outside -2048..2047, more than 4096
// keypoints, a map side above 255). A failure may leave a partial record.
int32_t g3_compress_feature_to_buffer(const g3_features* set, uint8_t* out,
                                      const g3_option* option);
// With `out` NULL a length query; else a new buffer of length + 8 bytes in
// *out holding the record (kept there on a writer error). 0, -1000, -1001,
// -1002.
int32_t g3_compress_feature(const g3_features* set, uint8_t** out, int32_t* length,
                            const g3_option* option);
// A new set in *out from the record's first `length` bytes; the bytes
// consumed, or -1000, -1001, -1002.
int32_t g3_decompress_feature(g3_features** out, const uint8_t* record, int32_t length,
                              const g3_option* option);

// 'E' record.
// Total 'G' length of the sets with at least `min_keypoints` valid keypoints
// (no header); *kept gets their number. -1001 for a NULL set entry or one
// with more than 4096 keypoints.
int32_t estimate_enroll_feature_length(const g3_enroll_features* set, int16_t* kept,
                                       int32_t min_keypoints, const g3_option* option);
// With `out` NULL a length query; else a new buffer of length + 8 bytes in
// *out holding the record, checksum and easy-mode count zero. 0, -1000,
// -1001, -1002; on a writer error *out is freed and NULL.
int32_t g3_compress_enroll_feature(const g3_enroll_features* set, uint8_t** out,
                                   int32_t* length, const g3_option* option);
// Writes the record in pieces, each from the start of `out` (at least 128
// bytes): 1 when more is to come, 0 when done (state.written tells this
// call's bytes), -1001, -1002. Its 'G' records carry no image or maps.
int32_t g3_compress_enroll_feature_multiple_step(const g3_enroll_features* set, uint8_t* out,
                                                 int32_t out_length,
                                                 g3_compress_step_state* state,
                                                 const g3_option* option);
// Fills `set` (room for at least K sets) from the record's first `length`
// bytes. 0, -1000, -1001, -1002. On a failure the sets read so far are freed
// and their entries NULL; count stays K.
int32_t g3_decompress_enroll_feature(g3_enroll_features* set, const uint8_t* record,
                                     int32_t length, const g3_option* option);
}
