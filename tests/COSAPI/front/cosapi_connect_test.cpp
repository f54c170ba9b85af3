// Enumeration, connection and disconnection of the entry layer, run through
// the transport dispatch against scripted devices, and the type conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "DevAPI.h"
#include "FPAPI.h"
#include "ScriptedTransport.h"

namespace {

using kosim::ScriptedTransport;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kSerialDevType = static_cast<_DEV_DEVTYPE>(20);
// A vendor-class USB transport type whose library types (186, 187, 189, 196)
// include 196, which has a transport type but no Core.
constexpr uint32_t kUsbDevType = 113;
constexpr auto kNoCoreType = static_cast<_COSAPI_COSTYPE>(196);

// Two-call enumeration: the first call with a null buffer only reports the count, and the second
// fills a buffer of that size. The status goes back through *rc. On any failure the result is
// empty, and it is also empty when the count is zero.
std::vector<_COSAPI_ENUM_ELEMENT> enumerate(uint32_t* rc) {
  uint64_t count = 0;
  *rc = COSAPI_EnumDevice(nullptr, nullptr, &count);
  // Value-initialised, so elements the second call leaves alone read as zeros rather than garbage.
  std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
  // With zero elements there is nothing to fill, so the second call is skipped and rc keeps the
  // first call's status.
  if (*rc == COS_OK && count > 0) *rc = COSAPI_EnumDevice(nullptr, elements.data(), &count);
  // Keeps only as many elements as the last call reported, and none at all if that call failed.
  elements.resize(*rc == COS_OK ? count : 0);
  return elements;
}

// The library types listed for one device, in list order; each element must
// carry the device's whole 512-byte name field.
std::vector<uint32_t> typesOf(const std::vector<_COSAPI_ENUM_ELEMENT>& elements, const ScriptedTransport& dev) {
  // The scripted device's own record supplies the path that enumeration must copy into each
  // element's devName.
  const _DEV_ENUM_ELEMENT record = dev.record();
  std::vector<uint32_t> types;
  for (const auto& element : elements) {
    // strcmp picks the elements that belong to this device. The following memcmp covers the whole
    // field, bytes after the terminator included, so copying only the string would fail it.
    if (strcmp(element.devName, record.path) != 0) continue;
    EXPECT_EQ(memcmp(element.devName, record.path, sizeof(element.devName)), 0);
    types.push_back(element.cosType);
  }
  return types;
}

// Builds an element the way enumeration would, copying the device record's whole name field.
// Connect then sees the same bytes as it would for an enumerated element. The cast lets a test
// pass library types the enum may not name.
_COSAPI_ENUM_ELEMENT elementFor(uint32_t cosType, const ScriptedTransport& dev) {
  _COSAPI_ENUM_ELEMENT element{};
  element.cosType = static_cast<_COSAPI_COSTYPE>(cosType);
  // Copies sizeof(devName) bytes, not strlen, so the tail of the field matches the record too.
  memcpy(element.devName, dev.record().path, sizeof(element.devName));
  return element;
}

// Real devices are counted first and taken as a baseline. Three scripted devices are then
// registered, and the count must grow by exactly 14 for the serial device plus 4 for the USB one.
TEST(COSAPIEnumDevice, ListsOneElementPerLibraryTypeAndSkipsDevicesWithoutOne) {
  // Devices attached to the machine running the test count as well.
  uint32_t rc = 0;
  // Baseline taken before any scripted device exists; a failed first enumeration stops the test.
  const size_t attached = enumerate(&rc).size();
  ASSERT_EQ(rc, COS_OK);

  // Each ScriptedTransport registers itself on construction and reports the outcome through
  // registerStatus.
  ScriptedTransport serial(kSerialDevType, "/dev/ttyKO7");
  ScriptedTransport usb(kUsbDevType, "001:007:00");
  // Default-constructed, so its transport type maps to no library type.
  ScriptedTransport foreign;  // a transport type no library type serves
  ASSERT_EQ(serial.registerStatus(), DEVIO_OK);
  ASSERT_EQ(usb.registerStatus(), DEVIO_OK);
  ASSERT_EQ(foreign.registerStatus(), DEVIO_OK);

  uint64_t count = 0;
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COS_OK);
  // Example: with nothing attached, the count is 0 + 14 + 4 = 18; the foreign device adds nothing.
  EXPECT_EQ(count, attached + 14 + 4);

  const std::vector<_COSAPI_ENUM_ELEMENT> elements = enumerate(&rc);
  ASSERT_EQ(rc, COS_OK);
  // The fill call must return as many elements as the count query promised.
  EXPECT_EQ(elements.size(), count);
  // ElementsAre checks order as well as content, so the library types must come out in list order.
  EXPECT_THAT(typesOf(elements, serial),
              ElementsAre(20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195));
  EXPECT_THAT(typesOf(elements, usb), ElementsAre(186, 187, 189, 196));
  // Registered but never listed: a device whose transport type has no library type yields no
  // element at all, not one with a zero type.
  EXPECT_THAT(typesOf(elements, foreign), ElementsAre());
}

// A buffer one element short must fail without writing. It must still report the count that would
// fit.
TEST(COSAPIEnumDevice, ShortCapacityWritesNothingAndReportsTheNeededCount) {
  ScriptedTransport serial(kSerialDevType, "/dev/ttyKO8");
  uint64_t needed = 0;
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &needed), COS_OK);
  // At least the serial device's 14 elements, plus anything attached to the machine.
  ASSERT_GE(needed, 14u);

  std::vector<_COSAPI_ENUM_ELEMENT> elements(needed);
  memset(elements.data(), 0xA5, elements.size() * sizeof(_COSAPI_ENUM_ELEMENT));
  const std::vector<_COSAPI_ENUM_ELEMENT> before = elements;
  // One short of what is needed; for example needed 14 gives a capacity of 13.
  uint64_t count = needed - 1;
  EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &count), COS_ERR_BUFFER_TOO_SMALL);
  // The needed count is written back even though the call fails, so a caller can resize and retry.
  EXPECT_EQ(count, needed);
  EXPECT_EQ(memcmp(elements.data(), before.data(), elements.size() * sizeof(_COSAPI_ENUM_ELEMENT)), 0);

  // A buffer without a count pointer is refused as a bad argument.
  EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), nullptr), COS_ERR_ARGUMENTBAD);
}

// The conversions run both ways, from library type to transport type and from transport type to
// its list of library types.
TEST(COSAPITypeConversions, MapBothWaysAndRefuseShortArrays) {
  // Preset to a value no call returns, so a write, or the lack of one, shows.
  _DEV_DEVTYPE devType = static_cast<_DEV_DEVTYPE>(0x55);
  EXPECT_EQ(COSAPI_DevTypeFromCOSType(static_cast<_COSAPI_COSTYPE>(137), &devType), COS_OK);
  EXPECT_EQ(devType, static_cast<_DEV_DEVTYPE>(64));
  EXPECT_EQ(COSAPI_DevTypeFromCOSType(static_cast<_COSAPI_COSTYPE>(2), &devType), COS_ERR_DEV_TYPE_UNSUPPORT);
  // The failed conversion left the 64 written by the previous successful call in place.
  EXPECT_EQ(devType, static_cast<_DEV_DEVTYPE>(64));
  EXPECT_EQ(COSAPI_DevTypeFromCOSType(static_cast<_COSAPI_COSTYPE>(137), nullptr), COS_ERR_ARGUMENTBAD);

  // A null array with a count pointer is a pure size query; for the serial type it yields 14.
  uint32_t count = 0;
  EXPECT_EQ(COSAPI_COSTypesFromDevType(kSerialDevType, nullptr, &count), COS_OK);
  EXPECT_EQ(count, 14u);
  // Filled with 0xEE so the short-capacity call can be seen to write none of the 14 slots.
  std::vector<_COSAPI_COSTYPE> types(14, static_cast<_COSAPI_COSTYPE>(0xEE));
  // Capacity 13, one short: the call fails with BUFFER_TOO_SMALL and resets count to 14.
  count = 13;
  EXPECT_EQ(COSAPI_COSTypesFromDevType(kSerialDevType, types.data(), &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 14u);
  EXPECT_THAT(types, ::testing::Each(static_cast<_COSAPI_COSTYPE>(0xEE)));
  count = 14;
  // Exact capacity succeeds. The first and last entries, 20 and 195, match the ends of the serial
  // list in the enumeration test.
  EXPECT_EQ(COSAPI_COSTypesFromDevType(kSerialDevType, types.data(), &count), COS_OK);
  EXPECT_EQ(types[0], static_cast<_COSAPI_COSTYPE>(20));
  EXPECT_EQ(types[13], static_cast<_COSAPI_COSTYPE>(195));
  // Transport type 25 has no library types at all, which counts as unsupported rather than an
  // empty list.
  EXPECT_EQ(COSAPI_COSTypesFromDevType(static_cast<_DEV_DEVTYPE>(25), nullptr, &count), COS_ERR_DEV_TYPE_UNSUPPORT);
  EXPECT_EQ(COSAPI_COSTypesFromDevType(kSerialDevType, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
}

// Connections that fail before a library context exists: the caller's
// pointer stays as it was and no device is left open.
TEST(COSAPIConnect, FailuresLeaveNothingOpenAndTheCallersPointerUntouched) {
  ScriptedTransport usb(kUsbDevType, "001:009:00");
  ASSERT_EQ(usb.registerStatus(), DEVIO_OK);

  // Starts as a valid element, then every byte of the name field becomes 'x', leaving no
  // terminator within the field.
  _COSAPI_ENUM_ELEMENT unterminated = elementFor(196, usb);
  memset(unterminated.devName, 'x', sizeof(unterminated.devName));

  struct Case {
    const char* name;
    _COSAPI_ENUM_ELEMENT element;
    uint32_t connectFault;  // the transport refuses to open
    uint32_t expected;
  } cases[] = {
      {"type without a transport type", elementFor(2, usb), 0, COS_ERR_DEV_TYPE_UNSUPPORT},
      {"type without a Core: opened, then closed", elementFor(196, usb), 0, COS_ERR_NOT_SUPPORTED},
      {"transport refuses the device", elementFor(196, usb), DEVIO_ERR_CONNECT_FAIL, COS_ERR_CONNECT_FAIL},
      {"name without a terminator", unterminated, 0, COS_ERR_DEVNAME_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the case carrying a fault arms the transport to refuse the connection.
    if (c.connectFault != 0) usb.failConnect(c.connectFault);
    auto* const sentinel = reinterpret_cast<_COSAPIContext*>(&usb);
    _COSAPIContext* out = sentinel;
    EXPECT_EQ(COSAPI_Connect(&c.element, nullptr, &out), c.expected);
    EXPECT_EQ(out, sentinel);
    // Covers the 196 case too: it opens the device and must close it again before answering
    // NOT_SUPPORTED.
    EXPECT_EQ(usb.openConnections(), 0u);
  }

  _COSAPIContext* out = nullptr;
  const _COSAPI_ENUM_ELEMENT element = elementFor(196, usb);
  // Null element and null out-pointer are each refused. Neither attempt may open the device.
  EXPECT_EQ(COSAPI_Connect(nullptr, nullptr, &out), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_Connect(&element, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(usb.openConnections(), 0u);
  // Disconnecting a null library context is refused as a bad argument.
  EXPECT_EQ(COSAPI_DisConnect(nullptr, nullptr), COS_ERR_ARGUMENTBAD);
}

// ---- Connections with a device instance of the test's making ---------------

// What the instance builder of a test hands out, and what happened to it.
struct BuildPlan {
  // Whether the builder hands the instance a device-management object. Without one, connection and
  // disconnection take their fallback paths.
  bool withDevAPI = true;
  // Whether the builder adds a fingerprint object, whose deletion shows up as "fp" in g_deleted.
  bool withFPAPI = false;
  // What InitRecordingDev::initdevice returns, which lets a test make initialisation fail.
  uint32_t initResult = COS_OK;
};
// One recorded initdevice call.
struct InitCall {
  void* handle;
  // A copy of the caller's context, filled only when contextGiven is true, because the pointer
  // need not outlive the call.
  _cosDeviceContext context;
  bool contextGiven;
  // The name up to its first zero byte; nameLength keeps the length the library actually passed.
  std::string name;
  uint64_t nameLength;
};
// State shared by the builder, the doubles and the tests. Globals outlive each test, so the
// fixture's SetUp resets them.
BuildPlan g_plan;
std::vector<InitCall> g_initCalls;
// Destructor log, in order, so tests can check what an instance freed and in which sequence.
std::vector<std::string> g_deleted;
// Handle and library type of each build request.
std::vector<std::pair<void*, _COSAPI_COSTYPE>> g_builds;

// A device-management object that records initdevice and keeps the default
// uninitdevice (which closes the device through the dispatch).
class InitRecordingDev : public DevAPI {
public:
  // Logs "dev" so a test can confirm the instance deleted this object.
  ~InitRecordingDev() override { g_deleted.push_back("dev"); }
  uint32_t getSupportedDevInfo(uint32_t*) override { return COS_ERR_NOT_SUPPORTED; }
  uint32_t getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) override { return COS_ERR_NOT_SUPPORTED; }
  // Records the handle, whether a context came, a copy of it, the name and the length. It then
  // returns the planned result; uninitdevice keeps the DevAPI default.
  uint32_t initdevice(void* handle, const void* context, const uint8_t* name, uint64_t nameLength) override {
    InitCall call{handle, {}, context != nullptr, std::string(reinterpret_cast<const char*>(name)), nameLength};
    if (context != nullptr) call.context = *static_cast<const _cosDeviceContext*>(context);
    g_initCalls.push_back(call);
    return g_plan.initResult;
  }
};

class DeletionLoggedFP : public FPAPI {
public:
  ~DeletionLoggedFP() override { g_deleted.push_back("fp"); }
};

// Factory handed to the Inner_*With entry points in place of the default one. It records the
// request and builds an instance whose only possible objects are the device-management one (second
// argument) and the fingerprint one (fourth). It always succeeds.
uint32_t buildFromPlan(void* handle, _COSAPI_COSTYPE cosType, COSInstance** out) {
  g_builds.emplace_back(handle, cosType);
  *out = new COSInstance(nullptr, g_plan.withDevAPI ? new InitRecordingDev : nullptr, nullptr,
                         g_plan.withFPAPI ? new DeletionLoggedFP : nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return COS_OK;
}

class COSAPIConnectWithInstance : public ::testing::Test {
protected:
  void SetUp() override {
    // Globals persist across tests, so every piece of shared state starts fresh here.
    g_plan = BuildPlan{};
    g_initCalls.clear();
    g_deleted.clear();
    g_builds.clear();
    // The member usb registered in its constructor; a failure there would make every later
    // expectation meaningless.
    ASSERT_EQ(usb.registerStatus(), DEVIO_OK);
  }

  ScriptedTransport usb{kUsbDevType, "002:003:01"};
  // Declared after usb, so usb is already constructed when elementFor reads its record.
  const _COSAPI_ENUM_ELEMENT element = elementFor(196, usb);
};

// A successful connection must open the device once, build with the element's type and initialise
// with the handle, the name and a copy of the settings.
TEST_F(COSAPIConnectWithInstance, ConnectInitialisesWithACopyOfTheContextAndDisconnectCloses) {
  _cosDeviceContext settings{};
  settings.baudRate = 115200;
  settings.timeoutValid = 1;
  settings.timeout = 1500;
  _COSAPIContext* libraryContext = nullptr;
  // The test factory stands in for the default, so type 196, which has no Core, can connect at
  // all.
  ASSERT_EQ(COSAPI_Inner_ConnectWith(&element, &settings, &libraryContext, &buildFromPlan), COS_OK);
  ASSERT_NE(libraryContext, nullptr);
  EXPECT_EQ(usb.openConnections(), 1u);

  ASSERT_EQ(g_builds.size(), 1u);
  EXPECT_EQ(g_builds[0].second, kNoCoreType);
  // The handle given to the builder is the one stored in the library context.
  EXPECT_EQ(libraryContext->deviceHandle, g_builds[0].first);
  EXPECT_EQ(libraryContext->cosType, kNoCoreType);
  ASSERT_EQ(g_initCalls.size(), 1u);
  EXPECT_EQ(g_initCalls[0].handle, libraryContext->deviceHandle);
  EXPECT_EQ(g_initCalls[0].name, usb.path());
  // The full 512-byte field length is passed, not the string's length.
  EXPECT_EQ(g_initCalls[0].nameLength, 512u);
  ASSERT_TRUE(g_initCalls[0].contextGiven);
  EXPECT_EQ(g_initCalls[0].context.baudRate, 115200u);
  EXPECT_EQ(g_initCalls[0].context.timeout, 1500u);

  // Disconnect runs the default uninitdevice, which closes the device through the dispatch. It
  // then deletes the instance, which logs "dev".
  EXPECT_EQ(COSAPI_DisConnect(libraryContext, nullptr), COS_OK);
  EXPECT_EQ(usb.openConnections(), 0u);
  EXPECT_THAT(g_deleted, ElementsAre("dev"));
}

// Connecting with no caller context still hands initdevice a context: a pointer to an all-zero
// one.
TEST_F(COSAPIConnectWithInstance, NullContextIsInitialisedWithTheDefaults) {
  _COSAPIContext* libraryContext = nullptr;
  ASSERT_EQ(COSAPI_Inner_ConnectWith(&element, nullptr, &libraryContext, &buildFromPlan), COS_OK);
  ASSERT_EQ(g_initCalls.size(), 1u);
  ASSERT_TRUE(g_initCalls[0].contextGiven);
  const _cosDeviceContext zero{};
  EXPECT_EQ(memcmp(&g_initCalls[0].context, &zero, sizeof(zero)), 0);
  EXPECT_EQ(COSAPI_DisConnect(libraryContext, nullptr), COS_OK);
}

// Each case must return the pointer untouched, leave nothing open and delete exactly the listed
// objects in that order.
TEST_F(COSAPIConnectWithInstance, FailedInitialisationOrMissingDeviceObjectClosesAndFreesEverything) {
  struct Case {
    const char* name;
    BuildPlan plan;
    uint32_t expected;
    std::vector<std::string> deleted;
  } cases[] = {
      {"initdevice fails", {true, true, COS_ERR_DEV_AUTH_FAIL}, COS_ERR_DEV_AUTH_FAIL, {"dev", "fp"}},
      {"no device-management object", {false, true, COS_OK}, COS_ERR_NOT_SUPPORTED, {"fp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_plan = c.plan;
    // Cleared per case because g_deleted accumulates across loop iterations.
    g_deleted.clear();
    auto* const sentinel = reinterpret_cast<_COSAPIContext*>(&usb);
    _COSAPIContext* out = sentinel;
    EXPECT_EQ(COSAPI_Inner_ConnectWith(&element, nullptr, &out, &buildFromPlan), c.expected);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(usb.openConnections(), 0u);
    EXPECT_EQ(g_deleted, c.deleted);
  }
}

TEST_F(COSAPIConnectWithInstance, DisconnectReturnsACloseFailureAndStillFreesTheContext) {
  _COSAPIContext* libraryContext = nullptr;
  ASSERT_EQ(COSAPI_Inner_ConnectWith(&element, nullptr, &libraryContext, &buildFromPlan), COS_OK);
  // Saved before Disconnect, because the library context it lives in is freed.
  void* const handle = libraryContext->deviceHandle;

  // Makes the transport's disconnect fail with a communication error.
  usb.failDisconnect(DEVIO_ERR_COMMUNICATE_FAIL);
  // The transport code comes back translated into the library's matching code, yet the instance is
  // still deleted.
  EXPECT_EQ(COSAPI_DisConnect(libraryContext, nullptr), COS_ERR_COMMUNICATE_FAIL);
  EXPECT_THAT(g_deleted, ElementsAre("dev"));
  // The device stays open in the transport layer; its handle is still good.
  EXPECT_EQ(usb.openConnections(), 1u);
  // The handle stays usable after the context is freed; closing it directly brings the open count
  // back to zero.
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
  EXPECT_EQ(usb.openConnections(), 0u);
}

// Without a device-management object nothing else closes the device: the
// disconnection closes it, frees the context and still answers NOT_SUPPORTED.
TEST_F(COSAPIConnectWithInstance, DisconnectWithoutDeviceObjectClosesTheDeviceAnswersNotSupportedAndFrees) {
  g_plan.withDevAPI = false;
  g_plan.withFPAPI = true;
  const _DEV_ENUM_ELEMENT record = usb.record();
  void* handle = nullptr;
  // Opened directly through the transport dispatch, so the context is built with InitContextWith
  // instead of Connect.
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_OK);
  ASSERT_EQ(usb.openConnections(), 1u);
  _COSAPIContext* libraryContext = nullptr;
  // Builds a context around an already open handle, using the test factory without a
  // device-management object.
  ASSERT_EQ(COSAPI_Inner_InitContextWith(&libraryContext, handle, kNoCoreType, &buildFromPlan), COS_OK);
  EXPECT_EQ(COSAPI_DisConnect(libraryContext, nullptr), COS_ERR_NOT_SUPPORTED);
  EXPECT_THAT(g_deleted, ElementsAre("fp"));
  EXPECT_EQ(usb.openConnections(), 0u) << "the device handle was left open";
}

// The default factory builds nothing for type 196. Unlike a failed Connect, this path writes null
// to the out-pointer.
TEST(COSAPIInnerContext, FactoryFailureLeavesNoContext) {
  // Any non-null address serves as the sentinel; here it is g_plan's.
  auto* const sentinel = reinterpret_cast<_COSAPIContext*>(&g_plan);
  _COSAPIContext* out = sentinel;
  EXPECT_EQ(COSAPI_Inner_InitContext(&out, nullptr, kNoCoreType), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(COSAPI_Inner_InitContext(nullptr, nullptr, kNoCoreType), COS_ERR_ARGUMENTBAD);
  // Freeing a null context does nothing and reports success.
  EXPECT_EQ(COSAPI_Inner_FreeContext(nullptr), COS_OK);
}

}  // namespace
