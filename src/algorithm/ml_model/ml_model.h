// Per-model integer networks: block classifiers, border extension and image
// enhancement. Each network runs a fixed sequence of layers over one flat
// weight array (see DeepLearningLib/dl_layers.h for the layout) and turns its
// last layer's outputs into a result.
//
// Work memory comes from the caller's work area or from KSAlloc, never from
// large stack buffers. A network whose allocation fails, or whose layers
// raise the layer library's allocation-failure flag, logs one line at level 6
// and returns its documented fallback:
//   block classes and flags            0 (class 0, "not a finger block");
//   ml_vgg_inference_qty               three scores of 0;
//   border-extension networks          G3_ERR_GENERAL, strip left untouched;
//   enhancement, separable descriptor  G3_ERR_GENERAL, output not to be used.
#pragma once

#include <cstdint>

// Number of weight words the calling thread's last network run consumed (the
// sum of its layers' returns). Lets tests pin each network's weight walk.
int32_t ml_last_weight_words();

extern "C" {

// Percentage softmax of n outputs into pct[0..n-1]: 100 x e(k) / sum e, with
// e(k) the fixed-point exponential of o(k) - max o in 1/256 units, 0 below
// -4095.
void ml_percentage_softmax(const int32_t* outputs, int32_t n, int32_t* pct);

// Block classification.
int32_t ml_vgg_inference_qty_16(const int32_t* input, int32_t width, int32_t height,
                                const int32_t* weights);
int32_t ml_vgg_inference_qty_ZI528_ZI616_16(const int32_t* input, int32_t width, int32_t height,
                                            int32_t* work, const int32_t* weights, int32_t* pct);
int32_t ml_vgg_inference_qty_ZI616_16(const int32_t* input, int32_t width, int32_t height,
                                      int32_t* work, const int32_t* weights, int32_t* pct);
int32_t ml_vgg_inference_qty_ZI528_16(const int32_t* input, int32_t width, int32_t height,
                                      int32_t* work, const int32_t* weights, int32_t* pct);
int32_t ml_vgg_inference_qty_32(const int32_t* input, int32_t width, int32_t height,
                                int32_t* work, const int32_t* weights);
int32_t ml_vgg_inference_qty(const int32_t* input, int32_t* scores, const int32_t* weights);
int32_t mlvgg_inference(const int32_t* input, int32_t* scores, const int32_t* weights);
int32_t ml_rn_is_finger_block(int32_t* input, int32_t margin, const int32_t* weights);
// The finger-block answers (1 or 0) of the two-class network (s0 + margin >
// s1) and of ml_rn_is_finger_block, but -1 when memory failed, where the
// plain forms answer 0 ("not a finger block").
int32_t mlvgg_finger_block_or_fail(const int32_t* input, int32_t margin, const int32_t* weights);
int32_t ml_rn_finger_block_or_fail(int32_t* input, int32_t margin, const int32_t* weights);

// Border extension on a strip of `width` values per row: the known rows,
// then the rows to predict. 0, or G3_ERR_GENERAL when memory failed.
int32_t ml_vgg_generate_edge(int32_t* strip, int32_t width, int32_t unused,
                             const int32_t* weights, int32_t* work);
int32_t ml_vgg_generate_edge_11to5(int32_t* strip, int32_t width, int32_t known_rows,
                                   const int32_t* weights, int32_t* work);
int32_t ml_vgg_generate_edge_7to3(int32_t* strip, int32_t width, int32_t known_rows,
                                  const int32_t* weights, int32_t* work);
int32_t ml_vgg_generate_edge_11to5_v1(int32_t* strip, int32_t width, int32_t known_rows,
                                      const int32_t* weights, int32_t* work);
int32_t ml_vgg_generate_edge_2(int32_t* image, int32_t width, int32_t rows,
                               const int32_t* weights);

// Image to image with three 5x5 layers (1-4-8-1 channels), a x b planes.
int32_t ml_predict_SuperResolution(const int32_t* input, int32_t* output, int32_t a, int32_t b,
                                   const int32_t* weights);
int32_t ml_generate_WettoNormal(const int32_t* input, int32_t* output, int32_t a, int32_t b,
                                const int32_t* weights);
}

extern "C" {

// Descriptor networks: 128 output bytes of 0 or 1. The 5-layer network
// works in a zero-filled area of 21,728 bytes (the two padded 18 x 18 input
// planes may lie at its start) and leaves the bytes at byte 21,600; it
// returns its last layer's word count. The older ones leave them at byte
// 22,592 of a 22,720-byte record (ml_vgg_descriptor_init).
int32_t ml_vgg_descriptor_typical_2input_5layers(const int32_t* input, int32_t width,
                                                 int32_t height, const int32_t* weights,
                                                 int32_t* work);
int32_t ml_vgg_descriptor_typical_2channel(const int16_t* input, int32_t width, int32_t height,
                                           const int32_t* weights, int32_t* work);
int32_t ml_vgg_descriptor_typical_3channel(int32_t* input, int32_t width, int32_t height,
                                           const int32_t* weights, uint8_t* record);
// 0, or G3_ERR_GENERAL (record untouched) when memory failed.
int32_t ml_one_dimention(const int32_t* input, int32_t a, int32_t b, const int32_t* weights,
                         uint8_t* record);
void* ml_vgg_descriptor_init();

// Match prediction: output 1 - output 0 of a two-class network over c
// planes; 0 (neutral) when memory failed.
int32_t ml_inference_predict_ZI616(const int32_t* input, int32_t width, int32_t height,
                                   int32_t channels, const int32_t* weights);
int32_t ml_inference_predict_ZI616_neon_s16(const int16_t* input, int32_t width, int32_t height,
                                            int32_t channels, const int32_t* weights);
int32_t ml_inference_predict_DA617(const int32_t* input, int32_t width, int32_t height,
                                   int32_t channels, const int32_t* weights);
int32_t ml_inference_predict_ZU523_48x11(const int32_t* input, int32_t width, int32_t height,
                                         int32_t channels, const int32_t* weights);
int32_t ml_inference_predict_ZI528_50x10_5ch(const int32_t* input, int32_t width, int32_t height,
                                             const int32_t* weights);
int32_t ml_inference_predict_ZI528_50x10(const int32_t* input, int32_t width, int32_t height,
                                         const int32_t* weights);
int32_t ml_inference_predict_ZU523_55x10(const int32_t* input, int32_t width, int32_t height,
                                         const int32_t* weights);
int32_t ml_vgg_predict_VO525_score(const int32_t* input, int32_t width, int32_t height,
                                   const int32_t* weights);
int32_t ml_vgg_predict_VO525_17x17(const int32_t* input, int32_t width, int32_t height,
                                   const int32_t* weights);
int32_t ml_inference_predict_ZO521_19x19(const int32_t* input, int32_t width, int32_t height,
                                         const int32_t* weights);
}

extern "C" {

// Per-sensor predictors on plain planes (width and height must be the
// network's own size, except for ml_vgg6 and ml_vgg6_linear). Two-class
// score output 1 - output 0 unless noted; 0 when memory failed.
#define ML_PREDICTOR(fn) \
  int32_t fn(const int32_t* input, int32_t width, int32_t height, const int32_t* weights)
ML_PREDICTOR(ml_vgg_predict_DO713_36p);
ML_PREDICTOR(ml_vgg_predict_DO713_46p);
ML_PREDICTOR(ml_vgg_predict_DO713_35p);
ML_PREDICTOR(ml_vgg_predict_DO713_51p);
ML_PREDICTOR(ml_vgg_predict_DO713_learning);
ML_PREDICTOR(ml_vgg_predict_DO713_31p_QTY);
ML_PREDICTOR(ml_vgg_predict_G6_31p);
ML_PREDICTOR(ml_vgg_predict_G6_31p_dist128);
ML_PREDICTOR(ml_vgg_predict_ZI528_50p);
ML_PREDICTOR(ml_vgg_predict_DI522_18p);
ML_PREDICTOR(ml_vgg_predict_DI522_14p);
ML_PREDICTOR(ml_inference_predict_ZI528_450);
ML_PREDICTOR(ml_vgg_predict_ZI528_450);
ML_PREDICTOR(ml_vgg_predict_ZI528_50x9p);
ML_PREDICTOR(ml_vgg_predict_ZI528_50x9);
ML_PREDICTOR(ml_vgg_predict_ZI528_56x8);
ML_PREDICTOR(ml_vgg_predict_ZI528);
ML_PREDICTOR(ml_vgg_predict_DO713);
ML_PREDICTOR(ml_vgg_predict_ZI702);          // single output
ML_PREDICTOR(ml_vgg_predict_RU516_Embedded);
ML_PREDICTOR(ml_vgg6);
ML_PREDICTOR(ml_vgg6_linear);                // single output clamped to 0..768
ML_PREDICTOR(ml_inference_predict_RU516_int16);
ML_PREDICTOR(ml_inference_predict_RU516_int8);
ML_PREDICTOR(ml_inference_predict_RU516_int16_2);  // output 0 - output 1
ML_PREDICTOR(ml_inference_predict_VDM_ZI528);      // single output
ML_PREDICTOR(ml_vgg_predict_528_VDM_crop_116);     // single output, 116 x 21
ML_PREDICTOR(ml_predict_VDM);                      // single output
#undef ML_PREDICTOR

// Latent-pair networks: six values; a record of twelve values (0..255 via
// the sigmoid table, or 0/1); 800 values in two rows of 400.
int32_t ml_fc4(const int32_t* values, const int32_t* weights);
int32_t ml_fc6_latent_12(const int32_t* record, const int32_t* weights);
int32_t ml_fc3_latent_12(const int32_t* record, const int32_t* weights);
int32_t ml_cnn_latent_2x400(const int32_t* input, const int32_t* weights);
}

extern "C" {

// Residual image classifiers on a 108 x 20 image (132 x 32 for DA617).
// Copies each w x h plane into a (w + 2k) x (h + 2k) plane at row k, column
// k; the border is not written.
void ml_rn_create_multiple_padding(const int32_t* source, int32_t* destination, int32_t planes,
                                   int32_t width, int32_t height, int32_t border);
// Typical model state: 41,140 zero-filled words holding the padded input;
// NULL without memory. Release with ml_rn_mdl_typical_uninit.
int32_t* ml_rn_mdl_typical_init(const int32_t* input, int32_t width, int32_t height);
void ml_rn_mdl_typical_uninit(int32_t* state);
int32_t ml_rn_inference_typical_six_classes_616(int32_t* state, int32_t width, int32_t height,
                                                const int32_t* weights);
int32_t ml_rn_inference_typical_palm_616(int32_t* state, int32_t width, int32_t height,
                                         const int32_t* weights);
int32_t ml_rn_inference_typical_palm_general(int32_t* state, int32_t width, int32_t height,
                                             const int32_t* weights, int32_t* pct);
// The classifiers: -1 for a wrong size and when memory failed.
int32_t ml_image_type_six_classes_616(const int32_t* input, int32_t width, int32_t height,
                                      const int32_t* weights);
int32_t ml_palm_touch_616(const int32_t* input, int32_t width, int32_t height,
                          const int32_t* weights);
int32_t ml_palm_touch_general(const int32_t* input, int32_t width, int32_t height,
                              const int32_t* weights, int32_t* pct, int32_t threshold);
// Plain-plane networks: output 0 - output 1, percentages into pct (0 and
// zero percentages when memory failed).
int32_t ml_rn_inference_typical_palm_general2C(const int32_t* input, int32_t width,
                                               int32_t height, const int32_t* weights,
                                               int32_t* pct);
int32_t ml_rn_inference_typical_palm_general1C(const int32_t* input, int32_t width,
                                               int32_t height, const int32_t* weights,
                                               int32_t* pct);
int32_t ml_rn_inference_typical_palm_DA617(const int32_t* input, int32_t width, int32_t height,
                                           const int32_t* weights, int32_t* pct);
int32_t ml_palm_touch_general2C(const int32_t* input, int32_t width, int32_t height,
                                const int32_t* weights, int32_t* pct, int32_t threshold);
int32_t ml_palm_touch_general1C(const int32_t* input, int32_t width, int32_t height,
                                const int32_t* weights, int32_t* pct, int32_t threshold);
int32_t ml_palm_touch_DA617(const int32_t* input, int32_t width, int32_t height,
                            const int32_t* weights, int32_t* pct, int32_t threshold);
// Water drops (two channels): class -1, 0 or 1; -1 also for a wrong size
// and when memory failed.
int32_t ml_inference_water_detect(const int32_t* input, int32_t width, int32_t height,
                                  const int32_t* weights, int32_t* pct);
int32_t ml_inference_water_detect_617(const int32_t* input, int32_t width, int32_t height,
                                      const int32_t* weights, int32_t* pct);
// The 108 x 20 network with `bias_shift` added to the first final bias and
// taken from the second (saturating), on a copy of the last layer.
int32_t ml_inference_water_detect_shifted(const int32_t* input, int32_t width, int32_t height,
                                          const int32_t* weights, int32_t* pct,
                                          int32_t bias_shift);
}
