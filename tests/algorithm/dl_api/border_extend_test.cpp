// Border extension by prediction, with the shipped border tables (which
// tile the lines nearest the edge, or replicate the edge line for the
// 5-line form).
#include "dl_api/dl_api.h"
#include "g3_table/g3_weights.h"
#include "ml_model/network_support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using g3test::LogCapture;
using Canvas = std::vector<uint8_t>;

// What a tiling table gives: the n lines beyond an edge repeat the n lines
// inside it; `replicate` repeats the edge line instead. Rows first, then the
// columns over the new height.
Canvas expected(const std::vector<uint8_t>& src, int w, int h, int rows, int cols,
                bool replicate) {
  const int cw = w + 2 * cols, ch = h + 2 * rows;
  Canvas c(static_cast<size_t>(cw) * ch, 0);
  auto at = [&](int x, int y) -> uint8_t& { return c[static_cast<size_t>(y) * cw + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) at(cols + x, rows + y) = src[y * w + x];
  for (int j = 0; j < rows; ++j)
    for (int x = 0; x < w; ++x) {
      at(cols + x, j) = replicate ? at(cols + x, rows) : at(cols + x, rows + j);
      at(cols + x, rows + h + j) =
          replicate ? at(cols + x, rows + h - 1) : at(cols + x, rows + h - rows + j);
    }
  for (int j = 0; j < cols; ++j)
    for (int y = 0; y < ch; ++y) {
      at(j, y) = replicate ? at(cols, y) : at(cols + j, y);
      at(cols + w + j, y) = replicate ? at(cols + w - 1, y) : at(cols + w - cols + j, y);
    }
  return c;
}

using Extend = int32_t (*)(const uint8_t*, uint8_t*, int32_t*, int32_t*, int32_t, int32_t,
                           const int32_t*, int32_t*);

struct Form {
  const char* name;
  Extend fn;
  const int32_t* table;
  int32_t work_bytes;
  bool replicate;
};
const Form k5{"5-line", MLgenerate_edge, VGG_WEIGHT_ZI528_PREDICT_BOUNDARY, ML_EDGE_WORK_BYTES,
              true};
const Form k7{"7-to-3", MLgenerate_edge_7to3, VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3,
              ML_EDGE_WORK_BYTES, false};
const Form k11{"11-to-5", MLgenerate_edge_11to5, VGG_WEIGHT_DA617_PREDICT_BOUNDARY_11to5,
               ML_EDGE_WORK_BYTES_11TO5, false};

TEST(BorderExtension, EachFormFillsTheFrameFromItsNetwork) {
  struct Case {
    const Form* form;
    int w, h, rows, cols;
  };
  const Case cases[] = {
      {&k5, 100, 40, 2, 2},  {&k7, 100, 40, 3, 0},  {&k7, 100, 40, 3, 3},
      {&k11, 100, 40, 5, 5}, {&k11, 100, 40, 5, 0}, {&k5, 100, 40, 4, 0},
      {&k5, 100, 40, 0, 3},
      // Service case: 120 x 25, 3 rows -> 120 x 31.
      {&k7, 120, 25, 3, 0},
      // Columns longer than the rows (height + 6 > width): the column strips
      // are longer than the row strips and must not meet the network scratch.
      {&k7, 12, 60, 3, 3},  {&k5, 10, 90, 2, 4},  {&k11, 16, 70, 5, 5},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.form->name << " " << c.w << "x" << c.h << " rows "
                                    << c.rows << " columns " << c.cols);
    const auto src = g3test::random_values<uint8_t>(rng, static_cast<size_t>(c.w) * c.h, 0, 255);
    Canvas canvas(static_cast<size_t>(c.w + 2 * c.cols) * (c.h + 2 * c.rows), 0xEE);
    std::vector<int32_t> work(c.form->work_bytes / 4, 0x5A5A5A5A);
    int32_t w = c.w, h = c.h;
    LogCapture log;
    ASSERT_EQ(c.form->fn(src.data(), canvas.data(), &w, &h, c.rows, c.cols, c.form->table,
                         work.data()),
              0);
    EXPECT_EQ(w, c.w + 2 * c.cols);
    EXPECT_EQ(h, c.h + 2 * c.rows);
    EXPECT_EQ(canvas, expected(src, c.w, c.h, c.rows, c.cols, c.form->replicate));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(BorderExtension, RefusedSizesLeaveTheCanvasAndSizesUntouched) {
  struct Case {
    const Form* form;
    int w, h, rows, cols;
    const char* what;
  };
  const Case cases[] = {
      {&k7, 100, 40, 2, 0, "7-to-3 with 2 rows"},
      {&k7, 100, 40, 3, 2, "7-to-3 with 2 columns"},
      {&k7, 6, 40, 3, 3, "image narrower than 7 lines"},
      {&k7, 100, 6, 3, 0, "image lower than 7 lines"},
      {&k7, 40, 600, 3, 3, "columns too long for the work area"},
      {&k7, 420, 40, 3, 0, "rows too long for the work area"},
      {&k11, 100, 40, 3, 0, "11-to-5 with 3 rows"},
      {&k11, 100, 10, 5, 0, "image lower than 11 lines"},
      {&k5, 100, 40, 5, 0, "5-line with 5 rows"},
      {&k5, 100, 40, -1, 0, "negative rows"},
      {&k5, 183, 40, 2, 0, "5-line wider than its work area allows"},
      {&k5, 4, 40, 1, 0, "image narrower than 5 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> src(static_cast<size_t>(c.w) * c.h, 99);
    Canvas canvas(700 * 700, 0xEE);
    std::vector<int32_t> work(c.form->work_bytes / 4, 0);
    int32_t w = c.w, h = c.h;
    LogCapture log;
    EXPECT_EQ(c.form->fn(src.data(), canvas.data(), &w, &h, c.rows, c.cols, c.form->table,
                         work.data()),
              -1);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(canvas, Canvas(700 * 700, 0xEE));
    EXPECT_EQ(log.lines().size(), 1u);
  }
  // The limits as computed: the service's case is far inside.
  EXPECT_EQ(ml_edge_work_bytes(7, 120, 25, 3, 0), 4 * (10 * 124 + 140 * 124 - 280));
  EXPECT_LE(ml_edge_work_bytes(5, 182, 40, 2, 0), ML_EDGE_WORK_BYTES);
  EXPECT_GT(ml_edge_work_bytes(5, 183, 40, 2, 0), ML_EDGE_WORK_BYTES);
  EXPECT_EQ(ml_edge_work_bytes(9, 120, 25, 3, 0), -1);
}

}  // namespace
