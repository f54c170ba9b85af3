/* What the image-detection library relies on, called from C through the
 * public header alone. */
#include "g3_algorithm_aux.h"

#include <string.h>

static int inversion(void) {
  unsigned char pixels[6] = {0, 1, 254, 255, 128, 7};
  const unsigned char inverted[6] = {255, 254, 1, 0, 127, 248};
  reverse_color(pixels, 3, 2);
  if (memcmp(pixels, inverted, sizeof pixels) != 0) return 1;

  /* No size, no change; the bytes past the size stay as they are. */
  const int32_t sizes[][2] = {{0, 2}, {3, 0}, {-3, 2}, {3, -2}, {-3, -2}};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    reverse_color(pixels, sizes[i][0], sizes[i][1]);
    if (memcmp(pixels, inverted, sizeof pixels) != 0) return 2;
  }
  reverse_color(pixels, 2, 1);
  if (pixels[0] != 0 || pixels[1] != 1 || pixels[2] != 1) return 3;
  reverse_color(NULL, 3, 2);
  return 0;
}

int main(void) {
  int rc = inversion();
  if (rc != 0) return rc;
  return 0;
}
