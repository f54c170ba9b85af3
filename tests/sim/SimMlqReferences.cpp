#include "SimMlqReferences.h"

#include "SimFingerprintImage.h"

std::vector<uint8_t> SimMlqReferences::make() {
  std::vector<uint8_t> all;
  all.reserve(static_cast<size_t>(kCount) * kWidth * kHeight);
  for (int i = 0; i < kCount; ++i) {
    const SimFingerprintImage finger(kFirstFingerSeed + static_cast<uint64_t>(i));
    // A centred, lightly noisy full-contact view: the reference should show
    // the finger well, whatever the probe does.
    SimFingerprintImage::ImpressionOptions look = finger.defaultImpression(0);
    look.noise = 4.0;
    const std::vector<uint8_t> image = finger.impression(kWidth, kHeight, look);
    all.insert(all.end(), image.begin(), image.end());
  }
  return all;
}
