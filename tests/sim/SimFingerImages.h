/*
 * Deterministic fingerprint-like images for the simulated sensors.
 *
 * Each finger K has a master pattern: dark ridges on a lighter ground (grey
 * about 40 to 220), a ridge period of 7 to 9 pixels, the ridge orientation
 * turning smoothly around one or two centres chosen from K. Impression i of
 * finger K is that pattern shifted (up to 8 pixels each way), rotated (up to
 * 10 degrees), with its own contrast, brightness and pixel noise, all drawn
 * from (K, i). Images may have any size; the pattern is laid out in pixels
 * around the image centre, so the ridge period does not depend on the size.
 *
 * The randomness is std::mt19937_64 with sampling of our own (the standard
 * distributions differ between library versions): the same (K, i, size)
 * gives the same bytes on every machine.
 *
 * A test may plug in another image source (e.g. the algorithm fixture's
 * synthetic prints); blank images stay uniform grey.
 */
#ifndef KO_SIM_FINGERIMAGES_H
#define KO_SIM_FINGERIMAGES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "SimBytes.h"

class SimFingerprintImage;

class SimFingerImages {
 public:
  /* Impression `impression` of finger `finger`, width x height bytes row by row. */
  using Source = std::function<SimBytes(uint32_t finger, uint32_t impression, size_t width, size_t height)>;

  static constexpr uint8_t kBlankGrey = 128;

  /* The built-in generator. */
  static SimBytes impression(uint32_t finger, uint32_t impression, size_t width, size_t height);
  /* Impression `impression` of the algorithm fixture's synthetic finger
   * `finger` (SimFingerprintImage), with a ridge period of `period` pixels.
   * Thread-safe. */
  static SimBytes synthetic(uint32_t finger, uint32_t impression, size_t width, size_t height, double period);
  /* The master print of synthetic finger `finger`, grown once per process
   * and kept (up to kKeptMasters fingers; beyond that the kept ones are
   * dropped and grown again when asked for). Thread-safe. */
  static std::shared_ptr<const SimFingerprintImage> master(uint32_t finger);
  static constexpr size_t kKeptMasters = 64;
  /* A uniform grey image. */
  static SimBytes blank(size_t width, size_t height) { return SimBytes(width * height, kBlankGrey); }
  /* Writes a binary PGM (P5) for inspection; false when the file cannot be
   * written or the size does not match. */
  static bool writePgm(const std::string& path, const SimBytes& image, size_t width, size_t height);

  /* The source this object draws from: the built-in one unless replaced
   * (null restores it). */
  void setSource(Source source) { m_source = std::move(source); }
  SimBytes make(uint32_t finger, uint32_t impressionIndex, size_t width, size_t height) const {
    return m_source ? m_source(finger, impressionIndex, width, height) : impression(finger, impressionIndex, width, height);
  }

 private:
  Source m_source;
};

#endif
