// Auxiliary operations of the algorithm-state layer: switches, the version
// string, the finger-on flag and image inversion.
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_log.h"

#include <cstddef>

extern "C" {

void g3api_set_finger_on(uint8_t flag) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("37", "01") "%d", flag);
  g_finger_on_state = flag;
}

void reverse_color(unsigned char* image, int32_t width, int32_t height) {
  if (image == nullptr || width <= 0 || height <= 0) return;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) image[i] = static_cast<unsigned char>(255 - image[i]);
}

}  // extern "C"
