// Whole prints and the windows that a small sensor's touches cut from them,
// for the accuracy benchmark: real prints read from a folder of PNG files
// named <finger>_<impression>.png, and the sensor-size windows of a print
// where a touch could land (on the finger, not on blank background).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace printwindows {

// An 8-bit grey image, rows contiguous.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool empty() const { return pixels.empty(); }
};

// Reads a PNG file as 8-bit grey (colour or deeper files are converted by
// the decoder). False with a message when it cannot be read.
bool load_png(const std::string& path, Grey* out, std::string* error);

// A folder of <finger>_<impression>.png files: finger number -> impression
// number -> path. Other files are ignored.
struct PrintSet {
  std::string dir;
  std::map<int, std::map<int, std::string>> files;
};

// False when the folder cannot be read; an empty set when it holds no print.
bool scan_set(const std::string& dir, PrintSet* out);

// The print shrunk by `scale` (0 < scale <= 1) with the area-averaging
// rescale of the match-on-host operations; the print itself for 1.
Grey rescaled(const Grey& print, double scale);

// Foreground of a print: 16 x 16 blocks whose grey standard deviation
// reaches 40 % of the print's 90th-percentile block deviation (and at least
// 6 grey levels) carry ridges; flat blocks (blank background, smudges
// without ridges) do not.
class Foreground {
 public:
  static constexpr int kBlock = 16;
  explicit Foreground(const Grey& print);
  // Share (0..1) of the w x h window at (x, y) that lies on ridge blocks.
  double share(int x, int y, int w, int h) const;
  double print_share() const;  // of the whole print

 private:
  int width_ = 0, height_ = 0;
  std::vector<int32_t> integral_;  // (width + 1) x (height + 1) counts of foreground pixels
};

struct Window {
  int x = 0, y = 0;
};

// The positions (on a 2-pixel grid) where a w x h window lies at least
// `min_share` on the print's ridges. A touch lands on the finger, so every
// window is cut at one of them.
class Placements {
 public:
  Placements(const Grey& print, int w, int h, double min_share);
  bool empty() const { return positions_.empty(); }
  size_t size() const { return positions_.size(); }
  // Anywhere on the finger: uniform over the positions.
  Window anywhere(std::mt19937_64& rng) const;
  // n positions spread over the finger, as an enrolling user moves the
  // finger around: the box of the positions is cut into about n cells of
  // equal size, each cell that holds positions gives one at random, and the
  // cells are visited in random order; this repeats until n are chosen.
  std::vector<Window> spread(std::mt19937_64& rng, int n) const;

 private:
  int w_, h_;
  std::vector<Window> positions_;
};

// The w x h window of the print at (x, y).
std::vector<uint8_t> cut(const Grey& print, Window at, int w, int h);

}  // namespace printwindows
