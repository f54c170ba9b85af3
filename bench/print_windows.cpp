/*
 * Reads grey PNG prints, lists a folder's prints by finger and impression, shrinks prints, and
 * finds the places on a print where a sensor-size window lands on ridges. Foreground measures the
 * grey standard deviation of each 16 x 16 block, marks the ridged blocks and keeps an integral
 * image of marked pixels, so that the ridged share of any rectangle costs four lookups. Placements
 * builds one Foreground and keeps each window position on a 2-pixel grid whose share reaches a
 * minimum. anywhere and spread draw from those positions with the caller's generator, and cut
 * copies the chosen window out.
 */
#include "print_windows.h"

#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "LocalStorage_BMP.h"

namespace printwindows {

bool load_png(const std::string& path, Grey* out, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    *error = path + ": " + image.message;
    return false;
  }
  // Setting the format after the header is read makes the decoder convert colour or deeper files
  // to 8-bit grey.
  image.format = PNG_FORMAT_GRAY;
  // Sides from 1 to 8192 only, which keeps the pixel buffer at most 64 MiB.
  if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
    png_image_free(&image);
    *error = path + ": unexpected size";
    return false;
  }
  Grey g;
  g.width = static_cast<int>(image.width);
  g.height = static_cast<int>(image.height);
  g.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, so pixel (x, y) lies at y * width + x. *out is
  // left untouched on any failure.
  if (png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr) == 0) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  *out = std::move(g);
  return true;
}

bool scan_set(const std::string& dir, PrintSet* out) {
  // closedir runs on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
  if (!d) return false;
  PrintSet set;
  set.dir = dir;
  while (const dirent* e = readdir(d.get())) {
    int finger = 0, impression = 0, consumed = 0;
    const std::string name = e->d_name;
    // %n is stored only if ".png" matched, and the consumed count must equal the whole name. So
    // "3_1.png" gives finger 3, impression 1 with 7 characters consumed, while "3_1.png.bak" is
    // skipped. "03_1.png" and "3_1.png" fill the same slot, and the entry readdir returns later
    // wins.
    if (std::sscanf(name.c_str(), "%d_%d.png%n", &finger, &impression, &consumed) == 2 &&
        static_cast<size_t>(consumed) == name.size() && finger >= 0 && impression >= 0)
      set.files[finger][impression] = dir + "/" + name;
  }
  *out = std::move(set);
  return true;
}

Grey rescaled(const Grey& print, double scale) {
  // The negated test also returns the print unchanged for 1, for 0 or below, and for NaN.
  if (!(scale > 0.0 && scale < 1.0)) return print;
  Grey g;
  // For example, 300 x 400 at 0.5 becomes 150 x 200. The max keeps at least one pixel per side.
  g.width = std::max(1, static_cast<int>(std::lround(print.width * scale)));
  g.height = std::max(1, static_cast<int>(std::lround(print.height * scale)));
  g.pixels.resize(static_cast<size_t>(g.width) * g.height);
  if (LocalStorage_BMP::resaleBmp(static_cast<unsigned long>(print.width),
                                  static_cast<unsigned long>(print.height), print.pixels.data(),
                                  static_cast<unsigned long>(g.width),
                                  static_cast<unsigned long>(g.height), g.pixels.data()) != 0)
    return {};
  return g;
}

Foreground::Foreground(const Grey& print) : width_(print.width), height_(print.height) {
  // Block counts round up: a width of 300 gives 19 blocks, the last only 12 pixels wide. n counts
  // the pixels actually read, so partial blocks are averaged correctly.
  const int bw = (width_ + kBlock - 1) / kBlock, bh = (height_ + kBlock - 1) / kBlock;
  std::vector<double> deviation(static_cast<size_t>(bw) * bh, 0.0);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      double sum = 0.0, squares = 0.0;
      int n = 0;
      for (int y = by * kBlock; y < std::min(height_, (by + 1) * kBlock); ++y)
        for (int x = bx * kBlock; x < std::min(width_, (bx + 1) * kBlock); ++x) {
          const double v = print.pixels[static_cast<size_t>(y) * width_ + x];
          sum += v;
          squares += v * v;
          ++n;
        }
      const double mean = sum / n;
      // The max with 0 stops rounding from giving a tiny negative variance before the square root.
      deviation[static_cast<size_t>(by) * bw + bx] = std::sqrt(std::max(0.0, squares / n - mean * mean));
    }
  std::vector<double> sorted = deviation;
  std::sort(sorted.begin(), sorted.end());
  // With 100 blocks this picks index 90; with 10 blocks it picks index 9, the largest.
  const double high = sorted.empty() ? 0.0 : sorted[sorted.size() * 9 / 10];
  const double threshold = std::max(6.0, 0.4 * high);
  // One extra zero row and column let share subtract at x = 0 or y = 0 without special cases. Each
  // pixel takes the flag of its block, and each cell adds the running row count to the cell above.
  integral_.assign(static_cast<size_t>(width_ + 1) * (height_ + 1), 0);
  for (int y = 0; y < height_; ++y) {
    int32_t row = 0;
    for (int x = 0; x < width_; ++x) {
      row += deviation[static_cast<size_t>(y / kBlock) * bw + x / kBlock] >= threshold ? 1 : 0;
      integral_[static_cast<size_t>(y + 1) * (width_ + 1) + x + 1] =
          integral_[static_cast<size_t>(y) * (width_ + 1) + x + 1] + row;
    }
  }
}

double Foreground::share(int x, int y, int w, int h) const {
  const int x0 = std::clamp(x, 0, width_), y0 = std::clamp(y, 0, height_);
  // Only the corners are clamped; the divisor below stays w * h. So parts of a window outside the
  // print count as background, and a window half off the print scores at most 0.5.
  const int x1 = std::clamp(x + w, 0, width_), y1 = std::clamp(y + h, 0, height_);
  if (w <= 0 || h <= 0) return 0.0;
  const auto at = [this](int xx, int yy) { return integral_[static_cast<size_t>(yy) * (width_ + 1) + xx]; };
  const int32_t n = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  return static_cast<double>(n) / (static_cast<double>(w) * h);
}

double Foreground::print_share() const { return share(0, 0, width_, height_); }

Placements::Placements(const Grey& print, int w, int h, double min_share) : w_(w), h_(h) {
  const Foreground fg(print);
  // Positions lie on even coordinates, with the window wholly inside the print.
  for (int y = 0; y + h <= print.height; y += 2)
    for (int x = 0; x + w <= print.width; x += 2)
      if (fg.share(x, y, w, h) >= min_share) positions_.push_back({x, y});
}

Window Placements::anywhere(std::mt19937_64& rng) const {
  // Callers must check empty() first, since the index is a raw draw modulo the number of
  // positions.
  return positions_[static_cast<size_t>(rng() % positions_.size())];
}

std::vector<Window> Placements::spread(std::mt19937_64& rng, int n) const {
  std::vector<Window> out;
  if (positions_.empty() || n <= 0) return out;
  // Bounding box of the windows' top-left corners.
  int x0 = positions_[0].x, x1 = x0, y0 = positions_[0].y, y1 = y0;
  for (const Window& p : positions_) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // Cells of equal size for the window centres' box: columns : rows as the
  // box's width : height, about n cells.
  const double bw = x1 - x0 + w_, bh = y1 - y0 + h_;
  // For example, n = 8 with a box 200 wide and 100 high gives sqrt(16) = 4 columns and then 2
  // rows.
  const int columns = std::max(1, static_cast<int>(std::lround(std::sqrt(n * bw / bh))));
  const int rows = std::max(1, (n + columns - 1) / columns);
  std::vector<std::vector<size_t>> cells(static_cast<size_t>(columns) * rows);
  for (size_t i = 0; i < positions_.size(); ++i) {
    // Dividing by the span plus one maps the rightmost corner below columns; the min and the max
    // with 1 cover a span of zero.
    const int cx = std::min(columns - 1, (positions_[i].x - x0) * columns / std::max(1, x1 - x0 + 1));
    const int cy = std::min(rows - 1, (positions_[i].y - y0) * rows / std::max(1, y1 - y0 + 1));
    cells[static_cast<size_t>(cy) * columns + cx].push_back(i);
  }
  std::vector<size_t> order;
  for (size_t c = 0; c < cells.size(); ++c)
    if (!cells[c].empty()) order.push_back(c);
  // Each round takes one position from each non-empty cell in shuffled order until n are chosen. A
  // position may repeat across rounds. positions_ is not empty here, so order is not empty and
  // every round adds at least one.
  while (static_cast<int>(out.size()) < n) {
    // Fisher-Yates with the generator's raw draws (portable across libraries).
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[static_cast<size_t>(rng() % i)]);
    for (const size_t c : order) {
      if (static_cast<int>(out.size()) == n) break;
      out.push_back(positions_[cells[c][static_cast<size_t>(rng() % cells[c].size())]]);
    }
  }
  return out;
}

std::vector<uint8_t> cut(const Grey& print, Window at, int w, int h) {
  // No bounds are checked: the window must lie inside the print, as every position from Placements
  // does.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::copy_n(&print.pixels[static_cast<size_t>(at.y + y) * print.width + at.x], w, &out[static_cast<size_t>(y) * w]);
  return out;
}

}  // namespace printwindows
