/* What the image-detection library relies on, called from C through the
 * public header alone. */
#include "g3_algorithm_aux.h"

#include <stdint.h>
#include <stdlib.h>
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

/* Curved ridges, period 10: enough structure for keypoints and a clear
 * dominant orientation in every cell. */
static void ridges(unsigned char* pixels, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t t = (3 * x + 2 * y + x * y / 24) % 10;
      pixels[y * width + x] = (unsigned char)(t < 5 ? 50 + 30 * t : 50 + 30 * (10 - t));
    }
}

/* The record the detection library hands over: 2,216 bytes on the heap, so
 * that a write past them is an overrun. */
enum { kRecordBytes = 2216, kRecordUsed = 2208 };

static int quick_minutiae(void) {
  if (sizeof(qm_option) != 9 * 4 || sizeof(qm_features) != kRecordUsed) return 10;
  qm_option* option = qm_alloc_option();
  if (option == NULL) return 11;
  const uint32_t defaults[9] = {50, 16, 0, 0, 0, 7, 22, 120, 0};
  uint32_t fields[9];
  memcpy(fields, option, sizeof fields);
  if (memcmp(fields, defaults, sizeof defaults) != 0) return 12;

  const int32_t width = 64, height = 64;
  unsigned char* image = malloc((size_t)(width * height));
  unsigned char* record = malloc(kRecordBytes);
  if (image == NULL || record == NULL) return 13;
  ridges(image, width, height);

  /* With the quality flag the count leads the record and byte 6 holds the
   * same figure whatever it held before; the bytes past the record stay. */
  option->qm_hog_measure = 1;
  int32_t quality = -1;
  for (int fill = 0; fill <= 255; fill += 255) {
    memset(record, fill, kRecordBytes);
    const int32_t count = qm_extract(image, width, height, (qm_features*)record, option);
    int32_t head;
    memcpy(&head, record, sizeof head);
    if (count <= 0 || count > QM_MAX_KEYPOINTS || head != count) return 14;
    if (quality >= 0 && record[6] != quality) return 15;
    quality = record[6];
    for (int i = kRecordUsed; i < kRecordBytes; ++i)
      if (record[i] != fill) return 16;
  }
  if (quality == 0) return 17;

  /* Without it byte 6 is not written. */
  option->qm_hog_measure = 0;
  memset(record, 0x5a, kRecordBytes);
  if (qm_extract(image, width, height, (qm_features*)record, option) <= 0) return 18;
  if (record[6] != 0x5a) return 19;

  free(record);
  free(image);
  /* Under the sanitizers a record that is not released fails the run. */
  qm_free_option(option);
  qm_free_option(NULL);
  return 0;
}

int main(void) {
  int rc = inversion();
  if (rc != 0) return rc;
  return quick_minutiae();
}
