// The type tables and the factory's mappings between library device types,
// transport device types and Cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "COSTypeTable.h"
#include "CommonCore.h"
#include "FPAPI.h"

namespace {

// Status value meaning success for every factory and table call in this file.
constexpr uint32_t kOk = 0;

// Casts a raw number to the enum, so the tables below can be written as plain integers, including
// values with no named enumerator.
_COSAPI_COSTYPE cos(uint32_t v) { return static_cast<_COSAPI_COSTYPE>(v); }
_DEV_DEVTYPE dev(uint32_t v) { return static_cast<_DEV_DEVTYPE>(v); }

// Uses the two-call pattern: a null buffer returns only the count n, then a second call fills the
// list. The buffer has one slot past the maximum, filled with a guard value; if types[n] still
// holds it, nothing was written past the count. For devType 35, n is 3, entries 0 to 2 are filled
// and types[3] must keep the guard.
std::vector<uint32_t> listOf(uint32_t devType) {
  uint32_t n = 0;
  EXPECT_EQ(kOk, COSFactory::cosTypesFromDevType(dev(devType), nullptr, &n));
  std::vector<_COSAPI_COSTYPE> types(COSFactory::kMaxCOSTypesPerDevType + 1, cos(0xEEEE));
  EXPECT_EQ(kOk, COSFactory::cosTypesFromDevType(dev(devType), types.data(), &n));
  EXPECT_EQ(cos(0xEEEE), types[n]) << "written beyond the list";
  // Returns only the n written entries, converted to plain integers for comparison.
  return std::vector<uint32_t>(types.begin(), types.begin() + n);
}

TEST(TypeMap, SerialPortListsFourteenTypesInOrder) {
  uint32_t n = 0;
  // With a null list, only the count is reported.
  ASSERT_EQ(kOk, COSFactory::cosTypesFromDevType(dev(20), nullptr, &n));
  EXPECT_EQ(14u, n);
  // The order is part of the contract; the comparison fails if the table reorders entries.
  EXPECT_EQ((std::vector<uint32_t>{20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195}), listOf(20));
  EXPECT_EQ((std::vector<uint32_t>{36, 45, 37}), listOf(35));
  // A one-entry list whose only member is type 0.
  EXPECT_EQ((std::vector<uint32_t>{0}), listOf(5));
}

TEST(TypeMap, ReverseOnlyTypesHaveATransportButNoList) {
  struct Case {
    uint32_t cosType, devType;
  } cases[] = {{137, 64}, {76, 65}, {78, 66}, {196, 113}, {0, 5}, {195, 20}, {123, 64}};
  for (const Case& k : cases) {
    _DEV_DEVTYPE out = dev(0);
    EXPECT_EQ(kOk, COSFactory::devTypeFromCOSType(cos(k.cosType), &out)) << k.cosType;
    EXPECT_EQ(dev(k.devType), out) << k.cosType;
  }
  EXPECT_EQ((std::vector<uint32_t>{74, 123}), listOf(64));
  EXPECT_EQ((std::vector<uint32_t>{75}), listOf(65));
  EXPECT_EQ((std::vector<uint32_t>{77, 84, 161}), listOf(66));
}

TEST(TypeMap, UnknownTypesAndNullOutputs) {
  // Unknown library types return UNSUPPORT and leave the output at its 0x55 sentinel.
  for (uint32_t type : {2u, 197u, 1000u, 0xFFFFFFFFu}) {
    _DEV_DEVTYPE out = dev(0x55);
    EXPECT_EQ(COS_ERR_DEV_TYPE_UNSUPPORT, COSFactory::devTypeFromCOSType(cos(type), &out)) << type;
    EXPECT_EQ(dev(0x55), out);
  }
  // Transport types without a list return UNSUPPORT and leave the count at 77.
  for (uint32_t type : {0u, 25u, 51u, 102u, 116u, 1000u}) {
    uint32_t n = 77;
    EXPECT_EQ(COS_ERR_DEV_TYPE_UNSUPPORT, COSFactory::cosTypesFromDevType(dev(type), nullptr, &n)) << type;
    EXPECT_EQ(77u, n);
  }
  // A buffer is passed, but the null count pointer is still rejected.
  _COSAPI_COSTYPE list[14];
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSFactory::devTypeFromCOSType(cos(20), nullptr));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSFactory::cosTypesFromDevType(dev(20), list, nullptr));
}

// Whole-table properties: every library type with a Core has a transport
// type; the enumerated types without a Core are exactly these; no library
// type is listed twice.
TEST(TypeTables, AreConsistent) {
  std::set<uint32_t> listed;
  // Scans every transport type from 0 to 255. A library type must appear in at most one list, and
  // that list must be the one for the transport type it maps back to, so the forward and reverse
  // tables agree.
  for (uint32_t d = 0; d < 256; ++d) {
    uint32_t n = 0;
    if (COSFactory::cosTypesFromDevType(dev(d), nullptr, &n) != kOk) continue;
    EXPECT_LE(n, COSFactory::kMaxCOSTypesPerDevType);
    for (uint32_t t : listOf(d)) {
      EXPECT_TRUE(listed.insert(t).second) << t << " listed twice";
      _DEV_DEVTYPE back = dev(0);
      EXPECT_EQ(kOk, COSFactory::devTypeFromCOSType(cos(t), &back));
      EXPECT_EQ(dev(d), back) << t;
    }
  }
  // The listed types that have no Core entry must be exactly this set.
  std::set<uint32_t> withoutCore;
  for (uint32_t t : listed) {
    if (COSTypeTable::findCore(cos(t)) == nullptr) withoutCore.insert(t);
  }
  EXPECT_EQ((std::set<uint32_t>{3, 4, 5, 6, 8, 10, 11, 12, 18, 57, 73, 196}), withoutCore);
  // Each type from 0 to 299 that has a Core must also map to a transport type, even when it
  // appears in no list.
  for (uint32_t t = 0; t < 300; ++t) {
    if (COSTypeTable::findCore(cos(t)) == nullptr) continue;
    _DEV_DEVTYPE d = dev(0);
    EXPECT_EQ(kOk, COSFactory::devTypeFromCOSType(cos(t), &d)) << t << " has a Core but no transport type";
  }
  EXPECT_EQ(nullptr, COSTypeTable::findCore(cos(2)));
}

TEST(CoreTable, ArgumentsOfTheTypesThatCarryThem) {
  struct Case {
    uint32_t cosType;
    const char* core;
    COSCoreArgForm form;
    uint64_t value;  // byte, flag, or pause
  } cases[] = {
      {56, "WBFMOCFPModuleCore", COSCoreArgForm::None, 0},
      {172, "WBFMOCFPModuleCore", COSCoreArgForm::Pause, 10},
      {178, "WBFMOCFPModuleCore", COSCoreArgForm::Pause, 0},
      {128, "WBFMOCFPModulePureCore", COSCoreArgForm::None, 0},
      {25, "WBFMOHFPModuleCore", COSCoreArgForm::Byte, 0},
      {166, "WBFMOHFPModuleCore", COSCoreArgForm::Byte, 1},
      {9, "SKFCore", COSCoreArgForm::Byte, 0},
      {144, "SerialMOH80FPModuleCore", COSCoreArgForm::Byte, 0},
      {22, "FPDiskType1Core", COSCoreArgForm::Flag, 1},
      {177, "FPDiskAlcorCore", COSCoreArgForm::Flag, 0},
      {186, "WBFMOH96FPModuleCore", COSCoreArgForm::Pause, 32},
      {106, "WBFMOH96FPModuleCore", COSCoreArgForm::Pause, 0},
      {187, "WBFMOH96FPModulePureCore", COSCoreArgForm::Pause, 32},
      {185, "WBFFPLoader2Core", COSCoreArgForm::Pause, 1},
      {194, "WBFMOCDataFPModuleCore", COSCoreArgForm::Pause, 10},
      {24, "HIDMOCFPModuleCore", COSCoreArgForm::None, 0},
      {27, "CCIDCommonCore", COSCoreArgForm::None, 0},
      {43, "CCoreTFCore", COSCoreArgForm::None, 0},
      {195, "SKFSerialCore", COSCoreArgForm::None, 0},
  };
  for (const Case& k : cases) {
    // findCore returns the row; coreClass(kind).name names the class it builds. args.form decides
    // which argument field holds the value.
    const COSCoreEntry* e = COSTypeTable::findCore(cos(k.cosType));
    ASSERT_NE(nullptr, e) << k.cosType;
    EXPECT_STREQ(k.core, COSTypeTable::coreClass(e->kind).name) << k.cosType;
    EXPECT_EQ(k.form, e->args.form) << k.cosType;
    uint64_t value = 0;
    // Only the field that matches the form is read; for None the value stays 0. For example, row
    // 172 has the Pause form, and its value 10 is read from args.pause.
    if (k.form == COSCoreArgForm::Byte) value = e->args.byteValue;
    if (k.form == COSCoreArgForm::Flag) value = e->args.flag ? 1 : 0;
    if (k.form == COSCoreArgForm::Pause) value = e->args.pause;
    EXPECT_EQ(k.value, value) << k.cosType;
  }
}

TEST(CoreTable, SensorSetsOfTheG3Cores) {
  struct Case {
    uint32_t cosType;
    const char* core;
    const char* sensor;
    uint32_t id;
    uint64_t touches, width, height, outWidth, outHeight;
    uint8_t rotate, rescale;
    uint64_t pause;
  } cases[] = {
      {146, "WBFMOHG3FPModuleCore", "VU520", 19, 16, 64, 80, 57, 46, 1, 1, 0},
      {158, "WBFMOHG3FPModuleCore", "ZI528", 29, 20, 120, 25, 120, 25, 0, 0, 0},
      {167, "WBFMOHG3FPModuleCore", "VU520", 19, 6, 64, 80, 57, 46, 1, 1, 0},
      {173, "WBFMOHG3FPModuleCore", "VU520", 19, 16, 64, 80, 57, 46, 1, 1, 15},
      {143, "WBFMOHG3FPModulePureCore", "ZI528", 29, 20, 120, 25, 120, 25, 0, 0, 0},
      {180, "WBFMOHG3FPModulePureCore", "VU520", 19, 16, 64, 80, 57, 46, 1, 1, 0},
      {168, "WBFMOHG3FPModulePureCore", "VU520", 19, 6, 64, 80, 57, 46, 1, 1, 0},
      {174, "WBFMOHG3FPModulePureCore", "VU520", 19, 16, 64, 80, 57, 46, 1, 1, 15},
      {156, "SerialMOHG3FPModulePureCore", "ZI528", 29, 20, 120, 25, 120, 25, 0, 0, 0},
      {157, "SerialMOHG3FPModuleCore", "ZI528", 29, 20, 120, 25, 120, 25, 0, 0, 0},
  };
  for (const Case& k : cases) {
    const COSCoreEntry* e = COSTypeTable::findCore(cos(k.cosType));
    ASSERT_NE(nullptr, e) << k.cosType;
    EXPECT_STREQ(k.core, COSTypeTable::coreClass(e->kind).name) << k.cosType;
    ASSERT_EQ(COSCoreArgForm::Sensor, e->args.form) << k.cosType;
    // args.sensor points to the row's sensor set. Rows can share a class and sensor name and
    // differ in one field: 146 and 173 differ only in pause (0 against 15), and 167 differs from
    // 146 only in touches (6 against 16).
    const COSSensorSet& s = *e->args.sensor;
    EXPECT_STREQ(k.sensor, s.name) << k.cosType;
    EXPECT_EQ(k.id, s.sensorId);
    EXPECT_EQ(k.touches, s.touches) << k.cosType;
    EXPECT_EQ(k.width, s.width);
    EXPECT_EQ(k.height, s.height);
    EXPECT_EQ(k.outWidth, s.outWidth);
    EXPECT_EQ(k.outHeight, s.outHeight);
    EXPECT_EQ(k.rotate, s.rotate);
    EXPECT_EQ(k.rescale, s.rescale);
    EXPECT_EQ(k.pause, s.pause) << k.cosType;
  }
}

TEST(GetCommonCore, TypesWithoutABuiltCoreAreNotSupported) {
  // These cases include 3 and 196, which are table types without a built Core, and 2, 197 and
  // 100000, which are not in the tables at all. Each returns NOT_SUPPORTED and leaves *core at its
  // sentinel.
  for (uint32_t type : {3u, 196u, 2u, 197u, 100000u}) {
    CommonCore* core = reinterpret_cast<CommonCore*>(0x1);
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, COSFactory::getCommonCore(cos(type), &core)) << type;
    EXPECT_EQ(reinterpret_cast<CommonCore*>(0x1), core);
  }
  // A null output is rejected even for a type that has a Core.
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSFactory::getCommonCore(cos(56), nullptr));
  COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
  // Unlike getCommonCore, getCOSInstance clears the caller's pointer to nullptr when the type is
  // not supported.
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, COSFactory::getCOSInstance(nullptr, cos(3), &instance));
  EXPECT_EQ(nullptr, instance);
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSFactory::getCOSInstance(nullptr, cos(56), nullptr));
}

// Which device types' fingerprint objects enrol, verify and list fingers (on
// the device or on the host), and which are image-only sensors that do not.
TEST(CoreTable, FingerprintObjectsThatKeepFingers) {
  const struct {
    uint32_t cosType;
    bool keeps;
  } cases[] = {{20, true},  {24, true},  {56, true},   {146, true},  {173, true},  {144, true}, {194, true},
               {25, false}, {37, false}, {55, false},  {52, false},  {91, false},  {106, false}, {81, false}};
  for (const auto& c : cases) {
    COSInstance* instance = nullptr;
    // Each type is built into a full instance from a null first argument. Its FP object must
    // exist, and the instance is released before the next case.
    ASSERT_EQ(kOk, COSFactory::getCOSInstance(nullptr, cos(c.cosType), &instance)) << c.cosType;
    ASSERT_NE(nullptr, instance->fpAPI()) << c.cosType;
    EXPECT_EQ(c.keeps, instance->fpAPI()->keepsFingers()) << c.cosType;
    COSFactory::releaseCOSInstance(instance);
  }
}

// Core classes with the constructor forms the table's makers choose between.
struct Made {
  // Which constructor ran: plain, pause, byte, flag, sensor or sensor+pause.
  std::string form;
  uint32_t cosType = 0;
  std::vector<uint64_t> values;
  std::string name;
};
// Each test constructor overwrites this with its form and arguments, so a check sees only the most
// recent construction.
Made g_made;

class PlainCore : public CommonCore {
public:
  // Two constructors, one with only the type and one with a pause, so the maker must pick the one
  // that matches the row's form.
  explicit PlainCore(_COSAPI_COSTYPE t) : CommonCore(t) { g_made = {"plain", t, {}, ""}; }
  PlainCore(_COSAPI_COSTYPE t, uint64_t pause) : CommonCore(t) { g_made = {"pause", t, {pause}, ""}; }
  // These classes are only constructed and inspected, so obtaining a transport always reports
  // NOT_SUPPORTED.
  uint32_t getUserBaseAPI(BaseAPIEx**) override { return COS_ERR_NOT_SUPPORTED; }
};
class ByteCore : public CommonCore {
public:
  ByteCore(_COSAPI_COSTYPE t, uint8_t b) : CommonCore(t) { g_made = {"byte", t, {b}, ""}; }
  uint32_t getUserBaseAPI(BaseAPIEx**) override { return COS_ERR_NOT_SUPPORTED; }
};
class FlagCore : public CommonCore {
public:
  FlagCore(_COSAPI_COSTYPE t, bool f) : CommonCore(t) { g_made = {"flag", t, {f}, ""}; }
  uint32_t getUserBaseAPI(BaseAPIEx**) override { return COS_ERR_NOT_SUPPORTED; }
};
class SensorCore : public CommonCore {
public:
  SensorCore(_COSAPI_COSTYPE t, const char* n, uint32_t id, uint64_t touches, uint64_t w, uint64_t h, uint64_t ow,
             uint64_t oh, uint8_t rot, uint8_t res, uint64_t pause)
      : CommonCore(t) {
    // Values are stored in constructor parameter order after the type; the sensor name is kept
    // separately.
    g_made = {"sensor+pause", t, {id, touches, w, h, ow, oh, rot, res, pause}, n};
  }
  uint32_t getUserBaseAPI(BaseAPIEx**) override { return COS_ERR_NOT_SUPPORTED; }
};
class SerialSensorCore : public CommonCore {
public:
  SerialSensorCore(_COSAPI_COSTYPE t, const char* n, uint32_t id, uint64_t touches, uint64_t w, uint64_t h,
                   uint64_t ow, uint64_t oh, uint8_t rot, uint8_t res)
      : CommonCore(t) {
    // Same as SensorCore but with no pause parameter, so this row form is built with one fewer
    // value.
    g_made = {"sensor", t, {id, touches, w, h, ow, oh, rot, res}, n};
  }
  uint32_t getUserBaseAPI(BaseAPIEx**) override { return COS_ERR_NOT_SUPPORTED; }
};

// Finds the row and clears g_made so a record left by an earlier case cannot pass the check. It
// then calls the maker with the type and the row's arguments; with no row it returns nullptr.
CommonCore* makeFor(COSCoreMaker make, uint32_t cosType) {
  const COSCoreEntry* e = COSTypeTable::findCore(cos(cosType));
  EXPECT_NE(nullptr, e);
  g_made = {};
  // The maker returns nullptr when the class has no constructor for the row's form.
  return e ? make(cos(cosType), e->args) : nullptr;
}

TEST(COSMakeCore, PassesEachRowsArgumentsToTheMatchingConstructor) {
  struct Case {
    COSCoreMaker make;
    uint32_t cosType;
    std::string form;
    std::vector<uint64_t> values;
    std::string name;
  } cases[] = {
      {&COSMakeCore<PlainCore>, 56, "plain", {}, ""},
      {&COSMakeCore<PlainCore>, 172, "pause", {10}, ""},
      {&COSMakeCore<ByteCore>, 37, "byte", {1}, ""},
      {&COSMakeCore<FlagCore>, 22, "flag", {1}, ""},
      {&COSMakeCore<SensorCore>, 173, "sensor+pause", {19, 16, 64, 80, 57, 46, 1, 1, 15}, "VU520"},
      {&COSMakeCore<SerialSensorCore>, 157, "sensor", {29, 20, 120, 25, 120, 25, 0, 0}, "ZI528"},
  };
  for (const Case& k : cases) {
    CommonCore* core = makeFor(k.make, k.cosType);
    ASSERT_NE(nullptr, core) << k.cosType;
    // The built Core must report the type it was made for.
    EXPECT_EQ(cos(k.cosType), core->cosType());
    EXPECT_EQ(k.form, g_made.form) << k.cosType;
    EXPECT_EQ(k.cosType, g_made.cosType);
    EXPECT_EQ(k.values, g_made.values) << k.cosType;
    EXPECT_EQ(k.name, g_made.name);
    delete core;
  }
  // A row whose form the class has no constructor for makes nothing.
  EXPECT_EQ(nullptr, makeFor(&COSMakeCore<ByteCore>, 56));
  EXPECT_EQ(nullptr, makeFor(&COSMakeCore<PlainCore>, 25));  // a byte never reaches the pause constructor
  EXPECT_EQ(nullptr, makeFor(&COSMakeCore<ByteCore>, 22));   // nor a flag the byte constructor
}

}  // namespace
