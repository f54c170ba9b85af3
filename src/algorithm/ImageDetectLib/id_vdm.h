// The arithmetic steps of the VDM coverage check, as pure functions.
#pragma once

#include <cstdint>

namespace idlib {

// Method 1's coverage on 0..256 from the covered pixels of its mask:
// g = (covered - 1000) >> 4 (0 below 1000 covered), d = (pixels - 1000) / 16
// truncating toward zero; g x 256 / d, or -1 when d < 1 (maps of 1,015
// pixels or fewer).
int32_t vdm_covered_ratio(int32_t covered, int32_t pixels);

// The edge penalty of an edge ratio r (100 x edge length / coverage): r >> 4
// above 200, 0 from 150 to 200, (r - 150) / 16 truncating toward zero below
// 150 (zero or negative: a compact region raises the coverage).
int32_t vdm_edge_penalty(int64_t edge_ratio);

// The coverage (128ths) less `times` edge penalties, clamped to 0..128. The
// edge ratio is 100 x edge_length, divided by the coverage when it is
// positive.
int32_t vdm_penalised_coverage(int32_t coverage, int32_t edge_length, int32_t times);

// IP613_check_vdm_coverage with the block net's weights (292 words) given.
int32_t vdm_block_net_coverage(const unsigned char* image, int32_t width, int32_t height,
                               int32_t column_step, int32_t row_step, const int32_t* weights);

}  // namespace idlib
