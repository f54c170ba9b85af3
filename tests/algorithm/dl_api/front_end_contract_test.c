/* What the image-detection library relies on of the algorithm, called from C
 * through the public header alone. Weight tables are the caller's, so the
 * tables here are made on the spot. Each check returns its own exit code. */
#include "g3_algorithm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(code, cond)                                   \
  do {                                                      \
    if (!(cond)) {                                          \
      fprintf(stderr, "check %d failed: %s\n", code, #cond); \
      return code;                                          \
    }                                                       \
  } while (0)

static int32_t* zeros(size_t words) { return (int32_t*)calloc(words, sizeof(int32_t)); }

static int memory_and_images(void) {
  unsigned char* block = (unsigned char*)KSAlloc(64);
  CHECK(1, block != NULL && block[0] == 0 && block[63] == 0);
  KSFree(block);
  int32_t* words = (int32_t*)KSCAlloc(8, sizeof(int32_t));
  CHECK(2, words != NULL && words[7] == 0);
  KSFree(words);
  KSFree(NULL);
  unsigned char** image = G3AllocByteImage(7, 3);
  CHECK(3, image != NULL && image[1] == image[0] + 7 && image[2] == image[0] + 14);
  G3FreeImage(image);
  output_log(6, "DUD-ADIRIZO", "contract", "memory_and_images", __LINE__, "%s", "logged");
  return 0;
}

static int image_routines(void) {
  /* medium_filter: interior median, border kept. */
  unsigned char p[25];
  for (int i = 0; i < 25; ++i) p[i] = (unsigned char)((i * 37) % 251);
  unsigned char before[25];
  memcpy(before, p, sizeof p);
  CHECK(10, medium_filter(p, 5, 5) == 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      if (y == 0 || x == 0 || y == 4 || x == 4) CHECK(11, p[y * 5 + x] == before[y * 5 + x]);
  /* Medians of the original neighbourhoods: around (1, 1) the values
   * 0 37 74 185 222 8 119 156 193 give 119; around (2, 2) 222 8 45 156 193
   * 230 90 127 164 give 156. */
  CHECK(12, p[6] == 119 && p[12] == 156);

  /* auto_gap_by_otsu: two classes remapped (1), refusals leave pixels (0). */
  unsigned char two[4] = {40, 80, 160, 200};
  CHECK(13, auto_gap_by_otsu(two, 2, 2, 150, 80) == 1 && two[0] == 55 && two[3] == 255);
  unsigned char flat[4] = {90, 90, 90, 90};
  CHECK(14, auto_gap_by_otsu(flat, 2, 2, 150, 80) == 0 && flat[0] == 90);
  unsigned char keep[4] = {40, 80, 160, 200};
  CHECK(15, auto_gap_by_otsu(keep, 2, 2, 0, 80) == 0 && keep[1] == 80);
  CHECK(16, auto_gap_by_otsu(keep, 2, 2, 200, 60) == 0 && keep[1] == 80);

  /* count_percentage_bsd_opt2, mode 0, scale 128, flag 1: the coverage is
   * the share of unmarked mask pixels in 128ths. */
  const int w = 40, h = 30;
  unsigned char** img = G3AllocByteImage(w, h);
  unsigned char** mask = G3AllocByteImage(w, h);
  CHECK(17, img != NULL && mask != NULL);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y][x] = (unsigned char)(x < 20 ? ((x + y) % 6 < 3 ? 40 : 210) : 128);
  memset(mask[0], 7, (size_t)(w * h));
  int32_t coverage = -1;
  CHECK(18, count_percentage_bsd_opt2(img, w, h, mask, 0, 128, 1, &coverage) == 0);
  int unmarked = 0;
  for (int i = 0; i < w * h; ++i) {
    CHECK(19, mask[0][i] == 0 || mask[0][i] == 255);
    unmarked += mask[0][i] == 0;
  }
  CHECK(20, coverage == unmarked * 128 / (w * h));
  CHECK(21, coverage > 0 && coverage < 128);
  G3FreeImage(img);
  G3FreeImage(mask);
  return 0;
}

static int layers(void) {
  /* dl_rn_forward_propagations: bias x 256 + sum; < 1 gives 0, else
   * (v + 32768) >> 16; stride 2 gives ceil sizes; out x (9 in + 1) words. */
  const int32_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  int32_t k[20] = {0};
  k[4] = 65536;          /* channel 0: centre tap */
  k[9 + 4] = -65536;     /* channel 1: minus the centre */
  k[18] = 128;           /* bias 0: + 0.5 after the shift */
  int32_t out[8] = {0};
  CHECK(30, dl_rn_forward_propagations(in, 3, 3, out, k, 1, 2, 2) == 20);
  /* Output 2 x 2 per channel at (0,0), (2,0), (0,2), (2,2). */
  CHECK(31, out[0] == 2 && out[1] == 4 && out[2] == 8 && out[3] == 10);
  CHECK(32, out[4] == 0 && out[7] == 0);

  /* _dl_max_pools: 3 x 3 -> 2 x 2, the odd row and column their own cells. */
  int32_t pool_in[9] = {1, 5, 2, 3, 4, 9, 8, 7, 6};
  int32_t pooled[4] = {0};
  _dl_max_pools(pool_in, 3, 3, pooled, 1);
  CHECK(33, pooled[0] == 5 && pooled[1] == 9 && pooled[2] == 8 && pooled[3] == 6);

  /* flatten: channel-interleaved. */
  const int32_t planes[6] = {1, 2, 3, 10, 20, 30};
  int32_t flat[6] = {0};
  flatten(planes, 3, 1, flat, 2);
  CHECK(34, flat[0] == 1 && flat[1] == 10 && flat[4] == 3 && flat[5] == 30);

  /* dl_rn_full_connect: (bias + sum ((x w + 128) >> 8)) >> 8. */
  const int32_t x[2] = {2, 3};
  const int32_t dense[6] = {64, 100, -1, 0, 255, 254};
  int32_t y[2] = {0};
  CHECK(35, dl_rn_full_connect(x, 2, y, dense, 2) == 6);
  /* y0 = (255 + ((128 + 128) >> 8) + ((300 + 128) >> 8)) >> 8 = (255 + 1 + 1) >> 8 = 1;
   * y1 = (254 + ((-2 + 128) >> 8) + 0) >> 8 = 0. */
  CHECK(36, y[0] == 1 && y[1] == 0);
  return 0;
}

static int classifiers(void) {
  /* MLvgg_is_finger_block: equal scores, so the margin decides; the block is
   * not changed. */
  int32_t block[1024];
  for (int i = 0; i < 1024; ++i) block[i] = i % 256;
  int32_t* t292 = zeros(292);
  CHECK(40, MLvgg_is_finger_block(block, 0, t292) == 0);
  CHECK(41, MLvgg_is_finger_block(block, 1, t292) == 1);
  CHECK(42, block[255] == 255 && block[1] == 1);
  free(t292);

  /* ML_rn_is_finger_block rescales the block in place to 2v - 255. */
  int32_t* t_rn = zeros(13530);
  CHECK(43, ML_rn_is_finger_block(block, 1, t_rn) == 1);
  CHECK(44, block[0] == -255 && block[255] == 255 && block[100] == -55);
  free(t_rn);

  /* VDM coverage network: its single output, here its bias / 256. */
  int32_t* t_vdm = zeros(1777);
  t_vdm[1776] = 640 * 256;
  int32_t* plane = zeros(132 * 32 * 2);
  CHECK(45, MLvgg_inference_predict_VDM_ZI528(plane, 120, 25, t_vdm) == 640);
  free(t_vdm);

  /* Water: the two shares; -1 for another size. */
  int32_t shares[2] = {-1, -1};
  int32_t* t_water = zeros(17702);
  const int32_t cls = ML_detect_water(plane, 108, 20, t_water, shares);
  CHECK(46, cls >= -1 && cls <= 1 && shares[0] == 50 && shares[1] == 50);
  CHECK(47, ML_detect_water(plane, 132, 32, t_water, shares) == -1);
  free(t_water);
  int32_t* t_water617 = zeros(34214);
  shares[0] = shares[1] = -1;
  ML_detect_water_617(plane, 132, 32, t_water617, shares);
  CHECK(48, shares[0] == 50 && shares[1] == 50);
  CHECK(49, ML_detect_water_617(plane, 108, 20, t_water617, shares) == -1);
  free(t_water617);

  /* Crop classifiers on a 120 x 30 image with zero tables: no score above
   * 0 gives class -1; equal palm scores give 1; shares of 50. */
  unsigned char* image = (unsigned char*)calloc(120 * 30, 1);
  int32_t* t_big = zeros(200000);
  CHECK(50, MLimage_type_ZI616(image, 120, 30, t_big) == -1);
  CHECK(51, MLpalm_touch_ZI616(image, 120, 30, t_big) == 1);
  int32_t share = -1;
  CHECK(52, MLpalm_touch_general1C(image, 120, 30, t_big, &share, 60) == 1 && share == 50);
  CHECK(53, MLpalm_touch_general1C(image, 120, 30, t_big, &share, 50) == 0);
  /* DA617: -1 unless 132 x 32. */
  CHECK(54, MLpalm_touch_DA617(plane, 120, 32, t_big, &share, 60) == -1);
  CHECK(55, MLpalm_touch_DA617(plane, 132, 31, t_big, &share, 60) == -1);
  share = -1;
  CHECK(56, MLpalm_touch_DA617(plane, 132, 32, t_big, &share, 60) == 1 && share == 50);
  free(t_big);
  free(image);
  free(plane);
  return 0;
}

static int block_quality(void) {
  /* Output 2 always leads: every block class 2 at 100 percent, level 4, so
   * score 100 and byte 0 = 100. Exactly 770 bytes of the 780 are written. */
  int32_t* t = zeros(2388);
  t[2386] = 1048576;
  unsigned char* image = (unsigned char*)malloc(64 * 48);
  memset(image, 120, 64 * 48);
  unsigned char record[780];
  memset(record, 0xCD, sizeof record);
  CHECK(60, MLfinger_detect_three_type_616_16(image, 64, 48, 4, 3, t, (mlqty_blocks*)record) == 100);
  CHECK(61, record[0] == 100 && record[1] == 12 && record[2] == 2 && record[13] == 2);
  /* Block 1 starts at column 16 of row 0 (spread grid without gaps). */
  CHECK(62, record[258 + 2] == 16 && record[258 + 3] == 0);
  for (int i = 770; i < 780; ++i) CHECK(63, record[i] == 0xCD);
  free(image);
  free(t);
  return 0;
}

static int generators(void) {
  /* Image-to-image networks with a table that doubles the centre pixel:
   * outputs of 256 or more become 255. Layers 1-4, 4-8, 8-1 of 5 x 5. */
  int32_t* t = zeros(1113);
  t[12] = 65536;
  t[104 + 12] = 65536;
  t[912 + 12] = 131072;
  unsigned char in[12] = {0, 1, 2, 100, 127, 128, 200, 255, 50, 60, 70, 80};
  unsigned char out[12];
  memset(out, 0, sizeof out);
  CHECK(70, MLgenerate_WettoNormal(in, out, 4, 3, t) == 0);
  CHECK(71, out[0] == 0 && out[1] == 2 && out[3] == 200 && out[4] == 254 && out[5] == 255 &&
                out[7] == 255);
  memset(out, 0, sizeof out);
  CHECK(72, MLgenerate_SuperResolution(in, out, 4, 3, t) == 0 && out[8] == 100);
  free(t);

  /* MLgenerate_edge_7to3 in a caller scratch of 245,760 bytes: the image
   * lands at row 3, W and H grow, and counts other than 3 rows are refused. */
  int32_t* edge = zeros(3101);
  int32_t* scratch = (int32_t*)malloc(245760);
  const int w = 120, h = 25;
  unsigned char* src = (unsigned char*)malloc((size_t)(w * h));
  for (int i = 0; i < w * h; ++i) src[i] = (unsigned char)(i % 199 + 1);
  unsigned char* canvas = (unsigned char*)malloc((size_t)(w * (h + 6)));
  memset(canvas, 0xEE, (size_t)(w * (h + 6)));
  int32_t cw = w, ch = h;
  CHECK(73, MLgenerate_edge_7to3(src, canvas, &cw, &ch, 3, 0, edge, scratch) == 0);
  CHECK(74, cw == 120 && ch == 31);
  CHECK(75, memcmp(canvas + 3 * w, src, (size_t)(w * h)) == 0);
  for (int i = 0; i < 3 * w; ++i) CHECK(76, canvas[i] != 0xEE && canvas[28 * w + i] != 0xEE);
  cw = w;
  ch = h;
  memset(canvas, 0xEE, (size_t)(w * (h + 6)));
  CHECK(77, MLgenerate_edge_7to3(src, canvas, &cw, &ch, 2, 0, edge, scratch) == -1);
  CHECK(78, cw == 120 && ch == 25 && canvas[0] == 0xEE && canvas[w * (h + 6) - 1] == 0xEE);
  free(canvas);
  free(src);
  free(scratch);
  free(edge);
  return 0;
}

int main(void) {
  int rc;
  if ((rc = memory_and_images()) != 0) return rc;
  if ((rc = image_routines()) != 0) return rc;
  if ((rc = layers()) != 0) return rc;
  if ((rc = classifiers()) != 0) return rc;
  if ((rc = block_quality()) != 0) return rc;
  if ((rc = generators()) != 0) return rc;
  return 0;
}
