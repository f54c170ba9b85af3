/*
 * Holds all the reference images' bytes, filled from the included data and checked for size when
 * compiled.
 */
#include "g3_table/g3_mlq_reference.h"

extern "C" const uint8_t MLQ_REFERENCE_IMAGES[G3_MLQ_REFERENCE_COUNT * G3_MLQ_IMAGE_BYTES] = {
#include "g3_table/g3_mlq_reference.inc"
};

static_assert(sizeof(MLQ_REFERENCE_IMAGES) == 65772);
