// The enrolment environment's 'R' record.
//
// Little-endian. A 42-byte header: 'R', word_a and word_b (i16), view_count,
// image_width, image_height, capacity n, template_area, swipe_length,
// image_count and image2_count (i32), 5 zero bytes. Then ten sections, each
// led by a length prefix (i16 unless noted); an absent table or record
// writes a prefix of 0 and nothing else:
//   1 used            n, then n bytes
//   2 link_matrix     n x n, then the rows
//   3 views           n, then n entries: i16 length and a 'G' record, or i16 0
//   4 link_refs       n^3 (low 16 bits), then per row and column below
//                     view_count: i16 keypoint count of the column's view and
//                     that many reference counts, or i16 0
//   5 images          no prefix; image_count entries: i16 width x height and
//                     the rows, or i16 0
//   6 last_view       i16 length and a 'G' record, or i16 0
//   7 images2         n, then n entries as in views
//   8 quick_features  2208, then the quick matcher's 2208-byte record
//   9 template        i32 L + 8, the 'E' record (L bytes) and 8 zero bytes
//  10 link_details    (view_count^2 mod 8192) x 56 (low 16 bits), then per row
//                     and column below view_count: i16 56 and the detail's
//                     values (count, score, rotation, dx, dy, repeat_score,
//                     repeat_count, final_score; zeros where its tables'
//                     addresses would be), or i16 0
// The 16-bit prefixes carry capacities up to 31 only.
#pragma once

#include <cstdint>

#include "G3Matcher/kernel/g3_enroll.h"
#include "g3_sensor_config/g3_option.h"

constexpr int32_t G3_ENROLL_RECORD_MAX_CAPACITY = 31;
constexpr int32_t G3_QUICK_FEATURES_BYTES = 2208;

extern "C" {

// Without `out`, *length gets an estimate of the record's size; with `out`,
// a new buffer (KSFree) holding the record, and *length its exact size.
// 0; G3_ERR_INVALID_INPUT (-1002) without environment, length or options;
// G3_ERR_BAD_RECORD (-1001) for a capacity above 31, a count outside the
// tables, or a set, image or template the record cannot carry;
// G3_ERR_GENERAL (-1000) when memory fails.
int32_t g3_compress_enroll_environment(const g3_enroll_environment* env, uint8_t** out,
                                       int32_t* length, const g3_option* option);
// Fills the zeroed `env` from the record's first `length` bytes: tables of
// the record's capacity as g3_enroll_init makes them, restored cross-test
// details without pairs (count 0). 0; -1002; -1001 for a record that breaks
// a bound (a first byte other than 'R', a count, a prefix or an entry that
// does not fit); -1000; or the 'G' or 'E' reader's error. On a failure
// `env` is left as it was and nothing is kept.
int32_t g3_decompress_enroll_environment(g3_enroll_environment* env, const uint8_t* record,
                                         int32_t length, const g3_option* option);
}
