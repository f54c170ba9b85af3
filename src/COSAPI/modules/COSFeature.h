/*
 * COSFeature: feature record of the USB multi-card readers. Both forms of
 * setFeatures answer NOT_SUPPORTED unless a subclass overrides them.
 *
 * COSFeature_USBMultiCard keeps the host byte order and one feature flag
 * (false, never changed); its setFeatures checks its arguments and changes
 * nothing. No operation of the library decides anything by it.
 */
#ifndef COSAPI_MODULES_COSFEATURE_H
#define COSAPI_MODULES_COSFEATURE_H

#include <cstdint>

#include "COSCommon.h"

class COSFeature {
 public:
  COSFeature() = default;
  virtual ~COSFeature() = default;
  virtual uint32_t setFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t* info,
                               uint64_t infoLength);
  virtual uint32_t setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, uint64_t versionLength,
                               const uint8_t* info, uint64_t infoLength);
};

class COSFeature_USBMultiCard : private COSFeature {
 public:
  COSFeature_USBMultiCard();
  ~COSFeature_USBMultiCard() override = default;

  /* Null version or fewer than 4 bytes: ARGUMENTBAD; otherwise 0. */
  uint32_t setFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t* info,
                       uint64_t infoLength) override;

  uint8_t m_littleEndian = 0;
  uint8_t m_feature = 0;
};

#endif
