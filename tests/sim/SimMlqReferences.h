/*
 * The reference images of the algorithm's ML-quality comparison: 29
 * synthetic impressions of 108 x 21 pixels, one finger each, drawn from
 * fixed seeds. The algorithm carries them as a constant table written by
 * ko_mlq_references; a test draws them again and compares byte for byte.
 */
#ifndef KO_SIM_MLQREFERENCES_H
#define KO_SIM_MLQREFERENCES_H

#include <cstdint>
#include <vector>

struct SimMlqReferences {
  static constexpr int kCount = 29;
  static constexpr int kWidth = 108;
  static constexpr int kHeight = 21;
  static constexpr uint64_t kFirstFingerSeed = 0x4D4C5100;  // finger i: this + i

  /* kCount images of kWidth x kHeight bytes, one after another. */
  static std::vector<uint8_t> make();
};

#endif
