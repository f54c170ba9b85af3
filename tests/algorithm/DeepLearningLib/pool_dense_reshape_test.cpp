/*
 * Tests the pooling, dense and reshaping layers of DeepLearningLib against hand-traced examples
 * and reference loops written in the test itself. The plain pooling calls rewrite their input, so
 * each check pools a scratch copy. The padded "typical" forms are checked by padding a tensor,
 * pooling it, then comparing the unpadded result with the plain form's result while the border
 * stays zero.
 */
#include "DeepLearningLib/dl_layers.h"
#include "conv_reference.h"
#include "g3_test_support.h"

#include <algorithm>

namespace {

using g3test::Tensor;

// A 5-wide, 3-high plane in row-major order: rows 1..5, 6..10 and 11..15.
Tensor five_by_three() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; }

TEST(MaxPooling, CeilingAndFloorOnTheExample) {
  Tensor plane = five_by_three();
  Tensor ceiling(6, -1);
  // Ceiling mode gives a 3 x 2 output, and odd edges pool what remains: rows 0-1 give
  // max(1,2,6,7)=7, 9, and max(5,10)=10; the lone row 2 gives 12, 14 and 15.
  _dl_max_pools(plane.data(), 5, 3, ceiling.data(), 1);
  EXPECT_EQ(ceiling, (Tensor{7, 9, 10, 12, 14, 15}));
  // The input now holds the pair maxima in its even columns.
  EXPECT_EQ((Tensor{plane[0], plane[5], plane[10]}), (Tensor{2, 7, 12}));
  // The odd columns are left as they were, so column 2 holds max(3,4)=4, max(8,9)=9 and
  // max(13,14)=14.
  EXPECT_EQ((Tensor{plane[2], plane[7], plane[12]}), (Tensor{4, 9, 14}));

  // The plane is rebuilt because the previous call overwrote it.
  plane = five_by_three();
  Tensor floor(2, -1);
  // Mode 0 drops the odd last row and column, leaving one output row from columns 0-3: 7 and 9.
  _dl_max_pools_flexible(plane.data(), 5, 3, floor.data(), 1, 0);
  EXPECT_EQ(floor, (Tensor{7, 9}));

  // Width 1 in floor mode writes nothing; height 1 in ceiling mode copies the
  // pair maxima of the row.
  Tensor column{4, 8, 1, 9};
  Tensor nothing;
  _dl_max_pools_flexible(column.data(), 1, 4, nothing.data(), 1, 0);
  Tensor row{3, 1, 7, 9, 2};
  Tensor row_out(3, -1);
  // 5 / 2 rounded up gives 3 outputs: max(3,1)=3, max(7,9)=9, and the lone 2.
  _dl_max_pools_flexible(row.data(), 5, 1, row_out.data(), 1, 1);
  EXPECT_EQ(row_out, (Tensor{3, 9, 2}));
}

TEST(MaxPooling, ChannelStridesAndPaddedForms) {
  std::mt19937 rng(6103);
  Tensor input = g3test::random_tensor(rng, 50, 9, 4, 0, 1000);
  const Tensor original = input;
  Tensor output(4 * 100, -1);
  // Floor mode on 50 x 9 gives 25 x 4 per channel, so row 8 of each channel is ignored.
  _dl_max_pools_flexible(input.data(), 50, 9, output.data(), 4, 0);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 25; ++x) {
        // Each input channel is 50 x 9 = 450 values long, and each output channel is 25 x 4 = 100.
        const int32_t* p = original.data() + c * 450;
        const int32_t expected = std::max({p[2 * r * 50 + 2 * x], p[2 * r * 50 + 2 * x + 1],
                                           p[(2 * r + 1) * 50 + 2 * x],
                                           p[(2 * r + 1) * 50 + 2 * x + 1]});
        ASSERT_EQ(output[c * 100 + r * 25 + x], expected) << c << " " << r << " " << x;
      }

  // The padded forms give the plain results inside zero borders.
  for (int mode : {0, 1})
    for (auto [w, h] : {std::pair{5, 3}, std::pair{6, 4}, std::pair{7, 7}, std::pair{1, 1}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " mode " + std::to_string(mode));
      const Tensor plain = g3test::random_tensor(rng, w, h, 2, 0, 1000);
      // Output size by mode, e.g. w=5 gives 3 in ceiling mode and 2 in floor mode; w=1 gives 0 in
      // floor mode.
      const int ow = mode ? (w + 1) / 2 : w / 2, oh = mode ? (h + 1) / 2 : h / 2;
      Tensor scratch = plain;
      Tensor expected(static_cast<size_t>(ow) * oh * 2);
      _dl_max_pools_flexible(scratch.data(), w, h, expected.data(), 2, mode);

      Tensor padded = g3test::pad(plain, w, h, 2);
      // The output is cleared first, so border_is_zero confirms that the typical form never writes
      // the border.
      Tensor out(static_cast<size_t>(ow + 2) * (oh + 2) * 2, 0);
      _dl_max_pools_flexible_typical(padded.data(), w, h, out.data(), 2, mode);
      EXPECT_TRUE(g3test::border_is_zero(out, ow, oh, 2));
      EXPECT_EQ(g3test::unpad(out, ow, oh, 2), expected);

      if (mode == 1) {
        padded = g3test::pad(plain, w, h, 2);
        std::fill(out.begin(), out.end(), 0);
        // This form has no mode argument and is compared only with ceiling mode; its channel count
        // comes before the output pointer.
        dl_max_pool_typical(padded.data(), w, h, 2, out.data());
        EXPECT_TRUE(g3test::border_is_zero(out, ow, oh, 2));
        EXPECT_EQ(g3test::unpad(out, ow, oh, 2), expected);
      }
    }

  Tensor square = g3test::random_tensor(rng, 4, 4, 2, 0, 1000);
  Tensor copy = square;
  Tensor expected(8), got(8);
  _dl_max_pools_flexible(copy.data(), 4, 4, expected.data(), 2, 0);
  // dl_max_pools takes a single side length; on an even 4 x 4 plane it must equal floor mode.
  dl_max_pools(square.data(), 4, got.data(), 2);
  EXPECT_EQ(got, expected);
}

TEST(DenseLayers, RoundingAndWordCounts) {
  struct Case {
    int32_t x, weight, bias, expected;
  };
  const Case cases[] = {
      {1, 127, 0, 0},     // (127 + 128) >> 8 = 0
      {1, 128, 256, 1},   // (256 + 1) >> 8 = 1
      {0, 0, -1, -1},     // -1 >> 8 stays -1
      {-1, 128, 0, 0},    // (-128 + 128) >> 8 = 0
      {-1, 129, 0, -1},   // (-129 + 128) >> 8 = -1, then -1 >> 8 = -1
  };
  for (const Case& c : cases) {
    const Tensor x{c.x};
    // The weights are laid out output-major with the biases after all in x out weights; the bias
    // is in units of 1/256.
    const Tensor w{c.weight, c.bias};
    Tensor y{99};
    // The return value is the number of weight words used, out x (in + 1) = 2 here.
    EXPECT_EQ(dl_rn_full_connect(x.data(), 1, y.data(), w.data(), 1), 2);
    EXPECT_EQ(y[0], c.expected) << c.x << " x " << c.weight << " + " << c.bias;
  }
}

// The dense forms against their definitions on random vectors large enough to
// wrap the 32-bit forms.
TEST(DenseLayers, AgreeWithTheirDefinitions) {
  std::mt19937 rng(61032);
  for (auto [in, out] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{64, 5}}) {
    // Values up to 2^20 give products up to 2^40, which overflow the 32-bit forms.
    const Tensor x = g3test::random_tensor(rng, in, 1, 1, -(1 << 20), 1 << 20);
    const Tensor w = g3test::random_tensor(rng, in * out + out, 1, 1, -(1 << 20), 1 << 20);
    // Keeps the low 32 bits as a signed value, e.g. 2^32 + 5 becomes 5.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    Tensor y64(out), y32(out), y8(out), yold(out);
    std::vector<uint8_t> bits(out);
    const int32_t words = out * (in + 1);
    EXPECT_EQ(dl_rn_full_connect(x.data(), in, y64.data(), w.data(), out), words);
    EXPECT_EQ(dl_rn_full_connect_32bit(x.data(), in, y32.data(), w.data(), out), words);
    EXPECT_EQ(dl_rn_full_connect_int8(x.data(), in, y8.data(), w.data(), out), words);
    EXPECT_EQ(dl_rn_full_connect_binarize(x.data(), in, bits.data(), w.data(), out), words);
    // The older form: weights input-major, biases apart.
    Tensor transposed(static_cast<size_t>(in) * out);
    for (int o = 0; o < out; ++o)
      for (int i = 0; i < in; ++i) transposed[i * out + o] = w[o * in + i];
    dl_full_connect(x.data(), in, yold.data(), transposed.data(), out, w.data() + in * out);
    for (int o = 0; o < out; ++o) {
      int64_t s64 = w[in * out + o], s32 = s64, s8 = s64;
      // The binarised form starts from the bias scaled by 256 and adds the products unrounded and
      // unshifted; only the sign is kept.
      int64_t sbin = wrap(s64 * 256);
      for (int i = 0; i < in; ++i) {
        const int64_t p = static_cast<int64_t>(x[i]) * w[o * in + i];
        // The 64-bit form rounds each product in 64 bits and truncates only the rounded term.
        s64 += wrap((p + 128) >> 8);
        // The 32-bit form truncates p + 128 before shifting, so a wrapped product shifts wrongly,
        // just as the library's form does.
        s32 += wrap(wrap(p + 128)) >> 8;
        // The int8 form adds raw products to the unscaled bias and does no final shift (see the
        // check below).
        s8 += p;
        sbin += p;
      }
      EXPECT_EQ(y64[o], wrap(s64) >> 8);
      EXPECT_EQ(y32[o], wrap(s32) >> 8);
      // The older form is expected to give the same results as the 32-bit form.
      EXPECT_EQ(yold[o], wrap(s32) >> 8);
      EXPECT_EQ(y8[o], wrap(s8));
      EXPECT_EQ(bits[o], sbin >= 0 ? 1 : 0);
    }
  }
  // The binarised output at the boundary: a sum of 0 gives 1, -1 gives 0.
  const Tensor x{1};
  // Preset to 7 so the test can see that a 0 or 1 was written.
  std::vector<uint8_t> bit(1, 7);
  const Tensor zero{0, 0}, minus{-1, 0};
  dl_rn_full_connect_binarize(x.data(), 1, bit.data(), zero.data(), 1);
  EXPECT_EQ(bit[0], 1);
  dl_rn_full_connect_binarize(x.data(), 1, bit.data(), minus.data(), 1);
  EXPECT_EQ(bit[0], 0);
}

TEST(Reshaping, FlattenMergeUpSampleSubpixel) {
  const Tensor two_channels{10, 11, 12, 20, 21, 22};
  Tensor flat(6);
  // Planar channels become interleaved pixels: {10,11,12} and {20,21,22} become 10,20,11,21,12,22.
  flatten(two_channels.data(), 3, 1, flat.data(), 2);
  EXPECT_EQ(flat, (Tensor{10, 20, 11, 21, 12, 22}));

  const Tensor padded = g3test::pad(two_channels, 3, 1, 2);
  std::fill(flat.begin(), flat.end(), 0);
  flatten_typical(padded.data(), 3, 1, flat.data(), 2);
  EXPECT_EQ(flat, (Tensor{10, 20, 11, 21, 12, 22}));
  Tensor stripped(6);
  // type2 strips the padding but keeps the planar channel order.
  flatten_typical_type2(padded.data(), 3, 1, stripped.data(), 2);
  EXPECT_EQ(stripped, two_channels);

  Tensor tensor(33 * 122 * 3, 0);
  Tensor extra(122 * 3);
  for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<int32_t>(i + 1);
  // The extra 122 x 3 plane goes after 32 such planes, i.e. at offset 32 x 366 = 11712 of a
  // 33-plane tensor.
  merge_layer(tensor.data(), extra.data(), 122, 3, 32, 1);
  // The value just before the merged plane is still 0, so nothing was written ahead of offset
  // 11712.
  EXPECT_EQ(tensor[11711], 0);
  EXPECT_EQ(Tensor(tensor.begin() + 11712, tensor.end()), extra);

  const Tensor ab{1, 2};
  Tensor up(8);
  // Each value is doubled across the row, and the row is repeated: 2 x 1 becomes 4 x 2.
  up_sampling(ab.data(), 2, 1, up.data(), 2, 2, 1);
  EXPECT_EQ(up, (Tensor{1, 1, 2, 2, 1, 1, 2, 2}));

  const Tensor four{5, 6, 7, 8};
  Tensor sub(4);
  // With four 1 x 1 channels the output is the input unchanged.
  subpixel(four.data(), 1, 1, sub.data(), 4);
  EXPECT_EQ(sub, (Tensor{5, 6, 7, 8}));
  // Two groups of 2 x 1: block b channel c sits at input plane b x 2 + c.
  const Tensor eight{1, 2, 10, 20, 3, 4, 30, 40, 5, 6, 50, 60, 7, 8, 70, 80};
  Tensor sub2(16);
  subpixel(eight.data(), 2, 1, sub2.data(), 8);
  // Channel 0's output row 0 interleaves pixels of blocks 0 and 1 (planes 0 and 2: 1,3,2,4), and
  // row 1 interleaves blocks 2 and 3 (5,7,6,8).
  EXPECT_EQ(sub2, (Tensor{1, 3, 2, 4, 5, 7, 6, 8, 10, 30, 20, 40, 50, 70, 60, 80}));
}

}  // namespace
