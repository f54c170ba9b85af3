// The smoothing filter with its status, for callers that must not mistake a
// missing scratch buffer for an unchanged image.
#pragma once

#include <cstdint>

namespace idlib {

// IDSmoothImage: ID_OK, or ID_ERR_INNER_MEMORY with the image unchanged.
int32_t smooth_image(int32_t width, int32_t height, unsigned char** image, int32_t r);

}  // namespace idlib
