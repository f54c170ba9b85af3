// The fingerprint modules' self-test objects, each made by its Core through
// the entry layer, against the simulated module on the module's own link:
// vendor-class USB, HID reports, a serial pseudo-terminal and a USB
// mass-storage device. One table of cases runs on every link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_VeltorModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "ModuleLinkBed.h"
#include "TestAPI_HIDFPModule.h"
#include "TestAPI_SerialFPModule.h"
#include "TestAPI_VeltorModule.h"
#include "TestAPI_WBFFPModule.h"

namespace {
using modulebed::Link;

struct LinkCase {
  Link link;
  uint32_t cosType;
  const std::type_info& testClass;
  bool checkNeedsFeature;  // the device check waits for the self-check flag
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << modulebed::name(c.link); }

const LinkCase kLinks[] = {
    {Link::Usb, 56, typeid(TestAPI_WBFFPModule), true},
    {Link::Hid, 36, typeid(TestAPI_HIDFPModule), true},
    {Link::Serial, 20, typeid(TestAPI_SerialFPModule), true},
    {Link::MassStorage, 33, typeid(TestAPI_VeltorModule), false},
};

/* The feature record the device management attached to the transport. */
COSFeature_FPModule* featureOf(BaseAPIEx* t) {
  if (auto* w = dynamic_cast<BaseAPIEx_WBFKey*>(t)) return w->getFeature();
  if (auto* h = dynamic_cast<BaseAPIEx_HIDKey*>(t)) return h->feature();
  if (auto* s = dynamic_cast<BaseAPIEx_SerialFPModule*>(t)) return s->feature();
  if (auto* v = dynamic_cast<BaseAPIEx_VeltorModule*>(t)) return v->getFeature();
  return nullptr;
}

void setFeatureOf(BaseAPIEx* t, COSFeature_FPModule* f) {
  if (auto* w = dynamic_cast<BaseAPIEx_WBFKey*>(t)) w->setFeature(f);
  if (auto* h = dynamic_cast<BaseAPIEx_HIDKey*>(t)) h->setFeature(f);
  if (auto* s = dynamic_cast<BaseAPIEx_SerialFPModule*>(t)) s->setFeature(f);
  if (auto* v = dynamic_cast<BaseAPIEx_VeltorModule*>(t)) v->setFeature(f);
}

class SelfTests : public testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    SimModuleConfig config;
    config.version = modulebed::checkingVersion();
    ASSERT_NO_FATAL_FAILURE(bed.open(GetParam().link, GetParam().cosType, config));
    TestAPI* made = bed.instance()->testAPI();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(typeid(*made), GetParam().testClass);
    test = dynamic_cast<TestAPI_FPModuleBase*>(made);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->transport(), bed.instance()->baseAPI()) << "the test object has a transport of its own";
    feature = featureOf(test->transport());
    ASSERT_NE(feature, nullptr);
    ASSERT_TRUE(feature->m_check_device);
  }
  void set(const char* key, const std::string& value) {
    bed.module().update([&](SimFpModule& m) { ASSERT_TRUE(m.config().set(key, value, nullptr)) << key; });
  }
  void* h() { return bed.handle(); }

  modulebed::Bed bed;
  TestAPI_FPModuleBase* test = nullptr;
  COSFeature_FPModule* feature = nullptr;
};

TEST_P(SelfTests, Sm4ModeByteAndSm2ReplyUnderTheSizeRules) {
  ASSERT_EQ(test->testSM4(h(), nullptr, 5), COS_OK);
  ASSERT_EQ(test->testSM4(h(), nullptr, 0), COS_OK);
  EXPECT_EQ(bed.requests(), (std::vector<SimBytes>{{0xFE, 0x01}, {0xFE, 0x02}}));

  SimBytes reply(20);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0xA0 + i);
  set("selftest.sm2", SimToHex(reply));
  uint64_t length = 0;
  ASSERT_EQ(test->testSM2(h(), nullptr, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 20u);
  SimBytes out(20, 0xEE);
  length = 19;
  EXPECT_EQ(test->testSM2(h(), nullptr, out.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 19u);
  EXPECT_EQ(out, SimBytes(20, 0xEE));
  length = 20;
  ASSERT_EQ(test->testSM2(h(), nullptr, out.data(), &length), COS_OK);
  EXPECT_EQ(out, reply);
  EXPECT_EQ(bed.requests(), std::vector<SimBytes>(3, SimBytes{0xFE, 0x00}));

  // The module's failing return byte comes back mapped; a missing length
  // sends nothing.
  set("selftest.test_status", "FC");
  EXPECT_EQ(test->testSM4(h(), nullptr, 1), COS_ERR_COMMAND_INVALID);
  length = 20;
  EXPECT_EQ(test->testSM2(h(), nullptr, out.data(), &length), COS_ERR_COMMAND_INVALID);
  EXPECT_EQ(bed.requests().size(), 2u);
  EXPECT_EQ(test->testSM2(h(), nullptr, out.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(bed.requests().empty());
}

TEST_P(SelfTests, DeviceCheckFollowsTheFeatureRecord) {
  ASSERT_EQ(test->checkDeviceValid(h(), nullptr), COS_OK);
  EXPECT_EQ(bed.requests(), (std::vector<SimBytes>{{0x08}}));
  set("selftest.check_status", "FC");
  EXPECT_EQ(test->checkDeviceValid(h(), nullptr), COS_ERR_COMMAND_INVALID);
  EXPECT_EQ(bed.requests(), (std::vector<SimBytes>{{0x08}}));

  // Flag clear, then no record at all: the links that wait for the flag
  // answer 0 and send nothing; the mass-storage link checks all the same.
  const std::vector<SimBytes> sent =
      GetParam().checkNeedsFeature ? std::vector<SimBytes>{} : std::vector<SimBytes>{{0x08}};
  feature->m_check_device = false;
  EXPECT_EQ(test->checkDeviceValid(h(), nullptr), GetParam().checkNeedsFeature ? COS_OK : COS_ERR_COMMAND_INVALID);
  EXPECT_EQ(bed.requests(), sent);
  setFeatureOf(test->transport(), nullptr);
  EXPECT_EQ(test->checkDeviceValid(h(), nullptr), GetParam().checkNeedsFeature ? COS_OK : COS_ERR_COMMAND_INVALID);
  EXPECT_EQ(bed.requests(), sent);
  setFeatureOf(test->transport(), feature);
  feature->m_check_device = true;

  // The interface's other operations are not offered.
  uint32_t usage = 0;
  EXPECT_EQ(test->getQuantumKeyUsage(h(), nullptr, 1, &usage), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(test->writeIndexFile(h(), nullptr, 0, 1, nullptr), COS_ERR_NOT_SUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(Links, SelfTests, testing::ValuesIn(kLinks),
                         [](const testing::TestParamInfo<LinkCase>& i) { return modulebed::name(i.param.link); });

/* Objects without a transport or used before their device is set up. */
TEST(SelfTestObjects, NoTransportAnswersBeforeAnyArgumentCheck) {
  TestAPI_WBFFPModule wbf(nullptr);
  TestAPI_HIDFPModule hid(nullptr);
  TestAPI_SerialFPModule serial(nullptr);
  TestAPI_VeltorModule veltor(nullptr);
  for (TestAPI_FPModuleBase* t : std::vector<TestAPI_FPModuleBase*>{&wbf, &hid, &serial, &veltor}) {
    EXPECT_EQ(t->testSM4(nullptr, nullptr, 1), COS_ERR_BASEAPI_INVALID);
    EXPECT_EQ(t->testSM2(nullptr, nullptr, nullptr, nullptr), COS_ERR_BASEAPI_INVALID);
    EXPECT_EQ(t->checkDeviceValid(nullptr, nullptr), COS_ERR_BASEAPI_INVALID);
  }
}

/* The serial device check runs on a 300 ms copy of the caller's context and
 * makes the link's time-out repeats; the self-tests keep the caller's. The
 * module answers each command after 800 ms, and gives a command up when the
 * host sends the next one first. */
TEST(SerialSelfTests, DeviceCheckTimesOutOnItsOwnContextWhileTheSelfTestWaits) {
  modulebed::Bed bed;
  SimModuleConfig config;
  config.version = modulebed::checkingVersion();
  ASSERT_NO_FATAL_FAILURE(bed.open(Link::Serial, 20, config));
  auto* test = dynamic_cast<TestAPI_SerialFPModule*>(bed.instance()->testAPI());
  ASSERT_NE(test, nullptr);
  bed.module().update([](SimFpModule& m) {
    m.config().faults.replyDelayMs = 800;
    m.config().faults.cancelOnFrame = true;
  });

  EXPECT_EQ(test->checkDeviceValid(bed.handle(), nullptr), COS_ERR_DEV_TIMEOUT);
  const size_t attempts = 1 + BaseAPIEx_SerialFPModule::kCryptoTimeoutRetries;
  const auto frames = bed.port()->waitForFrames(attempts);
  ASSERT_EQ(frames.size(), attempts);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].arrivalMs - frames[i - 1].arrivalMs, TestAPI_SerialFPModule::kDeviceCheckTimeoutMs - 10)
        << "attempt " << i;
  }
  EXPECT_EQ(bed.requests(), std::vector<SimBytes>(attempts, SimBytes{0x08}));

  EXPECT_EQ(test->testSM4(bed.handle(), nullptr, 1), COS_OK);
  EXPECT_EQ(bed.requests(), (std::vector<SimBytes>{{0xFE, 0x01}}));
}

}  // namespace
