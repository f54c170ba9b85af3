// The entry functions that work on a connected device: each must reach the
// right operation of the right object with the device handle, the caller's
// context and its own arguments unchanged, and answer for a null library
// context and a missing object itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AuthAPI.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "DevAPI.h"
#include "FPAPI.h"

namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;

// Strict doubles of every overridden device-management operation. An unexpected call to any of
// them fails the test, which shows a wrong dispatch.
class MockDev : public DevAPI {
public:
  MOCK_METHOD(uint32_t, getSupportedDevInfo, (uint32_t*), (override));
  MOCK_METHOD(uint32_t, getDeviceInfo, (void*, const void*, uint32_t, _COSAPI_DevInfo*), (override));
  MOCK_METHOD(uint32_t, formatDevice, (void*, const void*, uint8_t, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, signWithSM2, (void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*),
              (override));
  MOCK_METHOD(uint32_t, initdevice, (void*, const void*, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, uninitdevice, (void*, const void*), (override));
  MOCK_METHOD(uint32_t, clearCOS, (void*, const void*), (override));
  MOCK_METHOD(uint32_t, downloadCOS,
              (void*, const void*, const uint8_t*, uint64_t, _COSAPI_ProgressCallback, void*), (override));
  MOCK_METHOD(uint32_t, updateCOS,
              (void*, const void*, const uint8_t*, uint64_t, _COSAPI_ProgressCallback, void*, int32_t), (override));
  MOCK_METHOD(uint32_t, toLoader, (void*, const void*, uint64_t, uint64_t, int32_t), (override));
  MOCK_METHOD(uint32_t, getChallenge, (void*, const void*, uint8_t*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, externalAuth, (void*, const void*, uint64_t), (override));
  MOCK_METHOD(uint32_t, writeISO, (void*, const void*, uint64_t, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, readISO, (void*, const void*, uint64_t, uint8_t*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, writeSN, (void*, const void*, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, switchSerialParameter, (void*, const void*, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t),
              (override));
  MOCK_METHOD(uint32_t, setCommCryptKey, (void*, const void*, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, importCommCryptKey, (void*, const void*, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, sendCommand, (void*, const void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*),
              (override));
  MOCK_METHOD(uint32_t, sendCommandEx,
              (void*, const void*, _COSAPI_CMDSET_TYPE, const uint8_t*, uint64_t, uint8_t*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, shuffle, (void*, const void*), (override));
  MOCK_METHOD(uint32_t, setUSBSelectiveSuspend, (void*, const void*, uint64_t), (override));
};

class MockAuth : public AuthAPI {
public:
  MOCK_METHOD(uint32_t, initPIN, (void*, const void*, uint8_t, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, verifyPIN, (void*, const void*, uint8_t, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, changePIN, (void*, const void*, uint8_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t),
              (override));
  MOCK_METHOD(uint32_t, reloadPIN,
              (void*, const void*, uint8_t, const uint8_t*, uint64_t, uint8_t, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, getRetryCount, (void*, const void*, uint8_t, uint64_t*), (override));
  MOCK_METHOD(uint32_t, getPINInitState, (void*, const void*, uint8_t, uint8_t*), (override));
  MOCK_METHOD(uint32_t, clearPINState, (void*, const void*, uint8_t), (override));
  MOCK_METHOD(uint32_t, getPINVerifyState, (void*, const void*, uint8_t, uint8_t*), (override));
};

// verifyFP is overloaded, so expectations on it need an explicit Matcher to pick the
// message-pointer form.
class MockFP : public FPAPI {
public:
  MOCK_METHOD(uint32_t, enrollFP, (void*, const void*, const _COSAPI_EnrollFPMessage*), (override));
  MOCK_METHOD(uint32_t, getEnrollFPState, (void*, const void*, const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord*),
              (override));
  MOCK_METHOD(uint32_t, verifyFP, (void*, const void*, const _COSAPI_VerifyFPMessage*), (override));
  MOCK_METHOD(uint32_t, verifyFP, (void*, const void*, uint16_t), (override));
  MOCK_METHOD(uint32_t, getVerifyFPState,
              (void*, const void*, const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, abortFP, (void*, const void*), (override));
  MOCK_METHOD(uint32_t, calibrateFP, (void*, const void*), (override));
  MOCK_METHOD(uint32_t, getFPList, (void*, const void*, _COSAPI_FPRecord*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, getFPListBios, (void*, const void*, _COSAPI_FPRecord*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, deleteFP, (void*, const void*, const _COSAPI_FPRecord*, uint64_t), (override));
  MOCK_METHOD(uint32_t, getEnrollFPData, (void*, const void*, uint8_t*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, getEnrollFPModule, (void*, const void*, uint8_t*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, importFPData, (void*, const void*, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, importFPModule, (void*, const void*, const uint8_t*, uint64_t), (override));
  MOCK_METHOD(uint32_t, enrollImage, (void*, const void*), (override));
  MOCK_METHOD(uint32_t, getSensorImage, (void*, const void*, uint8_t, uint8_t*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, writeFPName, (void*, const void*, const _COSAPI_FPRecord*, const char*), (override));
  MOCK_METHOD(uint32_t, readFPName, (void*, const void*, const _COSAPI_FPRecord*, char*, uint64_t*), (override));
  MOCK_METHOD(uint32_t, isFPRecordsEqual, (void*, const void*, const _COSAPI_FPRecord*, const _COSAPI_FPRecord*),
              (override));
  MOCK_METHOD(uint32_t, getFPVerifyState, (void*, const void*, const _COSAPI_FPRecord*, uint8_t*), (override));
  MOCK_METHOD(uint32_t, setFPSensorParam, (void*, const void*, const _COSAPI_FPSensorParam*), (override));
  MOCK_METHOD(uint32_t, getFPSensorParam, (void*, const void*, _COSAPI_FPSensorParam*), (override));
  MOCK_METHOD(uint32_t, getFPStoreState, (void*, const void*, bool*), (override));
  // Const queries that take no handle; the match-place and store-state entry points consult them
  // before the device.
  MOCK_METHOD(bool, matchesOnDevice, (), (const, override));
  MOCK_METHOD(bool, keepsFingers, (), (const, override));
};

// The object a row's entry function must reach, and the one makeInstance can leave out.
enum class Slot { Dev, Auth, FP };

// The objects of one device instance; any of them may be absent.
struct Objects {
  // Non-owning pointers: the instance deletes the doubles, so they must not be used after the
  // instance is deleted.
  StrictMock<MockDev>* dev = nullptr;
  StrictMock<MockAuth>* auth = nullptr;
  StrictMock<MockFP>* fp = nullptr;
};

// A device instance owning fresh strict doubles, all but `without` present.
COSInstance* makeInstance(Objects* objects, const Slot* without) {
  // Only the slot named by without is absent; a null without builds all three objects.
  auto absent = [&](Slot slot) { return without != nullptr && *without == slot; };
  objects->dev = absent(Slot::Dev) ? nullptr : new StrictMock<MockDev>;
  objects->auth = absent(Slot::Auth) ? nullptr : new StrictMock<MockAuth>;
  objects->fp = absent(Slot::FP) ? nullptr : new StrictMock<MockFP>;
  // The device-management double goes in the second position, fingerprint in the fourth and PIN in
  // the fifth. Every other position is null.
  return new COSInstance(nullptr, objects->dev, nullptr, objects->fp, objects->auth, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Arguments the table passes; each is distinct so a swapped or dropped
// argument shows.
uint8_t gIn1[8] = {1};
// The expectations compare pointers, so a call on the wrong buffer fails even when its contents
// are the same.
uint8_t gIn2[8] = {2};
uint8_t gOut1[8];
// Length pointers are distinct objects holding distinct values, 11 and 22.
uint64_t gLen1 = 11;
uint64_t gLen2 = 22;
uint8_t gState = 0;
_COSAPI_FPRecord gRec1{COSAPI_FP_INDEX, 3, 0};
// Differs from gRec1 only in its second field; matching is by address anyway.
_COSAPI_FPRecord gRec2{COSAPI_FP_INDEX, 4, 0};
_COSAPI_EnrollFPMessage gEnroll{};
_COSAPI_VerifyFPMessage gVerify{};
_COSAPI_VerifyFPResult gResults[2]{};
_COSAPI_GetFPStatusParam gStatusParam{};
_COSAPI_FPSensorParam gSensor{1, 2, 3};
_COSAPI_DevInfo gInfo{};
char gName[16] = "thumb";
int gUser = 0;
// No-op progress callback, matched by address.
void progress(void*, uint64_t) {}

constexpr uint64_t kLen = 16;
// Eight distinct bytes, so a value cut to a narrower type or swapped with kWord2 shows.
constexpr uint64_t kWord1 = 0x1122334455667788ull;
constexpr uint64_t kWord2 = 7;
constexpr uint8_t kKind = 0x5A;
// Two distinct one-byte values, so the kind arguments of neighbouring rows cannot be confused.
constexpr uint8_t kKind2 = 0xA5;

using Expect = std::function<void(Objects&, void* handle, const void* context, uint32_t result)>;
using Call = std::function<uint32_t(_COSAPIContext*, const _cosDeviceContext*)>;

// One entry function and the single call it must make.
struct Row {
  const char* name;
  Slot slot;
  Expect expect;  // sets the one call the entry function must make
  Call call;      // calls the entry function with the table's arguments
};

// One row per entry function. In the expectations h is the device handle of
// the library context, c the caller's per-call context, r the object's answer.
std::vector<Row> rows() {
  using O = Objects&;
  using H = void*;
  using C = const void*;
  using R = uint32_t;
  using LC = _COSAPIContext*;
  using CC = const _cosDeviceContext*;
  // Rows are built fresh on each call, so every lambda captures nothing and relies on the globals
  // only.
  return {
      // Device management.
      {"ImportCommCryptKey", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, importCommCryptKey(h, c, gIn1, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_ImportCommCryptKey(l, c, gIn1, kLen); }},
      {"SetCommCryptKey", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, setCommCryptKey(h, c, gIn2, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_SetCommCryptKey(l, c, gIn2, kLen); }},
      {"GetDeviceInfo", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, getDeviceInfo(h, c, 0x61008u, &gInfo)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetDeviceInfo(l, c, 0x61008u, &gInfo); }},
      {"FormatDevice", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, formatDevice(h, c, kKind, gIn1, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_FormatDevice(l, c, kKind, gIn1, kLen); }},
      {"SignWithSM2", Slot::Dev,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.dev, signWithSM2(h, c, gIn1, kLen, gOut1, &gLen1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_SignWithSM2(l, c, gIn1, kLen, gOut1, &gLen1); }},
      {"SwitchSerialParameter", Slot::Dev,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.dev, switchSerialParameter(h, c, 115200u, 1, 3, 2, 1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_SwitchSerialParameter(l, c, 115200u, 1, 3, 2, 1); }},
      {"SendCommand", Slot::Dev,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.dev, sendCommand(h, c, gIn1, kLen, gOut1, &gLen1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_SendCommand(l, c, gIn1, kLen, gOut1, &gLen1); }},
      {"SendCommandEx", Slot::Dev,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.dev, sendCommandEx(h, c, COSAPI_CMDSET_UKEY, gIn2, kLen, gOut1, &gLen2)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_SendCommandEx(l, c, COSAPI_CMDSET_UKEY, gIn2, kLen, gOut1, &gLen2); }},
      {"Shuffle", Slot::Dev, [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, shuffle(h, c)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_Shuffle(l, c); }},
      {"SetUSBSelectiveSuspend", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, setUSBSelectiveSuspend(h, c, kWord1)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_SetUSBSelectiveSuspend(l, c, kWord1); }},
      {"FPModule_UpdateCOS (version word 1)", Slot::Dev,
       [](O o, H h, C c, R r) {
         // The entry point has no version argument; it supplies the trailing 1 to updateCOS
         // itself.
         EXPECT_CALL(*o.dev, updateCOS(h, c, gIn1, kLen, &progress, &gUser, 1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_FPModule_UpdateCOS(l, c, gIn1, kLen, &progress, &gUser); }},
      {"FPModule_ToLoader (version word 1)", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, toLoader(h, c, kWord1, kWord2, 1)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_FPModule_ToLoader(l, c, kWord1, kWord2); }},
      {"FPModule_DownloadCOS", Slot::Dev,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.dev, downloadCOS(h, c, gIn2, kLen, &progress, &gUser)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_FPModule_DownloadCOS(l, c, gIn2, kLen, &progress, &gUser); }},
      {"FPModule_ClearCOS", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, clearCOS(h, c)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_FPModule_ClearCOS(l, c); }},
      {"FPModule_WriteSN", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, writeSN(h, c, gIn2, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_FPModule_WriteSN(l, c, gIn2, kLen); }},
      {"FPModule_GetChallenge", Slot::Dev,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.dev, getChallenge(h, c, gOut1, &gLen1)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_FPModule_GetChallenge(l, c, gOut1, &gLen1); }},

      // PIN.
      {"InitPIN", Slot::Auth,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.auth, initPIN(h, c, kKind, gIn1, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_InitPIN(l, c, kKind, gIn1, kLen); }},
      {"VerifyPIN", Slot::Auth,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.auth, verifyPIN(h, c, kKind2, gIn2, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_VerifyPIN(l, c, kKind2, gIn2, kLen); }},
      {"ChangePIN", Slot::Auth,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.auth, changePIN(h, c, kKind, gIn1, kLen, gIn2, kWord2)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_ChangePIN(l, c, kKind, gIn1, kLen, gIn2, kWord2); }},
      {"GetRetryCount", Slot::Auth,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.auth, getRetryCount(h, c, kKind, &gLen1)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetRetryCount(l, c, kKind, &gLen1); }},
      {"GetPINInitState", Slot::Auth,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.auth, getPINInitState(h, c, kKind, &gState)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetPINInitState(l, c, kKind, &gState); }},
      {"ClearPINState", Slot::Auth,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.auth, clearPINState(h, c, kKind2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_ClearPINState(l, c, kKind2); }},
      {"GetPINVerifyState", Slot::Auth,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.auth, getPINVerifyState(h, c, kKind2, &gState)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_GetPINVerifyState(l, c, kKind2, &gState); }},

      // Fingerprint.
      {"EnrollFP", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, enrollFP(h, c, &gEnroll)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_EnrollFP(l, c, &gEnroll); }},
      {"GetEnrollFPStateEx", Slot::FP,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.fp, getEnrollFPState(h, c, &gStatusParam, &gRec1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_GetEnrollFPStateEx(l, c, &gStatusParam, &gRec1); }},
      {"GetEnrollFPState (no status parameter)", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getEnrollFPState(h, c, nullptr, &gRec2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetEnrollFPState(l, c, &gRec2); }},
      {"VerifyFP", Slot::FP,
       [](O o, H h, C c, R r) {
         // The Matcher selects the message overload of verifyFP, not the uint16_t one.
         EXPECT_CALL(*o.fp, verifyFP(h, c, ::testing::Matcher<const _COSAPI_VerifyFPMessage*>(&gVerify)))
             .WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_VerifyFP(l, c, &gVerify); }},
      {"GetVerifyFPStateEx", Slot::FP,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.fp, getVerifyFPState(h, c, &gStatusParam, gResults, &gLen1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_GetVerifyFPStateEx(l, c, &gStatusParam, gResults, &gLen1); }},
      {"GetVerifyFPState (no status parameter)", Slot::FP,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.fp, getVerifyFPState(h, c, nullptr, gResults, &gLen2)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_GetVerifyFPState(l, c, gResults, &gLen2); }},
      {"GetFPList", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getFPList(h, c, &gRec1, &gLen1)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetFPList(l, c, &gRec1, &gLen1); }},
      {"GetFPList_BIOS", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getFPListBios(h, c, &gRec2, &gLen2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetFPList_BIOS(l, c, &gRec2, &gLen2); }},
      {"AbortFP", Slot::FP, [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, abortFP(h, c)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_AbortFP(l, c); }},
      {"DeleteFP", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, deleteFP(h, c, &gRec1, kWord2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_DeleteFP(l, c, &gRec1, kWord2); }},
      {"CalibrateFP", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, calibrateFP(h, c)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_CalibrateFP(l, c); }},
      {"IsFPRecordsEqual", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, isFPRecordsEqual(h, c, &gRec1, &gRec2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_IsFPRecordsEqual(l, c, &gRec1, &gRec2); }},
      {"EnrollImage", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, enrollImage(h, c)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_EnrollImage(l, c); }},
      {"GetSensorImage", Slot::FP,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.fp, getSensorImage(h, c, kKind, gOut1, &gLen1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_GetSensorImage(l, c, kKind, gOut1, &gLen1); }},
      {"GetEnrollFPData", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getEnrollFPData(h, c, gOut1, &gLen2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetEnrollFPData(l, c, gOut1, &gLen2); }},
      {"GetEnrollFPModule", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getEnrollFPModule(h, c, gOut1, &gLen1)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetEnrollFPModule(l, c, gOut1, &gLen1); }},
      {"ImportFPData", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, importFPData(h, c, gIn1, kLen)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_ImportFPData(l, c, gIn1, kLen); }},
      {"ImportFPModule", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, importFPModule(h, c, gIn2, kWord2)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_ImportFPModule(l, c, gIn2, kWord2); }},
      {"WriteFPName", Slot::FP,
       [](O o, H h, C c, R r) {
         // gName is an array, so the Matcher pins the pointer type the overridden signature uses.
         EXPECT_CALL(*o.fp, writeFPName(h, c, &gRec1, ::testing::Matcher<const char*>(gName))).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_WriteFPName(l, c, &gRec1, gName); }},
      {"ReadFPName", Slot::FP,
       [](O o, H h, C c, R r) {
         EXPECT_CALL(*o.fp, readFPName(h, c, &gRec2, ::testing::Matcher<char*>(gName), &gLen1)).WillOnce(Return(r));
       },
       [](LC l, CC c) { return COSAPI_ReadFPName(l, c, &gRec2, gName, &gLen1); }},
      {"SetFPSensorParam", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, setFPSensorParam(h, c, &gSensor)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_SetFPSensorParam(l, c, &gSensor); }},
      {"GetFPSensorParam", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getFPSensorParam(h, c, &gSensor)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetFPSensorParam(l, c, &gSensor); }},
      {"GetFPVerifyState", Slot::FP,
       [](O o, H h, C c, R r) { EXPECT_CALL(*o.fp, getFPVerifyState(h, c, &gRec1, &gState)).WillOnce(Return(r)); },
       [](LC l, CC c) { return COSAPI_GetFPVerifyState(l, c, &gRec1, &gState); }},
  };
}

// Every row is run four ways: a full instance, an instance lacking the row's object, a null
// instance, and a null library context. Only the first may reach a double.
TEST(COSAPIDispatch, EveryEntryReachesItsSlotAndAnswersForMissingPieces) {
  int handleTarget = 0;
  void* const handle = &handleTarget;
  const _cosDeviceContext callerContext{};
  // Incremented before each row, so the first row expects 0x80000101. Any code replaced on the way
  // back fails.
  uint32_t answer = 0x80000100u;  // a distinct answer per row, passed through unchanged

  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);

    // The whole instance: exactly the row's operation is called, once.
    Objects objects;
    COSInstance* instance = makeInstance(&objects, nullptr);
    // A library context built by hand, with handle, instance and type in that order; no device is
    // connected.
    _COSAPIContext libraryContext{handle, instance, static_cast<_COSAPI_COSTYPE>(146)};
    // The expectation is armed before the call, and the strict doubles reject anything else.
    row.expect(objects, handle, &callerContext, ++answer);
    EXPECT_EQ(row.call(&libraryContext, &callerContext), answer);
    // Deleting the instance deletes the doubles, which is when gMock checks that the expected call
    // took place.
    delete instance;

    // The row's object missing; the others present must not be called.
    instance = makeInstance(&objects, &row.slot);
    libraryContext.instance = instance;
    EXPECT_EQ(row.call(&libraryContext, &callerContext), COS_ERR_NOT_SUPPORTED);
    delete instance;

    // With no instance at all the answer is NOT_SUPPORTED; with no library context it is
    // ARGUMENTBAD.
    libraryContext.instance = nullptr;
    EXPECT_EQ(row.call(&libraryContext, &callerContext), COS_ERR_NOT_SUPPORTED);
    EXPECT_EQ(row.call(nullptr, &callerContext), COS_ERR_ARGUMENTBAD);
  }
}

// A null caller context reaches the object as null, not replaced by a zeroed default.
TEST(COSAPIDispatch, NullCallerContextIsPassedAsNull) {
  Objects objects;
  COSInstance* instance = makeInstance(&objects, nullptr);
  int handleTarget = 0;
  _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(146)};
  EXPECT_CALL(*objects.fp, abortFP(&handleTarget, nullptr)).WillOnce(Return(COS_OK));
  EXPECT_EQ(COSAPI_AbortFP(&libraryContext, nullptr), COS_OK);
  delete instance;
}

// Where fingers are matched is the fingerprint object's answer, given
// without touching the device; a device without one, or with one that keeps
// no fingers (an image-only sensor), has no fingers to match anywhere.
TEST(COSAPIDispatch, MatchPlaceIsTheFingerprintObjectsAnswer) {
  // The handle is only stored; no expectation involves it, so the query cannot reach the device.
  int handleTarget = 0;
  for (bool onDevice : {true, false}) {
    Objects objects;
    COSInstance* instance = makeInstance(&objects, nullptr);
    _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(56)};
    EXPECT_CALL(*objects.fp, keepsFingers()).WillOnce(Return(true));
    EXPECT_CALL(*objects.fp, matchesOnDevice()).WillOnce(Return(onDevice));
    uint32_t place = 0;
    EXPECT_EQ(COSAPI_GetFPMatchPlace(&libraryContext, &place), COS_OK);
    // The object's boolean chooses between the two match-place constants.
    EXPECT_EQ(place, onDevice ? COSAPI_FP_MATCH_ON_DEVICE : COSAPI_FP_MATCH_ON_HOST);
    EXPECT_EQ(COSAPI_GetFPMatchPlace(&libraryContext, nullptr), COS_ERR_ARGUMENTBAD);
    delete instance;
  }
  {
    Objects objects;
    COSInstance* instance = makeInstance(&objects, nullptr);
    _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(55)};
    // An object that keeps no fingers gives NOT_SUPPORTED; the strict double fails if
    // matchesOnDevice is asked as well.
    EXPECT_CALL(*objects.fp, keepsFingers()).WillOnce(Return(false));
    uint32_t place = 0;
    EXPECT_EQ(COSAPI_GetFPMatchPlace(&libraryContext, &place), COS_ERR_NOT_SUPPORTED);
    delete instance;
  }
  Objects objects;
  const Slot without = Slot::FP;
  // Without a fingerprint object there is no answer at all.
  COSInstance* instance = makeInstance(&objects, &without);
  _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(55)};
  uint32_t place = 0;
  EXPECT_EQ(COSAPI_GetFPMatchPlace(&libraryContext, &place), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_GetFPMatchPlace(nullptr, &place), COS_ERR_ARGUMENTBAD);
  delete instance;
}

// Whether the store of the device's templates is there is the fingerprint
// object's answer, handed on with the device handle and the caller's
// context: present, absent, or a failure that leaves the state unwritten. A
// family that keeps its fingers itself answers "present" without saying so;
// a device with no fingerprint object, or one that keeps no fingers, has no
// store.
TEST(COSAPIDispatch, StoreStateIsTheFingerprintObjectsAnswer) {
  int handleTarget = 0;
  const _cosDeviceContext callerContext{};
  const struct {
    const char* what;
    bool present;
    uint32_t code;
    uint32_t state;  // afterwards; 0x77 is the caller's own value
  } cases[] = {
      {"present", true, COS_OK, COSAPI_FP_STORE_PRESENT},
      {"absent", false, COS_OK, COSAPI_FP_STORE_ABSENT},
      {"cannot be examined", false, COS_ERR_DEV_STORAGE_ERROR, 0x77},
      {"something else in its place", false, COS_ERR_PERMISSION_INVALID, 0x77},
  };
  // The object's code is passed on unchanged. The state is written only when that code is COS_OK,
  // so failures leave the caller's 0x77.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Objects objects;
    COSInstance* instance = makeInstance(&objects, nullptr);
    _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(173)};
    EXPECT_CALL(*objects.fp, keepsFingers()).WillOnce(Return(true));
    // The handle and caller context must arrive unchanged, and _ accepts the flag pointer the
    // library supplies. The Invoke sets the flag and then returns the case's code.
    EXPECT_CALL(*objects.fp, getFPStoreState(&handleTarget, &callerContext, _))
        .WillOnce(Invoke([&](void*, const void*, bool* present) {
          *present = c.present;
          return c.code;
        }));
    uint32_t state = 0x77;
    EXPECT_EQ(COSAPI_GetFPStoreState(&libraryContext, &callerContext, &state), c.code);
    EXPECT_EQ(state, c.state);
    // Only one call to the double is allowed, so a null state pointer must be refused before the
    // object is asked.
    EXPECT_EQ(COSAPI_GetFPStoreState(&libraryContext, &callerContext, nullptr), COS_ERR_ARGUMENTBAD);
    delete instance;
  }

  // A fingerprint object overriding only keepsFingers; the base getFPStoreState serves the store
  // query.
  struct KeepsItsFingers : FPAPI {
    bool keepsFingers() const override { return true; }
  };
  // The fourth position holds the fingerprint object and the instance owns it; every other
  // position is null.
  COSInstance* instance = new COSInstance(nullptr, nullptr, nullptr, new KeepsItsFingers, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(56)};
  uint32_t state = 0;
  EXPECT_EQ(COSAPI_GetFPStoreState(&libraryContext, nullptr, &state), COS_OK);
  // With the base getFPStoreState, such an object reports the store as present.
  EXPECT_EQ(state, COSAPI_FP_STORE_PRESENT);
  delete instance;

  {
    Objects objects;
    instance = makeInstance(&objects, nullptr);
    // The hand-built context is reused with a fresh instance; the handle and type stay the same.
    libraryContext.instance = instance;
    EXPECT_CALL(*objects.fp, keepsFingers()).WillOnce(Return(false));
    EXPECT_EQ(COSAPI_GetFPStoreState(&libraryContext, nullptr, &state), COS_ERR_NOT_SUPPORTED);
    delete instance;
  }
  Objects objects;
  const Slot without = Slot::FP;
  instance = makeInstance(&objects, &without);
  libraryContext.instance = instance;
  // Without a fingerprint object the answer is NOT_SUPPORTED and the state is not asked for.
  EXPECT_EQ(COSAPI_GetFPStoreState(&libraryContext, nullptr, &state), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_GetFPStoreState(nullptr, nullptr, &state), COS_ERR_ARGUMENTBAD);
  delete instance;
}

// The device-information query zeroes the record, answers bit 0x2 itself and
// never hands that bit on.
TEST(COSAPIGetDeviceInfo, AnswersTheDeviceTypeBitItselfOnAZeroedRecord) {
  // The record's one-byte type field comes from the low byte of the context's type, 0x1A5 giving
  // 0xA5. It is filled only when bit 0x2 is requested.
  struct Case {
    const char* name;
    uint32_t mask;
    bool withDevAPI;
    uint32_t deviceMask;  // what the device-management object must see
    uint32_t expected;
    uint8_t deviceType;   // the record's type field afterwards
  } cases[] = {
      {"type bit alone", 0x2u, true, 0x0u, COS_ERR_NOT_SUPPORTED, 0xA5},
      {"type bit with others", 0x61008u | 0x2u, true, 0x61008u, COS_OK, 0xA5},
      {"without the type bit", 0x10u, true, 0x10u, COS_OK, 0},
      {"no device-management object", 0x2u | 0x10u, false, 0, COS_ERR_NOT_SUPPORTED, 0xA5},
  };
  const _COSAPI_DevInfo zero{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Objects objects;
    const Slot noDev = Slot::Dev;
    COSInstance* instance = makeInstance(&objects, c.withDevAPI ? nullptr : &noDev);
    int handleTarget = 0;
    _COSAPIContext libraryContext{&handleTarget, instance, static_cast<_COSAPI_COSTYPE>(0x1A5)};
    _COSAPI_DevInfo info;
    // Every byte starts as 0xFF, so the zeroing before the object is asked shows.
    memset(&info, 0xFF, sizeof(info));
    if (c.withDevAPI) {
      EXPECT_CALL(*objects.dev, getDeviceInfo(&handleTarget, nullptr, c.deviceMask, &info))
          .WillOnce(Invoke([&](void*, const void*, uint32_t, _COSAPI_DevInfo* seen) {
            // The object gets the record already zeroed but for the type field.
            _COSAPI_DevInfo expected{};
            expected.deviceType = c.deviceType;
            EXPECT_EQ(memcmp(seen, &expected, sizeof(expected)), 0);
            return c.expected;
          }));
    }
    EXPECT_EQ(COSAPI_GetDeviceInfo(&libraryContext, nullptr, c.mask, &info), c.expected);
    _COSAPI_DevInfo expected = zero;
    expected.deviceType = c.deviceType;
    // After the call the record must hold only the type field, whatever the object answered.
    EXPECT_EQ(memcmp(&info, &expected, sizeof(info)), 0);
    delete instance;
  }

  // A null record is refused before the device is asked.
  Objects objects;
  COSInstance* instance = makeInstance(&objects, nullptr);
  // Even with a null handle, the null record is refused before anything is asked.
  _COSAPIContext libraryContext{nullptr, instance, static_cast<_COSAPI_COSTYPE>(146)};
  EXPECT_EQ(COSAPI_GetDeviceInfo(&libraryContext, nullptr, 0x2u, nullptr), COS_ERR_ARGUMENTBAD);
  delete instance;
}

}  // namespace
