// Small front ends that prepare one network's input, run it and read its
// result: enhancement, image type and palm touch, coverage, finger blocks,
// water, latent prints, compatibility, fake fingers, and three image
// utilities.
#include "dl_api/dl_api.h"
#include "dl_api/dl_api_common.h"
#include "g3_sys/g3_wrap.h"
#include "g3_table/g3_weights.h"
#include "ml_model/ml_model.h"

#include <algorithm>
#include <cstring>

namespace {

// Each entry point checks its arguments, builds the integer input one network expects, runs it and
// turns its answer into a return value, logging once and returning -1, 0 or a neutral value when
// it refuses. Most classifiers share one path: on_crop allocates a kCropW x kCropH tensor,
// ml_central_crop fills it from the image centre with a per-network scale and offset, and a lambda
// calls the network. The fake-finger tests cut fixed windows with on_fake_crop. One of them first
// runs the median filter and the contrast stretch defined at the end of the file on a copy of the
// image. Temporary tensors live in dlapi::Block objects for the length of one call.
constexpr int32_t kCropW = 108;
constexpr int32_t kCropH = 20;

using Enhance = int32_t (*)(const int32_t*, int32_t*, int32_t, int32_t, const int32_t*);

// Widens the bytes to an int32 plane, lets the network write a second plane of the same size
// placed right after it in one allocation, and narrows the results to bytes after capping them at
// 255. A nonzero network return becomes -1, and destination is then left unwritten.
int32_t enhance(const char* function, Enhance network, const uint8_t* source,
                uint8_t* destination, int32_t width, int32_t height, const int32_t* weights) {
  if (source == nullptr || destination == nullptr || weights == nullptr || width < 1 ||
      height < 1) {
    DLAPI_REFUSE(function, "%s==>bad arguments (%d x %d)", function, width, height);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(width) * height;
  dlapi::Block<int32_t> planes(2 * n);
  if (!planes) {
    DLAPI_REFUSE(function, "%s==>no memory", function);
    return -1;
  }
  int32_t* in = planes.get();
  int32_t* out = in + n;
  for (int64_t i = 0; i < n; ++i) in[i] = source[i];
  if (network(in, out, width, height, weights) != 0) return -1;
  for (int64_t i = 0; i < n; ++i) destination[i] = static_cast<uint8_t>(std::min(out[i], 255));
  return 0;
}

// Runs `classify` on the central crop mapped as scale x p - offset; -1 for
// an image smaller than the crop or without memory.
template <typename Classify>
int32_t on_crop(const char* function, const uint8_t* image, int32_t width, int32_t height,
                int32_t scale, int32_t offset, Classify classify) {
  dlapi::Block<int32_t> tensor(kCropW * kCropH);
  if (!tensor) {
    DLAPI_REFUSE(function, "%s==>no memory", function);
    return -1;
  }
  if (!ml_central_crop(image, width, height, scale, offset, tensor.get())) {
    DLAPI_REFUSE(function, "%s==>image %d x %d smaller than the crop", function, width, height);
    return -1;
  }
  return classify(tensor.get());
}

// The fake-finger networks read a fixed 64 x 56 or 56 x 56 input cut from a
// 70 x 57 image at column x0, row y0.
template <typename Run>
int32_t on_fake_crop(const char* function, const uint8_t* image, int32_t width, int32_t height,
                     int32_t x0, int32_t y0, int32_t crop_w, Run run) {
  constexpr int32_t kCropRows = 56;
  if (image == nullptr || width < 70 || height < 57) {
    DLAPI_REFUSE(function, "%s==>image %d x %d smaller than 70 x 57", function, width, height);
    return -1;
  }
  dlapi::Block<int32_t> tensor(static_cast<int64_t>(crop_w) * kCropRows);
  if (!tensor) {
    DLAPI_REFUSE(function, "%s==>no memory", function);
    return -1;
  }
  // Rows y0 .. y0 + 55 and columns x0 .. x0 + crop_w - 1 are taken; x0 = 3 with a 64-wide crop
  // reads columns 3..66, and x0 = 7, y0 = 1 with a 56-wide crop reads columns 7..62 and rows
  // 1..56, all inside the 70 x 57 minimum.
  for (int32_t y = 0; y < kCropRows; ++y)
    for (int32_t x = 0; x < crop_w; ++x)
      tensor.get()[y * crop_w + x] = image[static_cast<int64_t>(y + y0) * width + x + x0];
  return run(tensor.get());
}

}  // namespace

extern "C" {

void get_ML_lib_version(char* buffer) {
  // Nine bytes are copied, the text and its terminating zero, so buffer must hold at least nine.
  if (buffer != nullptr) std::memcpy(buffer, "1.0.2.31", 9);
}

int32_t MLgenerate_WettoNormal(const unsigned char* source, unsigned char* destination,
                               int32_t width, int32_t height, const int32_t* weights) {
  return enhance(__func__, ml_generate_WettoNormal, source, destination, width, height, weights);
}

int32_t MLgenerate_SuperResolution(const unsigned char* source, unsigned char* destination,
                                   int32_t width, int32_t height, const int32_t* weights) {
  return enhance(__func__, ml_predict_SuperResolution, source, destination, width, height,
                 weights);
}

// The margins are rounded down, and each pixel becomes scale x pixel - offset, row by row. A 112 x
// 24 image gives x0 = 2 and y0 = 2; with scale 2 and offset 255, pixel 0 becomes -255 and pixel
// 255 becomes 255.
bool ml_central_crop(const uint8_t* image, int32_t width, int32_t height, int32_t scale,
                     int32_t offset, int32_t* tensor) {
  if (image == nullptr || width < kCropW || height < kCropH) return false;
  const int32_t x0 = (width - kCropW) / 2, y0 = (height - kCropH) / 2;
  for (int32_t y = 0; y < kCropH; ++y) {
    const uint8_t* row = image + static_cast<int64_t>(y0 + y) * width + x0;
    for (int32_t x = 0; x < kCropW; ++x) tensor[y * kCropW + x] = scale * row[x] - offset;
  }
  return true;
}

int32_t MLimage_type_ZI616(const unsigned char* image, int32_t width, int32_t height,
                           const int32_t* weights) {
  return on_crop(__func__, image, width, height, 2, 255, [&](const int32_t* t) {
    return ml_image_type_six_classes_616(t, kCropW, kCropH, weights);
  });
}

int32_t MLpalm_touch_ZI616(const unsigned char* image, int32_t width, int32_t height,
                           const int32_t* weights) {
  // Scale 20 and offset 2550 map pixels 0..255 onto -2550..2550, ten times the image-type input's
  // range.
  return on_crop(__func__, image, width, height, 20, 2550, [&](const int32_t* t) {
    return ml_palm_touch_616(t, kCropW, kCropH, weights);
  });
}

int32_t MLpalm_touch_general(const uint8_t* image, int32_t width, int32_t height,
                             const int32_t* weights, int32_t* score, int32_t threshold) {
  return on_crop(__func__, image, width, height, 20, 2550, [&](const int32_t* t) {
    // The network fills two values; the second is reported through score when score is given, and
    // the network's own return is the answer.
    int32_t pct[2] = {};
    const int32_t r = ml_palm_touch_general(t, kCropW, kCropH, weights, pct, threshold);
    if (score != nullptr) *score = pct[1];
    return r;
  });
}

int32_t MLpalm_touch_general1C(const unsigned char* image, int32_t width, int32_t height,
                               const int32_t* weights, int32_t* score, int32_t threshold) {
  return on_crop(__func__, image, width, height, 20, 2550, [&](const int32_t* t) {
    int32_t pct[2] = {};
    const int32_t r = ml_palm_touch_general1C(t, kCropW, kCropH, weights, pct, threshold);
    if (score != nullptr) *score = pct[1];
    return r;
  });
}

// The plane must already be a prepared kCropW x kCropH input, because the two size arguments are
// not read.
int32_t MLpalm_touch_general2C(const int32_t* plane, int32_t, int32_t, const int32_t* weights,
                               int32_t* score, int32_t threshold) {
  int32_t pct[2] = {};
  const int32_t r = ml_palm_touch_general2C(plane, kCropW, kCropH, weights, pct, threshold);
  if (score != nullptr) *score = pct[1];
  return r;
}

int32_t MLpalm_touch_DA617(const int32_t* plane, int32_t width, int32_t height,
                           const int32_t* weights, int32_t* score, int32_t threshold) {
  int32_t pct[2] = {};
  const int32_t r = ml_palm_touch_DA617(plane, width, height, weights, pct, threshold);
  if (score != nullptr) *score = pct[1];
  return r;
}

// Reads 57 x 46 pixels whatever sizes are passed. The network's answer is clamped to 0..256 and
// turned into a percentage, so 128 gives (128 x 100) >> 8 = 50.
int32_t MLvdm_check(const uint8_t* image, int32_t, int32_t, const int32_t* weights) {
  constexpr int32_t kPixels = 57 * 46;
  dlapi::Block<int32_t> tensor(kPixels);
  if (!tensor) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return -1;
  }
  for (int32_t i = 0; i < kPixels; ++i) tensor.get()[i] = image[i];
  const int32_t r = std::clamp(ml_predict_VDM(tensor.get(), 57, 46, weights), 0, 256);
  return (r * 100) >> 8;
}

int32_t MLvdm_528_check_crop_116(const uint8_t* image, int32_t width, int32_t height,
                                 const int32_t* weights) {
  if (image == nullptr || width < 1 || height < 1) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  // The network reads a fixed 116 x 21 plane; a smaller image is zero-padded.
  dlapi::Block<int32_t> tensor(std::max<int64_t>(n, 116 * 21));
  if (!tensor) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return -1;
  }
  // (p x 255) >> 6 maps 64 to 255 and 255 to 1016, so inputs above 64 exceed the byte range.
  for (int64_t i = 0; i < n; ++i) tensor.get()[i] = (image[i] * 255) >> 6;
  const int32_t r = ml_vgg_predict_528_VDM_crop_116(tensor.get(), width, height, weights);
  // The clamped answer 0..1000 is returned in whole tenths: 875 gives 87.
  return std::clamp(r, 0, 1000) / 10;
}

int32_t MLvgg_inference_predict_VDM_ZI528(const int32_t* plane, int32_t width, int32_t height,
                                          const int32_t* weights) {
  return ml_inference_predict_VDM_ZI528(plane, width, height, weights);
}

// Without memory the answer is 0, whatever the margin.
int32_t MLvgg_is_finger_block(const int32_t* block, int32_t margin, const int32_t* weights) {
  return std::max(mlvgg_finger_block_or_fail(block, margin, weights), 0);
}

// A shipped table of another network would be read past its end: "not a
// finger block", and the block is left as it was.
int32_t ML_rn_is_finger_block(int32_t* block, int32_t margin, const int32_t* weights) {
  // Network 1 is checked: the table passes only if it reports 0 words or exactly
  // ML_RN_FINGER_BLOCK_WORDS.
  if (!ml_finger_block_table_fits(weights, 1)) {
    DLAPI_REFUSE("ML_rn_is_finger_block", "ML_rn_is_finger_block==>weight table of %d words, network needs %d",
                 g3_table_words(weights), ML_RN_FINGER_BLOCK_WORDS);
    return 0;
  }
  return ml_rn_is_finger_block(block, margin, weights);
}

// A null table counts as 0 words and passes, as does any table reporting 0 words. Otherwise
// network 1 needs ML_RN_FINGER_BLOCK_WORDS, and any other network value needs
// ML_VGG_FINGER_BLOCK_WORDS.
bool ml_finger_block_table_fits(const int32_t* weights, int32_t network) {
  const int32_t words = weights != nullptr ? g3_table_words(weights) : 0;
  return words == 0 || words == (network == 1 ? ML_RN_FINGER_BLOCK_WORDS : ML_VGG_FINGER_BLOCK_WORDS);
}

// Network 1 selects the RN answer; any other value selects the VGG one.
int32_t ml_finger_block_answer(int32_t* block, int32_t margin, const int32_t* weights, int32_t network) {
  return network == 1 ? ml_rn_finger_block_or_fail(block, margin, weights)
                      : mlvgg_finger_block_or_fail(block, margin, weights);
}

int32_t ML_detect_water(const int32_t* input, int32_t width, int32_t height,
                        const int32_t* weights, int32_t* shares) {
  return ml_inference_water_detect(input, width, height, weights, shares);
}

int32_t ML_detect_water_617(const int32_t* input, int32_t width, int32_t height,
                            const int32_t* weights, int32_t* shares) {
  return ml_inference_water_detect_617(input, width, height, weights, shares);
}

int32_t MLlatent_predict(int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5,
                         const int32_t* weights) {
  // x 256 in 32 bits, wrapping like the layers' own arithmetic.
  const int32_t x[6] = {g3::wrap_mul(v0, 256), g3::wrap_mul(v1, 256), g3::wrap_mul(v2, 256),
                        g3::wrap_mul(v3, 256), g3::wrap_mul(v4, 256), g3::wrap_mul(v5, 256)};
  return ml_fc4(x, weights);
}

int32_t MLlatent_predict_G5_pair(const int32_t* record, const int32_t* weights) {
  int32_t copy[12];
  // The network is handed a local copy of the 12 words rather than the caller's record.
  std::memcpy(copy, record, sizeof copy);
  return ml_fc6_latent_12(copy, weights);
}

int32_t ml_latent_byte(int32_t f) {
  // Divides by 256 in float, truncates toward zero and centres the result on 127 before clamping.
  // f = 2560 gives 10 and then 137; f = -300 gives -1.17, then -1, then 126.
  const float scaled = static_cast<float>(f) * 0.00390625f;
  return std::clamp(static_cast<int32_t>(scaled) + 127, 0, 255);
}

int32_t MLlatent_predict_G5_diagonal_pixels(const int16_t* p, const int16_t* q, int32_t a,
                                            int32_t b, const int32_t* parameters) {
  constexpr int32_t kNeutral = 127;
  // parameters holds the offset m and the divisor d first, and the network's weights start at
  // parameters + 2.
  const int32_t m = parameters[0], d = parameters[1];
  if (d == 0 || a < 1 || b < 1) {
    DLAPI_REFUSE(__func__, "%s==>divisor %d, planes %d x %d: neutral", __func__, d, a, b);
    return kNeutral;
  }
  // Four planes of a words; the network reads 800 values.
  dlapi::Block<int32_t> tensor(std::max<int64_t>(4LL * a, 800));
  if (!tensor) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return -1;
  }
  int32_t* t = tensor.get();
  // ((v - m) x 256) / d in 32 bits: the offset and divisor come from the
  // caller's table, so the difference and the product wrap like the layers'
  // arithmetic, and so does the quotient of INT32_MIN by -1.
  const auto scaled = [&](int16_t v) {
    return g3::wrap_div(g3::wrap_mul(g3::wrap_sub(v, m), 256), d);
  };
  const int64_t cells = static_cast<int64_t>(a) * b;
  // In a plane a wide, k x (a + 1) is row k, column k, and (k + 1) x (a - 1) is row k, column a -
  // 1 - k. The loop stops once either index would reach a x b. For a = 4, b = 3 it reads 0 and 3,
  // 5 and 6, 10 and 9, then stops at main index 15. The tensor holds four blocks of a: p main, p
  // anti, q main, q anti.
  for (int64_t k = 0; k < a && k * (a + 1) < cells && (k + 1) * (a - 1) < cells; ++k) {
    const int64_t main = k * (a + 1), anti = (k + 1) * (a - 1);
    t[k] = scaled(p[main]);
    t[a + k] = scaled(p[anti]);
    t[2 * a + k] = scaled(q[main]);
    t[3 * a + k] = scaled(q[anti]);
  }
  return ml_latent_byte(ml_cnn_latent_2x400(t, parameters + 2));
}

int32_t MLbds_compatibility(const int16_t* first, const int16_t* second, int32_t width,
                            int32_t height, int32_t divisor, const int32_t* weights) {
  constexpr int32_t kSide = 100;
  if (divisor == 0 || width < 2 * kSide || height < 2 * kSide) {
    DLAPI_REFUSE(__func__, "%s==>divisor %d, planes %d x %d: neutral", __func__, divisor, width,
                 height);
    return 0;
  }
  // The tensor holds two half-size planes. Only their top-left 100 x 100 corners are written, with
  // row stride hw, which is at least 100 because width is at least 200.
  const int32_t hw = width / 2, hh = height / 2;
  const int64_t plane = static_cast<int64_t>(hw) * hh;
  dlapi::Block<int32_t> tensor(2 * plane);
  if (!tensor) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return -1;
  }
  // For a 200 x 200 plane the window starts at 10000 + 50 = 10050, which is row 50, column 50, the
  // central 100 x 100 block.
  const int64_t start = static_cast<int64_t>(width) * height / 4 + width / 4;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      const int64_t at = start + static_cast<int64_t>(y) * width + x;
      // Each value is rounded to eighths and then divided by divisor; 100 gives 116 >> 3 = 14, and
      // with divisor 2 that becomes 7.
      tensor.get()[y * hw + x] = ((first[at] + 16) >> 3) / divisor;
      tensor.get()[plane + y * hw + x] = ((second[at] + 16) >> 3) / divisor;
    }
  return ml_vgg6_linear(tensor.get(), hw, hh, weights);
}

int32_t MLfake_fingerprint_test_516_int8(const uint8_t* image, int32_t width, int32_t height,
                                         const int32_t* weights) {
  return on_fake_crop(__func__, image, width, height, 3, 0, 64, [&](const int32_t* t) {
    // 5000 is added to the network's answer with 32-bit wrapping.
    return g3::wrap_add(ml_inference_predict_RU516_int8(t, 64, 56, weights), 5000);
  });
}

int32_t MLfake_fingerprint_test_516_int16(const uint8_t* image, int32_t width, int32_t height,
                                          const int32_t* weights) {
  return on_fake_crop(__func__, image, width, height, 3, 0, 64, [&](const int32_t* t) {
    return ml_inference_predict_RU516_int16(t, 64, 56, weights);
  });
}

int32_t MLfake_fingerprint_test_516_int16_2(const uint8_t* image, int32_t width,
                                            int32_t height, const int32_t* weights) {
  if (image == nullptr || width < 70 || height < 57) {
    DLAPI_REFUSE(__func__, "%s==>image %d x %d smaller than 70 x 57", __func__, width, height);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(width) * height;
  dlapi::Block<uint8_t> copy(n);
  if (!copy) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return -1;
  }
  std::memcpy(copy.get(), image, static_cast<size_t>(n));
  // The filter and the stretch work on a copy, so the caller's image is not changed; a filter
  // failure returns -1 before the network runs.
  if (MLimage_median_filter_2x2(copy.get(), width, height) != 0) return -1;
  MLcontrast_stretching(copy.get(), width, height, 2);
  return on_fake_crop(__func__, copy.get(), width, height, 7, 1, 56, [&](const int32_t* t) {
    return ml_inference_predict_RU516_int16_2(t, 56, 56, weights);
  });
}

// Maps each level v to round(255 x count of pixels at or below v / n). For the four pixels 0, 0,
// 1, 2, level 0 becomes (510 + 2) / 4 = 128, level 1 becomes 191 and level 2 becomes 255.
void histogram_equalize(uint8_t* image, int32_t width, int32_t height) {
  if (image == nullptr || width < 1 || height < 1) return;
  const int64_t n = static_cast<int64_t>(width) * height;
  int64_t histogram[256] = {};
  for (int64_t i = 0; i < n; ++i) ++histogram[image[i]];
  uint8_t table[256];
  int64_t cumulative = 0;
  for (int32_t v = 0; v < 256; ++v) {
    cumulative += histogram[v];
    table[v] = static_cast<uint8_t>((255 * cumulative + (n >> 1)) / n);
  }
  for (int64_t i = 0; i < n; ++i) image[i] = table[image[i]];
}

// Results go to a separate buffer and are copied back at the end, so every window reads the
// original pixels.
int32_t MLimage_median_filter_2x2(uint8_t* image, int32_t width, int32_t height) {
  if (image == nullptr || width < 1 || height < 1) return 0;
  const int64_t n = static_cast<int64_t>(width) * height;
  dlapi::Block<uint8_t> out(n);
  if (!out) {
    DLAPI_REFUSE(__func__, "%s==>no memory", __func__);
    return -1;
  }
  auto at = [&](int32_t y, int32_t x) { return image[static_cast<int64_t>(y) * width + x]; };
  uint8_t* o = out.get();
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v;
      if (y == 0 && x == 0) {
        v = at(0, 0);
      } else if (y == 0) {
        v = std::max(at(0, x - 1), at(0, x));
      } else if (x == 0) {
        v = std::max(at(y - 1, 0), at(y, 0));
      } else {
        uint8_t w[4] = {at(y - 1, x - 1), at(y - 1, x), at(y, x - 1), at(y, x)};
        std::sort(w, w + 4);
        // For a full 2 x 2 window the third smallest value is kept, so 10, 20, 30, 40 give 30. On
        // the first row and the first column the larger of the two available pixels is kept, and
        // the top-left pixel is kept as it is.
        v = w[2];
      }
      o[static_cast<int64_t>(y) * width + x] = v;
    }
  std::memcpy(image, o, static_cast<size_t>(n));
  return 0;
}

void MLcontrast_stretching(uint8_t* image, int32_t width, int32_t height, int32_t percent) {
  if (image == nullptr || width < 1 || height < 1) return;
  const int64_t n = static_cast<int64_t>(width) * height;
  // Pixel count to clip at each end, rounded; 100 pixels at 2 percent gives 2. When it is 0, low
  // stays -1 and high stays 256, so no pixel is clipped.
  const int64_t c = (n * percent + 50) / 100;
  int32_t low = -1, high = 256;
  if (c > 0) {
    int64_t histogram[256] = {};
    for (int64_t i = 0; i < n; ++i) ++histogram[image[i]];
    int64_t count = 0;
    // low becomes the first level at which the running count from 0 reaches c, and it stops at
    // 255.
    for (low = 0; low < 255 && (count += histogram[low]) < c; ++low) {
    }
    count = 0;
    // high is found the same way from 255 downward, and it stops at 0.
    for (high = 255; high > 0 && (count += histogram[high]) < c; --high) {
    }
  }
  // Crossed levels (above 50 percent) need no division: every pixel is above
  // high or below low. Equal levels leave the pixels at that level unchanged;
  // those above and below still go to 255 and 0.
  for (int64_t i = 0; i < n; ++i) {
    // Levels between low and high are spread linearly over 0..255; low 10, high 200 and v 105 give
    // 95 x 255 / 190 = 127.
    const int32_t v = image[i];
    if (v > high)
      image[i] = 255;
    else if (v < low)
      image[i] = 0;
    else if (high != low)
      image[i] = static_cast<uint8_t>(((v - low) * 255) / (high - low));
  }
}

}  // extern "C"
