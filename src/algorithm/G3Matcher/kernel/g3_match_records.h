// Serialised match details and match-detail lists.
//
// A detail is 18 + 8 x count bytes, little-endian: count (i32), score (i32),
// rotation, dx, dy, repeat_score, repeat_count (i16 each), the distances
// (i32 each), then per pair the indices (i16) of its keypoints in the
// reference and the probe set the writer and the reader are given. A list is
// its view count, pair_total and overlap (i32 each), the 'G' record of every
// view's probe clone, then every view's detail against view j of the
// template and probe clone j.
//
// Readers are given the record's length and the capacity of what they fill,
// and refuse with G3_ERR_BAD_RECORD (-1001) any count, index or section that
// does not fit.
#pragma once

#include <cstdint>

#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"

extern "C" {

// *length = 18 + 8 x count; with `out` a new buffer holding the record.
// 0, G3_ERR_INVALID_INPUT (-1002) without detail or length, G3_ERR_BAD_RECORD
// (-1001) for a count outside 0..4096 or a pair outside the sets,
// G3_ERR_GENERAL (-1000).
int32_t g3_compress_match_detail(const g3_match_detail* detail, uint8_t** out, int32_t* length,
                                 const g3_features* reference, const g3_features* probe);
// Bytes written, or -1001.
int32_t g3_compress_match_detail_to_buffer(const g3_match_detail* detail, uint8_t* buffer,
                                           const g3_features* reference, const g3_features* probe);
// Fills `detail` (its tables hold `capacity` pairs) from the record's first
// `length` bytes; the bytes read, -1002 or -1001.
int32_t g3_decompress_match_detail(g3_match_detail* detail, int32_t capacity, const uint8_t* record,
                                   int32_t length, const g3_features* reference,
                                   const g3_features* probe);

// The list's record against the template's views; 0, -1002, -1001, -1000.
int32_t g3_compress_match_detail_list(const g3_match_detail_list* list, uint8_t** out,
                                      int32_t* length, const g3_enroll_features* templ,
                                      const g3_option* option);
// Fills `list` (allocated with at least the record's view count) with new
// probe clones and details; 0, -1002, -1001, -1000 or the 'G' reader's error.
// On a failure nothing read is kept.
int32_t g3_decompress_match_detail_list(g3_match_detail_list* list, const uint8_t* record,
                                        int32_t length, const g3_enroll_features* templ,
                                        const g3_option* option);
}
