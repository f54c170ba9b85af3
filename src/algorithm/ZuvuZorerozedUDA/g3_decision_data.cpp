// The decision-data record: learning policy and match order between uses.
#include "AES/aes.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_key_material.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_sensor_config/g3_option.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The record layout is: bytes 0 and 1 hold the tag 'A','E'; then each policy word follows as 16
// bits little-endian; then each match-order entry follows as 32 bits little-endian.
constexpr int kPolicyOffset = 2;
constexpr int kOrderOffset = kPolicyOffset + 2 * G3_LEARNING_POLICY_WORDS;

// Little-endian order puts the low byte first: 0x1234 is written as 0x34, 0x12.
void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v);
  put_u16(p + 2, v >> 16);
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t get_i32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(get_u16(p)) |
                              (static_cast<uint32_t>(get_u16(p + 2)) << 16));
}

// The option record in force; the defaults before an opening made one.
const g3_option& options(g3_option& scratch) {
  // With no option record yet, scratch is filled with the defaults for selector 0. The reference
  // returned is only valid while the caller's scratch lives.
  if (g_opt != nullptr) return *g_opt;
  g3api_set_opt(0, &scratch);
  return scratch;
}

void set_default_policy() {
  g3_option scratch{};
  const g3_option& o = options(scratch);
  // All policy words are zeroed, then only words 0, 1, 4 and 5 get values: the match threshold, a
  // fixed 2, the learning threshold and the option's word 5.
  std::fill(std::begin(g_learning_policy), std::end(g_learning_policy), uint16_t{0});
  g_learning_policy[0] = static_cast<uint16_t>(o.match_threshold);
  g_learning_policy[1] = 2;
  g_learning_policy[4] = static_cast<uint16_t>(o.learning_threshold);
  g_learning_policy[5] = static_cast<uint16_t>(o.policy_word_5);
}

void raise_to_option_minima() {
  g3_option scratch{};
  const g3_option& o = options(scratch);
  // This runs after a record is loaded, so a stored policy can raise the match and learning
  // thresholds above the option values but never lower them.
  if (g_learning_policy[4] < o.learning_threshold)
    g_learning_policy[4] = static_cast<uint16_t>(o.learning_threshold);
  if (g_learning_policy[0] < o.match_threshold)
    g_learning_policy[0] = static_cast<uint16_t>(o.match_threshold);
}

void decision_cipher(uint8_t* record, int32_t length, bool encipher) {
  uint8_t iv[16] = {};
  std::memcpy(iv, G3_IV, G3_IV_BYTES);
  // Decision data uses its own key from the current key set. ECB enciphers each block separately,
  // with no chaining between blocks.
  const uint8_t* key = g3_current_keys().decision_data;
  if (encipher)
    AESEncrypt(record, key, length, G3_DECISION_KEY_BYTES, iv, AES_MODE_ECB);
  else
    AESDecrypt(record, key, length, G3_DECISION_KEY_BYTES, iv, AES_MODE_ECB);
}

// The length is clamped to 0..G3_DECISION_DATA_BYTES so the copies into and out of the local
// record buffer stay inside it.
int32_t clamp_length(int32_t length) { return std::clamp(length, 0, G3_DECISION_DATA_BYTES); }

}  // namespace

extern "C" {

void g3_push_decision_data(uint8_t record[G3_DECISION_DATA_BYTES]) {
  record[0] = 'A';
  record[1] = 'E';
  for (int i = 0; i < G3_LEARNING_POLICY_WORDS; ++i)
    put_u16(record + kPolicyOffset + 2 * i, g_learning_policy[i]);
  for (int i = 0; i < G3_MAX_TEMPLATES; ++i)
    put_u32(record + kOrderOffset + 4 * i, static_cast<uint32_t>(g_match_index_array[i]));
}

int32_t g3_pop_decision_data(const uint8_t in[G3_DECISION_DATA_BYTES],
                             uint8_t out[G3_DECISION_DATA_BYTES]) {
  // Only the two tag bytes are checked. The first G3_DECISION_DATA_USED bytes are copied, and the
  // rest of out keeps what the caller put there.
  if (in[0] != 'A' || in[1] != 'E') return -1;
  std::memcpy(out, in, G3_DECISION_DATA_USED);
  return 0;
}

// Accepts proposed only when it is a rearrangement of current. Each proposed entry must consume an
// unused equal entry of current. With current [0,1,2,3,4], the proposal [2,0,1,3,4] gives 1, while
// [0,0,1,2,3] gives 0 because the second 0 finds no unused match.
int32_t check_match_idx_array(const int32_t proposed[5], const int32_t current[5]) {
  bool used[G3_MAX_TEMPLATES] = {};
  for (int i = 0; i < G3_MAX_TEMPLATES; ++i) {
    int match = -1;
    for (int j = 0; j < G3_MAX_TEMPLATES && match < 0; ++j)
      if (!used[j] && current[j] == proposed[i]) match = j;
    if (match < 0) return 0;
    used[match] = true;
  }
  return 1;
}

void g3_set_decision_data(const uint8_t record[G3_DECISION_DATA_BYTES]) {
  // Policy words are taken as stored, without checks. The thresholds are raised to the option
  // minima afterwards by the caller.
  for (int i = 0; i < G3_LEARNING_POLICY_WORDS; ++i)
    g_learning_policy[i] = get_u16(record + kPolicyOffset + 2 * i);
  int32_t order[G3_MAX_TEMPLATES];
  for (int i = 0; i < G3_MAX_TEMPLATES; ++i) order[i] = get_i32(record + kOrderOffset + 4 * i);
  // A stored order that is not a rearrangement of the current order is ignored, and the current
  // order is kept.
  if (check_match_idx_array(order, g_match_index_array) != 0)
    std::copy(std::begin(order), std::end(order), g_match_index_array);
}

int32_t g3_encrypt_decision_data(uint8_t* out, int32_t length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("01", "01") "%d", length);
  if (out == nullptr) return G3_ERR_NULL_ARGUMENT;
  const int32_t n = clamp_length(length);
  uint8_t record[G3_DECISION_DATA_BYTES] = {};
  g3_push_decision_data(record);
  decision_cipher(record, n, true);
  // Only the first n bytes reach out. A length beyond the record size is cut to
  // G3_DECISION_DATA_BYTES.
  std::memcpy(out, record, static_cast<size_t>(n));
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("01", "FF"));
  return G3_OK;
}

int32_t g3_decrypt_decision_data(const uint8_t* in, int32_t length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("02", "01") "%d", length);
  // Null input still installs the default policy before reporting the error, so the policy is
  // never left unset.
  if (in == nullptr) {
    set_default_policy();
    return G3_ERR_NULL_ARGUMENT;
  }
  const int32_t n = clamp_length(length);
  uint8_t record[G3_DECISION_DATA_BYTES] = {};
  // Bytes beyond n stay zero in the local buffer before deciphering.
  std::memcpy(record, in, static_cast<size_t>(n));
  decision_cipher(record, n, false);
  uint8_t popped[G3_DECISION_DATA_BYTES] = {};
  // A record whose tag does not survive deciphering falls back to the default policy and leaves
  // the match order untouched.
  if (g3_pop_decision_data(record, popped) != 0) {
    set_default_policy();
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("02", "FE") "%d", G3_ERR_BAD_FORMAT);
    return G3_ERR_BAD_FORMAT;
  }
  g3_set_decision_data(popped);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("02", "02") "good");
  raise_to_option_minima();
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("02", "FF"));
  return G3_OK;
}

}  // extern "C"
