// What leaves the algorithm: the 64-byte decision-data record, the feature
// envelope around templates and probes, and the packing steps between
// feature sets and envelopes.
//
// Decision data (plain form, little-endian): 'A', 'E', the learning policy
// (7 x u16), the match order (5 x i32), 28 zero bytes; stored enciphered
// with AES-192 ECB (four independent blocks).
//
// Envelope: 'D', L = payload length + 1 as three big-endian bytes, 'E', the
// payload. The L bytes from offset 4 are enciphered with AES-256 ECB over
// their whole 16-byte blocks; the last L mod 16 bytes stay plain. Templates
// ('E' records) use the enrol key, probes ('G' records) the verify key; the
// envelope does not record which, so opening under the other key fails.
//
// These are stored formats and keep their known weaknesses: ECB shows equal
// blocks, up to 15 tail bytes stay plain, and the template checksum is an
// unkeyed fold that eight zero bytes switch off. See
// docs/algorithm-records.md.
#pragma once

#include "g3_lib/g3_features.h"

#include <cstdint>

constexpr int32_t G3_DECISION_DATA_BYTES = 64;
// Bytes 0..35 of the decision data carry values; the rest is zero.
constexpr int32_t G3_DECISION_DATA_USED = 36;
constexpr int32_t G3_ENVELOPE_OVERHEAD = 5;
constexpr int32_t G3_MAX_TEMPLATE_BYTES = 0x46000;
constexpr int32_t G3_MAX_ENVELOPE_BYTES = G3_MAX_TEMPLATE_BYTES + G3_ENVELOPE_OVERHEAD;
constexpr int32_t G3_MAX_PROBE_BYTES = 40960;
// Byte of an 'E' record that holds the easy-mode counter.
constexpr int32_t G3_EASY_MODE_OFFSET = 12;

extern "C" {

// Decision data.
// Writes the current learning policy and match order, enciphered, into the
// first `length` (at most 64) bytes of `out`. 0, or -1007 for NULL.
int32_t g3_encrypt_decision_data(uint8_t* out, int32_t length);
// Deciphers and applies a stored record. 0; -1010 when it does not decode
// (the default learning policy is then in force and the match order stays);
// -1007 for NULL (defaults likewise). The learning and verification
// thresholds are raised to the option record's minima.
int32_t g3_decrypt_decision_data(const uint8_t* in, int32_t length);
// Writes 'A', 'E', the learning policy and the match order into bytes 0..35.
void g3_push_decision_data(uint8_t record[G3_DECISION_DATA_BYTES]);
// Copies bytes 0..35 of `in` to `out`; 0, or -1 when `in` is not a record.
int32_t g3_pop_decision_data(const uint8_t in[G3_DECISION_DATA_BYTES],
                             uint8_t out[G3_DECISION_DATA_BYTES]);
// Takes the learning policy of a popped record, and its match order when that
// is a permutation of the current one.
void g3_set_decision_data(const uint8_t record[G3_DECISION_DATA_BYTES]);
// 1 when `proposed` is a permutation of `current`, else 0.
int32_t check_match_idx_array(const int32_t proposed[5], const int32_t current[5]);

// Envelopes. `key_selector` non-zero: the enrol key; 0: the verify key.
// `buffer` has room for length + 5 bytes; on success it holds the envelope
// and *length grew by 5. 0; -1007 NULL; -1008 length outside 1..0x46000;
// -1009 no memory.
int32_t g3api_encrypt_feature(uint8_t* buffer, uint32_t* length, int32_t key_selector);
// On success the buffer starts with the payload and *length is the
// payload's. 0; -1007 NULL; -1008 length outside 1..0x46005; -1010 not an
// envelope of this length or not under this key.
int32_t g3api_decrypt_feature(uint8_t* buffer, int32_t* length, int32_t key_selector);

// Easy-mode counter in byte 12 of an 'E' record. 0; -1028 for NULL; the
// setter -1010 for a record that is not a version-2 'E' record of 1..64 sets.
int32_t set_easy_mode_counter(uint8_t* record, uint8_t value);
int32_t get_easy_mode_counter(const uint8_t* record, uint8_t* value);

// A KSAlloc copy of `length` bytes (NULL for length < 1 or no memory).
uint8_t* g3_clone_data(const uint8_t* data, int32_t length);

// Packing, under the option record of the open algorithm state (g_opt).
// A new enveloped template in *out (the caller frees it with KSFree).
int32_t g3_pack_enroll_template(const g3_enroll_features* set, uint8_t** out, uint32_t* length,
                                const uint8_t* easy_mode_count);
// Opens a packed template into a new enrolled set of 64 slots in *out, which
// is the caller's from then on, also on failure. -1000 NULL; -1008, -1009,
// -1010 envelope; -1001 set count or record; -1025 checksum.
int32_t g3_unpack_enroll_template(g3_enroll_features** out, const uint8_t* data, int32_t length,
                                  uint8_t* easy_mode_count);
// Opens a packed probe into a new feature set in *out. -1007 NULL; the
// envelope's codes; -1027 when the record does not decode.
int32_t g3_unpack_verify_template(g3_features** out, const uint8_t* data, int32_t length);
// A new enveloped probe in *out (the caller frees it with KSFree). -1007 NULL;
// -1010 no record; -1008 record outside 1..40960 bytes; -1009 envelope.
int32_t g3_pack_verify_template(const g3_features* set, uint8_t** out, int32_t* length);
}
