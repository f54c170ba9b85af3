// Core base, device-instance build and destruction. Every object made here
// logs its destruction, so the tests see what was deleted and in which order;
// the sanitizers see what was not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AuthAPI.h"
#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CommonCore.h"
#include "DevAPI.h"
#include "DiskAPI.h"
#include "EWalletAPI.h"
#include "FPAPI.h"
#include "FenwaAPI.h"
#include "PrinterAPI.h"
#include "QDRNAPI.h"
#include "ReaderAPI.h"
#include "SPIAPI.h"
#include "TaxAPI.h"
#include "TestAPI.h"

namespace {

// Status value that every call in this file is compared against for success; failures are the
// named COS_ERR_ codes.
constexpr uint32_t kOk = 0;

// Each logging destructor appends a name here, in the order the destructors run. The fixture
// clears it before every test, so each expectation sees only that test's deletions.
std::vector<std::string> g_deleted;

// Transport that adds nothing to BaseAPIEx except a log entry on destruction. This lets the tests
// place the shared link's deletion relative to the API objects built on it.
class LoggedTransport : public BaseAPIEx {
public:
  ~LoggedTransport() override { g_deleted.push_back("transport"); }
};

// An API object of interface Api made on a transport, logging its deletion.
template <class Api>
class Logged : public Api {
public:
  // Keeps the name and the transport pointer without owning the transport. The destructor logs the
  // name, so the order of names in g_deleted is the order the objects were destroyed.
  Logged(const char* name, BaseAPIEx* transport) : m_name(name), m_transport(transport) {}
  ~Logged() override { g_deleted.push_back(m_name); }
  // Lets a test check that an object was built on the same transport that getBaseAPI or the
  // instance's baseAPI() returns.
  BaseAPIEx* transport() const { return m_transport; }

private:
  // Only the pointer is kept; every caller passes a string literal, which lives as long as the
  // program.
  const char* m_name;
  BaseAPIEx* m_transport;
};

// Gives DevAPI's device-information methods bodies that just return kOk, so the class can be
// instantiated. These tests look only at construction, ownership and destruction.
class LoggedDev : public Logged<DevAPI> {
public:
  using Logged::Logged;
  uint32_t getSupportedDevInfo(uint32_t*) override { return kOk; }
  uint32_t getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) override { return kOk; }
};
// Same pattern for DiskAPI: each block, sector and lock method simply returns kOk.
class LoggedDisk : public Logged<DiskAPI> {
public:
  using Logged::Logged;
  uint32_t readBlockData(void*, const void*, uint64_t, uint8_t*, uint64_t) override { return kOk; }
  uint32_t writeBlockData(void*, const void*, uint64_t, const uint8_t*, uint64_t) override { return kOk; }
  uint32_t getSectorSize(void*, const void*, uint64_t*) override { return kOk; }
  uint32_t lockDisk(void*, const void*, uint64_t) override { return kOk; }
  uint32_t unlockDisk(void*, const void*, uint64_t) override { return kOk; }
};
// Same pattern for ReaderAPI: power, APDU and reset methods simply return kOk.
class LoggedReader : public Logged<ReaderAPI> {
public:
  using Logged::Logged;
  uint32_t powerOn(void*, const void*, uint64_t, uint8_t*, uint64_t*) override { return kOk; }
  uint32_t powerOff(void*, const void*, uint64_t) override { return kOk; }
  uint32_t sendAPDU(void*, const void*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override {
    return kOk;
  }
  uint32_t warmReset(void*, const void*, uint64_t, uint8_t*, uint64_t*) override { return kOk; }
  uint32_t coldReset(void*, const void*, uint64_t, uint8_t*, uint64_t*) override { return kOk; }
};
// Same pattern for SPIAPI: each line and transfer method simply returns kOk.
class LoggedSPI : public Logged<SPIAPI> {
public:
  using Logged::Logged;
  uint32_t sensorSetReset(void*, const void*, uint8_t) override { return kOk; }
  uint32_t setCS(void*, const void*, uint8_t) override { return kOk; }
  uint32_t spiWrite(void*, const void*, const uint8_t*, uint64_t) override { return kOk; }
  uint32_t spiRead(void*, const void*, uint8_t*, uint64_t*) override { return kOk; }
  uint32_t getIntLevel(void*, const void*, uint8_t*) override { return kOk; }
};

// A Core whose transport getter and object getters are scripted by the test.
class ScriptedCore : public CommonCore {
public:
  // Counts the transports actually built, which shows whether getBaseAPI reuses the first one or
  // builds again.
  int transportsMade = 0;
  // When this is not kOk, getUserBaseAPI returns it without building anything, which simulates a
  // link that cannot be opened.
  uint32_t transportResult = kOk;
  // Set it to one getter name, such as "skf", to make the factory's build fail at that getter.
  std::string failingGetter;  // this getter fails with COS_ERR_DEV_AUTH_FAIL
  bool makeEverything = true; // override the object getters, or leave the defaults

  // The type value is only handed on to CommonCore; nothing in this file reads it back.
  ScriptedCore() : CommonCore(static_cast<_COSAPI_COSTYPE>(56)) {}
  // Logs "core", so the build tests can see that buildCOSInstance destroys the Core it was given.
  ~ScriptedCore() override { g_deleted.push_back("core"); }

  // Checks in a fixed order: a null output gives ARGUMENTBAD, then a scripted failure is returned
  // unchanged, and only then is a transport built. Caching is left to getBaseAPI: two calls there
  // give one transport and transportsMade stays at 1.
  uint32_t getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return COS_ERR_ARGUMENTBAD;
    if (transportResult != kOk) return transportResult;
    ++transportsMade;
    *out = new LoggedTransport;
    return kOk;
  }
  template <class Api, class Made>
  uint32_t get(const char* name, Api** out) {
    // This name check runs before anything is built, so a failing getter never leaves an object
    // behind.
    if (failingGetter == name) return COS_ERR_DEV_AUTH_FAIL;
    if (!makeEverything) return getNullAPI(out);
    // makeAPI gives the lambda the Core's transport, so every object shares the one link. When the
    // transport fails, the caller gets the error, and the object already in *out is deleted and
    // set to nullptr (FailingTransportIsPassedOnAndClearsTheCallersObject).
    return makeAPI<LoggedTransport>(out, [name](LoggedTransport* t) { return new Made(name, t); });
  }
  // Each literal here serves as both the log name and the key that failingGetter is compared with.
  uint32_t getEWalletAPI(EWalletAPI** o) override { return get<EWalletAPI, Logged<EWalletAPI>>("ewallet", o); }
  uint32_t getFPAPI(FPAPI** o) override { return get<FPAPI, Logged<FPAPI>>("fp", o); }
  uint32_t getAuthAPI(AuthAPI** o) override { return get<AuthAPI, Logged<AuthAPI>>("auth", o); }
  uint32_t getDevAPI(DevAPI** o) override { return get<DevAPI, LoggedDev>("dev", o); }
  // This getter never builds an object, only fails or stores null, so a built instance always has
  // a null skfAPI.
  uint32_t getSKFAPI(SKFAPI** o) override {
    if (failingGetter == "skf") return COS_ERR_DEV_AUTH_FAIL;
    return getNullAPI(o);
  }
  uint32_t getDiskAPI(DiskAPI** o) override { return get<DiskAPI, LoggedDisk>("disk", o); }
  uint32_t getTestAPI(TestAPI** o) override { return get<TestAPI, Logged<TestAPI>>("test", o); }
  uint32_t getReaderAPI(ReaderAPI** o) override { return get<ReaderAPI, LoggedReader>("reader", o); }
  uint32_t getFenwaAPI(FenwaAPI** o) override { return get<FenwaAPI, Logged<FenwaAPI>>("fenwa", o); }
  uint32_t getTaxAPI(TaxAPI** o) override { return get<TaxAPI, Logged<TaxAPI>>("tax", o); }
  uint32_t getPrinterAPI(PrinterAPI** o) override { return get<PrinterAPI, Logged<PrinterAPI>>("printer", o); }
  uint32_t getSPIAPI(SPIAPI** o) override { return get<SPIAPI, LoggedSPI>("spi", o); }
};

// A Core that overrides nothing but its transport.
class BareCore : public CommonCore {
public:
  // Overrides only the transport, so every object getter keeps CommonCore's default. The
  // destructor does not log, so its deletion never shows in g_deleted.
  BareCore() : CommonCore(static_cast<_COSAPI_COSTYPE>(3)) {}
  uint32_t getUserBaseAPI(BaseAPIEx** out) override {
    *out = new LoggedTransport;
    return kOk;
  }
};

class ObjectModel : public ::testing::Test {
protected:
  // Without this clear, names logged by earlier tests would appear in later expectations.
  void SetUp() override { g_deleted.clear(); }
};

TEST_F(ObjectModel, GetBaseAPIMakesTheTransportOnce) {
  ScriptedCore core;
  BaseAPIEx* first = nullptr;
  BaseAPIEx* second = nullptr;
  ASSERT_EQ(kOk, core.getBaseAPI(&first));
  ASSERT_EQ(kOk, core.getBaseAPI(&second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(1, core.transportsMade);
  FPAPI* fp = nullptr;
  ASSERT_EQ(kOk, core.getFPAPI(&fp));
  // The cast is valid because ScriptedCore::getFPAPI always builds a Logged<FPAPI>. The FP object
  // must share the cached transport, and building it must not build another.
  EXPECT_EQ(first, static_cast<Logged<FPAPI>*>(fp)->transport());
  EXPECT_EQ(1, core.transportsMade);
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, core.getBaseAPI(nullptr));
  delete fp;
  // fp is deleted before the transport its pointer refers to.
  delete first;  // a Core owns nothing
}

TEST_F(ObjectModel, FailingTransportIsPassedOnAndClearsTheCallersObject) {
  ScriptedCore core;
  core.transportResult = COS_ERR_DEV_AUTH_FAIL;
  // A non-null sentinel that is never dereferenced. It shows that a failing getBaseAPI leaves the
  // caller's pointer untouched.
  BaseAPIEx* transport = reinterpret_cast<BaseAPIEx*>(0x1);
  EXPECT_EQ(COS_ERR_DEV_AUTH_FAIL, core.getBaseAPI(&transport));
  EXPECT_EQ(reinterpret_cast<BaseAPIEx*>(0x1), transport);
  // A live object is put in the output slot so the test can see the failing getter delete it (its
  // name is logged) and then store nullptr.
  FPAPI* fp = new Logged<FPAPI>("stale fp", nullptr);
  EXPECT_EQ(COS_ERR_DEV_AUTH_FAIL, core.getFPAPI(&fp));
  EXPECT_EQ(nullptr, fp);
  // No transport was built, so the stale object is the only deletion.
  EXPECT_EQ((std::vector<std::string>{"stale fp"}), g_deleted);
}

TEST_F(ObjectModel, DefaultGettersStoreNull) {
  BareCore core;
  // Sentinels that the default getters must overwrite with nullptr while still returning kOk.
  EWalletAPI* e = reinterpret_cast<EWalletAPI*>(0x1);
  FPAPI* f = reinterpret_cast<FPAPI*>(0x1);
  SKFAPI* s = reinterpret_cast<SKFAPI*>(0x1);
  QDRNAPI* q = reinterpret_cast<QDRNAPI*>(0x1);
  SPIAPI* p = reinterpret_cast<SPIAPI*>(0x1);
  EXPECT_EQ(kOk, core.getEWalletAPI(&e));
  EXPECT_EQ(kOk, core.getFPAPI(&f));
  EXPECT_EQ(kOk, core.getSKFAPI(&s));
  EXPECT_EQ(kOk, core.getQDRNAPI(&q));
  EXPECT_EQ(kOk, core.getSPIAPI(&p));
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(nullptr, q);
  EXPECT_EQ(nullptr, p);
  // Even the default getters reject a null output pointer.
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, core.getDevAPI(nullptr));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, core.getTaxAPI(nullptr));
}

TEST_F(ObjectModel, BuildGivesEveryObjectTheOneTransport) {
  auto* core = new ScriptedCore;
  core->makeEverything = true;
  COSInstance* instance = nullptr;
  // The factory takes ownership of the Core. Right after the build, "core" is the only entry, so
  // the transport and the objects have passed to the instance.
  ASSERT_EQ(kOk, COSFactory::buildCOSInstance(core, &instance));
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ((std::vector<std::string>{"core"}), g_deleted);  // the Core is gone, nothing else
  BaseAPIEx* t = instance->baseAPI();
  ASSERT_NE(nullptr, t);
  // These casts are valid because ScriptedCore built exactly these classes; each object must
  // report the instance's own transport.
  EXPECT_EQ(t, static_cast<Logged<FPAPI>*>(instance->fpAPI())->transport());
  EXPECT_EQ(t, static_cast<LoggedDev*>(instance->devAPI())->transport());
  EXPECT_EQ(t, static_cast<LoggedSPI*>(instance->spiAPI())->transport());
  EXPECT_EQ(nullptr, instance->skfAPI());
  EXPECT_EQ(nullptr, instance->qdrnAPI());

  g_deleted.clear();
  EXPECT_EQ(kOk, COSFactory::releaseCOSInstance(instance));
  // The transport is deleted first, then the objects in this fixed order. skf and qdrn are null,
  // so they log nothing.
  EXPECT_EQ((std::vector<std::string>{"transport", "dev", "ewallet", "fp", "auth", "disk", "test", "reader",
                                      "fenwa", "tax", "printer", "spi"}),
            g_deleted);
  // Releasing a null instance is accepted and returns kOk.
  EXPECT_EQ(kOk, COSFactory::releaseCOSInstance(nullptr));
}

TEST_F(ObjectModel, CoreWithDefaultGettersBuildsAnInstanceWithoutEWallet) {
  COSInstance* instance = nullptr;
  // The instance owns a transport but only null objects; BareCore's deletion logs nothing, so only
  // "transport" appears after release.
  ASSERT_EQ(kOk, COSFactory::buildCOSInstance(new BareCore, &instance));
  EXPECT_NE(nullptr, instance->baseAPI());
  EXPECT_EQ(nullptr, instance->eWalletAPI());
  EXPECT_EQ(nullptr, instance->devAPI());
  COSFactory::releaseCOSInstance(instance);
  EXPECT_EQ((std::vector<std::string>{"transport"}), g_deleted);
}

TEST_F(ObjectModel, FailingFifthGetterLeavesNothingBehind) {
  auto* core = new ScriptedCore;
  core->failingGetter = "skf";
  COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
  EXPECT_EQ(COS_ERR_DEV_AUTH_FAIL, COSFactory::buildCOSInstance(core, &instance));
  EXPECT_EQ(nullptr, instance);
  // Failure at skf, the fifth getter. The Core goes first, then the transport, then the four
  // objects built before it (dev, ewallet, fp, auth), and *instance is set to nullptr.
  EXPECT_EQ((std::vector<std::string>{"core", "transport", "dev", "ewallet", "fp", "auth"}), g_deleted);
}

TEST_F(ObjectModel, FailingTransportEndsTheBuild) {
  auto* core = new ScriptedCore;
  core->transportResult = COS_ERR_DEV_AUTH_FAIL;
  COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
  EXPECT_EQ(COS_ERR_DEV_AUTH_FAIL, COSFactory::buildCOSInstance(core, &instance));
  EXPECT_EQ(nullptr, instance);
  // With no transport, no getter builds anything, so the Core is the only deletion.
  EXPECT_EQ((std::vector<std::string>{"core"}), g_deleted);
  // A null output pointer or a null Core is rejected with ARGUMENTBAD.
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSFactory::buildCOSInstance(new BareCore, nullptr));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSFactory::buildCOSInstance(nullptr, &instance));
}

TEST_F(ObjectModel, InstanceDeletesTheTransportFirst) {
  auto* transport = new LoggedTransport;
  auto* dev = new LoggedDev("dev", transport);
  // Arguments are the transport, then the object pointers with dev in the first slot; null slots
  // are skipped on deletion.
  auto* instance = new COSInstance(transport, dev, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(dev, instance->devAPI());
  EXPECT_EQ(nullptr, instance->fpAPI());
  delete instance;
  // Deleting the instance destroys the transport before the objects built on it.
  EXPECT_EQ((std::vector<std::string>{"transport", "dev"}), g_deleted);
}

}  // namespace
