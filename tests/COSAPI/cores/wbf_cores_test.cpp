// Wiring of the vendor-class USB fingerprint module Cores: which transport and
// device-management object each makes, that all objects share the one
// transport, and the values the Cores pass on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "BaseAPIEx_WBFKey.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "DevAPI_WBFMOH160FPModule.h"
#include "DevAPI_WBFMOH96FPModule.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "DevAPI_WBFMOHG3FPModule.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "FPAPI_WBFMOH160FPModule.h"
#include "FPAPI_WBFMOH96FPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "FPAPI_WBFMOSFPModule.h"
#include "WBFMOCDataFPModuleCore.h"
#include "WBFMOCDataFPModulePureCore.h"
#include "WBFMOCFPModuleCore.h"
#include "WBFMOCFPModulePureCore.h"
#include "WBFMOH160FPModuleCore.h"
#include "WBFMOH160FPModulePureCore.h"
#include "WBFMOH96FPModuleCore.h"
#include "WBFMOH96FPModulePureCore.h"
#include "WBFMOHFPModuleCore.h"
#include "WBFMOHFPModulePureCore.h"
#include "FPAPI_WBFMOHG3FPModule.h"
#include "WBFMOHG3FPModuleCore.h"
#include "WBFMOHG3FPModulePureCore.h"
#include "WBFMOSFPModuleCore.h"
#include "WBFMOSFPModulePureCore.h"
#include "WBFQDRNMOCFPModuleCore.h"
#include "WBFQDRNMOCFPModulePureCore.h"
#include "WBFQDRNMOH160FPModuleCore.h"
#include "WBFQDRNMOH160FPModulePureCore.h"

namespace {
// Checks the vendor-class USB fingerprint module Cores. For every type in kCases, COSFactory must
// build the exact Core class. A COSInstance of that type must hold a BaseAPIEx_WBFKey transport,
// and the device-management object and any fingerprint object with a link must point to it. The
// other tests read values the Cores keep: the pause, which becomes the transport's delay; the G3
// sensor set and touch count, reported twice in the device info; and the byte argument. Objects
// taken straight from a Core through getBaseAPI or getDevAPI are deleted by the test.
_COSAPI_COSTYPE type(uint32_t t) { return static_cast<_COSAPI_COSTYPE>(t); }

// Returns true only for a non-null pointer whose most-derived class is T, so a derived class
// fails, such as a Core built where its base was expected.
template <class T, class U>
bool isExactly(U* p) {
  return p != nullptr && typeid(*p) == typeid(T);
}

// One factory type: its number, a Core name for failure messages, and predicates for the exact
// Core class and device-management class.
struct Case {
  uint32_t cosType;
  const char* core;
  std::function<bool(CommonCore*)> coreIs;
  std::function<bool(DevAPI*)> devIs;
  bool full;  // the device-management object carries the device type
};

// Stringifies the Core class for the name and builds both isExactly lambdas, which keeps each
// table row on one line.
#define CASE(t, CoreT, DevT, full)                                                                                   \
  Case {                                                                                                             \
    t, #CoreT, [](CommonCore* c) { return isExactly<CoreT>(c); }, [](DevAPI* d) { return isExactly<DevT>(d); }, full \
  }

// Type 194 and types 132 and 133 reuse the device classes of 56 and 81. Type 62 is the one Pure
// Core whose device object still carries its type.
const Case kCases[] = {
    CASE(194, WBFMOCDataFPModuleCore, DevAPI_WBFMOCFPModule, true),
    CASE(56, WBFMOCFPModuleCore, DevAPI_WBFMOCFPModule, true),
    CASE(128, WBFMOCFPModulePureCore, DevAPI_WBFMOCFPModulePure, false),
    CASE(81, WBFMOH160FPModuleCore, DevAPI_WBFMOH160FPModule, true),
    CASE(94, WBFMOH160FPModulePureCore, DevAPI_WBFMOH160FPModulePure, false),
    CASE(106, WBFMOH96FPModuleCore, DevAPI_WBFMOH96FPModule, true),
    CASE(110, WBFMOH96FPModulePureCore, DevAPI_WBFMOH96FPModulePure, false),
    CASE(25, WBFMOHFPModuleCore, DevAPI_WBFMOHFPModule, true),
    CASE(108, WBFMOHFPModulePureCore, DevAPI_WBFMOHFPModulePure, false),
    CASE(146, WBFMOHG3FPModuleCore, DevAPI_WBFMOHG3FPModule, true),
    CASE(143, WBFMOHG3FPModulePureCore, DevAPI_WBFMOHG3FPModulePure, false),
    CASE(63, WBFMOSFPModuleCore, DevAPI_WBFMOSFPModule, true),
    CASE(62, WBFMOSFPModulePureCore, DevAPI_WBFMOSFPModulePure, true),
    CASE(132, WBFQDRNMOCFPModuleCore, DevAPI_WBFMOCFPModule, true),
    CASE(133, WBFQDRNMOH160FPModuleCore, DevAPI_WBFMOH160FPModule, true),
    CASE(134, WBFQDRNMOH160FPModulePureCore, DevAPI_WBFMOH160FPModulePure, false),
};
#undef CASE
}  // namespace

TEST(WbfCores, FactoryBuildsEachTypeOnOneSharedTransport) {
  for (const auto& c : kCases) {
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(type(c.cosType), &core), COS_OK) << c.core;
    EXPECT_TRUE(c.coreIs(core)) << c.cosType << " is not made by " << c.core;
    // The Core made here only has its class checked. getCOSInstance below makes its own Core for
    // the same type.
    delete core;

    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, type(c.cosType), &instance), COS_OK) << c.core;
    // The cast yields null for any other transport class, which fails the next check.
    auto* transport = dynamic_cast<BaseAPIEx_WBFKey*>(instance->baseAPI());
    EXPECT_NE(transport, nullptr) << c.core;
    EXPECT_TRUE(c.devIs(instance->devAPI())) << c.core;
    auto* dev = dynamic_cast<DevAPI_WBFFPModuleBase*>(instance->devAPI());
    ASSERT_NE(dev, nullptr) << c.core;
    EXPECT_EQ(dev->transport(), transport) << c.core << ": the object has a transport of its own";
    // Full Cores pass their own type to the device object, while Pure Cores other than 62 pass 0.
    EXPECT_EQ(dev->cosType(), c.full ? type(c.cosType) : type(0)) << c.core;
    // The fingerprint objects of the match-on-card, data, image-only and
    // match-on-host modules; the other families' fingerprint
    // objects are not in the library yet and stay empty.
    FPAPI* fp = instance->fpAPI();
    if (c.cosType == 56 || c.cosType == 132) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOCFPModule>(fp)) << c.core;
    } else if (c.cosType == 194) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOCDataFPModule>(fp)) << c.core;
    } else if (c.cosType == 63) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOSFPModule>(fp)) << c.core;
    } else if (c.cosType == 25) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOHFPModule>(fp)) << c.core;
    } else if (c.cosType == 106) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOH96FPModule>(fp)) << c.core;
    } else if (c.cosType == 81 || c.cosType == 133) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOH160FPModule>(fp)) << c.core;
    } else if (c.cosType == 146 || c.cosType == 143) {
      EXPECT_TRUE(isExactly<FPAPI_WBFMOHG3FPModule>(fp)) << c.core;
    } else {
      EXPECT_EQ(fp, nullptr) << c.core;
    }
    // Only fingerprint objects derived from these two bases expose a transport, so the others skip
    // this comparison.
    if (auto* image = dynamic_cast<FPAPI_MOHImageBase*>(fp)) {
      EXPECT_EQ(image->transport(), transport) << c.core;
    }
    if (auto* moc = dynamic_cast<FPAPI_MOCModuleBase*>(fp)) {
      EXPECT_EQ(moc->link(), transport) << c.core << ": the fingerprint object has a transport of its own";
    }
    // Self-test and FIDO-data objects: module_aux_cores_test.
    EXPECT_NE(instance->testAPI(), nullptr) << c.core;
    // A FIDO-data object must be present for types 132 to 134 and absent for every other type.
    EXPECT_EQ(instance->qdrnAPI() != nullptr, c.cosType >= 132 && c.cosType <= 134) << c.core;
    EXPECT_EQ(instance->eWalletAPI(), nullptr);
    EXPECT_EQ(instance->authAPI(), nullptr);
    COSFactory::releaseCOSInstance(instance);
  }
}

// Types 172, 173 and 178 are not in kCases but still come from the factory. A Core of none of the
// four classes keeps the ~0 default and fails the check.
TEST(WbfCores, PausesComeFromTheTypeTable) {
  struct PauseCase {
    uint32_t cosType;
    uint64_t pause;
  } cases[] = {{172, 10}, {178, 0}, {56, 0}, {194, 10}, {106, 0}, {173, 15}, {146, 0}};
  for (const auto& c : cases) {
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(type(c.cosType), &core), COS_OK) << c.cosType;
    uint64_t pause = ~0ull;
    if (auto* p = dynamic_cast<WBFMOCFPModuleCore*>(core)) pause = p->pause();
    if (auto* p = dynamic_cast<WBFMOCDataFPModuleCore*>(core)) pause = p->pause();
    if (auto* p = dynamic_cast<WBFMOH96FPModuleCore*>(core)) pause = p->pause();
    if (auto* p = dynamic_cast<WBFMOHG3FPModuleCore*>(core)) pause = p->pause();
    EXPECT_EQ(pause, c.pause) << c.cosType;
    BaseAPIEx* transport = nullptr;
    ASSERT_EQ(core->getBaseAPI(&transport), COS_OK);
    BaseAPIEx* again = nullptr;
    ASSERT_EQ(core->getBaseAPI(&again), COS_OK);
    EXPECT_EQ(again, transport);  // made once
    EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(transport)->getDelay(), c.pause) << c.cosType;
    // Both calls returned one pointer, and the test owns it, so it is deleted exactly once.
    delete transport;
    delete core;
  }
}

// Type 167 has the same sensor set as 146 but takes 6 touches instead of 16.
TEST(WbfCores, G3CoresCarryTheirSensorSetAndGiveTheTouchCountTwice) {
  struct G3Case {
    uint32_t cosType;
    const char* name;
    uint32_t id;
    uint64_t touches, width, height, outWidth, outHeight;
    uint8_t rotate, rescale;
  } cases[] = {
      {146, "VU520", 19, 16, 64, 80, 57, 46, 1, 1},
      {143, "ZI528", 29, 20, 120, 25, 120, 25, 0, 0},
      {167, "VU520", 19, 6, 64, 80, 57, 46, 1, 1},
  };
  for (const auto& c : cases) {
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(type(c.cosType), &core), COS_OK);
    auto check = [&](auto* g3) {
      ASSERT_NE(g3, nullptr) << c.cosType;
      EXPECT_STREQ(g3->sensorName(), c.name);
      EXPECT_EQ(g3->sensorId(), c.id);
      EXPECT_EQ(g3->touches(), c.touches);
      EXPECT_EQ(g3->imageWidth(), c.width);
      EXPECT_EQ(g3->imageHeight(), c.height);
      EXPECT_EQ(g3->outputWidth(), c.outWidth);
      EXPECT_EQ(g3->outputHeight(), c.outHeight);
      EXPECT_EQ(g3->rotate(), c.rotate);
      EXPECT_EQ(g3->rescale(), c.rescale);
    };
    // A G3 type may make the full or the Pure Core. check asserts non-null, so a type that makes
    // neither class fails here.
    if (auto* full = dynamic_cast<WBFMOHG3FPModuleCore*>(core))
      check(full);
    else
      check(dynamic_cast<WBFMOHG3FPModulePureCore*>(core));

    DevAPI* dev = nullptr;
    ASSERT_EQ(core->getDevAPI(&dev), COS_OK);
    BaseAPIEx* transport = nullptr;
    ASSERT_EQ(core->getBaseAPI(&transport), COS_OK);
    _COSAPI_DevInfo info{};
    // The counts are fixed numbers: no exchange, so no device is needed.
    ASSERT_EQ(dev->getDeviceInfo(nullptr, nullptr, 0x120000, &info), COS_OK);
    // Both enroll-count fields report the same touch count, for example 20 for type 143.
    EXPECT_EQ(info.enrollCount, c.touches);
    EXPECT_EQ(info.enrollCount2, c.touches);
    delete dev;
    delete transport;
    delete core;
  }
}

TEST(WbfCores, CoresWithoutATableEntryAndTheByteArgument) {
  struct Direct {
    std::unique_ptr<CommonCore> core;
    std::function<bool(DevAPI*)> devIs;
  };
  // Type 200 has no table entry. These Cores are built with it directly, and the data Core also
  // takes its extra argument of 7.
  Direct cases[] = {
      {std::make_unique<WBFQDRNMOCFPModulePureCore>(type(200)),
       [](DevAPI* d) { return isExactly<DevAPI_WBFMOCFPModulePure>(d); }},
      {std::make_unique<WBFMOCDataFPModulePureCore>(type(200), 7),
       [](DevAPI* d) { return isExactly<DevAPI_WBFMOCFPModulePure>(d); }},
  };
  for (auto& c : cases) {
    DevAPI* dev = nullptr;
    ASSERT_EQ(c.core->getDevAPI(&dev), COS_OK);
    EXPECT_TRUE(c.devIs(dev));
    BaseAPIEx* transport = nullptr;
    ASSERT_EQ(c.core->getBaseAPI(&transport), COS_OK);
    // devIs has already passed, so the static_cast to the base that exposes transport() is
    // justified.
    EXPECT_EQ(static_cast<DevAPI_WBFFPModuleBase*>(dev)->transport(), transport);
    // A null output pointer is refused rather than written through.
    EXPECT_EQ(c.core->getDevAPI(nullptr), COS_ERR_ARGUMENTBAD);
    delete dev;
    delete transport;
  }
  CommonCore* core = nullptr;
  ASSERT_EQ(COSFactory::getCommonCore(type(25), &core), COS_OK);
  // Types 25 and 37 are both read as WBFMOHFPModuleCore and differ only in the byte argument, 0
  // and 1.
  EXPECT_EQ(static_cast<WBFMOHFPModuleCore*>(core)->byteArgument(), 0);
  delete core;
  ASSERT_EQ(COSFactory::getCommonCore(type(37), &core), COS_OK);
  EXPECT_EQ(static_cast<WBFMOHFPModuleCore*>(core)->byteArgument(), 1);
  // getUserBaseAPI also refuses a null output pointer.
  EXPECT_EQ(core->getUserBaseAPI(nullptr), COS_ERR_ARGUMENTBAD);
  delete core;
}
