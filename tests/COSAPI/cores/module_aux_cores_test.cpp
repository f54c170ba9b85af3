// Wiring of the auxiliary objects: each Core whose row names a self-test,
// FIDO-data or SPI-bridge object makes it on the Core's own transport, and
// the Cores without one leave the slot empty.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "BaseAPIEx_7315Tevrak.h"
#include "BaseAPIEx_USBMockSPI.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CommonCore.h"
#include "HIDQDRNMOCFPModulePureCore.h"
#include "QDRNAPI_HIDMOCFPModule.h"
#include "QDRNAPI_WBFMOH160FPModule.h"
#include "SPIAPI_WBFFPModule.h"
#include "TestAPI_7315Tevrak.h"
#include "TestAPI_HIDFPModule.h"
#include "TestAPI_SerialFPModule.h"
#include "TestAPI_VeltorModule.h"
#include "TestAPI_WBFFPModule.h"
#include "WBFMOCDataFPModulePureCore.h"
#include "WBFQDRNMOCFPModulePureCore.h"

namespace {

// Checks that each Core's self-test, FIDO-data and SPI-bridge objects are built on the same
// transport object the instance exposes as baseAPI(). kRows gives, for each device type, the exact
// class expected in each slot, or null for an empty slot. The first test builds a COSInstance per
// row through COSFactory and passes every slot to expectObject, which checks the dynamic class
// and, through the transportOf overloads, the transport pointer. The second test constructs three
// Cores directly, takes ownership of what they hand out and applies the same checks.
_COSAPI_COSTYPE cos(uint32_t t) { return static_cast<_COSAPI_COSTYPE>(t); }

/* The transport an auxiliary object was made on (null for none). */
const BaseAPIEx* transportOf(const TestAPI* t) {
  // Only these two test-object families expose a transport. Any other class yields null, which
  // then fails the comparison for a non-empty slot.
  if (auto* m = dynamic_cast<const TestAPI_FPModuleBase*>(t)) return m->transport();
  if (auto* k = dynamic_cast<const TestAPI_7315Tevrak*>(t)) return k->transport();
  return nullptr;
}
const BaseAPIEx* transportOf(const QDRNAPI* q) {
  // A FIDO-data object not derived from QDRNAPI_FPModuleBase reports no transport.
  auto* m = dynamic_cast<const QDRNAPI_FPModuleBase*>(q);
  return m ? m->transport() : nullptr;
}
const BaseAPIEx* transportOf(const SPIAPI* s) {
  auto* m = dynamic_cast<const SPIAPI_WBFFPModule*>(s);
  return m ? m->transport() : nullptr;
}

/* A slot's expectation: the class of its object, or null for an empty slot. */
template <class T>
void expectObject(const T* object, const std::type_info* cls, const BaseAPIEx* transport, const char* what) {
  // A null expected class means the slot must be empty, and nothing further is checked.
  if (cls == nullptr) {
    EXPECT_EQ(object, nullptr) << what;
    return;
  }
  // This is an ASSERT so that the typeid and transportOf lines below never dereference null.
  ASSERT_NE(object, nullptr) << what;
  // typeid of the dereferenced polymorphic object is the most-derived class, so a subclass of the
  // expected class fails.
  EXPECT_EQ(typeid(*object), *cls) << what;
  EXPECT_EQ(transportOf(object), transport) << what << ": the object has a transport of its own";
}

// One device type: its COS type number, the Core name used in traces, and the expected class of
// each slot.
struct Row {
  uint32_t cosType;
  const char* core;
  const std::type_info* test;
  const std::type_info* qdrn;
  const std::type_info* spi;
};

const std::type_info* const kWbfTest = &typeid(TestAPI_WBFFPModule);
const std::type_info* const kHidTest = &typeid(TestAPI_HIDFPModule);
const std::type_info* const kSerialTest = &typeid(TestAPI_SerialFPModule);
const std::type_info* const kWbfQdrn = &typeid(QDRNAPI_WBFMOH160FPModule);

// Only types 132 to 134 and 136 expect a FIDO-data object, only 141 expects an SPI bridge, and the
// Pure HID, Pure Veltor, Pure serial and serial-lock rows expect no object at all.
const Row kRows[] = {
    {194, "WBFMOCDataFPModuleCore", kWbfTest, nullptr, nullptr},
    {56, "WBFMOCFPModuleCore", kWbfTest, nullptr, nullptr},
    {128, "WBFMOCFPModulePureCore", kWbfTest, nullptr, nullptr},
    {81, "WBFMOH160FPModuleCore", kWbfTest, nullptr, nullptr},
    {94, "WBFMOH160FPModulePureCore", kWbfTest, nullptr, nullptr},
    {106, "WBFMOH96FPModuleCore", kWbfTest, nullptr, nullptr},
    {110, "WBFMOH96FPModulePureCore", kWbfTest, nullptr, nullptr},
    {25, "WBFMOHFPModuleCore", kWbfTest, nullptr, nullptr},
    {108, "WBFMOHFPModulePureCore", kWbfTest, nullptr, nullptr},
    {146, "WBFMOHG3FPModuleCore", kWbfTest, nullptr, nullptr},
    {143, "WBFMOHG3FPModulePureCore", kWbfTest, nullptr, nullptr},
    {63, "WBFMOSFPModuleCore", kWbfTest, nullptr, nullptr},
    {62, "WBFMOSFPModulePureCore", kWbfTest, nullptr, nullptr},
    {132, "WBFQDRNMOCFPModuleCore", kWbfTest, kWbfQdrn, nullptr},
    {133, "WBFQDRNMOH160FPModuleCore", kWbfTest, kWbfQdrn, nullptr},
    {134, "WBFQDRNMOH160FPModulePureCore", kWbfTest, kWbfQdrn, nullptr},
    {36, "HIDMOCFPModuleCore", kHidTest, nullptr, nullptr},
    {136, "HIDQDRNMOCFPModuleCore", kHidTest, &typeid(QDRNAPI_HIDMOCFPModule), nullptr},
    {45, "HIDFPModulePureCore", nullptr, nullptr, nullptr},
    {33, "MassVeltorR834Core", &typeid(TestAPI_VeltorModule), nullptr, nullptr},
    {46, "MassVeltorR834PureCore", nullptr, nullptr, nullptr},
    {102, "SerialBIOSFPModuleCore", kSerialTest, nullptr, nullptr},
    {20, "SerialMOCFPModuleCore", kSerialTest, nullptr, nullptr},
    {144, "SerialMOH80FPModuleCore", kSerialTest, nullptr, nullptr},
    {52, "SerialMOHFPModuleCore", kSerialTest, nullptr, nullptr},
    {157, "SerialMOHG3FPModuleCore", kSerialTest, nullptr, nullptr},
    {156, "SerialMOHG3FPModulePureCore", kSerialTest, nullptr, nullptr},
    {91, "SerialMOSFPModuleCore", kSerialTest, nullptr, nullptr},
    {47, "SerialFPModulePureCore", nullptr, nullptr, nullptr},
    {159, "SerialLockFPModuleCore", nullptr, nullptr, nullptr},
    {188, "Tevrak7315Core", &typeid(TestAPI_7315Tevrak), nullptr, nullptr},
    {141, "USBMockSPICore", nullptr, nullptr, &typeid(SPIAPI_WBFFPModule)},
};

}  // namespace

TEST(AuxiliaryObjectCores, EachInstanceHoldsTheObjectsOfItsRowOnTheCoresTransport) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.core);
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos(r.cosType), &instance), COS_OK) << r.cosType;
    ASSERT_NE(instance->baseAPI(), nullptr);
    expectObject(instance->testAPI(), r.test, instance->baseAPI(), "test");
    expectObject(instance->qdrnAPI(), r.qdrn, instance->baseAPI(), "FIDO data");
    expectObject(instance->spiAPI(), r.spi, instance->baseAPI(), "SPI bridge");
    // Each row's instance is released before the next one is built.
    COSFactory::releaseCOSInstance(instance);
  }
}

/* Cores that no row of the device-type table makes, used directly. */
TEST(AuxiliaryObjectCores, CoresOutsideTheTypeTableMakeTheirObjectsToo) {
  struct Direct {
    const char* core;
    std::function<CommonCore*()> make;
    const std::type_info* test;
    const std::type_info* qdrn;
  } cases[] = {
      {"WBFMOCDataFPModulePureCore", [] { return new WBFMOCDataFPModulePureCore(cos(194), 10); }, kWbfTest, nullptr},
      {"WBFQDRNMOCFPModulePureCore", [] { return new WBFQDRNMOCFPModulePureCore(cos(132)); }, kWbfTest, kWbfQdrn},
      {"HIDQDRNMOCFPModulePureCore", [] { return new HIDQDRNMOCFPModulePureCore(cos(136)); }, kHidTest, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.core);
    // The test owns and deletes the Core, the transport and the objects, so each raw pointer goes
    // straight into a unique_ptr.
    std::unique_ptr<CommonCore> core(c.make());
    BaseAPIEx* raw = nullptr;
    ASSERT_EQ(core->getBaseAPI(&raw), COS_OK);
    std::unique_ptr<BaseAPIEx> transport(raw);
    TestAPI* test = nullptr;
    // Presetting the pointer to 1 forces a Core without a FIDO-data object to write null. A stale
    // 1 would fail expectObject and then be deleted by ownedQdrn.
    QDRNAPI* qdrn = reinterpret_cast<QDRNAPI*>(1);
    ASSERT_EQ(core->getTestAPI(&test), COS_OK);
    ASSERT_EQ(core->getQDRNAPI(&qdrn), COS_OK);
    std::unique_ptr<TestAPI> ownedTest(test);
    std::unique_ptr<QDRNAPI> ownedQdrn(qdrn);
    expectObject(test, c.test, transport.get(), "test");
    expectObject(qdrn, c.qdrn, transport.get(), "FIDO data");
  }
}
