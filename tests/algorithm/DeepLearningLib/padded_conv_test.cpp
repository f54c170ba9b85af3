// Every stride-1 3x3 form, padded tensors included, computes the same
// convolution; each is checked against the direct formula and with kernels
// whose effect is known by hand.
#include "DeepLearningLib/dl_layers.h"
#include "conv_reference.h"
#include "g3_test_support.h"

#include <functional>
#include <string>

namespace {

using g3test::Tensor;

// Lists the flat offsets of the nine 3x3 neighbours in a plane with `row` values per row, in
// row-major tap order; row 6 gives −7, −6, −5, −1, 0, 1, 5, 6, 7.
std::vector<int32_t> relative_offsets(int row) {
  return {-row - 1, -row, -row + 1, -1, 0, 1, row - 1, row, row + 1};
}

// Runs a layer on a plain tensor and returns a plain tensor of width x
// height per output channel, with exactly sized buffers. Layers that write
// padded planes get a cleared output whose border must stay zero.
using Form = std::function<Tensor(const Tensor&, int w, int h, const Tensor& weights, int in,
                                  int out)>;

struct NamedForm {
  std::string name;
  Form run;
  // A nonzero value is the only plane size, for both width and height, that applies lets this form
  // run on.
  int fixed_size;  // 0: any size
};

// Allocates a zeroed (w + 2) × (h + 2) output per channel, runs the layer, checks its word count
// and that it left the border untouched, and returns the interiors as a plain tensor.
Tensor padded_output(int w, int h, int out, const std::function<int32_t(int32_t*)>& layer,
                     int32_t words) {
  // The zero fill is what makes the border check meaningful: a layer writing outside the interior
  // would leave a nonzero value.
  Tensor output(static_cast<size_t>(w + 2) * (h + 2) * out, 0);
  EXPECT_EQ(layer(output.data()), words);
  EXPECT_TRUE(g3test::border_is_zero(output, w, h, out));
  return g3test::unpad(output, w, h, out);
}

// Wraps layers whose plane size is fixed and so take only input, output, weights, in and out. The
// input is padded by 1, and N limits the form to N × N planes.
template <int N>
NamedForm fixed_form(const char* name,
                     int32_t (*layer)(const int32_t*, int32_t*, const int32_t*, int32_t, int32_t)) {
  return {name,
          [layer](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
            const Tensor input = g3test::pad(x, w, h, in);
            return padded_output(w, h, out,
                                 [&](int32_t* y) { return layer(input.data(), y, k.data(), in, out); },
                                 static_cast<int32_t>(k.size()));
          },
          N};
}

std::vector<NamedForm> stride_one_forms() {
  std::vector<NamedForm> forms = {
      {"general",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         // The general layer at stride 1 writes plain w × h planes with no border.
         Tensor y(static_cast<size_t>(w) * h * out);
         EXPECT_EQ(dl_rn_forward_propagations(x.data(), w, h, y.data(), k.data(), in, out, 1),
                   static_cast<int32_t>(k.size()));
         return y;
       },
       0},
      {"stride1",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         Tensor y(static_cast<size_t>(w) * h * out);
         // This layer's return value is not checked in this form.
         dl_rn_forward_propagations_stride1(x.data(), w, h, y.data(), k.data(), in, out);
         return y;
       },
       0},
      {"stride1 16-bit",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         // The default input range fits int16, so the values are not changed by narrowing.
         const std::vector<int16_t> narrow(x.begin(), x.end());
         Tensor y(static_cast<size_t>(w) * h * out);
         dl_rn_forward_propagations_stride1_s16(narrow.data(), w, h, y.data(), k.data(), in, out);
         return y;
       },
       0},
      {"same padding",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         // The same-padding layer is given the padded input, its padded dimensions and offsets for
         // the padded row length, and writes unpadded w × h planes.
         const Tensor input = g3test::pad(x, w, h, in);
         const auto table = relative_offsets(w + 2);
         Tensor y(static_cast<size_t>(w) * h * out);
         EXPECT_EQ(dl_rn_layer_convolution_same_padding(input.data(), y.data(), k.data(), in, out,
                                                        w + 2, h + 2, table.data()),
                   static_cast<int32_t>(k.size()));
         return y;
       },
       0},
      {"valid padding, framed",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         const Tensor input = g3test::pad(x, w, h, in);
         const auto table = relative_offsets(w + 2);
         // With last argument 1 the valid-padding layer writes into framed planes, so the output
         // goes through padded_output and its border must stay zero.
         return padded_output(w, h, out, [&](int32_t* y) {
           return dl_rn_layer_convolution_valid_padding(input.data(), y, k.data(), in, out, w + 2,
                                                        h + 2, table.data(), 1);
         }, static_cast<int32_t>(k.size()));
       },
       0},
      {"offset table",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         const Tensor input = g3test::pad(x, w, h, in);
         // Nine entries per output pixel, one per tap.
         std::vector<int32_t> table(static_cast<size_t>(w) * h * 9);
         // As the layout test below shows, the entries are absolute indices into a plane padded by
         // 1.
         dl_create_offset_typical(table.data(), w, h);
         return padded_output(w, h, out, [&](int32_t* y) {
           return dl_rn_layer_convolution_typical(input.data(), w, h, y, k.data(), in, out,
                                                  table.data());
         }, static_cast<int32_t>(k.size()));
       },
       0},
      {"offset table, per channel",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         const Tensor input = g3test::pad(x, w, h, in);
         std::vector<int32_t> table(static_cast<size_t>(w) * h * 9);
         dl_create_offset_typical(table.data(), w, h);
         return padded_output(w, h, out, [&](int32_t* y) {
           return dl_rn_forward_propagations_typical(input.data(), w, h, y, k.data(), in, out,
                                                     table.data());
         }, static_cast<int32_t>(k.size()));
       },
       0},
      {"mxn stride 1",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         const Tensor input = g3test::pad(x, w, h, in);
         return padded_output(w, h, out, [&](int32_t* y) {
           return dl_rn_layer_convolution_typical_mxn(input.data(), w, h, y, k.data(), in, out, 1);
         }, static_cast<int32_t>(k.size()));
       },
       0},
      fixed_form<8>("8x8", dl_rn_layer_convolution_typical_8x8),
      fixed_form<9>("9x9", dl_rn_layer_convolution_typical_9x9),
      fixed_form<16>("16x16", dl_rn_layer_convolution_typical_16x16),
      fixed_form<18>("18x18", dl_rn_layer_convolution_typical_18x18),
      fixed_form<32>("32x32", dl_rn_layer_convolution_typical_32x32),
      {"16x16 16-bit",
       [](const Tensor& x, int w, int h, const Tensor& k, int in, int out) {
         // The input is padded in 32 bits and then narrowed; it only runs on 16 × 16 planes.
         const Tensor wide = g3test::pad(x, w, h, in);
         const std::vector<int16_t> input(wide.begin(), wide.end());
         return padded_output(w, h, out, [&](int32_t* y) {
           return dl_rn_layer_convolution_typical_16x16_s16(input.data(), y, k.data(), in, out);
         }, static_cast<int32_t>(k.size()));
       },
       16},
  };
  return forms;
}

bool applies(const NamedForm& form, int w, int h) {
  return form.fixed_size == 0 || (w == form.fixed_size && h == form.fixed_size);
}

TEST(StrideOneForms, AgreeWithTheDirectFormula) {
  std::mt19937 rng(6104);
  struct Shape {
    int w, h, in, out;
  };
  // The shapes include 8, 9, 16, 18 and 32 square planes so that each fixed-size form runs at
  // least once; the other shapes reach only the forms of any size.
  const Shape shapes[] = {{5, 3, 2, 2},  {1, 1, 1, 1},  {7, 4, 1, 3},  {8, 8, 2, 2},
                          {9, 9, 1, 2},  {16, 16, 2, 1}, {18, 18, 1, 2}, {32, 32, 1, 1}};
  // Every form here is a centred 3x3 convolution at stride 1, so one tap set serves all of them.
  const auto taps = g3test::square_taps(3, 1, 1);
  for (const NamedForm& form : stride_one_forms())
    for (const Shape& s : shapes) {
      if (!applies(form, s.w, s.h)) continue;
      SCOPED_TRACE(form.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      const Tensor input = g3test::random_tensor(rng, s.w, s.h, s.in);
      const Tensor weights = g3test::random_weights(rng, s.in, s.out, 9);
      // The output is compared as w × h planes per channel, whether the layer wrote plain or
      // framed output.
      EXPECT_EQ(form.run(input, s.w, s.h, weights, s.in, s.out),
                g3test::reference_conv(input, s.w, s.h, s.in, s.out, weights, s.w, s.h, 1, taps));
    }
}

// Hand-made kernels on 8 x 8 planes (so that the 8x8 form joins in): the
// centre tap reproduces the input; a single off-centre tap shifts it and
// brings in zeros at the edge; routing weights swap two channels.
TEST(StrideOneForms, HandMadeKernels) {
  constexpr int n = 8;
  Tensor a, b;
  for (int i = 0; i < n * n; ++i) {
    // Distinct positive values, 3i + 1 and 1000 − i, so a shifted or swapped plane cannot match by
    // chance and the ReLU keeps every value.
    a.push_back(i * 3 + 1);
    b.push_back(1000 - i);
  }
  Tensor both = a;
  both.insert(both.end(), b.begin(), b.end());

  for (const NamedForm& form : stride_one_forms()) {
    if (!applies(form, n, n)) continue;
    SCOPED_TRACE(form.name);
    for (int tap = 0; tap < 9; ++tap) {
      // A single weight of 65536 makes acc = 65536 × v, which rounds back to exactly v.
      Tensor weights(10, 0);
      weights[tap] = 65536;
      Tensor expected;
      // Maps the tap index to its offset: tap 0 is (−1, −1), tap 4 is (0, 0) and tap 5 is (1, 0).
      const int dx = tap % 3 - 1, dy = tap / 3 - 1;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // Neighbours outside the plane read as zero padding, so the shifted plane has zeros
          // along one or two edges.
          const bool inside = x + dx >= 0 && x + dx < n && y + dy >= 0 && y + dy < n;
          expected.push_back(inside ? a[(y + dy) * n + x + dx] : 0);
        }
      EXPECT_EQ(form.run(a, n, n, weights, 1, 1), expected) << "tap " << tap;
    }
    // out 0 = 2 x input 1, out 1 = input 0: out-major, in-minor kernels.
    Tensor routing(2 * (2 * 9 + 1), 0);
    // With 2 inputs, the kernel of (out 0, in 1) starts at word 9 and that of (out 1, in 0) at
    // word 18, so +4 picks the centres; the biases at 36 and 37 stay 0.
    routing[9 + 4] = 2 * 65536;
    routing[18 + 4] = 65536;
    Tensor expected;
    for (int32_t v : b) expected.push_back(2 * v);
    expected.insert(expected.end(), a.begin(), a.end());
    EXPECT_EQ(form.run(both, n, n, routing, 2, 2), expected);
  }
}

TEST(PaddedForms, OffsetTableAndFramedValidLayout) {
  std::vector<int32_t> table(18);
  // For a 2 × 1 plane the table indexes a padded plane of width 4: pixel 0 reads 0, 1, 2, 4, 5, 6,
  // 8, 9, 10, and pixel 1 reads the same positions shifted by 1.
  dl_create_offset_typical(table.data(), 2, 1);
  EXPECT_EQ(table, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 8, 9, 10, 1, 2, 3, 5, 6, 7, 9, 10, 11}));

  // Framed valid 6 x 5: 4 x 3 values at rows 1..3, columns 1..4 of each plane.
  Tensor input(2 * 30);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int32_t>(i % 7);
  // One input and two output channels: kernels at words 0..8 and 9..17, biases at 18 and 19, 20
  // words in all.
  Tensor weights(2 * 10, 0);
  weights[4] = 65536;
  weights[9 + 4] = 65536;
  weights[18] = 10;  // bias of channel 0 (rounds to 0 after << 8 >> 16)
  const auto offsets = relative_offsets(6);
  Tensor framed(2 * 30, 0);
  EXPECT_EQ(dl_rn_layer_convolution_valid_padding(input.data(), framed.data(), weights.data(), 1,
                                                  2, 6, 5, offsets.data(), 1),
            20);
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        // The interior is rows 1..3 and columns 1..4, the 4 × 3 centres of the 6 × 5 plane. Both
        // output channels equal the input, since both kernels are the identity.
        const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 3;
        EXPECT_EQ(framed[c * 30 + y * 6 + x], inside ? input[y * 6 + x] : 0);
      }
  // The same layer unframed gives plain 4 x 3 planes 12 values apart.
  Tensor plain(2 * 12, -1);
  dl_rn_layer_convolution_same_padding(input.data(), plain.data(), weights.data(), 1, 2, 6, 5,
                                       offsets.data());
  // Channel 1 starts at index 12; its first value comes from padded position (1, 1) and its last,
  // index 12 + 11, from (4, 3).
  EXPECT_EQ(plain[12 + 0], input[6 + 1]);
  EXPECT_EQ(plain[12 + 11], input[3 * 6 + 4]);
}

TEST(PaddedForms, StridedMxnAgreesWithTheDirectFormula) {
  std::mt19937 rng(61042);
  const auto taps = g3test::square_taps(3, 1, 1);
  struct Shape {
    int w, h, in, out, stride;
  };
  // The shapes include a 27-wide plane at stride 2, stride 3 and a 1 × 1 plane.
  for (const Shape& s : {Shape{27, 5, 1, 2, 2}, Shape{6, 4, 2, 1, 2}, Shape{7, 7, 2, 2, 3},
                         Shape{1, 1, 1, 1, 2}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " stride " +
                 std::to_string(s.stride));
    const int ow = (s.w + s.stride - 1) / s.stride, oh = (s.h + s.stride - 1) / s.stride;
    const Tensor input = g3test::random_tensor(rng, s.w, s.h, s.in);
    const Tensor weights = g3test::random_weights(rng, s.in, s.out, 9);
    // The input is padded by 1, and the output planes are ow × oh interiors with their own 1-wide
    // border.
    const Tensor padded = g3test::pad(input, s.w, s.h, s.in);
    Tensor output(static_cast<size_t>(ow + 2) * (oh + 2) * s.out, 0);
    EXPECT_EQ(dl_rn_layer_convolution_typical_mxn(padded.data(), s.w, s.h, output.data(),
                                                  weights.data(), s.in, s.out, s.stride),
              static_cast<int32_t>(weights.size()));
    EXPECT_TRUE(g3test::border_is_zero(output, ow, oh, s.out));
    EXPECT_EQ(g3test::unpad(output, ow, oh, s.out),
              g3test::reference_conv(input, s.w, s.h, s.in, s.out, weights, ow, oh, s.stride, taps));
  }
  // 27 x 5 at stride 2: 14 x 3 in padded 16 x 5 planes; column 13 is centred
  // on the last interior column.
  Tensor input(27 * 5, 0);
  // Only the last column is nonzero, holding 100 + y, so each output shows which input row it is
  // centred on.
  for (int y = 0; y < 5; ++y) input[y * 27 + 26] = 100 + y;
  const Tensor padded = g3test::pad(input, 27, 5, 1);
  Tensor weights(10, 0);
  weights[4] = 65536;
  // 16 × 5 is the 14 × 3 interior plus its border.
  Tensor output(16 * 5, 0);
  dl_rn_layer_convolution_typical_mxn(padded.data(), 27, 5, output.data(), weights.data(), 1, 1, 2);
  // Output column 14 is interior column 13, centred on input column 26; rows 1, 2 and 3 are
  // centred on input rows 0, 2 and 4, giving 100, 102 and 104.
  EXPECT_EQ(output[1 * 16 + 14], 100);
  EXPECT_EQ(output[2 * 16 + 14], 102);
  EXPECT_EQ(output[3 * 16 + 14], 104);
}

TEST(PaddedForms, FixedEightByEightWordCount) {
  const Tensor input(4 * 100, 1);
  // 592 = 16 × (4 × 9) + 16; the input holds 4 planes of 10 × 10, which is 8 × 8 padded by 1.
  const Tensor weights(592, 0);
  Tensor output(16 * 100, 0);
  EXPECT_EQ(dl_rn_layer_convolution_typical_8x8(input.data(), output.data(), weights.data(), 4, 16),
            592);
}

TEST(PaddingBuilders, PadAndShrinkAreInverse) {
  std::mt19937 rng(61043);
  for (int border : {1, 2}) {
    const Tensor input = g3test::random_tensor(rng, 5, 3, 3);
    Tensor padded(static_cast<size_t>(5 + 2 * border) * (3 + 2 * border) * 3, 0);
    // The builder must produce exactly what g3test::pad does for the same border.
    dl_create_multiple_padding(input.data(), padded.data(), 3, 5, 3, border);
    EXPECT_EQ(padded, g3test::pad(input, 5, 3, 3, border));
    dl_shrink_multiple_padding(padded.data(), 3, 5, 3, border);
    // After shrinking in place, the first 5 × 3 × 3 = 45 values must be the plain tensor.
    EXPECT_EQ(Tensor(padded.begin(), padded.begin() + 45), input);
  }
  g3test::LeakCheck leaks;
  const Tensor plane{1, 2, 3, 4, 5, 6};
  int32_t* framed = dl_create_padding_flexible(plane.data(), 3, 2, 0, 1, 2, 1);
  ASSERT_NE(framed, nullptr);
  // The expected 6 × 3 result places the 3 × 2 plane after 2 zero columns on the left, with 1 zero
  // column on the right, 1 zero row below and none above.
  EXPECT_EQ(Tensor(framed, framed + 18),
            (Tensor{0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0}));
  // The returned buffer is released here, so the LeakCheck in this scope sees nothing left
  // allocated.
  KSFree(framed);
}

}  // namespace
