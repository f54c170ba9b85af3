// Keys of the stored records: decision data (AES-192), enrolled templates and
// probe features (AES-256 each). The built-in keys are published in the
// source and protect nothing against a reader of the files; what protects
// the stored records is the permissions of the files that hold them. A
// deployment sets its own keys with g3api_set_key_material before opening;
// records written under other keys then no longer read back (templates fail
// to unpack, decision data falls back to the defaults) and users re-enrol.
#pragma once

#include <cstdint>

constexpr int G3_DECISION_KEY_BYTES = 24;
constexpr int G3_ENVELOPE_KEY_BYTES = 32;
constexpr int G3_IV_BYTES = 8;

struct g3_key_set {
  uint8_t decision_data[G3_DECISION_KEY_BYTES];
  uint8_t enroll[G3_ENVELOPE_KEY_BYTES];
  uint8_t verify[G3_ENVELOPE_KEY_BYTES];
};

// The built-in keys, drawn once from a CSPRNG (not secret).
extern const uint8_t G3_DECISION_DATA_KEY[G3_DECISION_KEY_BYTES];
extern const uint8_t G3_AES_ENROLL_KEY255[G3_ENVELOPE_KEY_BYTES];
extern const uint8_t G3_AES_VERIFY_KEY255[G3_ENVELOPE_KEY_BYTES];
// Passed with the decision-data key; the ECB mode does not use it.
extern const uint8_t G3_IV[G3_IV_BYTES];

// The keys in force.
const g3_key_set& g3_current_keys();
