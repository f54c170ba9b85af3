// Channel-wise convolution layers against the direct formula, plus the
// hand-made kernels and the known answers of each form.
#include "DeepLearningLib/dl_layers.h"
#include "conv_reference.h"
#include "g3_test_support.h"

#include <functional>
#include <string>

namespace {

using g3test::Activation;
using g3test::Taps;
using g3test::Tensor;

// Gives the number of outputs when every s-th pixel from 0 is a centre; for example, width 7 at
// stride 3 gives 3 (columns 0, 3 and 6). b must be positive.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

struct Shape {
  int width, height, in, out;
};

// The shapes cover a 1 × 1 plane, odd and even sizes, and up to 3 input and output channels, so
// the channel indexing of both weights and planes is exercised.
const Shape kShapes[] = {{5, 4, 1, 1}, {7, 3, 2, 3}, {1, 1, 1, 2}, {6, 6, 3, 2}, {9, 5, 2, 1},
                         {2, 7, 1, 3}};

// Runs one layer on exactly sized buffers and checks its word count.
struct LayerRun {
  Tensor output;
  // The layer's return value, which tests compare with the number of weight words it consumed.
  int32_t words;
};

template <typename Layer>
LayerRun run_layer(size_t output_size, Layer layer) {
  // The output is pre-filled with INT32_MIN, which neither reference can produce: reference_conv
  // yields values in [−32768, 32767] and reference_conv_uint8 yields values ≥ 0. Any element the
  // layer leaves unwritten therefore shows up as a mismatch.
  LayerRun run{Tensor(output_size, INT32_MIN), 0};
  run.words = layer(run.output.data());
  return run;
}

// Describes one layer entry point together with everything the reference needs to reproduce it:
// words per kernel, the strides to test, the tap geometry and the activation.
struct GeneralForm {
  std::string name;
  int taps;                          // kernel words
  std::vector<int> strides;
  Taps offsets;                      // tap positions relative to (s c, s r)
  Activation activation;
  // Adapts the differing layer signatures to a common (input, w, h, output, weights, in, out,
  // stride) call.
  std::function<int32_t(const Tensor&, int, int, int32_t*, const Tensor&, int, int, int)> layer;
};

std::vector<GeneralForm> general_forms() {
  const Taps three = g3test::square_taps(3, 1, 1);
  // Each form must match reference_conv with its own offsets; the flexible layer at border 1 is
  // expected to equal the plain 3x3 form.
  return {
      {"3x3", 9, {1, 2, 3}, three, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         return dl_rn_forward_propagations(x.data(), w, h, y, k.data(), in, out, s);
       }},
      {"flexible border 1", 9, {1, 2, 3}, three, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         return dl_rn_forward_propagations_flexible_padding(x.data(), w, h, y, k.data(), in, out,
                                                            s, 1);
       }},
      {"5x5", 25, {1, 2, 3}, g3test::square_taps(5, 1, 2), Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         // The 5x5 kernel is centred by origin 2, giving offsets −2..2 and 25 words per kernel.
         return dl_rn_forward_propagations_kernal_5(x.data(), w, h, y, k.data(), in, out, s);
       }},
      {"dilated linear", 9, {1, 2, 3}, g3test::square_taps(3, 2, 2), Activation::kLinear,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         // The dilated form reads every second pixel (offsets −2, 0, 2) and is linear, so negative
         // results survive.
         return dl_rn_forward_propagations_dialtion_linear(x.data(), w, h, y, k.data(), in, out,
                                                           s);
       }},
      {"vertical", 3, {1, 2, 3}, {{0, -1}, {0, 0}, {0, 1}}, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         // With last argument 1 the layer must match the vertical tap column; with 0, below, it
         // must match the horizontal tap row.
         return dl_rn_forward_propagations_one_dimension(x.data(), w, h, y, k.data(), in, out, s,
                                                         1);
       }},
      {"horizontal", 3, {1, 2, 3}, {{-1, 0}, {0, 0}, {1, 0}}, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         return dl_rn_forward_propagations_one_dimension(x.data(), w, h, y, k.data(), in, out, s,
                                                         0);
       }},
      {"kstride 1", 9, {1}, three, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int s) {
         // kstride is checked only at stride 1 here, where the centred taps hold; its stride-2 and
         // stride-3 behaviour differs and is tested separately.
         return dl_rn_forward_propagations_kstride(x.data(), w, h, y, k.data(), in, out, s);
       }},
      {"stride1", 9, {1}, three, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int) {
         // This layer takes no stride, so the form lists only stride 1 and ignores s.
         return dl_rn_forward_propagations_stride1(x.data(), w, h, y, k.data(), in, out);
       }},
      {"stride1 16-bit", 9, {1}, three, Activation::kRoundedRelu,
       [](const Tensor& x, int w, int h, int32_t* y, const Tensor& k, int in, int out, int) {
         // The default random_tensor range, −4096..4095, fits int16, so the narrowed copy holds
         // the same values.
         const std::vector<int16_t> narrow(x.begin(), x.end());
         return dl_rn_forward_propagations_stride1_s16(narrow.data(), w, h, y, k.data(), in, out);
       }},
  };
}

TEST(ConvolutionLayers, AgreeWithTheDirectFormula) {
  // A fixed seed keeps every failing case reproducible from its trace.
  std::mt19937 rng(6102);
  g3test::LeakCheck leaks;
  for (const GeneralForm& form : general_forms())
    for (const Shape& shape : kShapes)
      for (int s : form.strides) {
        SCOPED_TRACE(form.name + " " + std::to_string(shape.width) + "x" +
                     std::to_string(shape.height) + " in " + std::to_string(shape.in) + " out " +
                     std::to_string(shape.out) + " stride " + std::to_string(s));
        const Tensor input = g3test::random_tensor(rng, shape.width, shape.height, shape.in);
        const Tensor weights = g3test::random_weights(rng, shape.in, shape.out, form.taps);
        // Output sizes follow ceil_div, so a 5-wide plane at stride 2 gives 3 columns.
        const int ow = ceil_div(shape.width, s), oh = ceil_div(shape.height, s);
        const LayerRun run = run_layer(static_cast<size_t>(ow) * oh * shape.out, [&](int32_t* y) {
          return form.layer(input, shape.width, shape.height, y, weights, shape.in, shape.out, s);
        });
        // The word count must equal the whole weight tensor, every kernel plus every bias, so a
        // caller can step to the next layer's weights.
        EXPECT_EQ(run.words, static_cast<int32_t>(weights.size()));
        // The match is exact, so the 32-bit wrap and the rounding must agree element for element.
        EXPECT_EQ(run.output,
                  g3test::reference_conv(input, shape.width, shape.height, shape.in, shape.out,
                                         weights, ow, oh, s, form.offsets, form.activation));
      }
}

// Stride 2 pads only bottom and right: windows start at the pixel itself.
// Even sizes only (the layer's contract); any other stride leaves the bias.
TEST(ConvolutionLayers, KstrideTwoAndOtherStrides) {
  std::mt19937 rng(61022);
  // Even sizes only, so width / 2 and height / 2 are exact output sizes at stride 2.
  for (const Shape& shape : {Shape{6, 4, 2, 2}, Shape{2, 2, 1, 1}, Shape{8, 6, 3, 1}}) {
    const Tensor input = g3test::random_tensor(rng, shape.width, shape.height, shape.in);
    const Tensor weights = g3test::random_weights(rng, shape.in, shape.out, 9);
    const int ow = shape.width / 2, oh = shape.height / 2;
    LayerRun run = run_layer(static_cast<size_t>(ow) * oh * shape.out, [&](int32_t* y) {
      return dl_rn_forward_propagations_kstride(input.data(), shape.width, shape.height, y,
                                                weights.data(), shape.in, shape.out, 2);
    });
    // Origin 0 gives windows 2c..2c + 2 that start at the output's own pixel; at the right and
    // bottom edges, reads past the plane are 0 through `at`.
    EXPECT_EQ(run.output, g3test::reference_conv(input, shape.width, shape.height, shape.in,
                                                 shape.out, weights, ow, oh, 2,
                                                 g3test::square_taps(3, 1, 0)));
    // Zeroes every kernel word and keeps the last `out` words, which are the biases.
    Tensor zero_kernels = weights;
    std::fill(zero_kernels.begin(), zero_kernels.end() - shape.out, 0);
    const int o3 = ceil_div(shape.width, 3) * ceil_div(shape.height, 3);
    // The layer runs with the real kernels at stride 3, but the expectation uses zero kernels, so
    // the test requires outputs that depend on the biases alone.
    run = run_layer(static_cast<size_t>(o3) * shape.out, [&](int32_t* y) {
      return dl_rn_forward_propagations_kstride(input.data(), shape.width, shape.height, y,
                                                weights.data(), shape.in, shape.out, 3);
    });
    // Since every kernel word is zero, the taps passed here cannot change the expected values.
    EXPECT_EQ(run.output, g3test::reference_conv(input, shape.width, shape.height, shape.in,
                                                 shape.out, zero_kernels, ceil_div(shape.width, 3),
                                                 ceil_div(shape.height, 3), 3,
                                                 g3test::square_taps(3, 1, 1)));
  }
}

// Border p with stride 1: (w + 2p - 2) x (h + 2p - 2) windows over the plane
// padded by p; border 0 reads the plane itself.
TEST(ConvolutionLayers, FlexiblePaddingBordersAtStrideOne) {
  std::mt19937 rng(61023);
  for (int border : {0, 1, 2, 3})
    for (const Shape& shape : {Shape{10, 5, 1, 2}, Shape{4, 3, 2, 1}, Shape{3, 3, 1, 1}}) {
      SCOPED_TRACE("border " + std::to_string(border));
      const Tensor input = g3test::random_tensor(rng, shape.width, shape.height, shape.in);
      const Tensor weights = g3test::random_weights(rng, shape.in, shape.out, 9);
      // Each border p adds 2p − 2 to each dimension; for example, 10 × 5 gives 8 × 3 at border 0
      // and 12 × 7 at border 2.
      const int ow = shape.width + 2 * border - 2, oh = shape.height + 2 * border - 2;
      const LayerRun run = run_layer(static_cast<size_t>(ow) * oh * shape.out, [&](int32_t* y) {
        return dl_rn_forward_propagations_flexible_padding(input.data(), shape.width,
                                                           shape.height, y, weights.data(),
                                                           shape.in, shape.out, 1, border);
      });
      // Origin equal to the border shifts the window so that border 1 is centred and border 0
      // starts at the pixel.
      EXPECT_EQ(run.output, g3test::reference_conv(input, shape.width, shape.height, shape.in,
                                                   shape.out, weights, ow, oh, 1,
                                                   g3test::square_taps(3, 1, border)));
    }
  // The known shape: border 0 on 10 x 5 gives 8 x 3.
  const Tensor input(50, 1);
  // Nine kernel words and one bias. A centre weight of 65536 on an input of 1 gives acc 65536,
  // which rounds to exactly 1.
  Tensor weights(10, 0);
  weights[4] = 65536;
  // 24 = 8 × 3 outputs for one channel.
  const LayerRun run = run_layer(24, [&](int32_t* y) {
    return dl_rn_forward_propagations_flexible_padding(input.data(), 10, 5, y, weights.data(), 1,
                                                       1, 1, 0);
  });
  EXPECT_EQ(run.output, Tensor(24, 1));
}

TEST(ConvolutionLayers, FloatScaledLayerTruncatesEachChannelTowardZero) {
  std::mt19937 rng(61024);
  // Negative scales make whole channel contributions negative, which exercises both the truncation
  // toward zero and the final clamp.
  std::uniform_real_distribution<float> scale(-1.0f, 1.0f);
  for (const Shape& shape : kShapes)
    for (int s : {1, 2, 3}) {
      const Tensor input = g3test::random_tensor(rng, shape.width, shape.height, shape.in);
      const Tensor weights = g3test::random_weights(rng, shape.in, shape.out, 9);
      // One scale per output channel, indexed by o in the reference.
      std::vector<float> scales(shape.out);
      for (float& f : scales) f = scale(rng);
      const int ow = ceil_div(shape.width, s), oh = ceil_div(shape.height, s);
      const LayerRun run = run_layer(static_cast<size_t>(ow) * oh * shape.out, [&](int32_t* y) {
        return dl_rn_forward_propagations_uint8(input.data(), shape.width, shape.height, y,
                                                weights.data(), shape.in, shape.out, s,
                                                scales.data());
      });
      EXPECT_EQ(run.words, static_cast<int32_t>(weights.size()));
      EXPECT_EQ(run.output, g3test::reference_conv_uint8(input, shape.width, shape.height,
                                                         shape.in, shape.out, weights, ow, oh, s,
                                                         scales));
    }
  // -3 x 0.5 adds -1 (not -2) to the bias 5.
  const Tensor one{1};
  // The centre weight is −3 and the last word, the bias, is 5, both unshifted; the scaled sum −1.5
  // truncates to −1, so the output is 4 rather than the 3 that rounding down would give.
  const Tensor weights{0, 0, 0, 0, -3, 0, 0, 0, 0, 5};
  const float half = 0.5f;
  const LayerRun run = run_layer(1, [&](int32_t* y) {
    // The address of a single float serves as the scales array for the one output channel.
    return dl_rn_forward_propagations_uint8(one.data(), 1, 1, y, weights.data(), 1, 1, 1, &half);
  });
  EXPECT_EQ(run.output, Tensor{4});
}

TEST(ConvolutionLayers, UnpaddedSquareLayer) {
  std::mt19937 rng(61025);
  // Square planes only; this layer does no padding, so each output channel has n − 2 columns and n
  // − 2 rows.
  for (int n : {3, 4, 7})
    for (int in : {1, 3}) {
      const Tensor input = g3test::random_tensor(rng, n, n, in);
      const Tensor weights = g3test::random_weights(rng, in, 2, 9);
      const LayerRun run = run_layer(static_cast<size_t>(n - 2) * (n - 2) * 2, [&](int32_t* y) {
        return dl_forward_propagations(input.data(), n, y, weights.data(), in, 2);
      });
      // Two biases plus 2 × 9 × in kernel words.
      EXPECT_EQ(run.words, 2 + 2 * 9 * in);
      // Origin 0 places output (c, r) on the window starting at input (c, r), which is the
      // unpadded valid convolution.
      EXPECT_EQ(run.output, g3test::reference_conv(input, n, n, in, 2, weights, n - 2, n - 2, 1,
                                                   g3test::square_taps(3, 1, 0)));
    }
}

// The rounding of the activations at their edges: zero kernels leave the
// bias; a centre weight times an input of 1 sets the accumulator exactly.
TEST(ConvolutionLayers, RoundingAtTheEdges) {
  struct Case {
    int32_t bias, centre, expected_relu, expected_linear;
  };
  // Traces through acc = 256 × bias + centre: bias 128 gives 32768 → 1; bias 127 gives 32512 → 0;
  // bias −129 gives −33024 → −1 when linear and 0 under the ReLU; centre 1 gives acc 1 → 0; centre
  // −32768 → 0; centre −32769 → −1; centre 98304 → 2.
  const Case cases[] = {
      {256, 0, 1, 1},          {128, 0, 1, 1},         {127, 0, 0, 0},
      {0, 0, 0, 0},            {-1, 0, 0, 0},          {-129, 0, 0, -1},         {0, 1, 0, 0},
      {0, 32767, 0, 0},        {0, 32768, 1, 1},       {0, -65536, 0, -1},
      {0, -32769, 0, -1},      {0, -32768, 0, 0},      {0, 98304, 2, 2},
  };
  const Tensor one{1};
  for (const Case& c : cases) {
    SCOPED_TRACE("bias " + std::to_string(c.bias) + " centre " + std::to_string(c.centre));
    // For one input and one output channel, word 4 is the centre tap and word 9 is the bias.
    Tensor weights(10, 0);
    weights[4] = c.centre;
    weights[9] = c.bias;
    // On a 1 × 1 input of value 1 only the centre tap lands inside the plane, and this holds for
    // the dilated taps too, whose centre offset is (0, 0). The accumulator therefore equals 256 ×
    // bias + centre exactly.
    LayerRun run = run_layer(1, [&](int32_t* y) {
      return dl_rn_forward_propagations(one.data(), 1, 1, y, weights.data(), 1, 1, 1);
    });
    EXPECT_EQ(run.output, Tensor{c.expected_relu});
    run = run_layer(1, [&](int32_t* y) {
      return dl_rn_forward_propagations_dialtion_linear(one.data(), 1, 1, y, weights.data(), 1, 1,
                                                        1);
    });
    EXPECT_EQ(run.output, Tensor{c.expected_linear});
  }
}

TEST(ConvolutionLayers, StrideTwoCentresAndWordCounts) {
  // 5 x 4 input with value 10 x + y + 1; an identity kernel shows the centres.
  Tensor input;
  // Each value encodes its position as 10x + y + 1, so an output names the input pixel it came
  // from.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) input.push_back(10 * x + y + 1);
  Tensor weights(10, 0);
  weights[4] = 65536;
  // A 5 × 4 plane at stride 2 gives 3 × 2 outputs.
  const LayerRun run = run_layer(6, [&](int32_t* y) {
    return dl_rn_forward_propagations(input.data(), 5, 4, y, weights.data(), 1, 1, 2);
  });
  // The expected values come from input pixels (0,0), (2,0), (4,0), (0,2), (2,2) and (4,2):
  // centres fall on even columns and rows, and the window is centred, unlike kstride.
  EXPECT_EQ(run.output, (Tensor{1, 21, 41, 3, 23, 43}));

  const Tensor plane(16, 0);
  // One output buffer large enough for both calls below.
  std::vector<int32_t> out(16 * 16 * 8 * 4);
  // 160 = 16 outputs × (1 × 9 + 1); 808 = 8 × (4 × 25 + 1).
  const Tensor w160(160, 0), w808(808, 0);
  EXPECT_EQ(dl_rn_forward_propagations(plane.data(), 4, 4, out.data(), w160.data(), 1, 16, 1), 160);
  EXPECT_EQ(dl_rn_forward_propagations_kernal_5(plane.data(), 2, 2, out.data(), w808.data(), 4, 8,
                                                1),
            808);
}

// Allocation failures inside a layer raise the flag, keep the word count and
// leak nothing.
TEST(ConvolutionLayers, FailedTemporaryRaisesTheFlag) {
  // Two 4 × 3 input channels filled with 3.
  const Tensor input(2 * 4 * 3, 3);
  // Weight sizes follow out × (in × k + 1) for k = 9, 25 and 3, with in = out = 2.
  const Tensor weights9(2 * (2 * 9 + 1), 65536), weights25(2 * (2 * 25 + 1), 1),
      weights3(2 * (2 * 3 + 1), 1);
  const float scales[2] = {1.0f, 1.0f};
  // 60 words fits the largest output here, the flexible layer at border 2, which gives 2 channels
  // of 6 × 5.
  std::vector<int32_t> output(2 * 6 * 5);
  const std::vector<int16_t> narrow(input.begin(), input.end());
  // Each entry binds fixed arguments so that the same call can be repeated under each injected
  // failure.
  const std::vector<std::pair<std::string, std::function<int32_t()>>> layers = {
      {"3x3", [&] { return dl_rn_forward_propagations(input.data(), 4, 3, output.data(), weights9.data(), 2, 2, 1); }},
      {"stride1", [&] { return dl_rn_forward_propagations_stride1(input.data(), 4, 3, output.data(), weights9.data(), 2, 2); }},
      {"s16", [&] { return dl_rn_forward_propagations_stride1_s16(narrow.data(), 4, 3, output.data(), weights9.data(), 2, 2); }},
      {"flexible", [&] { return dl_rn_forward_propagations_flexible_padding(input.data(), 4, 3, output.data(), weights9.data(), 2, 2, 1, 2); }},
      {"5x5", [&] { return dl_rn_forward_propagations_kernal_5(input.data(), 4, 3, output.data(), weights25.data(), 2, 2, 1); }},
      {"1-D", [&] { return dl_rn_forward_propagations_one_dimension(input.data(), 4, 3, output.data(), weights3.data(), 2, 2, 1, 1); }},
      {"kstride", [&] { return dl_rn_forward_propagations_kstride(input.data(), 4, 3, output.data(), weights9.data(), 2, 2, 2); }},
      {"dilated", [&] { return dl_rn_forward_propagations_dialtion_linear(input.data(), 4, 3, output.data(), weights9.data(), 2, 2, 1); }},
      {"uint8", [&] { return dl_rn_forward_propagations_uint8(input.data(), 4, 3, output.data(), weights9.data(), 2, 2, 1, scales); }},
  };
  for (const auto& [name, layer] : layers) {
    SCOPED_TRACE(name);
    // The flag is cleared before the baseline run so that only this run can raise it.
    dl_clear_alloc_failure();
    // The baseline word count, taken with no injected failure, which every later run must repeat.
    const int32_t words = layer();
    EXPECT_FALSE(dl_alloc_failed());
    // The first callback reruns the layer; the second must then find the failure flag raised.
    g3test::for_each_alloc_failure(
        [&] {
          dl_clear_alloc_failure();
          // The word count must not change even when an internal allocation fails.
          EXPECT_EQ(layer(), words);
        },
        [&](uint64_t) { EXPECT_TRUE(dl_alloc_failed()); });
  }
  // The flag is left cleared so that it cannot leak into later tests.
  dl_clear_alloc_failure();
}

}  // namespace
