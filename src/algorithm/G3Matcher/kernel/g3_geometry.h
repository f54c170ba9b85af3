// Integer geometry shared by the matcher, the enrolment engine and
// extraction: angle arithmetic on 0..359 degrees, descriptor distances,
// fixed-point rotations with explicit round-half-away-from-zero, score
// normalisation and small utilities. No floating point.
#pragma once

#include <cstdint>

extern "C" {

// Set bits of one 64-bit descriptor word.
int32_t diff_feature(uint64_t word);
// Differing bits over `words` 64-bit words; x4 in quick mode.
int32_t count_hamming_distance(const uint64_t* a, const uint64_t* b, int32_t words, int32_t quick);

// a - b, plus 360 when a < b.
int16_t angle_abs_diff(int16_t a, int16_t b);
// |a - b| folded into 0..180.
int16_t angle_diff(int16_t a, int16_t b);
// a + r folded into 0..359.
int16_t add_rotation(int16_t a, int16_t r);

// v / 2^n rounded half away from zero, with an arithmetic shift.
int64_t g3_round_shift(int64_t v, int32_t n);

// Rotates (x, y) about (cx, cy) (1/1024 pixel) with the 1/1024 cosine and
// sine C and S; whole pixels in and out.
void g3_rotate_kf(int32_t* x, int32_t* y, int32_t c, int32_t s, int32_t cx, int32_t cy);
// The 1/1024 cosine and sine of table index k.
void g3_cos_sin_1024(int32_t k, int32_t* c, int32_t* s);
// Maps a reference-frame position back into the unaligned frame of a w x h
// probe that was rotated by r degrees and shifted by (dx, dy).
void ep_to_vp(int32_t x, int32_t y, int32_t* vx, int32_t* vy, int32_t dx, int32_t dy, int32_t r,
              int32_t w, int32_t h);

// Maps the score interval between the learnt threshold b and the norm point
// c linearly onto the 100 points on the far side of c; other scores are
// returned unchanged.
int32_t g3_normalize_score(int32_t a, int32_t b, int32_t c);

// Score-to-probability curve in 1/1024, signed like the score.
int32_t get_predict_probability(int32_t x);
// Mean of the longest run of sorted values within t of its first value.
int32_t choose_average(const int16_t* values, int32_t n, int32_t t);

// One zeroed block: `rows` row pointers, then rows x columns 8-byte cells.
void** alloc_2d_ptr(int32_t columns, int32_t rows);
void free_2d_ptr(void** table);
// Word count of the network descriptor.
int32_t get_match_round_num();

// Angle of (x, y) in whole degrees 0..359, counter-clockwise from +x.
int32_t g3_atan2(int32_t y, int32_t x);
}
