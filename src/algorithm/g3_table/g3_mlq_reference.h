// Reference images of the ML-quality comparison: G3_MLQ_REFERENCE_COUNT grey
// images of G3_MLQ_IMAGE_WIDTH x G3_MLQ_IMAGE_HEIGHT bytes, row by row, one
// after another. They are synthetic prints (no real finger), written by the
// test tool ko_mlq_references from fixed seeds.
#pragma once

#include "g3_algorithm_aux.h"

#include <cstdint>

constexpr int32_t G3_MLQ_IMAGE_BYTES = G3_MLQ_IMAGE_WIDTH * G3_MLQ_IMAGE_HEIGHT;

extern "C" const uint8_t MLQ_REFERENCE_IMAGES[G3_MLQ_REFERENCE_COUNT * G3_MLQ_IMAGE_BYTES];
