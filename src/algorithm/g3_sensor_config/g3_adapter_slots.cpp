// Resolves the adapter names of the per-type settings to the network front
// end's adapter functions. A name the front end does not provide resolves to
// NULL, and the option record then carries no adapter for it.
#include "g3_sensor_config/g3_adapter_slots.h"

g3_match_predict_fn g3_match_adapter_fn(g3_match_adapter adapter) {
  switch (adapter) {
    case g3_match_adapter::none:
    default:
      return nullptr;
  }
}

g3_descriptor_fn g3_descriptor_adapter_fn(g3_descriptor_adapter adapter) {
  switch (adapter) {
    case g3_descriptor_adapter::none:
    default:
      return nullptr;
  }
}
