// Defaults of the abstract API interfaces and the variadic argument shim of
// the device-management interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "AuthAPI.h"
#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "DevAPI.h"
#include "DeviceIo.h"
#include "DiskAPI.h"
#include "FenwaAPI.h"
#include "PrinterAPI.h"
#include "TaxAPI.h"
#include "TestAPI.h"

namespace {

// Success is zero.
constexpr uint32_t kOk = 0;

// An arbitrary non-null address, never connected. The defaults under test are expected to answer
// without using it.
void* const kHandle = reinterpret_cast<void*>(0x1234);
// A real buffer with its length of 4. It lets each default be tried with plausible non-null
// arguments as well as with nulls.
uint8_t junk[4];
uint64_t junkLength = 4;

// A device-management family that provides only the two pure operations.
class MinimalDev : public DevAPI {
public:
  // Reports an empty support mask and succeeds, so the class is concrete but supports nothing.
  uint32_t getSupportedDevInfo(uint32_t* mask) override {
    *mask = 0;
    return kOk;
  }
  uint32_t getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) override { return kOk; }
};

// Each call runs twice: first with null buffers and lengths, then with junk and &junkLength. The
// length pointer is null exactly when the buffer is. initdevice is the one default here that
// returns success instead of NOT_SUPPORTED.
TEST(DevAPIDefaults, UnsupportedWhateverTheArguments) {
  MinimalDev dev;
  EXPECT_EQ(kOk, dev.initdevice(kHandle, nullptr, nullptr, 0));
  for (uint8_t* buffer : {static_cast<uint8_t*>(nullptr), junk}) {
    uint64_t* length = buffer ? &junkLength : nullptr;
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.formatDevice(kHandle, nullptr, 1, buffer, 4));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.signWithSM2(kHandle, nullptr, buffer, 4, buffer, length));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.clearCOS(kHandle, nullptr));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.downloadCOS(kHandle, nullptr, buffer, 4, nullptr, nullptr));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.updateCOS(kHandle, nullptr, buffer, 4, nullptr, nullptr, 1));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.toLoader(kHandle, nullptr, 1, 2, 1));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.getChallenge(kHandle, nullptr, buffer, length));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.externalAuth(kHandle, nullptr, 5));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.writeISO(kHandle, nullptr, 1, buffer, 4));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.readISO(kHandle, nullptr, 1, buffer, length));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.writeSN(kHandle, nullptr, buffer, 4));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.switchSerialParameter(kHandle, nullptr, 115200, 0, 8, 0, 1));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.setCommCryptKey(kHandle, nullptr, buffer, 16));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.importCommCryptKey(kHandle, nullptr, buffer, 16));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.sendCommand(kHandle, nullptr, buffer, 4, buffer, length));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.sendCommandEx(kHandle, nullptr, COSAPI_CMDSET_SMODULE, buffer, 4, buffer, length));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.shuffle(kHandle, nullptr));
    EXPECT_EQ(COS_ERR_NOT_SUPPORTED, dev.setUSBSelectiveSuspend(kHandle, nullptr, 1));
  }
}

// A transport-layer device type of the test's own whose disconnect records
// what it was given and answers a scripted code.
struct FakeLink {
  // Disconnect calls are counted across the whole test.
  int disconnects = 0;
  // Holds the timeout from the context given to disconnect, or 0 when that context is null.
  uint64_t timeoutSeen = 0;
  // The code fakeDisconnect returns. The test sets it to script a transport failure.
  uint32_t disconnectResult = 0;
} g_link;
// Only the address matters. fakeConnect hands it out as the handle, and fakeDisconnect checks that
// it comes back.
int g_linkHandle;

// The path and context are ignored, and the call always connects.
uint32_t fakeConnect(const char*, const _deviceContext*, void** handle) {
  *handle = &g_linkHandle;
  return 0;
}
uint32_t fakeDisconnect(void* handle, const _deviceContext* context) {
  EXPECT_EQ(&g_linkHandle, handle);
  ++g_link.disconnects;
  g_link.timeoutSeen = context ? context->timeout : 0;
  return g_link.disconnectResult;
}

// The device type in the enumeration record routes DeviceIo_Connect_Ex to the registered function
// list. The returned handle is null if the connect fails.
void* connectFake(_DEV_DEVTYPE type) {
  _DEV_ENUM_ELEMENT record{};
  record.devType = type;
  // The literal fits in record.path, which strcpy copies into without a length check.
  strcpy(record.path, "fake0");
  void* handle = nullptr;
  EXPECT_EQ(0u, DeviceIo_Connect_Ex(&record, nullptr, &handle));
  return handle;
}

TEST(DevAPIDefaults, UninitdeviceClosesTheDeviceAndConvertsItsCode) {
  const auto type = static_cast<_DEV_DEVTYPE>(240);
  // Only the connect and disconnect entries are filled. The other entries are null, because this
  // test calls nothing else.
  const _DEV_FUNCLIST list{nullptr, fakeConnect, fakeDisconnect, nullptr, nullptr};
  ASSERT_EQ(0u, DeviceIo_AddUserDeviceType(type, &list));
  MinimalDev dev;

  // Success: the handle is closed with the caller's context.
  void* handle = connectFake(type);
  ASSERT_NE(nullptr, handle);
  // timeoutValid is set with timeout 1234. fakeDisconnect recording 1234 shows that the caller's
  // context reached the transport.
  _cosDeviceContext context{};
  context.timeoutValid = 1;
  context.timeout = 1234;
  EXPECT_EQ(kOk, dev.uninitdevice(handle, &context));
  EXPECT_EQ(1, g_link.disconnects);
  EXPECT_EQ(1234u, g_link.timeoutSeen);

  // A transport failure comes back as the library code of the same meaning,
  // and the handle stays open.
  handle = connectFake(type);
  // The scripted failure makes uninitdevice return the library's code, not the raw transport code.
  // Because the handle stays open, the next call can close it. That is three disconnects in all:
  // one from the first block, then a failed and a successful one here.
  g_link.disconnectResult = DEVIO_ERR_TIMEOUT;
  EXPECT_EQ(0x8000001Au, dev.uninitdevice(handle, nullptr));
  g_link.disconnectResult = 0;
  EXPECT_EQ(kOk, dev.uninitdevice(handle, nullptr));
  EXPECT_EQ(3, g_link.disconnects);
  // Unregistering keeps the user type from leaking into other tests.
  EXPECT_EQ(0u, DeviceIo_DeleteUserDeviceType(type));
}

// A no-op callback. Only its address is compared.
void progress(void*, uint64_t) {}

// Records what each typed method received from the variadic shim.
class RecordingDev : public MinimalDev {
public:
  // The arguments of the last typed call, reset before each case.
  std::vector<uint64_t> seen;
  void* handle = nullptr;
  const void* context = nullptr;

  // Records what arrived and returns 0x77. The test expects that value back, which shows the shim
  // reached the override and did not stop in a default.
  uint32_t note(void* h, const void* c, std::initializer_list<uint64_t> values) {
    handle = h;
    context = c;
    seen.assign(values);
    return 0x77;
  }
  // Pointers are turned into integers so pointer and numeric arguments can share one vector.
  static uint64_t p(const void* v) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)); }

  uint32_t clearCOS(void* h, const void* c) override { return note(h, c, {}); }
  uint32_t downloadCOS(void* h, const void* c, const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback cb,
                       void* user) override {
    return note(h, c, {p(image), length, p(reinterpret_cast<const void*>(cb)), p(user)});
  }
  uint32_t updateCOS(void* h, const void* c, const uint8_t* image, uint64_t length, _COSAPI_ProgressCallback cb,
                     void* user, int32_t version) override {
    // The version is sign-extended through int64_t, so -2 becomes the same 64-bit pattern the
    // expectation computes.
    return note(h, c, {p(image), length, p(reinterpret_cast<const void*>(cb)), p(user),
                       static_cast<uint64_t>(static_cast<int64_t>(version))});
  }
  uint32_t toLoader(void* h, const void* c, uint64_t w1, uint64_t w2, int32_t version) override {
    return note(h, c, {w1, w2, static_cast<uint64_t>(static_cast<int64_t>(version))});
  }
  uint32_t externalAuth(void* h, const void* c, uint64_t v) override { return note(h, c, {v}); }
  uint32_t writeISO(void* h, const void* c, uint64_t v, const uint8_t* d, uint64_t n) override {
    return note(h, c, {v, p(d), n});
  }
  uint32_t readISO(void* h, const void* c, uint64_t v, uint8_t* d, uint64_t* n) override {
    return note(h, c, {v, p(d), p(n)});
  }
  uint32_t writeSN(void* h, const void* c, const uint8_t* d, uint64_t n) override { return note(h, c, {p(d), n}); }
  uint32_t sendCommand(void* h, const void* c, const uint8_t* cmd, uint64_t n, uint8_t* r, uint64_t* rn) override {
    return note(h, c, {p(cmd), n, p(r), p(rn)});
  }
  uint32_t sendCommandEx(void* h, const void* c, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t n, uint8_t* r,
                         uint64_t* rn) override {
    return note(h, c, {kind, p(cmd), n, p(r), p(rn)});
  }
};

// Each case passes the shim a slot and the trailing arguments, and expects that exact list at the
// typed method. The arguments are written at the width of the typed parameter (uint64_t{3},
// int32_t{1}), since the shim takes them through a variadic list. big has a different byte in each
// position, so a narrowed or swapped argument would change it.
TEST(DevAPIVarSlot, EachListReachesItsTypedMethodIntact) {
  using S = DevAPI::VarSlot;
  RecordingDev dev;
  DevAPI& api = dev;
  const uint8_t image[3] = {};
  uint8_t reply[8];
  uint64_t replyLength = 8;
  int user = 0;
  const void* ctx = &user;
  const uint64_t big = 0x1122334455667788ull;
  using P = RecordingDev;

  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"clearCOS", [&] { return api.callVarSlot(S::ClearCOS, kHandle, ctx); }, {}},
      {"downloadCOS", [&] { return api.callVarSlot(S::DownloadCOS, kHandle, ctx, image, big, &progress, &user); },
       {P::p(image), big, P::p(reinterpret_cast<const void*>(&progress)), P::p(&user)}},
      {"updateCOS",
       [&] { return api.callVarSlot(S::UpdateCOS, kHandle, ctx, image, uint64_t{3}, &progress, &user, int32_t{1}); },
       {P::p(image), 3, P::p(reinterpret_cast<const void*>(&progress)), P::p(&user), 1}},
      {"toLoader", [&] { return api.callVarSlot(S::ToLoader, kHandle, ctx, big, ~big, int32_t{-2}); },
       {big, ~big, static_cast<uint64_t>(int64_t{-2})}},
      {"externalAuth", [&] { return api.callVarSlot(S::ExternalAuth, kHandle, ctx, big); }, {big}},
      {"writeISO", [&] { return api.callVarSlot(S::WriteISO, kHandle, ctx, big, image, uint64_t{3}); },
       {big, P::p(image), 3}},
      {"readISO", [&] { return api.callVarSlot(S::ReadISO, kHandle, ctx, big, reply, &replyLength); },
       {big, P::p(reply), P::p(&replyLength)}},
      {"writeSN", [&] { return api.callVarSlot(S::WriteSN, kHandle, ctx, image, uint64_t{2}); }, {P::p(image), 2}},
      {"sendCommand",
       [&] { return api.callVarSlot(S::SendCommand, kHandle, ctx, image, uint64_t{3}, reply, &replyLength); },
       {P::p(image), 3, P::p(reply), P::p(&replyLength)}},
      {"sendCommandEx",
       [&] {
         return api.callVarSlot(S::SendCommandEx, kHandle, ctx, COSAPI_CMDSET_UKEY, image, uint64_t{3}, reply,
                                &replyLength);
       },
       {3, P::p(image), 3, P::p(reply), P::p(&replyLength)}},
  };
  for (const Case& k : cases) {
    // Before each case, seen is reset to the sentinel 0xDEAD and handle and context are cleared.
    // This way a call that never reaches its override fails rather than matching the previous
    // case. That matters most for clearCOS, whose expected list is empty.
    dev.seen.assign({0xDEAD});
    dev.handle = nullptr;
    dev.context = nullptr;
    EXPECT_EQ(0x77u, k.call()) << k.name;
    EXPECT_EQ(k.expected, dev.seen) << k.name;
    EXPECT_EQ(kHandle, dev.handle) << k.name;
    EXPECT_EQ(ctx, dev.context) << k.name;
  }
}

// Slot 99 is outside the enumeration. It is refused before any typed method, so MinimalDev is
// enough.
TEST(DevAPIVarSlot, UnknownSlotIsRefused) {
  MinimalDev dev;
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, dev.callVarSlot(static_cast<DevAPI::VarSlot>(99), kHandle, nullptr));
}

// Families that override nothing (or only the pure operations).
class BareAuth : public AuthAPI {};
class BareTest : public TestAPI {};
class BareTax : public TaxAPI {};
class BarePrinter : public PrinterAPI {};
class BareFenwa : public FenwaAPI {};
class PureOnlyDisk : public DiskAPI {
public:
  // These five block and lock operations must be overridden to instantiate the disk family. They
  // succeed trivially, and the test checks none of them.
  uint32_t readBlockData(void*, const void*, uint64_t, uint8_t*, uint64_t) override { return kOk; }
  uint32_t writeBlockData(void*, const void*, uint64_t, const uint8_t*, uint64_t) override { return kOk; }
  uint32_t getSectorSize(void*, const void*, uint64_t*) override { return kOk; }
  uint32_t lockDisk(void*, const void*, uint64_t) override { return kOk; }
  uint32_t unlockDisk(void*, const void*, uint64_t) override { return kOk; }
};

// Five more families are tested, each call made once with null buffers and once with junk. The
// results are gathered with their names so a failure reports which call broke. A few arguments,
// such as &junkLength and &u32, are passed non-null in both rounds.
TEST(OtherInterfaceDefaults, UnsupportedWhateverTheArguments) {
  BareAuth auth;
  BareTest test;
  BareTax tax;
  BarePrinter printer;
  BareFenwa fenwa;
  PureOnlyDisk disk;
  // Scratch out-parameters, each sized for the type one of the methods takes.
  uint32_t len32 = 4;
  uint32_t u32 = 0;
  uint8_t u8 = 0;
  uint64_t u64 = 0;
  for (uint8_t* b : {static_cast<uint8_t*>(nullptr), junk}) {
    const std::vector<std::pair<const char*, uint32_t>> results = {
        {"initPIN", auth.initPIN(kHandle, nullptr, 1, b, 4)},
        {"verifyPIN", auth.verifyPIN(kHandle, nullptr, 1, b, 4)},
        {"changePIN", auth.changePIN(kHandle, nullptr, 1, b, 4, b, 4)},
        {"reloadPIN", auth.reloadPIN(kHandle, nullptr, 1, b, 4, 2, b, 4)},
        {"getRetryCount", auth.getRetryCount(kHandle, nullptr, 1, b ? &u64 : nullptr)},
        {"getPINInitState", auth.getPINInitState(kHandle, nullptr, 1, b)},
        {"clearPINState", auth.clearPINState(kHandle, nullptr, 1)},
        {"getPINVerifyState", auth.getPINVerifyState(kHandle, nullptr, 1, b)},
        {"getPartitionInfo", disk.getPartitionInfo(kHandle, nullptr, nullptr, b ? &u64 : nullptr)},
        {"setPartitionInfo", disk.setPartitionInfo(kHandle, nullptr, nullptr, 2)},
        {"getLockStatus", disk.getLockStatus(kHandle, nullptr, 1, b)},
        {"testSM4", test.testSM4(kHandle, nullptr, 1)},
        {"testSM2", test.testSM2(kHandle, nullptr, b, b ? &junkLength : nullptr)},
        {"checkDeviceValid", test.checkDeviceValid(kHandle, nullptr)},
        {"writeIndexFile", test.writeIndexFile(kHandle, nullptr, 1, 2, b)},
        {"getQuantumKeyUsage", test.getQuantumKeyUsage(kHandle, nullptr, 1, b ? &u32 : nullptr)},
        {"tax getChallenge", tax.getChallenge(kHandle, nullptr, b, 4)},
        {"initKey", tax.initKey(kHandle, nullptr, b, 4)},
        {"importManagePubKey", tax.importManagePubKey(kHandle, nullptr, b, 4)},
        {"readProtectPubKey", tax.readProtectPubKey(kHandle, nullptr, b, &junkLength)},
        {"exportKeys", tax.exportKeys(kHandle, nullptr, 1, b, &junkLength)},
        {"internalAuth", tax.internalAuth(kHandle, nullptr, b, 4, b, &junkLength)},
        {"openDiskOnline", tax.openDiskOnline(kHandle, nullptr, b, 4, b, &junkLength)},
        {"openDiskOffline", tax.openDiskOffline(kHandle, nullptr, b, 4, b, &junkLength)},
        {"tax externalAuth", tax.externalAuth(kHandle, nullptr, 1, b, 4, b, 4)},
        {"getAuthState", tax.getAuthState(kHandle, nullptr, 1, &u32)},
        {"clearAuthState", tax.clearAuthState(kHandle, nullptr)},
        {"setWorkMode", tax.setWorkMode(kHandle, nullptr, 1)},
        {"getWorkMode", tax.getWorkMode(kHandle, nullptr, &u8)},
        {"setPrinterConfig", printer.setPrinterConfig(kHandle, nullptr, b ? "a=b" : nullptr)},
        {"getPrinterConfig", printer.getPrinterConfig(kHandle, nullptr, reinterpret_cast<char*>(b), 4)},
        {"getKeyID", fenwa.getKeyID(kHandle, nullptr, 1, b, &len32)},
        {"keyLoaded", fenwa.keyLoaded(kHandle, nullptr, 1, b)},
        {"genKeyPair", fenwa.genKeyPair(kHandle, nullptr, 1, 2, 3)},
        {"exportPubKey", fenwa.exportPubKey(kHandle, nullptr, 1, b, &len32)},
        {"importMainKey", fenwa.importMainKey(kHandle, nullptr, b, b, 1, 2, 3)},
        {"importWorkKey", fenwa.importWorkKey(kHandle, nullptr, b, b, 1, 2, 3, 4, 5)},
        {"encryptWithWorkKey", fenwa.encryptWithWorkKey(kHandle, nullptr, b, 4, b, b, &len32)},
        {"decryptWithWorkKey", fenwa.decryptWithWorkKey(kHandle, nullptr, b, 4, b, b, &len32)},
        {"destroySEKey", fenwa.destroySEKey(kHandle, nullptr)},
        {"whoAmI", fenwa.whoAmI(kHandle, nullptr, b, &len32)},
        {"getFlashID", fenwa.getFlashID(kHandle, nullptr, b, &len32)},
        {"writeCert", fenwa.writeCert(kHandle, nullptr, 1, b, 4)},
        {"deleteCert", fenwa.deleteCert(kHandle, nullptr, 1)},
        {"readCert", fenwa.readCert(kHandle, nullptr, 1, b, &len32)},
        {"getFreeSpaceSize", fenwa.getFreeSpaceSize(kHandle, nullptr, b ? &u32 : nullptr)},
        {"deleteAllCerts", fenwa.deleteAllCerts(kHandle, nullptr)},
    };
    // Every default listed must return NOT_SUPPORTED in both rounds.
    for (const auto& [name, rc] : results) EXPECT_EQ(COS_ERR_NOT_SUPPORTED, rc) << name;
  }
}

}  // namespace
