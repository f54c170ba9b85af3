// Writes a synthetic finger's master and impressions as PGM files, for a
// look at what the tests feed the algorithm:
//   ko_synthprint --seed N --size WxH --out DIR [--count K] [--period P]
//   ko_synthprint --seed N --realistic --out DIR [--count K]
// The second form writes the finger's realistic impressions (whole prints of
// SimFingerprintImage::kRealisticSide squared pixels).
#include "SimFingerprintImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exit status 2 marks a usage error, distinct from the 1 returned when a file cannot be written.
int usage() {
  std::fprintf(stderr,
               "usage: ko_synthprint --seed N --size WxH --out DIR [--count K] [--period P]\n"
               "       ko_synthprint --seed N --realistic --out DIR [--count K]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long seed = 0;
  int width = 0, height = 0, count = 4;
  double period = 0.0;
  std::string out;
  bool haveSeed = false, realistic = false;
  std::vector<const char*> args(argv + 1, argv + argc);
  // --realistic may appear anywhere. It is removed before the pairwise scan so the remaining
  // arguments still form key/value pairs, and it fixes the size to the realistic side.
  const auto flag = std::find_if(args.begin(), args.end(), [](const char* a) { return std::strcmp(a, "--realistic") == 0; });
  if (flag != args.end()) {
    realistic = true;
    args.erase(flag);
    width = height = SimFingerprintImage::kRealisticSide;
  }
  // argc becomes the argument count plus one, so the check below sees an odd value only when every
  // key has its value. "--seed 5 --out" leaves three arguments and argc 4, which ends in usage.
  argc = static_cast<int>(args.size()) + 1;
  for (int i = 0; i + 1 < static_cast<int>(args.size()); i += 2) {
    const char* key = args[i];
    const char* value = args[i + 1];
    char* end = nullptr;
    if (std::strcmp(key, "--seed") == 0) {
      seed = std::strtoull(value, &end, 10);
      // The seed counts only when the whole value is decimal: "12x" stops strtoull at 'x' and
      // leaves haveSeed false.
      haveSeed = end != value && *end == '\0';
    } else if (std::strcmp(key, "--size") == 0 && !realistic) {
      if (std::sscanf(value, "%dx%d", &width, &height) != 2) return usage();
    } else if (std::strcmp(key, "--out") == 0) {
      out = value;
    } else if (std::strcmp(key, "--count") == 0) {
      // A non-numeric count reads as 0, which writes the master and no impressions.
      count = std::atoi(value);
    } else if (std::strcmp(key, "--period") == 0) {
      period = std::atof(value);
    } else {
      return usage();
    }
  }
  if (argc % 2 != 1 || !haveSeed || width < 1 || height < 1 || width > 4096 || height > 4096 || out.empty() ||
      count < 0 || count > 1000)
    return usage();

  const SimFingerprintImage finger(seed);
  // The master always has the fixed master side, whatever --size says.
  const int side = SimFingerprintImage::kMasterSide;
  if (!SimFingerprintImage::writePgm(out + "/master.pgm", finger.masterImage(), side, side)) {
    std::fprintf(stderr, "ko_synthprint: cannot write into %s\n", out.c_str());
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    SimFingerprintImage::ImpressionOptions o = realistic ? finger.realisticImpression(static_cast<uint64_t>(i))
                                                         : finger.defaultImpression(static_cast<uint64_t>(i));
    // A period of 0 or below keeps the impression's own period.
    if (period > 0.0) o.period = period;
    SimFingerprintImage::Truth truth{};
    const auto image = finger.impression(width, height, o, &truth);
    char name[64];
    std::snprintf(name, sizeof name, "/impression_%03d.pgm", i);
    if (!SimFingerprintImage::writePgm(out + name, image, width, height)) {
      std::fprintf(stderr, "ko_synthprint: cannot write %s%s\n", out.c_str(), name);
      return 1;
    }
    // name + 1 skips the leading slash, so each line starts with the file name, followed by the
    // placement that impression() reported.
    std::printf("%s dx %.2f dy %.2f rotation %.2f contact %.3f\n", name + 1, truth.dx, truth.dy, truth.rotation,
                truth.contact);
  }
  return 0;
}
