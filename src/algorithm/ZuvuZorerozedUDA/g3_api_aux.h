// The auxiliary operations of the algorithm-state layer: switches and the
// version string, image measures, the duplicate-check database, comparing
// raw images, the fixed-pattern reference, enrolment quality, configuration,
// background masks and the auxiliary image operations. The front forwards to
// them; nothing else in the system calls them.
#pragma once

#include "ZuvuZorerozedUDA/g3_api.h"

#include <cstdint>

extern "C" {

// Sets the finger-on flag that the swipe steps read and clear.
void g3api_set_finger_on(uint8_t flag);

// Background mask (declared in the public header): g3api_init_spd,
// g3api_uninit_spd, g3api_get_spd_mask, g3api_set_spd_mask.

}  // extern "C"
