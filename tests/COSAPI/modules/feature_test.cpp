// Firmware feature rules of the fingerprint modules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSFeature.h"
#include "COSFeature_FPModule.h"

namespace {
_COSAPI_COSTYPE type(uint32_t t) { return static_cast<_COSAPI_COSTYPE>(t); }

/* A 16-byte serial block whose byte 6 is the variant character. */
std::string info(char variant) {
  // Every byte but the variant is '0'.
  std::string s(16, '0');
  s[6] = variant;
  return s;
}

// One input to setFeatures and the expected return code, four flags and customer.
struct Case {
  const char* name;
  uint32_t cosType;
  uint8_t version[4];
  char variant;  // info byte 6; 0 for no info block
  uint32_t rc;
  bool channel, list, check, productId;
  uint32_t customer;
};

// Shorthands for the table: U marks no customer decided, OK the success code.
constexpr uint32_t U = COSFeature_FPModule::kCustomerUnknown;
constexpr uint32_t OK = COS_OK;

// The family is the low nibble of version byte 0 (0x14 is 4, 0x21 is 1, 0xFF is 15) and the
// revision is byte 3: on family 2, 0x0B gives product id and 0x0A does not; on family 1, variant
// '4' needs 0x0A and '0' needs 0x0C.
const Case kCases[] = {
    // Plover families 2-4: revision thresholds and customer steps.
    {"plover_v11_any_type", 99, {0x02, 0x00, 0x00, 0x0B}, 0, OK, true, true, true, true, U},
    {"plover_v10_no_product_id", 99, {0x02, 0x00, 0x00, 0x0A}, 0, OK, true, true, true, false, U},
    {"plover_v5_serial_type20_byte1_3", 20, {0x02, 0x03, 0x00, 0x05}, 0, OK, true, true, true, false, 4},
    {"plover_v1_nothing_but_customer", 33, {0x03, 0x00, 0x00, 0x01}, 0, OK, false, false, false, false, 12},
    {"plover_v2_flags", 24, {0x04, 0x00, 0x00, 0x02}, 0, OK, true, true, true, false, 5},
    {"plover_type61", 61, {0x02, 0x00, 0x00, 0x00}, 0, OK, false, false, false, false, 4},
    {"plover_type150", 150, {0x02, 0x00, 0x00, 0x00}, 0, OK, false, false, false, false, 16},
    {"plover_type75", 75, {0x02, 0x00, 0x00, 0x00}, 0, OK, false, false, false, false, 32},
    {"plover_serial_family3", 18, {0x03, 0x00, 0x00, 0x00}, 0, OK, false, false, false, false, 5},
    {"plover_serial_family4", 52, {0x14, 0x00, 0x00, 0x00}, 0, OK, false, false, false, false, 6},
    {"plover_serial_family2_byte1_0", 32, {0x02, 0x00, 0x00, 0x00}, 0, OK, false, false, false, false, 13},
    {"plover_serial_family2_byte1_2", 34, {0x02, 0x02, 0x00, 0x00}, 0, OK, false, false, false, false, 13},
    {"plover_serial_family2_byte1_other", 34, {0x02, 0x07, 0x00, 0x00}, 0, OK, false, false, false, false, U},
    {"plover_usb_type_unknown", 172, {0x02, 0x00, 0x00, 0x03}, 0, OK, true, true, true, false, U},
    // Q4 family 1: variant rules and customers.
    {"q4_variant4_v10", 51, {0x01, 0x00, 0x00, 0x0A}, '4', OK, true, true, true, true, U},
    {"q4_variant1_v1_type51", 51, {0x01, 0x00, 0x00, 0x01}, '1', OK, false, false, false, false, 14},
    {"q4_variant1_serial", 20, {0x01, 0x00, 0x00, 0x02}, '1', OK, true, true, true, false, 1},
    {"q4_variant1_other_type", 172, {0x01, 0x00, 0x00, 0x02}, '1', OK, true, true, true, false, U},
    {"q4_variant0_v11", 172, {0x01, 0x00, 0x00, 0x0B}, '0', OK, true, true, true, false, 0},
    {"q4_variant0_v12", 172, {0x01, 0x00, 0x00, 0x0C}, '0', OK, true, true, true, true, U},
    {"q4_variant2", 172, {0x01, 0x00, 0x00, 0x02}, '2', OK, true, true, true, false, 3},
    {"q4_variant3", 172, {0x01, 0x00, 0x00, 0x02}, '3', OK, true, true, true, false, 2},
    {"q4_variant4_v9", 172, {0x01, 0x00, 0x00, 0x09}, '4', OK, true, true, true, false, 4},
    {"q4_other_variant_always", 172, {0x01, 0x00, 0x00, 0x00}, 'Z', OK, true, true, true, false, U},
    {"q4_other_variant_v12", 172, {0x01, 0x00, 0x00, 0x0C}, 'Z', OK, true, true, true, true, U},
    // Family 5: everything, no customer step.
    {"zpw", 172, {0x05, 0x00, 0x00, 0x00}, 0, OK, true, true, true, true, U},
    // Families without rules.
    {"family0", 20, {0x00, 0x00, 0x00, 0x0B}, 0, OK, false, false, false, false, U},
    {"family6", 20, {0x06, 0x00, 0x00, 0x0B}, 0, OK, false, false, false, false, U},
    {"family15_high_nibble_ignored", 20, {0xFF, 0x00, 0x00, 0x0B}, 0, OK, false, false, false, false, U},
    {"family1_via_low_nibble", 20, {0x21, 0x00, 0x00, 0x02}, 'Z', OK, true, true, true, false, U},
};

class FeatureRules : public testing::TestWithParam<Case> {};

TEST_P(FeatureRules, DecideFlagsAndCustomer) {
  const Case& c = GetParam();
  COSFeature_FPModule f;
  // A block is always passed; variant 0 gives '0' at byte 6, the same block as the q4_variant0
  // cases use.
  std::string block = info(c.variant ? c.variant : '0');
  const uint8_t* infoBytes = reinterpret_cast<const uint8_t*>(block.data());
  EXPECT_EQ(f.setFeatures(type(c.cosType), c.version, 4, infoBytes, 16), c.rc);
  EXPECT_EQ(f.m_secure_channel, c.channel);
  EXPECT_EQ(f.m_verify_list, c.list);
  EXPECT_EQ(f.m_check_device, c.check);
  EXPECT_EQ(f.m_read_product_id, c.productId);
  // No case sets m_state_push.
  EXPECT_FALSE(f.m_state_push);
  EXPECT_EQ(f.m_customer, c.customer);
}

// Test names come from the case names, so each must be unique and a valid name.
INSTANTIATE_TEST_SUITE_P(Cases, FeatureRules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(FeatureRulesArguments, ShortOrMissingBytesAreRefused) {
  const uint8_t plover[4] = {0x02, 0x00, 0x00, 0x0B};
  const uint8_t q4[4] = {0x01, 0x00, 0x00, 0x0B};
  const uint8_t zpw[4] = {0x05, 0x00, 0x00, 0x00};
  const uint8_t none[4] = {0x06, 0x00, 0x00, 0x00};
  std::string block = info('1');
  auto in = reinterpret_cast<const uint8_t*>(block.data());
  COSFeature_FPModule f;
  // A null version or one shorter than 4 bytes is refused for families 2, 5 and 1.
  EXPECT_EQ(f.setFeatures(type(20), nullptr, 4, in, 16), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(type(20), plover, 0, in, 16), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(type(20), plover, 3, in, 16), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(type(20), zpw, 3, in, 16), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(type(20), q4, 3, in, 16), COS_ERR_ARGUMENTBAD);
  // Family 1 also needs a 16-byte info block: 15 bytes or a null block is refused.
  EXPECT_EQ(f.setFeatures(type(51), q4, 4, in, 15), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(type(51), q4, 4, nullptr, 16), COS_ERR_ARGUMENTBAD);
  // A family without rules needs no more than its first byte.
  EXPECT_EQ(f.setFeatures(type(20), none, 1, nullptr, 0), COS_OK);
  // Plover reads no info block at all.
  EXPECT_EQ(f.setFeatures(type(20), plover, 4, nullptr, 0), COS_OK);
  // The plover call with revision 0x0B sets product id even with no info block.
  EXPECT_TRUE(f.m_read_product_id);
}

TEST(FeatureRulesArguments, FlagsAccumulateAndTheLastCustomerStepWins) {
  COSFeature_FPModule f;
  const uint8_t v2[4] = {0x02, 0x03, 0x00, 0x02};
  const uint8_t v0[4] = {0x03, 0x00, 0x00, 0x00};
  // Type 20 with byte 1 equal to 3 gives customer 4, and revision 2 sets the flags.
  ASSERT_EQ(f.setFeatures(type(20), v2, 4, nullptr, 0), COS_OK);
  EXPECT_EQ(f.m_customer, 4u);
  // Revision 0 alone would set no flags, as in plover_serial_family3, yet the flags set earlier
  // remain while the customer is overwritten with 5.
  ASSERT_EQ(f.setFeatures(type(20), v0, 4, nullptr, 0), COS_OK);
  EXPECT_TRUE(f.m_secure_channel);  // not cleared by the second, weaker version
  EXPECT_EQ(f.m_customer, 5u);
}

TEST(FeatureRulesArguments, SerialTypes) {
  // Returns a COS code rather than a bool: COS_OK for the serial types, COS_ERR_IN_DATA_INVALID
  // otherwise.
  for (uint32_t t : {18u, 20u, 32u, 34u, 52u}) EXPECT_EQ(COSFeature_FPModule::isSerialCOSType(type(t)), COS_OK);
  for (uint32_t t : {0u, 19u, 51u, 172u})
    EXPECT_EQ(COSFeature_FPModule::isSerialCOSType(type(t)), COS_ERR_IN_DATA_INVALID);
}

TEST(MultiCardFeature, ChecksOnlyTheVersionLength) {
  COSFeature_USBMultiCard f;
  const uint8_t v[4] = {1, 2, 3, 4};
  // Only the version pointer and its length of 4 are checked; the info block may be null.
  EXPECT_EQ(f.setFeatures(nullptr, 4, nullptr, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(v, 3, nullptr, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(f.setFeatures(v, 4, nullptr, 0), COS_OK);
  EXPECT_EQ(f.m_feature, 0);
  uint16_t probe = 1;
  uint8_t first = 0;
  // The first byte of a uint16 holding 1 is 1 on a little-endian host and 0 on a big-endian one;
  // m_littleEndian must match it.
  std::memcpy(&first, &probe, 1);
  EXPECT_EQ(f.m_littleEndian, first);
}
}  // namespace
