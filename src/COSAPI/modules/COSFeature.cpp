/*
 * Both setFeatures forms of the base record answer NOT_SUPPORTED, while the USB multi-card record
 * notes the host byte order and only checks its arguments.
 */
#include "COSFeature.h"

#include "CommUtil_Bytes.h"

uint32_t COSFeature::setFeatures(const uint8_t*, uint64_t, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t COSFeature::setFeatures(_COSAPI_COSTYPE, const uint8_t*, uint64_t, const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

COSFeature_USBMultiCard::COSFeature_USBMultiCard() : m_littleEndian(CommUtil_IsLittleEndian() ? 1 : 0) {}

uint32_t COSFeature_USBMultiCard::setFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t*,
                                              uint64_t) {
  // The info block is never looked at and no field changes, so a success only confirms that the
  // version has at least 4 bytes.
  if (version == nullptr || versionLength < 4) return COS_ERR_ARGUMENTBAD;
  return COS_OK;
}
