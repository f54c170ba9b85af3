// The ML-quality comparison: a probe of the reference size against the
// algorithm's reference images.
#pragma once

#include "g3_algorithm_aux.h"

struct g3_features;

// Feature sets of the reference images, G3_MLQ_REFERENCE_COUNT entries (NULL
// until extracted), or NULL while no comparison table exists. Made by
// g3api_mlq_init or mlq_rundb_init, released by g3api_mlq_uninit or
// mlq_rundb_uninit.
extern g3_features** g_qfeat;
