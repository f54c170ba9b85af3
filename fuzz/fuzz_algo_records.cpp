// The algorithm's stored records: 'G' and 'E' records, feature envelopes and
// packed templates, read under fixed test keys.
//
// Input: a mode byte, then the bytes. Mode bits 0..1 pick the reader (0 'G'
// record, 1 'E' record, 2 envelope, 3 packed template); bit 2 the envelope's
// key (set: enrol key); bit 3 the option record of a network-descriptor
// sensor (type 30 instead of 29).
//
// Beyond "no crash, no leak": a set read from a 'G' record must write again,
// and what it writes must read back to exactly that length.
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "FuzzInput.h"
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
