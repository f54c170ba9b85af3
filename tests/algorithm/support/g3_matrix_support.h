// Matrices for tests: owned by a unique_ptr, built from rows or at random.
#pragma once

#include "g3_lib/g3_matrix.h"

#include <memory>
#include <random>
#include <vector>

namespace g3test {

struct MatrixDeleter {
  void operator()(g3_matrix* m) const { matrix_free(m); }
};
using Matrix = std::unique_ptr<g3_matrix, MatrixDeleter>;

// Width comes first, then height.
inline Matrix make_matrix(int w, int h) { return Matrix(matrix_create(w, h)); }

// The width comes from the first row and the height from the number of rows; no rows gives a 0 x 0
// matrix.
inline Matrix from_rows(const std::vector<std::vector<int32_t>>& rows) {
  Matrix m = make_matrix(rows.empty() ? 0 : static_cast<int>(rows[0].size()),
                         static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) m->rows[y][x] = rows[y][x];
  return m;
}

// Each row copies exactly width values, starting at rows[y].
inline std::vector<std::vector<int32_t>> to_rows(const g3_matrix* m) {
  std::vector<std::vector<int32_t>> rows;
  for (int y = 0; y < m->height; ++y) rows.emplace_back(m->rows[y], m->rows[y] + m->width);
  return rows;
}

// Values are drawn uniformly from lo to hi, both inclusive.
inline Matrix random_matrix(std::mt19937& rng, int w, int h, int lo, int hi) {
  Matrix m = make_matrix(w, h);
  std::uniform_int_distribution<int32_t> value(lo, hi);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m->rows[y][x] = value(rng);
  return m;
}

}  // namespace g3test
