/* Image-type classification of the image-detection library: water, partial,
 * coverage and empty detection, the rule-based type combiner, the network
 * image-type classifiers and palm-touch detection.
 *
 * The library ships no network weights. Every classifier here (water,
 * five-class 120 x 25, six-class 108 x 20, palm touch) runs the caller's
 * weight table, so its answers are exactly as good as that table: the same
 * image gives whatever class the caller's weights make of it. Tables are flat
 * signed 32-bit words of the size each routine names.
 *
 * Images are flat row-major bytes unless a routine takes row pointers
 * (IDAllocByteImage). Routines that cut a fixed crop check the image size
 * first and return their failure value without reading when it is too small.
 */
#ifndef IMAGE_TYPE_DETECT_H
#define IMAGE_TYPE_DETECT_H

#include "ImageDetectLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The image record the entries take by value. */
typedef struct IDImageTypeInput {
  const unsigned char* pixels; /* width x height bytes, row-major */
  int32_t width;
  int32_t height;
  int32_t empty_threshold;
  int32_t low_threshold;
  int32_t water_threshold; /* -1 means 50 */
  int32_t partial_threshold;
  const int32_t* water_weights; /* 17,702 words (34,214 for a 132 x 32 image) */
} IDImageTypeInput;

/* What IDImageType measured: empty score, first water class share (percent)
 * and coverage percentage. */
typedef struct IDImageTypeResult {
  int32_t empty_score;
  int32_t water_share;
  int32_t coverage;
} IDImageTypeResult;

/* Image-type codes. The empty detector alone also answers 0 (finger). */
#define ID_TYPE_FAILED (-1)
#define ID_TYPE_FINGER 0
#define ID_TYPE_EMPTY 1
#define ID_TYPE_WATER 2
#define ID_TYPE_NORMAL 3
#define ID_TYPE_PARTIAL 4
#define ID_TYPE_BETWEEN 5

/* Weight-table sizes in 32-bit words. */
#define ID_WATER_WORDS 17702
#define ID_WATER_617_WORDS 34214
#define ID_FIVE_CLASSES_528_WORDS 128061
#define ID_SIX_CLASSES_616_WORDS 67294
#define ID_PALM_616_WORDS 26010
#define ID_PALM_GENERAL_1C_WORDS 17818
#define ID_PALM_DA617_WORDS 37274

/* ---- Water detection ------------------------------------------------------ */

/* Two-class water network on two 108 x 20 planes (gray and Laplacian, each
 * 20 v - 2550), with `bias_shift` added to the first score's bias and taken
 * from the second's. Writes both class shares in percent. 1 when the second
 * score wins, 0 when the first does, -1 when neither is above -65,535, for
 * another size or without memory; -1001 for a null argument. */
ID_API int32_t rn_inference_water_detect(const int32_t* planes, int32_t width, int32_t height,
                                         const int32_t* weights, int32_t* shares,
                                         int32_t bias_shift);
/* 2 water, 0 no water, -1 undecided (image under 108 x 20, no memory). The
 * sensitivity shifts the odds of water by e^0.5 per step above 72; -1 is
 * neutral. */
ID_API int32_t IDres_water_identifier_filter(const unsigned char* pixels, int32_t width,
                                             int32_t height, const int32_t* weights,
                                             int32_t sensitivity);
/* Runs the 34,214-word network on a 132 x 32 image, else the 17,702-word one
 * on the central 108 x 20 crop; verdict 2 when the first share reaches the
 * threshold, else 0. 0; -1000 (nothing written) for an image under 108 x 20,
 * a null argument or missing scratch. */
ID_API int32_t ID_water_detect(const unsigned char* pixels, int32_t width, int32_t height,
                               const int32_t* weights, int32_t threshold, int32_t* shares,
                               int32_t* verdict);
/* ID_water_detect on the normalised pixels when 33 <= range <= 100, else on
 * the caller's; the first share goes to *first_share. 0 or -1000. */
ID_API int32_t ID_WaterDetectApi(const unsigned char* pixels, const unsigned char* normalised,
                                 int32_t width, int32_t height, int32_t threshold,
                                 const int32_t* weights, int32_t range, int32_t* first_share,
                                 int32_t* verdict);
/* Water detection of a record. 0, -1000 (no weights, bad record, image under
 * 108 x 20), -1002 (no memory). */
ID_API int32_t IDWaterDetect(int32_t* first_share, int32_t* verdict, IDImageTypeInput input);

/* ---- Partial, coverage and empty detection -------------------------------- */

/* Finger percentage of a row-pointer gray image after a 13 x 13 minimum
 * filter and an Otsu split, added to *percentage (which must hold 0), with
 * the row-profile fill; the mask (may be NULL) gets 255 at finger pixels.
 * 0; -1001 without memory; -1000 for a bad argument. */
ID_API int32_t IPPartialDetect(unsigned char** mask, unsigned char* const* gray,
                               unsigned char* const* normalised, int32_t range, int32_t width,
                               int32_t height, int32_t* percentage, int32_t* threshold);
/* The lighter variant: 7 x 7 minimum, no row fill. 0; -1000 (filter failed,
 * bad argument); -1001 without memory. */
ID_API int32_t IDPartialDetection(unsigned char** mask, unsigned char* const* gray, int32_t width,
                                  int32_t height, int32_t* percentage);
/* IPPartialDetect and the verdict: 4 (partial) when partial_threshold <
 * 100 - percentage, else 3. 0 or -1000 (verdict unwritten). */
ID_API int32_t IPCoveragePCTAPI(unsigned char** mask, unsigned char* const* gray,
                                unsigned char* const* normalised, int32_t width, int32_t height,
                                int32_t range, int32_t partial_threshold, int32_t* percentage,
                                int32_t* verdict);
/* Coverage of a record; the mask output (width x height bytes, may be NULL)
 * gets the finger mask. 0, -1000, -1002. */
ID_API int32_t IDCoveragePercentage(unsigned char* mask, int32_t* percentage, int32_t* verdict,
                                    IDImageTypeInput input);
/* Empty score and class (1 empty, 5 between, 0 finger) of a row-pointer gray
 * image. 0; -1001 without memory; -1000 for an image under 9 x 9 or a null
 * argument. The class is -1 after every failure. */
ID_API int32_t IDEmptyDetectionAPI(unsigned char* const* gray, int32_t width, int32_t height,
                                   int32_t empty_threshold, int32_t low_threshold, int32_t range,
                                   int32_t* score, int32_t* empty_class);
/* Empty detection of a record. 0, -1000, -1001, -1002; class -1 on failure. */
ID_API int32_t IDEmptyDetection(int32_t* score, int32_t* empty_class, IDImageTypeInput input);
/* Empty scores from the range a, the crop's mid level b and deviation c, the
 * smoothed image's d and e and the maximum-filtered image's mid level f; x is
 * a tuning value (50), y is ignored. The 616 form is for 108 x 21 images. */
ID_API int32_t IDgetEmptyscore(int32_t x, int32_t y, int32_t a, int32_t b, int32_t c, int32_t d,
                               int32_t e, int32_t f);
ID_API int32_t IDgetEmptyscore616(int32_t x, int32_t y, int32_t a, int32_t b, int32_t c, int32_t d,
                                  int32_t e, int32_t f);
/* Box mean of radius r over the image mirrored by r at its edges. The
 * destination is left unchanged without scratch memory or for bad sizes. */
ID_API void IDBoxfilterboard101(unsigned char** destination, unsigned char* const* source,
                                int32_t width, int32_t height, int32_t radius);
/* Pads by r on every side, reflecting without repeating the edge pixel (and
 * reflecting again, period 2n - 2, for a pad wider than the image). */
ID_API void IDMirrorCopy(unsigned char** destination, unsigned char* const* source, int32_t width,
                         int32_t height, int32_t pad);
/* Copies rows and columns n .. size - n - 1 into a destination of
 * (width - 2n) x (height - 2n). */
ID_API void idCrop(unsigned char** destination, unsigned char* const* source, int32_t width,
                   int32_t height, int32_t border);

/* ---- Image-type classification -------------------------------------------- */

/* Default thresholds per sensor type: empty 95 (type 19), 91 (20), else 85;
 * low 45, water 50, partial 50. */
ID_API void IDImageType_sensordefault(IDImageTypeInput* input, int32_t sensor_type);
/* The default palm-touch threshold, 50. */
ID_API void IDImageType_sensorpalmdefault(int32_t* threshold);
/* Empty, water and coverage detection combined into an image-type code (1
 * empty, 2 water, 3 normal, 4 partial, 5 between, -1 failed). 0 or the first
 * failing step's code (-1000, -1001, -1002). */
ID_API int32_t IDImageType(IDImageTypeResult* result, int32_t* type, IDImageTypeInput input);
/* The same; the mask output (width x height bytes, may be NULL) gets the
 * coverage mask. */
ID_API int32_t IDImageType_mask(unsigned char* mask, IDImageTypeResult* result, int32_t* type,
                                IDImageTypeInput input);
/* Six-class network (67,294 words) on the central 108 x 20 crop: class 0..5
 * or -1 into *class_index. 0; -1001 for a null argument; -1000 (output
 * untouched) for an image under 108 x 20. */
ID_API int32_t IDimage_type_general(const unsigned char* pixels, int32_t width, int32_t height,
                                    const int32_t* weights, int32_t* class_index);
/* Six-class index of an image of at least 108 x 20 (a 120 x 25 image is
 * normalised first); -1 otherwise. */
ID_API int32_t IPres_image_type_identifier_filter_typical_616(const unsigned char* pixels,
                                                              int32_t width, int32_t height,
                                                              const int32_t* weights);
/* Five-class index of a 120 x 25 image; -1 for another size or without
 * memory. */
ID_API int32_t IPres_image_type_identifier_filter_528(const unsigned char* pixels, int32_t width,
                                                      int32_t height, const int32_t* weights);
/* The five-class residual network (128,061 words) on a 120 x 25 plane: the
 * first strictly greatest score above 0, or -1. -1 for another size or
 * without memory; -1001 for a null argument. */
ID_API int32_t rn_inference_five_classes_528(const int32_t* plane, int32_t width, int32_t height,
                                             const int32_t* weights);

/* ---- Palm-touch detection ------------------------------------------------- */

/* Palm network of 26,010 words on the central 108 x 20 crop; decision 1 or 0
 * into *decision. 0; -1000 for an image under 108 x 20 or a failed network;
 * -1001 for a null argument (no network run). */
ID_API int32_t IDpalm_touch_general(const unsigned char* pixels, int32_t width, int32_t height,
                                    const int32_t* weights, int32_t* decision);
/* One-channel palm network (17,818 words) on the central 108 x 20 crop, or
 * the DA617 network (37,274 words) on a 132 x 32 image; 1 when the second
 * class share is below 50, else 0; -1 for an image under 108 x 20; -1002
 * without memory. */
ID_API int32_t IPpalm_touch_general(const unsigned char* pixels, int32_t width, int32_t height,
                                    const int32_t* weights);
/* One-channel palm network with the caller's threshold (-1 = 50); the
 * second class share and the gray-level range are written out. */
ID_API int32_t IPpalm_touch_1Cgeneral(const unsigned char* pixels, int32_t width, int32_t height,
                                      const int32_t* weights, int32_t* share, int32_t threshold,
                                      int32_t* range);
/* DA617 palm network; -1 unless the image is 132 x 32; -1002 without
 * memory. */
ID_API int32_t IPpalm_touch_DA617(const unsigned char* pixels, int32_t width, int32_t height,
                                  const int32_t* weights, int32_t* share, int32_t threshold);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_TYPE_DETECT_H */
