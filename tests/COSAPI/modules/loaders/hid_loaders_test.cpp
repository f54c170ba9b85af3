// The APDU loaders on the HID key link (the e-wallet loader and the lock
// module's loader) against a scripted device that speaks HID reports.
#include <gtest/gtest.h>

#include <memory>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "DevAPI_EWalletLoader.h"
#include "DevAPI_HIDLockFPLoader.h"
#include "LoaderTestKit.h"
#include "RecvParser_SKF.h"

using namespace loadertest;

namespace {

// The status word every scripted exchange answers with; the loaders take 90 00 as success and go
// on to the next record.
const Bytes kOk = {0x90, 0x00};

/* The APDU a record becomes: its head with byte 4 as the 00 marker. */
Bytes apduOf(const Bytes& record) {
  // The record is copied so the caller's bytes stay as built. Byte 4 is overwritten whatever the
  // image holds there, which lets the reserved-byte case below expect the same APDU from a record
  // carrying 5A at byte 4.
  Bytes a = record;
  a[4] = 0x00;
  return a;
}

// One row per loader under test. extraRead tells scriptHidExchange whether to add the further
// report read after each reply. make builds the loader over a given transport, and the orphan
// check calls it with nullptr.
struct Loader {
  const char* name;
  bool extraRead;
  std::unique_ptr<DevAPI_HIDAPDULoader> (*make)(BaseAPIEx_HIDKey*);
};

const Loader kLoaders[] = {
    {"e-wallet", true, [](BaseAPIEx_HIDKey* t) -> std::unique_ptr<DevAPI_HIDAPDULoader> {
       return std::make_unique<DevAPI_EWalletLoader>(t);
     }},
    {"lock module", false, [](BaseAPIEx_HIDKey* t) -> std::unique_ptr<DevAPI_HIDAPDULoader> {
       return std::make_unique<DevAPI_HIDLockFPLoader>(t);
     }},
};

class HidLoaders : public testing::TestWithParam<Loader> {
 protected:
  void SetUp() override {
    // A failed connect stops the test here, before any loader is built over the transport.
    ASSERT_EQ(dev.connect(), DEVIO_OK);
    loader = GetParam().make(&transport);
  }
  // Every update uses the scripted device's handle, a null second argument and the fixture's
  // Progress, so progress.seen collects each value the loader reports. Version 1 is the default
  // because the words 0 and 2 are refused.
  uint32_t update(const Bytes& image, int32_t version = 1) {
    return loader->updateCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress,
                             version);
  }

  kosim::ScriptedTransport dev;
  // The loader keeps a pointer to this transport. Because transport is declared before loader, and
  // members are destroyed in reverse order, the transport outlives the loader.
  BaseAPIEx_HIDKey transport;
  std::unique_ptr<DevAPI_HIDAPDULoader> loader;
  Progress progress;
};

}  // namespace

TEST_P(HidLoaders, SendsOneApduPerRecordWithProgress) {
  const Bytes empty = apduRecord(0xD1, {});
  const Bytes nine = apduRecord(0xD2, Bytes(9, 0x11));
  const Bytes one = apduRecord(0xD3, {0x22});
  const Bytes reserved = apduRecord(0xD3, {0x22}, 0x5A);
  const Bytes big = apduRecord(0xD4, Bytes(300, 0x33));
  // Progress is the truncated percentage of image bytes before each record, then 100. For nine and
  // one the image is 16+8=24 bytes, so the second record starts at 100*16/24=66. For one and big
  // it is 8+307=315 bytes, giving 800/315=2.
  struct Case {
    const char* what;
    Bytes image;
    std::vector<Bytes> apdus;
    std::vector<uint64_t> progress;
  } cases[] = {
      {"one record without data", empty, {apduOf(empty)}, {0, 100}},
      {"records of 7+9 and 7+1 bytes", cat({nine, one}), {apduOf(nine), apduOf(one)}, {0, 66, 100}},
      {"a nonzero reserved byte is not sent", cat({nine, reserved}), {apduOf(nine), apduOf(one)}, {0, 66, 100}},
      {"a record over several reports", cat({one, big}), {apduOf(one), apduOf(big)}, {0, 2, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty script and an empty progress list, so leftovers from the
    // previous case cannot match.
    dev.clear();
    progress.seen.clear();
    // One write-and-reply exchange is scripted per expected APDU, sized to that APDU; dev.done()
    // holds only if the loader consumes all of them.
    for (const Bytes& a : c.apdus) scriptHidExchange(dev, a.size(), kOk, GetParam().extraRead);
    ASSERT_EQ(update(c.image), COS_OK);
    EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
    EXPECT_EQ(hidMessages(dev), c.apdus);
    EXPECT_EQ(progress.seen, c.progress);
  }
  // The e-wallet loader reads one more report after each reply, the lock
  // module's loader does not.
  dev.clear();
  scriptHidExchange(dev, 7, kOk, GetParam().extraRead);
  ASSERT_EQ(update(empty), COS_OK);
  EXPECT_EQ(dev.calls().size(), GetParam().extraRead ? 3u : 2u);
}

TEST_P(HidLoaders, AFailingRecordEndsTheUpdateWithoutFinalProgress) {
  // The records are 16, 8 and 7 bytes, 31 in all. The first succeeds after 0 is reported. The
  // second is reported at 100*16/31=51 and answered 6A 80, so the third is neither scripted nor
  // sent.
  const Bytes image = cat({apduRecord(0xD2, Bytes(9, 0x11)), apduRecord(0xD3, {0x22}), apduRecord(0xD4, {})});
  scriptHidExchange(dev, 16, kOk, GetParam().extraRead);
  scriptHidExchange(dev, 8, {0x6A, 0x80}, GetParam().extraRead);
  // The expected code is the SKF parser's mapping of 6A80, and it must differ from COS_OK for the
  // check to mean anything.
  const uint32_t mapped = RecvParser_SKF::receiveData2COSRet(0x6A80);
  ASSERT_NE(mapped, COS_OK);
  EXPECT_EQ(update(image), mapped);
  EXPECT_TRUE(dev.done());
  EXPECT_EQ(hidMessages(dev).size(), 2u) << "the third record is not sent";
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0, 51}));

  // A link failure ends it the same way.
  dev.clear();
  progress.seen.clear();
  // The very first exchange fails on the link, so only the 0 reported before the first record is
  // seen.
  dev.expectAny().fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_NE(update(image), COS_OK);
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0}));
}

TEST_P(HidLoaders, RefusesBadImagesAndVersionsBeforeSendingAnything) {
  // dataPastEnd keeps the head's declared 9 data bytes but holds only 8, so its length field
  // reaches past the image end.
  const Bytes good = apduRecord(0xD2, Bytes(9, 0x11));
  Bytes dataPastEnd = apduRecord(0xD2, Bytes(9, 0x11));
  dataPastEnd.pop_back();
  // Every case must be refused before any transport call. Even where a good record comes first,
  // the whole image is checked before it goes out, as the dev.calls() check below shows.
  struct Case {
    const char* what;
    Bytes image;
    int32_t version;
    uint32_t expected;
  } cases[] = {
      {"version word 0", good, 0, COS_ERR_ARGUMENTBAD},
      {"version word 2", good, 2, COS_ERR_ARGUMENTBAD},
      {"a head cut short", {0x80, 0xD2, 0x00, 0x00, 0x00, 0x01}, 1, COS_ERR_IN_DATA_INVALID},
      {"data past the end", dataPastEnd, 1, COS_ERR_IN_DATA_INVALID},
      {"a good record, then a cut one", cat({good, {0x80, 0xD3}}), 1, COS_ERR_IN_DATA_INVALID},
      {"a good record, then data past the end", cat({good, dataPastEnd}), 1, COS_ERR_IN_DATA_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(update(c.image, c.version), c.expected);
  }
  // A null image with a nonzero length is refused as a bad argument.
  EXPECT_EQ(loader->updateCOS(dev.handle(), nullptr, nullptr, 9, &Progress::callback, &progress, 1),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());

  // An empty image sends nothing and reports 100 only.
  EXPECT_EQ(update({}), COS_OK);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{100}));
  // No callback is fine.
  scriptHidExchange(dev, 16, kOk, GetParam().extraRead);
  // A null callback and context still update. The one exchange scripted above is sized to the
  // 16-byte good record.
  EXPECT_EQ(loader->updateCOS(dev.handle(), nullptr, good.data(), good.size(), nullptr, nullptr, 1), COS_OK);
}

TEST_P(HidLoaders, PassesRawBytesThroughAndAnswersTheQueries) {
  const Bytes command = {0x00, 0xA4, 0x04, 0x00};
  const Bytes answer = {0x01, 0x02, 0x03, 0x90, 0x00};
  // Two exchanges are scripted because both the length query and the too-small call reach the
  // device.
  scriptHidExchange(dev, command.size(), answer, GetParam().extraRead);
  scriptHidExchange(dev, command.size(), answer, GetParam().extraRead);
  uint64_t length = 0;
  // With a null output buffer the call still exchanges and sets length to the full answer: 5
  // bytes, status word 90 00 included.
  ASSERT_EQ(loader->sendCommand(dev.handle(), nullptr, command.data(), command.size(), nullptr, &length), COS_OK);
  EXPECT_EQ(length, answer.size());
  EXPECT_EQ(hidMessages(dev), (std::vector<Bytes>{command}));
  uint8_t small[2];
  length = sizeof small;
  // The 2-byte buffer is smaller than the 5-byte answer.
  EXPECT_EQ(loader->sendCommand(dev.handle(), nullptr, command.data(), command.size(), small, &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, sizeof small) << "the length stays as it was";
  // A null command and a null length pointer both come back as BASEAPI_INVALID, not ARGUMENTBAD.
  EXPECT_EQ(loader->sendCommand(dev.handle(), nullptr, nullptr, 0, small, &length), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(loader->sendCommand(dev.handle(), nullptr, command.data(), command.size(), small, nullptr),
            COS_ERR_BASEAPI_INVALID);

  // mask starts at FF so the check shows the call writes 0 rather than leaving the value alone.
  uint32_t mask = 0xFF;
  ASSERT_EQ(loader->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(loader->getSupportedDevInfo(nullptr), COS_ERR_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(loader->getDeviceInfo(dev.handle(), nullptr, 0, &info), COS_ERR_NOT_SUPPORTED);
  // The name is passed without its terminating NUL, by using sizeof minus one. After initdevice
  // the transport holds a communicate mutex.
  const uint8_t name[] = "hid&loader&scripted";
  EXPECT_EQ(loader->initdevice(dev.handle(), nullptr, name, sizeof name - 1), COS_OK);
  EXPECT_NE(transport.communicateMutex(), nullptr);

  // A loader built over a null transport refuses both initdevice and sendCommand with
  // BASEAPI_INVALID.
  auto orphan = GetParam().make(nullptr);
  EXPECT_EQ(orphan->initdevice(dev.handle(), nullptr, name, sizeof name - 1), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan->sendCommand(dev.handle(), nullptr, command.data(), command.size(), nullptr, &length),
            COS_ERR_BASEAPI_INVALID);
}

INSTANTIATE_TEST_SUITE_P(Loaders, HidLoaders, testing::ValuesIn(kLoaders),
                         [](const testing::TestParamInfo<Loader>& p) {
                           // Test names are taken from extraRead because gtest parameter names may
                           // hold only letters, digits and underscores, and the rows' names
                           // contain spaces and a hyphen.
                           return std::string(p.param.extraRead ? "EWallet" : "LockModule");
                         });
