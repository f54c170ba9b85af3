// The network adapters the per-type settings install, named here and
// resolved to the adapter functions by one lookup.
#pragma once

#include "g3_sensor_config/g3_option.h"

#include <cstdint>

enum class g3_match_adapter : uint8_t {
  none,
  ZI616_45x8,
  DA617_42x9,
  ZI528_50x10,
  ZU523_55x10,
  VO525_dist486,
  VO525_17x17_dist486,
};

enum class g3_descriptor_adapter : uint8_t {
  none,
  DA617_18x18,
  ZI528_16x16,
};

// The adapter function of a name; NULL for `none`.
g3_match_predict_fn g3_match_adapter_fn(g3_match_adapter adapter);
g3_descriptor_fn g3_descriptor_adapter_fn(g3_descriptor_adapter adapter);
