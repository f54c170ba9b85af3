// The algorithm's stored records: 'G' and 'E' records, feature envelopes and
// packed templates, read under fixed test keys.
//
// Input: a mode byte, then the bytes. Mode bits 0..1 pick the reader (0 'G'
// record, 1 'E' record, 2 envelope, 3 packed template); bit 2 the envelope's
// key (set: enrol key); bit 3 the option record of a network-descriptor
// sensor (type 30 instead of 29). With bit 4 set, bits 0..1 pick one of the
// matcher's records instead: 0 a match detail between two fixed sets of 8
// keypoints, 1 a match-detail list against a fixed template of two such
// views, 2 and 3 an enrolment environment ('R').
//
// Beyond "no crash, no leak": a set read from a 'G' record must write again,
// and what it writes must read back to exactly that length; a detail must
// write again to exactly the bytes read; an environment must write again and
// read back.
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "FuzzInput.h"
#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_enroll_record.h"
#include "G3Matcher/kernel/g3_match_records.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/plat_log_linux.h"

namespace {

g3_option* options(bool network_descriptor) {
  static g3_option* classic = [] {
    g3_option* o = g3_alloc_option();
    g3api_set_opt(29, o);
    return o;
  }();
  static g3_option* network = [] {
    g3_option* o = g3_alloc_option();
    g3api_set_opt(30, o);
    return o;
  }();
  return network_descriptor ? network : classic;
}

// The keys fuzz/make_seeds.py enciphers its seeds with.
void use_test_keys() {
  static const bool done = [] {
    uint8_t decision[24];
    uint8_t enroll[32];
    uint8_t verify[32];
    std::iota(decision, decision + 24, uint8_t{0x00});
    std::iota(enroll, enroll + 32, uint8_t{0x20});
    std::iota(verify, verify + 32, uint8_t{0x40});
    g3api_set_key_material(decision, enroll, verify);
    g_log_level = 100;  // the algorithm logs to standard output
    return true;
  }();
  (void)done;
}

void check_rewrite(const g3_features* set, const g3_option* option) {
  uint8_t* record = nullptr;
  int32_t length = 0;
  if (g3_compress_feature(set, &record, &length, option) != G3_OK) __builtin_trap();
  g3_features* again = nullptr;
  if (g3_decompress_feature(&again, record, length, option) != length) __builtin_trap();
  if (again->count != set->count) __builtin_trap();
  g3_free_features(again);
  KSFree(record);
}

// A set of 8 keypoints (the matcher's records refer to keypoints by index).
g3_features* eight_keypoints(int32_t shift) {
  g3_features* set = g3_alloc_features(8);
  set->count = 8;
  for (int32_t i = 0; i < 8; ++i) {
    set->keypoints[i].x = 10 * i + shift;
    set->keypoints[i].y = 5 * i;
  }
  return set;
}

const g3_enroll_features* fixed_template() {
  static const g3_enroll_features* templ = [] {
    g3_enroll_features* t = g3_alloc_enroll_feature(2);
    t->count = 2;
    t->features[0] = eight_keypoints(0);
    t->features[1] = eight_keypoints(3);
    return t;
  }();
  return templ;
}

void read_detail(const uint8_t* data, int32_t length) {
  const g3_enroll_features* t = fixed_template();
  g3_match_detail detail{};
  if (g3_alloc_match_detail(&detail, 16) != G3_OK) return;
  const int32_t read = g3_decompress_match_detail(&detail, 16, data, length, t->features[0],
                                                  t->features[1]);
  if (read > length) __builtin_trap();
  if (read >= 0) {
    std::vector<uint8_t> again(static_cast<size_t>(read));
    if (g3_compress_match_detail_to_buffer(&detail, again.data(), t->features[0],
                                           t->features[1]) != read ||
        std::memcmp(again.data(), data, again.size()) != 0)
      __builtin_trap();
  }
  g3_free_match_detail(&detail);
}

void read_list(const uint8_t* data, int32_t length, const g3_option* option) {
  g3_match_detail_list* list = g3_alloc_match_detail_list(2);
  g3_decompress_match_detail_list(list, data, length, fixed_template(), option);
  g3_free_match_detail_list(list);
}

g3_enroll_environment* read_environment(const uint8_t* data, int32_t length,
                                        const g3_option* option) {
  auto* env = static_cast<g3_enroll_environment*>(KSCAlloc(1, sizeof(g3_enroll_environment)));
  if (env != nullptr && g3_decompress_enroll_environment(env, data, length, option) == G3_OK)
    return env;
  KSFree(env);
  return nullptr;
}

void free_environment(g3_enroll_environment* env) {
  g3_free_enroll_feature(env->template_features);
  g3_free_enroll_environment(env);
}

void check_environment(const uint8_t* data, int32_t length, const g3_option* option) {
  g3_enroll_environment* env = read_environment(data, length, option);
  if (env == nullptr) return;
  uint8_t* record = nullptr;
  int32_t written = 0;
  if (g3_compress_enroll_environment(env, &record, &written, option) != G3_OK) __builtin_trap();
  g3_enroll_environment* again = read_environment(record, written, option);
  if (again == nullptr || again->view_count != env->view_count) __builtin_trap();
  free_environment(again);
  free_environment(env);
  KSFree(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  use_test_keys();
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  std::vector<uint8_t> bytes = in.rest();
  const auto length = static_cast<int32_t>(bytes.size());
  // Readers take a pointer even for no bytes.
  bytes.reserve(1);
  g3_option* option = options((mode & 8) != 0);
  g_opt = option;

  if ((mode & 0x10) != 0) {
    switch (mode & 3) {
      case 0: read_detail(bytes.data(), length); break;
      case 1: read_list(bytes.data(), length, option); break;
      default: check_environment(bytes.data(), length, option); break;
    }
    g_opt = nullptr;
    return 0;
  }

  switch (mode & 3) {
    case 0: {
      g3_features* set = nullptr;
      const int32_t consumed = g3_decompress_feature(&set, bytes.data(), length, option);
      if (consumed > length) __builtin_trap();
      if (consumed >= 0) {
        check_rewrite(set, option);
        g3_free_features(set);
      }
      break;
    }
    case 1: {
      g3_enroll_features* set = g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS);
      if (g3_decompress_enroll_feature(set, bytes.data(), length, option) == G3_OK) {
        for (int32_t i = 0; i < set->count; ++i) check_rewrite(set->features[i], option);
      }
      g3_free_enroll_feature(set);
      break;
    }
    case 2: {
      int32_t out_length = length;
      if (g3api_decrypt_feature(bytes.data(), &out_length, (mode & 4) != 0 ? 1 : 0) == G3_OK &&
          (out_length < 0 || out_length > length))
        __builtin_trap();
      break;
    }
    default: {
      g3_enroll_features* set = nullptr;
      uint8_t easy = 0;
      g3_unpack_enroll_template(&set, bytes.data(), length, &easy);
      g3_free_enroll_feature(set);
      break;
    }
  }
  g_opt = nullptr;
  return 0;
}
