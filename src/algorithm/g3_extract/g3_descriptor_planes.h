// The sampling record of the descriptor functions: the smoothed image and its
// first derivatives (three matrices of equal size), the byte image, its size
// and the descriptor network's work area.
#pragma once

#include "g3_lib/g3_matrix.h"

#include <cstdint>

struct g3_descriptor_planes {
  g3_matrix* image;
  g3_matrix* gx;
  g3_matrix* gy;
  unsigned char** byte_image;  // may be NULL
  int16_t width;
  int16_t height;
  void* ml_work;  // the descriptor network's work area, or NULL
};
