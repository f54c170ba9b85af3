/*
 * Series of impressions with a static artefact: a scratch or a group of dots
 * on the sensor surface stays at the same pixels while the finger lands at a
 * different place in every frame. The artefact is composited over each
 * impression as a dark mark with a bright one-pixel rim, so its edges
 * persist from frame to frame and the ridges' do not.
 */
#ifndef KO_SIM_ARTEFACTSERIES_H
#define KO_SIM_ARTEFACTSERIES_H

#include "SimFingerprintImage.h"

#include <cstdint>
#include <vector>

struct SimArtefactSeries {
  enum class Kind { Scratch, Dots };

  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  /* width x height: 1 on the artefact's dark core, 2 on its rim, else 0. */
  std::vector<uint8_t> artefact;

  /* `frames` impressions of the finger: frame i moves the finger by a
   * seeded offset of 6 to 12 pixels from frame i - 1 (alternating in
   * direction), with its own noise. */
  static SimArtefactSeries make(const SimFingerprintImage& finger, int width, int height,
                                int frames, Kind kind, uint64_t seed = 1);
};

#endif
