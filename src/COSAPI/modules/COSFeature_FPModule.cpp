/*
 * Decides a fingerprint module's optional functions from its firmware family, its revision and,
 * for family 1, a variant byte of the serial block. setFeatures picks a feature step by family.
 * Then, unless the product identifier is readable from the device, it runs a customer step that
 * sets m_customer from the device type, the family or the variant. Feature steps only raise flags,
 * through setChannelListCheck and m_read_product_id, so a second fill can add flags but never
 * remove them.
 */
#include "COSFeature_FPModule.h"

namespace {
/* Firmware revision: version bytes 2-3, big-endian. Caller checked 4 bytes. */
uint32_t revision(const uint8_t* version) { return (static_cast<uint32_t>(version[2]) << 8) | version[3]; }

constexpr uint64_t kVersionBytes = 4;
constexpr uint64_t kInfoBytes = 16;
// Offset 6 of the 16-byte block holds the variant character that both family-1 steps read.
constexpr uint64_t kVariantIndex = 6;
}  // namespace

uint32_t COSFeature_FPModule::isSerialCOSType(_COSAPI_COSTYPE cosType) {
  switch (static_cast<uint32_t>(cosType)) {
    case 18:
    case 20:
    case 32:
    case 34:
    case 52:
      return COS_OK;
    default:
      return COS_ERR_IN_DATA_INVALID;
  }
}

// Secure channel, finger-list verification and self-check are always switched on together; no step
// sets only one of them.
void COSFeature_FPModule::setChannelListCheck() {
  m_secure_channel = true;
  m_verify_list = true;
  m_check_device = true;
}

uint32_t COSFeature_FPModule::setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, uint64_t versionLength,
                                          const uint8_t* info, uint64_t infoLength) {
  // Only emptiness is checked here; each family step checks its own minimum length. So a 2-byte
  // version of family 3 still reaches setPloverFeatures and gets ARGUMENTBAD there.
  if (version == nullptr || versionLength == 0) return COS_ERR_ARGUMENTBAD;
  uint32_t rc = COS_OK;
  // The family is the low four bits of byte 0; families 0 and 6 to 15 fall to default and leave
  // every field as it was.
  switch (version[0] & 0x0F) {
    case 5:
      // Family 5 has no customer step, and its feature step always marks the product identifier
      // readable.
      return setZPWFeatures(version, versionLength, info, infoLength);
    case 2:
    case 3:
    case 4:
      rc = setPloverFeatures(version, versionLength, info, infoLength);
      // The customer step runs only while the product identifier is not readable. Because flags
      // persist, a record already marked readable by an earlier fill skips this step and keeps its
      // old m_customer.
      if (rc == COS_OK && !m_read_product_id)
        rc = setPloverCustomers(cosType, version, versionLength, info, infoLength);
      return rc;
    case 1:
      rc = setQ4Features(version, versionLength, info, infoLength);
      if (rc == COS_OK && !m_read_product_id) rc = setQ4Customers(cosType, version, versionLength, info, infoLength);
      return rc;
    default:
      return COS_OK;
  }
}

uint32_t COSFeature_FPModule::setZPWFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t*, uint64_t) {
  if (version == nullptr || versionLength < kVersionBytes) return COS_ERR_ARGUMENTBAD;
  setChannelListCheck();
  m_read_product_id = true;
  return COS_OK;
}

uint32_t COSFeature_FPModule::setPloverFeatures(const uint8_t* version, uint64_t versionLength, const uint8_t*,
                                                uint64_t) {
  if (version == nullptr || versionLength < kVersionBytes) return COS_ERR_ARGUMENTBAD;
  const uint32_t v = revision(version);
  // Example: version 0x03 0x00 0x00 0x0B has revision 11, so both the channel flags and the
  // product-id flag are set, and setFeatures then skips the customer step; revision 1 sets
  // neither.
  if (v >= 2) setChannelListCheck();
  if (v >= 11) m_read_product_id = true;
  return COS_OK;
}

uint32_t COSFeature_FPModule::setQ4Features(const uint8_t* version, uint64_t versionLength, const uint8_t* info,
                                            uint64_t infoLength) {
  if (version == nullptr || versionLength < kVersionBytes) return COS_ERR_ARGUMENTBAD;
  if (info == nullptr || infoLength < kInfoBytes) return COS_ERR_ARGUMENTBAD;
  const uint32_t v = revision(version);
  const uint8_t variant = info[kVariantIndex];
  uint32_t channelFrom = 0;  // 0: always
  uint32_t productIdFrom = 12;
  // Variants '0' to '3' need revision 2 for the channel flags and revision 12 for the product
  // identifier. Variant '4' lowers the product-id threshold to 10. Any other variant gets the
  // channel flags at every revision. Example: variant '4' at revision 10 sets both.
  if (variant >= '0' && variant <= '3') {
    channelFrom = 2;
  } else if (variant == '4') {
    channelFrom = 2;
    productIdFrom = 10;
  }
  if (v >= channelFrom) setChannelListCheck();
  if (v >= productIdFrom) m_read_product_id = true;
  return COS_OK;
}

uint32_t COSFeature_FPModule::setPloverCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version,
                                                 uint64_t versionLength, const uint8_t*, uint64_t) {
  if (version == nullptr || versionLength < kVersionBytes) return COS_ERR_ARGUMENTBAD;
  // Some device types get a fixed customer code whatever the version says; these cases are checked
  // before the serial test, so they hold for non-serial types too.
  switch (static_cast<uint32_t>(cosType)) {
    case 33:
      m_customer = 12;
      return COS_OK;
    case 24:
      m_customer = 5;
      return COS_OK;
    case 53:
    case 61:
    case 63:
      m_customer = 4;
      return COS_OK;
    case 66:
    case 150:
    case 151:
      m_customer = 16;
      return COS_OK;
    case 75:
      m_customer = 32;
      return COS_OK;
    default:
      break;
  }
  // The reset comes before the serial test, so a non-serial type with no fixed case ends as
  // kCustomerUnknown even if an earlier fill had set a code.
  m_customer = kCustomerUnknown;
  if (isSerialCOSType(cosType) != COS_OK) return COS_OK;
  // For serial types the family picks the code, and family 2 also looks at byte 1; a byte 1 other
  // than 0, 2 or 3 leaves the code unknown. Example: serial type 18 with version 0x02 0x03 gives
  // 4.
  switch (version[0] & 0x0F) {
    case 3:
      m_customer = 5;
      break;
    case 4:
      m_customer = 6;
      break;
    case 2:
      if (version[1] == 0 || version[1] == 2)
        m_customer = 13;
      else if (version[1] == 3)
        m_customer = 4;
      break;
    default:
      break;
  }
  return COS_OK;
}

uint32_t COSFeature_FPModule::setQ4Customers(_COSAPI_COSTYPE cosType, const uint8_t*, uint64_t, const uint8_t* info,
                                             uint64_t infoLength) {
  if (info == nullptr || infoLength < kInfoBytes) return COS_ERR_ARGUMENTBAD;
  // The variant alone decides, except for '1', whose code depends on the device type: 1 for serial
  // types, 14 for type 51, unknown for the rest. Unlisted variants give kCustomerUnknown.
  switch (info[kVariantIndex]) {
    case '0':
      m_customer = 0;
      break;
    case '1':
      if (isSerialCOSType(cosType) == COS_OK)
        m_customer = 1;
      else if (static_cast<uint32_t>(cosType) == 51)
        m_customer = 14;
      else
        m_customer = kCustomerUnknown;
      break;
    case '2':
      m_customer = 3;
      break;
    case '3':
      m_customer = 2;
      break;
    case '4':
      m_customer = 4;
      break;
    default:
      m_customer = kCustomerUnknown;
      break;
  }
  return COS_OK;
}
