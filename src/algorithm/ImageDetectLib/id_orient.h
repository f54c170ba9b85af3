// The orientation rule and the rounded table root, shared by the orientation
// routines and the square roots.
#pragma once

#include <cstdint>

namespace idlib {

// Orientation code 0..119 of the direction perpendicular to the mean
// gradient, from the means X of Gx^2, Y of Gy^2 and Z of Gx Gy.
int32_t orientation_code(int64_t X, int64_t Y, int64_t Z);

// Repair direction 0..7 (the neighbour pairs of the bad-point repair) of
// orientation code 0..119; codes near 120 wrap back to direction 0.
int32_t repair_direction(int32_t orientation);

// sqrt(A) rounded to nearest for A in 0..65535 (256 from 65281 on).
int32_t table_root(int32_t A);

}  // namespace idlib
