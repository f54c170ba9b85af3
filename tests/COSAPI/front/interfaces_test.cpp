// Defaults of the abstract API interfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "AuthAPI.h"
#include "DiskAPI.h"
#include "FenwaAPI.h"
#include "PrinterAPI.h"
#include "TaxAPI.h"
#include "TestAPI.h"

namespace {

// Returned by the PureOnlyDisk overrides below; no test here checks against it.
constexpr uint32_t kOk = 0;
constexpr uint32_t kArgumentBad = 0x80000002u;
// Every call in the test is expected to return this code, whatever buffers or lengths it receives.
constexpr uint32_t kNotSupported = 0x8000000Cu;

// A non-null handle value so each call looks as if it had a device; the expected answer does not
// change with it.
void* const kHandle = reinterpret_cast<void*>(0x1234);
// The four-byte buffer used in the second pass; junkLength holds 4 to match its size.
uint8_t junk[4];
uint64_t junkLength = 4;

// Families that override nothing (or only the pure operations).
class BareAuth : public AuthAPI {};
// These families override nothing, so each call below reaches the base class's default.
class BareTest : public TestAPI {};
class BareTax : public TaxAPI {};
class BarePrinter : public PrinterAPI {};
class BareFenwa : public FenwaAPI {};
// The five overrides supply DiskAPI's pure operations so the class can be instantiated, leaving
// getPartitionInfo, setPartitionInfo and getLockStatus on their defaults.
class PureOnlyDisk : public DiskAPI {
public:
  // Never called by the test; returning kOk only fills the required signature.
  uint32_t readBlockData(void*, const void*, uint64_t, uint8_t*, uint64_t) override { return kOk; }
  uint32_t writeBlockData(void*, const void*, uint64_t, const uint8_t*, uint64_t) override { return kOk; }
  uint32_t getSectorSize(void*, const void*, uint64_t*) override { return kOk; }
  uint32_t lockDisk(void*, const void*, uint64_t) override { return kOk; }
  uint32_t unlockDisk(void*, const void*, uint64_t) override { return kOk; }
};

// Checks that each default answers not supported, both with null buffers and with a real four-byte
// buffer.
TEST(OtherInterfaceDefaults, UnsupportedWhateverTheArguments) {
  BareAuth auth;
  BareTest test;
  BareTax tax;
  BarePrinter printer;
  BareFenwa fenwa;
  PureOnlyDisk disk;
  // Targets for the out-parameters; len32 starts at 4 to match the junk buffer.
  uint32_t len32 = 4;
  uint32_t u32 = 0;
  uint8_t u8 = 0;
  uint64_t u64 = 0;
  // Two passes: b is nullptr first, then junk. Out-pointers written as "b ? &u64 : nullptr" follow
  // b, so getRetryCount gets nullptr in the first pass and &u64 in the second.
  for (uint8_t* b : {static_cast<uint8_t*>(nullptr), junk}) {
    // All calls run while this list is built, and each result is paired with its name so a failure
    // reports which call it was.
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
    // The name streamed after EXPECT_EQ shows which entry returned a code other than
    // kNotSupported.
    for (const auto& [name, rc] : results) EXPECT_EQ(kNotSupported, rc) << name;
  }
}

}  // namespace
