// Border extension by prediction: the image is laid into a larger canvas and
// the rows above and below, then the columns left and right (over the full
// new height, so the corners come from the column phase), are predicted from
// the lines next to each edge.
//
// Work area layout: the strip rows of the longer phase first, the network's
// scratch after them. The need is computed from the sizes and checked against
// the documented area before anything is written.
#include "dl_api/dl_api.h"
#include "dl_api/dl_api_common.h"
#include "ml_model/ml_model.h"

#include <algorithm>
#include <cstring>

namespace {

using Network = int32_t (*)(int32_t*, int32_t, int32_t, const int32_t*, int32_t*);

struct Form {
  const char* name;
  int32_t known;       // known lines per strip, the edge line last
  int32_t pad;         // zero words on each side of a strip line
  int32_t strip_rows;  // rows cleared per side
  int32_t max_lines;   // most lines per side
  bool exact;          // rows must be max_lines, columns 0 or max_lines
  int64_t scratch_per_word;
  int64_t scratch_bias;
  int64_t work_bytes;
  Network network;
};

// Network scratch: a x L + b words for a strip of L words per row.
constexpr Form k5Line{"MLgenerate_edge", 5, 2, 9, 4, false, 320, 0, ML_EDGE_WORK_BYTES,
                      ml_vgg_generate_edge};
constexpr Form k7to3{"MLgenerate_edge_7to3", 7, 2, 10, 3, true, 140, -280, ML_EDGE_WORK_BYTES,
                     ml_vgg_generate_edge_7to3};
constexpr Form k11to5{"MLgenerate_edge_11to5", 11, 3, 16, 5, true, 509, -262,
                      ML_EDGE_WORK_BYTES_11TO5, ml_vgg_generate_edge_11to5};

bool counts_supported(const Form& f, int32_t rows, int32_t columns) {
  if (f.exact) return rows == f.max_lines && (columns == 0 || columns == f.max_lines);
  return rows >= 0 && rows <= f.max_lines && columns >= 0 && columns <= f.max_lines;
}

int64_t need_bytes(const Form& f, int32_t width, int32_t height, int32_t rows, int32_t columns) {
  if (!counts_supported(f, rows, columns) || width < f.known || height < f.known) return -1;
  int64_t longest = 0;
  if (rows > 0) longest = static_cast<int64_t>(width) + 2 * f.pad;
  if (columns > 0) longest = std::max<int64_t>(longest, int64_t{height} + 2 * rows + 2 * f.pad);
  if (longest == 0) return 0;
  const int64_t words =
      f.strip_rows * longest + f.scratch_per_word * longest + f.scratch_bias;
  return 4 * words;
}

// One line of the canvas: a row (pixels C .. C + width - 1 of canvas row
// `index`) or a column (canvas column `index`, every row).
struct Line {
  uint8_t* canvas;
  int64_t stride;
  bool column;
  int32_t index;
  int32_t first;   // first pixel along the line
  int32_t length;
  uint8_t* at(int32_t i) const {
    return column ? canvas + (first + int64_t{i}) * stride + index
                  : canvas + int64_t{index} * stride + first + i;
  }
};

// Predicts `lines` new lines beyond one edge. known(j) is the j-th known line
// (the edge line last); out(j) the line j steps beyond the edge.
template <typename Known, typename Out>
bool predict_side(const Form& f, int32_t length, int32_t lines, const int32_t* weights,
                  int32_t* work, int64_t strip_words, Known known, Out out) {
  const int32_t L = length + 2 * f.pad;
  int32_t* strip = work;
  int32_t* scratch = work + strip_words;
  std::memset(strip, 0, static_cast<size_t>(f.strip_rows) * L * 4);
  for (int32_t j = 0; j < f.known; ++j) {
    const Line line = known(j);
    int32_t* row = strip + static_cast<int64_t>(j) * L + f.pad;
    for (int32_t i = 0; i < length; ++i) row[i] = *line.at(i);
  }
  if (f.exact) {
    if (f.network(strip, L, f.known, weights, scratch) != 0) return false;
  } else {
    for (int32_t j = 0; j < lines; ++j)
      if (f.network(strip + static_cast<int64_t>(j) * L, L, 0, weights, scratch) != 0)
        return false;
  }
  for (int32_t j = 0; j < lines; ++j) {
    const Line line = out(j);
    const int32_t* row = strip + static_cast<int64_t>(f.known + j) * L + f.pad;
    for (int32_t i = 0; i < length; ++i)
      *line.at(i) = static_cast<uint8_t>(std::clamp(row[i], 0, 255));
  }
  return true;
}

int32_t extend(const Form& f, const uint8_t* source, uint8_t* canvas, int32_t* width,
               int32_t* height, int32_t rows, int32_t columns, const int32_t* weights,
               int32_t* work) {
  if (source == nullptr || canvas == nullptr || width == nullptr || height == nullptr ||
      weights == nullptr || work == nullptr) {
    DLAPI_REFUSE(f.name, "%s==>NULL argument", f.name);
    return -1;
  }
  const int32_t W = *width, H = *height, R = rows, C = columns;
  const int64_t need = need_bytes(f, W, H, R, C);
  if (need < 0 || need > f.work_bytes) {
    DLAPI_REFUSE(f.name, "%s==>refused: %d x %d, rows %d, columns %d, work %lld of %lld bytes",
                 f.name, W, H, R, C, static_cast<long long>(need),
                 static_cast<long long>(f.work_bytes));
    return -1;
  }
  const int64_t CW = int64_t{W} + 2 * C;
  const int32_t newH = H + 2 * R;
  const int64_t longest = std::max<int64_t>(R > 0 ? W + 2 * f.pad : 0,
                                            C > 0 ? newH + 2 * f.pad : 0);
  const int64_t strip_words = f.strip_rows * longest;

  for (int32_t y = 0; y < H; ++y)
    std::memcpy(canvas + (R + int64_t{y}) * CW + C, source + int64_t{y} * W,
                static_cast<size_t>(W));

  auto row = [&](int32_t canvas_row) { return Line{canvas, CW, false, canvas_row, C, W}; };
  auto col = [&](int32_t canvas_col) { return Line{canvas, CW, true, canvas_col, 0, newH}; };
  const int32_t k = f.known;
  bool ok = true;
  if (R > 0) {
    ok = ok && predict_side(f, W, R, weights, work, strip_words,
                            [&](int32_t j) { return row(R + k - 1 - j); },
                            [&](int32_t j) { return row(R - 1 - j); });
    ok = ok && predict_side(f, W, R, weights, work, strip_words,
                            [&](int32_t j) { return row(R + H - k + j); },
                            [&](int32_t j) { return row(R + H + j); });
  }
  if (C > 0) {
    ok = ok && predict_side(f, newH, C, weights, work, strip_words,
                            [&](int32_t j) { return col(C + k - 1 - j); },
                            [&](int32_t j) { return col(C - 1 - j); });
    ok = ok && predict_side(f, newH, C, weights, work, strip_words,
                            [&](int32_t j) { return col(C + W - k + j); },
                            [&](int32_t j) { return col(C + W + j); });
  }
  if (!ok) {
    DLAPI_REFUSE(f.name, "%s==>network failed", f.name);
    return -1;
  }
  *width = static_cast<int32_t>(CW);
  *height = newH;
  return 0;
}

}  // namespace

extern "C" {

int64_t ml_edge_work_bytes(int32_t known, int32_t width, int32_t height, int32_t rows,
                           int32_t columns) {
  switch (known) {
    case 5:
      return need_bytes(k5Line, width, height, rows, columns);
    case 7:
      return need_bytes(k7to3, width, height, rows, columns);
    case 11:
      return need_bytes(k11to5, width, height, rows, columns);
    default:
      return -1;
  }
}

int32_t MLgenerate_edge(const uint8_t* source, uint8_t* canvas, int32_t* width, int32_t* height,
                        int32_t rows, int32_t columns, const int32_t* weights, int32_t* work) {
  return extend(k5Line, source, canvas, width, height, rows, columns, weights, work);
}

int32_t MLgenerate_edge_7to3(const unsigned char* source, unsigned char* canvas, int32_t* width,
                             int32_t* height, int32_t rows, int32_t columns,
                             const int32_t* weights, int32_t* work) {
  return extend(k7to3, source, canvas, width, height, rows, columns, weights, work);
}

int32_t MLgenerate_edge_11to5(const uint8_t* source, uint8_t* canvas, int32_t* width,
                              int32_t* height, int32_t rows, int32_t columns,
                              const int32_t* weights, int32_t* work) {
  return extend(k11to5, source, canvas, width, height, rows, columns, weights, work);
}

}  // extern "C"
