/* Calls the algorithm's C entry points from C. */
#include "g3_algorithm.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char** image = G3AllocByteImage(5, 3);
  /* Rows lie back to back in one block: row 1 must start exactly 5 bytes, one row width, after row
     0. */
  if (image == NULL || image[1] != image[0] + 5) return 1;
  G3FreeImage(image);

  int32_t* block = (int32_t*)KSCAlloc(4, sizeof(int32_t));
  /* The block must come back zero-filled; the last of the four words is the one checked. */
  if (block == NULL || block[3] != 0) return 2;
  KSFree(block);

  /* One input plane 2 x 2, one output channel: identity kernel, bias 0. */
  const int32_t input[4] = {1, 2, 3, 4};
  int32_t weights[10] = {0};
  /* Only word 4 of the ten is set; with it the 2 x 2 plane must pass through unchanged, and the
     call must return 10, the length of this weight array. */
  weights[4] = 65536;
  int32_t output[4] = {0};
  if (dl_rn_forward_propagations(input, 2, 2, output, weights, 1, 1, 1) != 10) return 3;
  if (memcmp(output, input, sizeof input) != 0) return 4;

  int32_t pooled[1] = {0};
  /* Pooling the 2 x 2 plane down to one value must keep its largest, 4. */
  _dl_max_pools(output, 2, 2, pooled, 1);
  if (pooled[0] != 4) return 5;

  const int32_t x[1] = {1};
  const int32_t dense[2] = {128, 256};
  int32_t y[1] = {0};
  /* The call must return 2, the length of the dense table. */
  if (dl_rn_full_connect(x, 1, y, dense, 1) != 2 || y[0] != 1) return 6;

  const int32_t tensor[4] = {1, 2, 10, 20};
  int32_t flat[4] = {0};
  /* The planes {1, 2} and {10, 20} must come out interleaved position by position: 1, 10, 2, 20. */
  flatten(tensor, 2, 1, flat, 2);
  if (flat[0] != 1 || flat[1] != 10 || flat[2] != 2 || flat[3] != 20) return 7;

  /* The image routines of the detection library. */
  unsigned char pixels[4] = {40, 80, 160, 200};
  if (auto_gap_by_otsu(pixels, 2, 2, 150, 80) != 1 || pixels[0] != 55 || pixels[3] != 255) return 8;
  if (medium_filter(pixels, 2, 2) != 0) return 9;
  unsigned char** uniform = G3AllocByteImage(6, 6);
  if (uniform == NULL) return 10;
  memset(uniform[0], 100, 36);
  int32_t coverage = -1, variance = -1;
  /* A uniform grey image must give zero coverage. */
  if (count_percentage_bsd_opt(uniform, 6, 6, NULL, 0, 90, &coverage) != 0 || coverage != 0) return 11;
  if (count_percentage_bsd_opt2(uniform, 6, 6, NULL, 0, 128, 1, &coverage) != 0) return 12;
  if (check_vdm_sbsd(uniform[0], 6, 6, NULL, &variance) != 0 || variance != 0) return 13;
  G3FreeImage(uniform);

  /* Settings the fingerprint operations pass before opening. */
  const uint8_t key[32] = {0};
  if (g3api_set_key_material(NULL, key, key) != -1007) return 14;
  if (g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, NULL) != -1028) return 15;

  output_log(6, "tag", "c_api_test", "main", __LINE__, "%s", "C caller ok");
  return 0;
}
