// The key material of the stored records and its setter.
#include "ZuvuZorerozedUDA/g3_key_material.h"

#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_algorithm.h"

#include <cstring>

// The built-in decision-data key; make_builtin copies it into the key set in force, where it stays
// until g3api_set_key_material replaces it.
const uint8_t G3_DECISION_DATA_KEY[G3_DECISION_KEY_BYTES] = {
    0x4F, 0x1A, 0x82, 0x72, 0x64, 0x50, 0x99, 0xD3, 0x17, 0xE9, 0xC3, 0xD6,
    0xBA, 0x8A, 0x92, 0x45, 0xCA, 0xF4, 0xBA, 0x08, 0x82, 0xE9, 0x56, 0xA7};
const uint8_t G3_IV[G3_IV_BYTES] = {0xB2, 0xB8, 0x88, 0x4E, 0x3F, 0xE3, 0x49, 0xDD};
const uint8_t G3_AES_ENROLL_KEY255[G3_ENVELOPE_KEY_BYTES] = {
    0x41, 0x9F, 0x97, 0x40, 0x4C, 0xDD, 0x57, 0x5A, 0xEC, 0x1F, 0xB6, 0x0F, 0x23, 0x6D, 0x94, 0x1C,
    0xC6, 0x97, 0x4D, 0xB0, 0x11, 0xA3, 0x61, 0x55, 0x03, 0x88, 0x34, 0x35, 0xB7, 0x2B, 0x17, 0x54};
const uint8_t G3_AES_VERIFY_KEY255[G3_ENVELOPE_KEY_BYTES] = {
    0x89, 0x57, 0xE8, 0x3A, 0xD4, 0xB8, 0xF6, 0x80, 0x17, 0x68, 0xE7, 0xD4, 0x35, 0xB1, 0x77, 0x8F,
    0x98, 0x98, 0xF1, 0x95, 0x89, 0x9D, 0x8B, 0x2A, 0x5A, 0xE0, 0x9B, 0x17, 0x07, 0xCD, 0x89, 0x1B};

namespace {

// keys{} zeroes the set first, and each memcpy then overwrites its whole field, since it copies
// the field's own size.
g3_key_set make_builtin() {
  g3_key_set keys{};
  std::memcpy(keys.decision_data, G3_DECISION_DATA_KEY, sizeof keys.decision_data);
  std::memcpy(keys.enroll, G3_AES_ENROLL_KEY255, sizeof keys.enroll);
  std::memcpy(keys.verify, G3_AES_VERIFY_KEY255, sizeof keys.verify);
  return keys;
}

// Built from the built-in keys when the program loads; only g3api_set_key_material changes it
// afterwards.
g3_key_set g_keys = make_builtin();

}  // namespace

// The result is a reference, so a caller that keeps it also sees a later key change.
const g3_key_set& g3_current_keys() { return g_keys; }

extern "C" int32_t g3api_set_key_material(const uint8_t decision_data_key[24],
                                          const uint8_t enroll_key[32],
                                          const uint8_t verify_key[32]) {
  // Nothing is copied when any key is NULL, so the set never mixes old and new keys.
  if (decision_data_key == nullptr || enroll_key == nullptr || verify_key == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  // Keys change only while the state is uninitialised, so records are never packed or unpacked
  // under a key set that changes partway through.
  if (g_g3_algo_api_state != G3_STATE_UNINITIALIZED) return G3_ERR_WRONG_STATE;
  std::memcpy(g_keys.decision_data, decision_data_key, sizeof g_keys.decision_data);
  std::memcpy(g_keys.enroll, enroll_key, sizeof g_keys.enroll);
  std::memcpy(g_keys.verify, verify_key, sizeof g_keys.verify);
  return G3_OK;
}
