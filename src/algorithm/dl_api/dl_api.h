// Model front end: the operations that turn images, block grids and keypoint
// maps into network input, run one network and read its result.
//
// Every operation is a plain function without state. Work memory comes from
// KSAlloc and is freed before the operation returns. Sizes that come from a
// sensor are checked before anything is read or written: an operation
// refuses a size its network or its record cannot hold, logs one line at
// level 6 and returns its documented fallback.
//
// The operations the image-detection library calls are also declared, with
// the same argument lists, in the public header g3_algorithm.h.
#pragma once

#include "g3_algorithm.h"

#include <cstdint>

// The maps a keypoint comparison leaves on the probe's keypoint grid. Each
// handle is a row-pointer image whose rows are contiguous; only its first row
// pointer is used, as a width x height plane in row-major order. The
// operations never write to the planes.
struct ml_match_planes {
  uint16_t** distance_map;   // smallest descriptor distance per cell, 65,535: no pair
  uint16_t** response_map;   // detector response (0..8,191) of that pair's probe keypoint
  uint8_t** partial_map;     // 0 or 1 per cell
  uint8_t** uniqueness_map;  // largest uniqueness byte per cell
};


static_assert(sizeof(mlqty_blocks) == 770, "the block map record is 770 bytes");
static_assert(__builtin_offsetof(mlqty_blocks, block_offset) == 258, "offsets start at byte 258");

// A grid of square blocks over a byte image stored row after row.
struct ml_block_grid {
  const uint8_t* image;
  int32_t width;
  int32_t height;
  int32_t blocks_across;
  int32_t blocks_down;
  int32_t block_size;
};

// Signatures of the adapters the option record holds.
using IMLMatchPredictFn = int32_t (*)(const ml_match_planes* planes, int32_t width,
                                      int32_t height, const int32_t* weights);
using IMLDescriptorFn = int32_t (*)(const uint8_t* patch, int32_t side, const int32_t* weights,
                                    uint8_t* descriptor, void* work);

extern "C" {

// ---- Match-prediction inputs, wrappers and adapters ----------------------

// Distance scales of the channel rules: 486 for the classic descriptor, 128
// for the 128-bit network descriptor.
enum : int32_t { ML_DIST_SCALE_486 = 486, ML_DIST_SCALE_128 = 128 };

// Fills `channels` (3, 4 or 5) planes of width x height words, channel c at
// word c x width x height: distance, pair present, response, partial (x256),
// uniqueness. Planes beyond the channel count are not read and may be NULL.
void ml_match_fill_tensor(const uint16_t* distance, const uint16_t* response,
                          const uint8_t* partial, const uint8_t* uniqueness, int32_t width,
                          int32_t height, int32_t channels, int32_t scale, int32_t* tensor);

// Allocates and fills the 486-scale tensor of 5 or 3 channels; the caller
// frees it with KSFree. NULL for another channel count, a non-positive grid
// or when memory fails.
int32_t* MLmatch_predict_gen_checkblock(const ml_match_planes* planes, int32_t width,
                                        int32_t height, int32_t channels);

// Wrappers: the network's output 1 - output 0. Each returns 0 (neutral) and
// logs one line when the grid is not the one its network is built for, or
// when its tensor cannot be allocated.
int32_t MLmatch_predict_ZI616_45x8_ch5(const uint16_t* distance, const uint16_t* response,
                                       const uint8_t* partial, const uint8_t* uniqueness,
                                       int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_ZI616_45x8_ch4(const uint16_t* distance, const uint16_t* response,
                                       const uint8_t* partial, int32_t width, int32_t height,
                                       const int32_t* weights);
int32_t MLmatch_predict_ZI616_45x8(const uint16_t* distance, const uint16_t* response,
                                   int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_DA617_42x9(const uint16_t* distance, const uint16_t* response,
                                   const uint8_t* partial, const uint8_t* uniqueness,
                                   int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_ZI528_5ch(const uint16_t* distance, const uint16_t* response,
                                  const uint8_t* partial, const uint8_t* uniqueness, int32_t width,
                                  int32_t height, const int32_t* weights);
int32_t MLmatch_predict_ZI528_50x10(const uint16_t* distance, const uint16_t* response,
                                    int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_ZU523_55x10(const uint16_t* distance, const uint16_t* response,
                                    int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_ZU523_48x11_ch5(const uint16_t* distance, const uint16_t* response,
                                        const uint8_t* partial, const uint8_t* uniqueness,
                                        int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_VO525_dist486(const uint16_t* distance, const uint16_t* response,
                                      int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_VO525_17x17_dist486(const uint16_t* distance, const uint16_t* response,
                                            int32_t width, int32_t height,
                                            const int32_t* weights);
int32_t MLmatch_predict_ZO521_19x19(const uint16_t* distance, const uint16_t* response,
                                    int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_DO713_36p(const uint16_t* distance, const uint16_t* response,
                                  int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_DO713_46p(const uint16_t* distance, const uint16_t* response,
                                  int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_DO713_51p_dist128(const uint16_t* distance, const uint16_t* response,
                                          int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_RU516_Embedded(const uint16_t* distance, const uint16_t* response,
                                       int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_DI522_18p(const uint16_t* distance, const uint16_t* response,
                                  int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_DI522_14p(const uint16_t* distance, const uint16_t* response,
                                  int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_G6_31p_dist128_Nm(const uint16_t* distance, const uint16_t* response,
                                          int32_t width, int32_t height, const int32_t* weights);
int32_t MLmatch_predict_G6_31p_dist128_N(const uint16_t* distance, const uint16_t* response,
                                         int32_t width, int32_t height, const int32_t* weights);

// Adapters held in the option record. Besides the wrapper's checks, an
// adapter runs its network only when the table is a shipped table of exactly
// that network's word count (g3_table_words); otherwise 0 and one log line.
// The 3-channel adapters read only the first two planes.
int32_t IMLmatch_predict_ZI616_45x8(const ml_match_planes* planes, int32_t width, int32_t height,
                                    const int32_t* weights);
int32_t IMLmatch_predict_DA617_42x9(const ml_match_planes* planes, int32_t width, int32_t height,
                                    const int32_t* weights);
int32_t IMLmatch_predict_ZI528_50x10(const ml_match_planes* planes, int32_t width,
                                     int32_t height, const int32_t* weights);
int32_t IMLmatch_predict_ZU523_55x10(const ml_match_planes* planes, int32_t width,
                                     int32_t height, const int32_t* weights);
int32_t IMLmatch_predict_VO525_dist486(const ml_match_planes* planes, int32_t width,
                                       int32_t height, const int32_t* weights);
int32_t IMLmatch_predict_VO525_17x17_dist486(const ml_match_planes* planes, int32_t width,
                                             int32_t height, const int32_t* weights);
int32_t IMLmatch_predict_ZO521_19x19(const ml_match_planes* planes, int32_t width,
                                     int32_t height, const int32_t* weights);

// Descriptor adapters: 0, or G3_ERR_NULL_ARGUMENT / G3_ERR_INVALID_INPUT
// (descriptor untouched) as the descriptor operations below.
int32_t IMLDescriptor_DA617_18x18(const uint8_t* patch, int32_t side, const int32_t* weights,
                                  uint8_t* descriptor, void* work);
int32_t IMLDescriptor_ZI528_16x16(const uint8_t* patch, int32_t side, const int32_t* weights,
                                  uint8_t* descriptor, void* work);

// Enhancement adapters (see MLgenerate_WettoNormal).
int32_t IMLgenerate_WettoNormal(const uint8_t* source, uint8_t* destination, int32_t width,
                                int32_t height, const int32_t* weights);
int32_t IMLgenerate_SuperResolution(const uint8_t* source, uint8_t* destination, int32_t width,
                                    int32_t height, const int32_t* weights);

// ---- Block quality -------------------------------------------------------

// Offsets (y x width + x) of the grid's blocks in grid order; NULL offsets
// are allowed. The grid must satisfy ml_block_grid_valid.
void ml_blocks_info(const ml_block_grid* grid, uint16_t* offsets);
// True when the grid fits a block map: 1..255 blocks, 1..65,536 pixels, and
// either an image at least one block wide and high, or (when
// `whole_image_ok`) one no larger than a block in both directions.
bool ml_block_grid_valid(const ml_block_grid* grid, bool whole_image_ok);
// Widened blocks into consecutive block_size^2-word slots; the number of
// blocks sampled (1 when the whole image fits one block, no offsets then).
int32_t ml_vgg_sample_blocks(const ml_block_grid* grid, int32_t* tensor, uint16_t* offsets);
// 32-pixel blocks whose centre lies within `radius` of the image centre, at
// most 256 of them; the number taken.
int32_t ml_vgg_sample_blocks_circle(const uint8_t* image, int32_t width, int32_t height,
                                    int32_t blocks_across, int32_t blocks_down, int32_t radius,
                                    int32_t* tensor, uint16_t* offsets);
int32_t count_block_sum(const int32_t* values, int32_t count);
// Class 0, 1 or 2 of a 32 x 32 block (1,024 words), seen by the network as
// its 16 x 16 reduction by 2 x 2 means.
int32_t ml_vgg_is_finger_block_three_type(const int32_t* block, const int32_t* weights);

// Scores; the block map (may be NULL) gets the map, or an empty map when
// the grid is refused or memory fails (score 0 then).
int32_t MLfinger_detect_three_type_16(const uint8_t* image, int32_t width, int32_t height,
                                      int32_t blocks_across, int32_t blocks_down,
                                      const int32_t* weights, mlqty_blocks* map);
// 0 and the caller's map untouched when memory fails.
int32_t MLfinger_detect_four_type(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t blocks_across, int32_t blocks_down,
                                  const int32_t* weights, mlqty_blocks* map);
int32_t MLfinger_detect_three_type(const uint8_t* image, int32_t width, int32_t height,
                                   int32_t blocks_across, int32_t blocks_down,
                                   const int32_t* weights, mlqty_blocks* map);
int32_t MLfinger_detect_three_type_circle(const uint8_t* image, int32_t width, int32_t height,
                                          int32_t blocks_across, int32_t blocks_down,
                                          int32_t radius, const int32_t* weights,
                                          mlqty_blocks* map);

// Weight words of the two finger-block networks.
constexpr int32_t ML_VGG_FINGER_BLOCK_WORDS = 292;
constexpr int32_t ML_RN_FINGER_BLOCK_WORDS = 13530;
// Whether `weights` may be handed to the finger-block network `network` (1
// the residual one, any other the two-class one): a shipped table must have
// exactly that network's size; a table of the caller's own making, whose
// size nothing records, is the caller's to get right.
bool ml_finger_block_table_fits(const int32_t* weights, int32_t network);

// The finger-block answer of ML_rn_is_finger_block (network 1) or
// MLvgg_is_finger_block (any other choice), but -1 when the network had no
// memory, where those answer 0.
int32_t ml_finger_block_answer(int32_t* block, int32_t margin, const int32_t* weights,
                               int32_t network);

// Network forwarders.
int32_t MLqty_predict_ZI528_16(const int32_t* input, int32_t width, int32_t height, int32_t* work,
                               const int32_t* weights, int32_t* scores);
int32_t MLqty_predict_ZI616_16(const int32_t* input, int32_t width, int32_t height, int32_t* work,
                               const int32_t* weights, int32_t* scores);
int32_t MLqty_predict_ZI528_ZI616_16(const int32_t* input, int32_t width, int32_t height,
                                     int32_t* work, const int32_t* weights, int32_t* scores);
int32_t MLqty_predict_DO713_32(const int32_t* input, int32_t width, int32_t height, int32_t* work,
                               const int32_t* weights);

// ---- Other front-end operations -----------------------------------------

// Writes "1.0.2.31" and its terminating zero: 9 bytes.
void get_ML_lib_version(char* buffer);

// Enhancement: destination = min(network output, 255) per pixel. 0, or -1
// (destination untouched) for a bad size or when memory fails.

// The central 108 x 20 crop of an image at least that large, each pixel p as
// scale x p - offset, into 2,160 words. False for a smaller image.
bool ml_central_crop(const uint8_t* image, int32_t width, int32_t height, int32_t scale,
                     int32_t offset, int32_t* tensor);

// Image type and palm touch: the network's result; -1 for an image smaller
// than the crop, a wrong plane size, or when memory fails.
int32_t MLpalm_touch_general(const uint8_t* image, int32_t width, int32_t height,
                             const int32_t* weights, int32_t* score, int32_t threshold);
int32_t MLpalm_touch_general2C(const int32_t* plane, int32_t unused_width, int32_t unused_height,
                               const int32_t* weights, int32_t* score, int32_t threshold);

// Coverage: percentages 0..100; -1 when memory fails.
int32_t MLvdm_check(const uint8_t* image, int32_t unused_a, int32_t unused_b,
                    const int32_t* weights);
int32_t MLvdm_528_check_crop_116(const uint8_t* image, int32_t width, int32_t height,
                                 const int32_t* weights);

// Finger-block and water tests.

// Latent-print predictors. The diagonal predictor returns 0..255; 127 (the
// value of a network result of 0) when the divisor word is 0 or the planes
// are smaller than 1 x 1, -1 when memory fails.
int32_t MLlatent_predict(int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5,
                         const int32_t* weights);
int32_t MLlatent_predict_G5_pair(const int32_t* record, const int32_t* weights);
int32_t MLlatent_predict_G5_diagonal_pixels(const int16_t* p, const int16_t* q, int32_t a,
                                            int32_t b, const int32_t* parameters);
// Result 0..255 of a network result f: truncate(f / 256) + 127, clamped.
int32_t ml_latent_byte(int32_t f);

// Compatibility of two 16-bit planes of at least 200 x 200; 0 (neutral) for
// a divisor of 0 or smaller planes; -1 when memory fails.
int32_t MLbds_compatibility(const int16_t* first, const int16_t* second, int32_t width,
                            int32_t height, int32_t divisor, const int32_t* weights);

// Fake-finger tests on RU516 images (70 x 57); -1 for an image too small
// for the crop or when memory fails.
int32_t MLfake_fingerprint_test_516_int8(const uint8_t* image, int32_t width, int32_t height,
                                         const int32_t* weights);
int32_t MLfake_fingerprint_test_516_int16(const uint8_t* image, int32_t width, int32_t height,
                                          const int32_t* weights);
int32_t MLfake_fingerprint_test_516_int16_2(const uint8_t* image, int32_t width,
                                            int32_t height, const int32_t* weights);

// Image utilities, in place. An empty image is left as it is.
void histogram_equalize(uint8_t* image, int32_t width, int32_t height);
// 0; -1 (image unchanged) when memory fails.
int32_t MLimage_median_filter_2x2(uint8_t* image, int32_t width, int32_t height);
// Pixels above the high percentile level become 255, those below the low
// level 0, the others are stretched between the two. When the levels
// coincide the pixels at that level keep their value; when they cross (above
// 50 percent) pixels above the high level become 255 and all others 0.
void MLcontrast_stretching(uint8_t* image, int32_t width, int32_t height, int32_t percent);

// ---- Border extension ----------------------------------------------------

// Work area sizes the callers give: 245,760 bytes for the 5-line and 7-to-3
// forms, 491,520 for the 11-to-5 form.
enum : int32_t { ML_EDGE_WORK_BYTES = 245760, ML_EDGE_WORK_BYTES_11TO5 = 491520 };

// Bytes of work area a form needs for these sizes and line counts (strips of
// the longer phase, then the network's scratch); -1 when the counts are not
// ones the form supports or the image is smaller than the form's known
// lines. `known` is 5, 7 or 11.
int64_t ml_edge_work_bytes(int32_t known, int32_t width, int32_t height, int32_t rows,
                           int32_t columns);

// 0; -1 with the canvas and sizes untouched when the counts or sizes are
// refused or the need exceeds the documented work area; -1 also when the
// network fails (the canvas is then not to be used).
int32_t MLgenerate_edge(const uint8_t* source, uint8_t* canvas, int32_t* width, int32_t* height,
                        int32_t rows, int32_t columns, const int32_t* weights, int32_t* work);
int32_t MLgenerate_edge_11to5(const uint8_t* source, uint8_t* canvas, int32_t* width,
                              int32_t* height, int32_t rows, int32_t columns,
                              const int32_t* weights, int32_t* work);

// ---- Network descriptor --------------------------------------------------

enum : int32_t { ML_DESCRIPTOR_WORK_BYTES = 21728, ML_DESCRIPTOR_WORK_BYTES_16 = 22720 };

// A zeroed work area of 22,720 bytes (large enough for every form), or NULL.
void* MLdescriptor_init();
void MLdescriptor_uninit(void* work);
// OR the network's 128 bits into descriptor[0..15], output i in bit i % 8 of
// byte i / 8. 0; G3_ERR_NULL_ARGUMENT for a NULL argument, G3_ERR_INVALID_INPUT
// for a side other than the form's (18, 32, 16); the descriptor is then
// untouched.
int32_t MLdescriptor_36(const uint8_t* patch, int32_t side, const int32_t* weights,
                        uint8_t* descriptor, void* work);
int32_t MLdescriptor_32(const uint8_t* patch, int32_t side, const int32_t* weights,
                        uint8_t* descriptor, void* work);
int32_t MLdescriptor_16(const uint8_t* patch, int32_t side, const int32_t* weights,
                        uint8_t* descriptor, void* work);
}
