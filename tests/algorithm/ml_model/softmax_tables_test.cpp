// The softmax's exponential tables and the sigmoid table against their
// formulas, and the percentage softmax on the cases that pin its rounding.
#include "g3_table/g3_ml_tables.h"
#include "ml_model/ml_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace {

int64_t round_half_up(double x) { return static_cast<int64_t>(std::floor(x + 0.5)); }

TEST(NetworkConstantTables, EqualTheirFormulas) {
  for (int k = 0; k < 256; ++k)
    EXPECT_EQ(exp_rem_1024[k], round_half_up(1024.0 * std::exp(k / 256.0))) << k;
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(exp_i64[k], round_half_up(65536.0 * std::exp(static_cast<double>(k)))) << k;
  for (int k = 0; k < 1600; ++k)
    EXPECT_EQ(sigmoid_2e8[k], round_half_up(255.0 / (1.0 + std::exp(-k / 256.0)))) << k;
  // The one exact tie of the three tables rounds up.
  EXPECT_EQ(sigmoid_2e8[0], 128);
  EXPECT_EQ(exp_rem_1024[255], 2773);
  EXPECT_EQ(exp_i64[15], 214238322522);
}

TEST(PercentageSoftmax, Cases) {
  struct Case {
    std::array<int32_t, 4> outputs;
    std::array<int32_t, 4> percent;
  };
  const Case cases[] = {
      {{7, 7, 7, 7}, {25, 25, 25, 25}},
      {{256, 0, 0, 0}, {47, 17, 17, 17}},
      {{5000, 0, 0, 0}, {100, 0, 0, 0}},
      // 4,095 below the largest still counts (e = 1), 4,096 below does not.
      {{4095, 0, 4095, -1}, {49, 0, 49, 0}},
      {{-2000000000, 2000000000, 0, 0}, {0, 100, 0, 0}},
  };
  for (const Case& c : cases) {
    std::array<int32_t, 4> pct{};
    ml_percentage_softmax(c.outputs.data(), 4, pct.data());
    EXPECT_EQ(pct, c.percent) << c.outputs[0] << " " << c.outputs[1];
  }
  const int32_t pair[2] = {3, 3};
  int32_t pct[2] = {};
  ml_percentage_softmax(pair, 2, pct);
  EXPECT_EQ(pct[0], 50);
  EXPECT_EQ(pct[1], 50);
}

}  // namespace
