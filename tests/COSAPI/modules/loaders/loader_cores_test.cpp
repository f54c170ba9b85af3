// The loaders' device types make their Cores, transports and loader objects
// through the factory's table.
#include <gtest/gtest.h>

#include <typeinfo>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialWexa.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSTypeTable.h"
#include "CommonCore.h"
#include "DevAPI_EWalletLoader.h"
#include "DevAPI_HIDLockFPLoader.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialR517Loader.h"
#include "DevAPI_USBZoraBootLoader.h"
#include "DevAPI_WBFFPLoader.h"
#include "DevAPI_WBFFPLoader2.h"
#include "FPAPI.h"
#include "WBFFPLoader2Core.h"

namespace {

// One expected outcome per COS type number: the dynamic classes that the Core's transport and
// DevAPI objects must have.
struct Row {
  uint32_t cosType;
  const std::type_info& transport;
  const std::type_info& dev;
};

}  // namespace

TEST(LoaderCores, EveryLoaderTypeMakesItsObjects) {
  const Row rows[] = {
      {31, typeid(BaseAPIEx_HIDKey), typeid(DevAPI_EWalletLoader)},
      {163, typeid(BaseAPIEx_HIDKey), typeid(DevAPI_EWalletLoader)},
      {184, typeid(BaseAPIEx_HIDKey), typeid(DevAPI_HIDLockFPLoader)},
      {32, typeid(BaseAPIEx_SerialFPModule), typeid(DevAPI_SerialFPLoader)},
      {34, typeid(BaseAPIEx_SerialWexa), typeid(DevAPI_SerialR517Loader)},
      {160, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_USBZoraBootLoader)},
      {103, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFFPLoader)},
      {185, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFFPLoader2)},
      {189, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFFPLoader2)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cosType);
    const auto type = static_cast<_COSAPI_COSTYPE>(r.cosType);
    // The type is looked up in the factory table. The entry's kind picks the Core class, whose
    // make builds the Core from the type and the entry's arguments.
    const COSCoreEntry* entry = COSTypeTable::findCore(type);
    ASSERT_NE(entry, nullptr);
    const COSCoreClass& cls = COSTypeTable::coreClass(entry->kind);
    ASSERT_NE(cls.make, nullptr) << cls.name;
    CommonCore* core = cls.make(type, entry->args);
    ASSERT_NE(core, nullptr);
    BaseAPIEx* transport = nullptr;
    DevAPI* dev = nullptr;
    // fp starts non-null so the check below proves getFPAPI writes nullptr rather than leaving the
    // value.
    FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
    ASSERT_EQ(core->getBaseAPI(&transport), COS_OK);
    ASSERT_EQ(core->getDevAPI(&dev), COS_OK);
    ASSERT_EQ(core->getFPAPI(&fp), COS_OK);
    // typeid on a dereferenced pointer gives the object's dynamic type, so the exact class is
    // compared, not a base.
    EXPECT_EQ(typeid(*transport), r.transport);
    EXPECT_EQ(typeid(*dev), r.dev);
    EXPECT_EQ(fp, nullptr) << "a loader has only device management";
    // Only these two types also have a transport delay of 1 and a Core pause of 1 checked. The
    // static casts rely on the WBF rows above.
    if (r.cosType == 185 || r.cosType == 189) {
      EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(transport)->getDelay(), 1u);
      EXPECT_EQ(static_cast<WBFFPLoader2Core*>(core)->pause(), 1u);
    }
    // The test deletes each object it got from the Core.
    delete dev;
    delete transport;
    delete core;
  }
}
