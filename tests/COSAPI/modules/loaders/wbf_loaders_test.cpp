// The loaders on the WBF key link (the sensor module's USB boot loader, the
// text loader and the block loader of the vendor-class USB modules) against a
// scripted device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "DevAPI_USBZoraBootLoader.h"
#include "DevAPI_WBFFPLoader.h"
#include "DevAPI_WBFFPLoader2.h"
#include "LoaderTestKit.h"
#include "RecvParser_SKF.h"
#include "RecvParser_SModule.h"

using namespace loadertest;

namespace {

// Drives three loaders over a BaseAPIEx_WBFKey transport against a kosim::ScriptedTransport. Each
// test queues the exact request the device must see (or any request) together with the reply it
// gives, runs one loader call, then checks that the script was used up, what was sent and which
// percentages the Progress callback recorded. The Zora boot loader's requests are matched as
// zoraBlock and the constants here build them. The text and block loaders' requests are compared
// after unwrap strips the transport's framing. kZoraOk is the two-byte answer the Zora tests treat
// as acceptance; other answers end a download, except the answer to the closing command.
const Bytes kZoraOk = {0x00, 0x00};

// Deterministic filler whose byte i is the low byte of i*7+3: byte 0 is 3, byte 1 is 10, and byte
// 37 wraps from 262 to 6. A misplaced slice therefore shows up as a mismatch.
Bytes image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Builds the Zora data request the loader is expected to send: a fixed leading byte, the address
// in four bytes low first, a fixed byte, the data length in two bytes low first, two zero bytes,
// then the data. Only the low 16 bits of the length are kept, which every case here fits.
Bytes zoraBlock(uint32_t address, const Bytes& data) {
  Bytes b = {0x21,
             static_cast<uint8_t>(address),
             static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(address >> 16),
             static_cast<uint8_t>(address >> 24),
             0x01,
             static_cast<uint8_t>(data.size()),
             static_cast<uint8_t>(data.size() >> 8),
             0x00,
             0x00};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Copies n bytes starting at offset from; the caller keeps from+n within b.
Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

/* The payloads of the wrapped requests the host sent. */
std::vector<Bytes> payloads(const kosim::ScriptedTransport& dev) {
  // Requests are unwrapped in send order, so comparisons see only the payloads and the order they
  // went out.
  std::vector<Bytes> out;
  for (const Bytes& s : dev.sent()) out.push_back(unwrap(s));
  return out;
}

// SetUp connects the scripted device before each test so dev.handle() is usable. transport is what
// every loader is built on, and progress collects the percentages the loaders report.
class WbfLoaders : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dev.connect(), DEVIO_OK); }
  kosim::ScriptedTransport dev;
  BaseAPIEx_WBFKey transport;
  Progress progress;
};

}  // namespace

TEST_F(WbfLoaders, ZoraDownloadSendsBlocksAtRisingAddresses) {
  DevAPI_USBZoraBootLoader loader(&transport);
  const Bytes first = {0x10};
  const Bytes second = {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  const Bytes last = {0x12, 0x01};
  const Bytes img8192 = image(8192);
  const Bytes img5000 = image(5000);
  const Bytes img100 = image(100);
  // Addresses rise by 0x1000 for each 4096-byte block, starting at 0x80000000. Progress is the
  // share of the image sent, truncated: for 5000 bytes, 4096*100/5000 is 81.92, reported as 81. An
  // image that is an exact multiple of 4096, such as 8192, is followed by a header-only block at
  // the next address, and an empty image sends only that block.
  struct Case {
    const char* what;
    Bytes image;
    std::vector<Bytes> blocks;
    std::vector<uint64_t> progress;
  } cases[] = {
      {"8192 bytes: two blocks and a header-only block",
       img8192,
       {zoraBlock(0x80000000, slice(img8192, 0, 4096)), zoraBlock(0x80001000, slice(img8192, 4096, 4096)),
        zoraBlock(0x80002000, {})},
       {0, 50, 100, 100}},
      {"5000 bytes: a block of 4096 and one of 904",
       img5000,
       {zoraBlock(0x80000000, slice(img5000, 0, 4096)), zoraBlock(0x80001000, slice(img5000, 4096, 904))},
       {0, 81, 100}},
      {"100 bytes: one block", img100, {zoraBlock(0x80000000, img100)}, {0, 100}},
      {"nothing: a header-only block", {}, {zoraBlock(0x80000000, {})}, {0, 100}},
  };
  // The device script and the recorded percentages are cleared per case, so nothing from one case
  // carries into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.clear();
    progress.seen.clear();
    // Every download opens with first and second and closes with last; each request, blocks
    // included, is answered with kZoraOk.
    std::vector<Bytes> expected = {first, second};
    expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
    expected.push_back(last);
    for (const Bytes& e : expected) dev.expect(e).reply(kZoraOk);
    ASSERT_EQ(loader.downloadCOS(dev.handle(), nullptr, c.image.data(), c.image.size(), &Progress::callback,
                                 &progress),
              COS_OK);
    EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
    EXPECT_EQ(progress.seen, c.progress);
  }
  // The 904-byte block announces its length as 88 03.
  EXPECT_EQ(zoraBlock(0x80001000, Bytes(904))[6], 0x88);
  EXPECT_EQ(zoraBlock(0x80001000, Bytes(904))[7], 0x03);
}

TEST_F(WbfLoaders, ZoraDownloadStopsAtTheFirstRefusal) {
  DevAPI_USBZoraBootLoader loader(&transport);
  const Bytes img = image(5000);
  // Every request is answered with 00 01, so the first request is refused and only the starting 0
  // is reported.
  dev.expectAny().reply({0x00, 0x01});
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, img.data(), img.size(), &Progress::callback, &progress),
            COS_ERR_DEV_RUN_COMMAND_FAIL);
  EXPECT_TRUE(dev.done());
  EXPECT_EQ(dev.sent().size(), 1u);
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0}));

  // A refused data block: no last command, no final progress.
  dev.clear();
  progress.seen.clear();
  // The opening pair and the first block are accepted, and the fourth request, the 904-byte block,
  // gets 01. Progress stops at the 81 of the first block and last is never sent.
  dev.expectAny().reply(kZoraOk).expectAny().reply(kZoraOk).expectAny().reply(kZoraOk).expectAny().reply({0x01});
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, img.data(), img.size(), &Progress::callback, &progress),
            COS_ERR_DEV_RUN_COMMAND_FAIL);
  EXPECT_EQ(dev.sent().size(), 4u);
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0, 81}));

  // The last command's answer does not matter.
  dev.clear();
  // Five requests for 5000 bytes: the opening pair, two blocks and last. last is answered 6F 00
  // and the call still returns COS_OK; a null callback and context are accepted.
  for (int i = 0; i < 4; ++i) dev.expectAny().reply(kZoraOk);
  dev.expectAny().reply({0x6F, 0x00});
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, img.data(), img.size(), nullptr, nullptr), COS_OK);

  // No image, no transport: refused before anything goes.
  dev.clear();
  // Both refusals happen before any exchange, which the empty call record confirms afterward.
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, nullptr, 10, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  DevAPI_USBZoraBootLoader orphan(nullptr);
  EXPECT_EQ(orphan.downloadCOS(dev.handle(), nullptr, img.data(), img.size(), nullptr, nullptr),
            COS_ERR_BASEAPI_INVALID);
  EXPECT_TRUE(dev.calls().empty());
}

TEST_F(WbfLoaders, ZoraQueriesAndPassThrough) {
  DevAPI_USBZoraBootLoader loader(&transport);
  _COSAPI_DevInfo info{};
  // This loader answers only query mask 0, with no exchange, and getSupportedDevInfo clears the
  // mask to 0.
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0, &info), COS_OK);
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x8, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0, nullptr), COS_ERR_ARGUMENTBAD);
  uint32_t mask = 1;
  ASSERT_EQ(loader.getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(dev.calls().empty());

  const Bytes raw = {0x01, 0x02, 0x03};
  // Pass-through form 2 sends the raw bytes wrapped by the transport and returns the unwrapped
  // four-byte answer. With a two-byte buffer the call fails but still sets length to the 4 bytes
  // needed.
  dev.expect(wrap(raw)).reply(wrap({0xAA, 0xBB, 0xCC, 0xDD}));
  uint8_t small[2];
  uint64_t length = sizeof small;
  EXPECT_EQ(loader.sendCommandEx(dev.handle(), nullptr, 2, raw.data(), raw.size(), small, &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 4u) << "the needed length";
  EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
  EXPECT_EQ(loader.sendCommandEx(dev.handle(), nullptr, 3, raw.data(), raw.size(), small, &length),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(loader.sendCommand(dev.handle(), nullptr, nullptr, 0, small, &length), COS_ERR_BASEAPI_INVALID);
}

TEST_F(WbfLoaders, TextLoaderSendsOneCommandPerHexLine) {
  DevAPI_WBFFPLoader loader(&transport);
  // The acceptance every command gets: a module frame carrying 00, wrapped for the transport.
  const Bytes ok = wrap(moduleFrame({0x00}));
  // Each line of hex digits, in either case, becomes one command of its decoded bytes. A carriage
  // return before the line feed is dropped, and text after the last line feed is never sent. An
  // empty line, or one holding only a carriage return, ends the update with COS_OK. The progress
  // lists pin the exact percentages, each ending at 100.
  struct Case {
    const char* what;
    std::string text;
    std::vector<Bytes> commands;
    std::vector<uint64_t> progress;
  } cases[] = {
      {"first line empty", "\nA1B2\n", {}, {0, 100}},
      {"carriage return dropped", "0A0B\r\n", {{0x0A, 0x0B}}, {0, 100, 100}},
      {"text after the last line feed is not sent", "A1b2\nC3\nZZ", {{0xA1, 0xB2}, {0xC3}}, {0, 50, 80, 100}},
      {"an empty line ends it", "A1\n\r\nB2\n", {{0xA1}}, {0, 37, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.clear();
    progress.seen.clear();
    // Only as many replies are scripted as commands are expected, one per sent line.
    for (size_t i = 0; i < c.commands.size(); ++i) dev.expectAny().reply(ok);
    const Bytes t = text(c.text);
    // The last argument is the version word; 1 is accepted here and 2 is refused in the next test.
    ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, t.data(), t.size(), &Progress::callback, &progress, 1),
              COS_OK);
    EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
    EXPECT_EQ(payloads(dev), c.commands);
    EXPECT_EQ(progress.seen, c.progress);
  }

  // The text ends at a NUL inside the length given.
  dev.clear();
  dev.expectAny().reply(ok);
  // The NUL at index 3 ends the text, so B2 is never sent even though it lies inside the given
  // length.
  const Bytes withNul = {'A', '1', '\n', 0x00, 'B', '2', '\n'};
  ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, withNul.data(), withNul.size(), nullptr, nullptr, 1), COS_OK);
  EXPECT_EQ(payloads(dev), (std::vector<Bytes>{{0xA1}}));

  // A refusing module ends it.
  dev.clear();
  progress.seen.clear();
  // A module return byte of 01 stops the update after the first line. The result is whatever
  // RecvParser_SModule maps 01 to, and no progress is reported beyond the starting 0.
  dev.expectAny().reply(wrap(moduleFrame({0x01})));
  const Bytes two = text("A1\nB2\n");
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, two.data(), two.size(), &Progress::callback, &progress, 1),
            RecvParser_SModule::receiveData2COSRet(0x01));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0}));
  // So does a reply too short to hold the return byte.
  dev.clear();
  dev.expectAny().reply(wrap({0xEF, 0x01}));
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, two.data(), two.size(), nullptr, nullptr, 1),
            COS_ERR_RECEIVE_DATA_INVALID);
}

TEST_F(WbfLoaders, TextLoaderRefusesBadLinesBeforeSendingAnything) {
  DevAPI_WBFFPLoader loader(&transport);
  // 2050 digits exceed the 2048-digit line limit, while 2048 digits followed by a carriage return
  // sit exactly at it.
  const std::string longLine = std::string(2050, 'A') + "\n";
  const std::string fullLine = std::string(2048, 'A') + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    int32_t version;
    uint32_t expected;
  } cases[] = {
      {"three digits", "A1B2\nABC\n", 1, COS_ERR_ARGUMENTBAD},
      {"a bad digit", "A1B2\nAG\n", 1, COS_ERR_ARGUMENTBAD},
      {"a blank inside", "A1 B2\n", 1, COS_ERR_ARGUMENTBAD},
      {"more than 2048 digits", "A1\n" + longLine, 1, COS_ERR_BUFFER_TOO_SMALL},
      {"version word 2", "A1\n", 2, COS_ERR_ARGUMENTBAD},
  };
  // Every bad text starts with a valid line, yet nothing is sent and no progress is reported. The
  // whole text is therefore checked before the first command goes out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes t = text(c.text);
    EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, t.data(), t.size(), &Progress::callback, &progress, c.version),
              c.expected);
  }
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());

  // 2048 digits and a carriage return still fit.
  dev.expectAny().reply(wrap(moduleFrame({0x00})));
  const Bytes full = text(fullLine);
  ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, full.data(), full.size(), nullptr, nullptr, 1), COS_OK);
  // 2048 'A' digits decode to 1024 bytes of AA, sent as a single command.
  EXPECT_EQ(payloads(dev)[0], Bytes(1024, 0xAA));

  _COSAPI_DevInfo info{};
  // This loader answers mask 0 without an exchange, refuses 0x10, and supports neither downloadCOS
  // nor pass-through form 3.
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0, &info), COS_OK);
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x10, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, full.data(), full.size(), nullptr, nullptr),
            COS_ERR_NOT_SUPPORTED);
  const Bytes raw = {0x01};
  uint64_t length = 0;
  EXPECT_EQ(loader.sendCommandEx(dev.handle(), nullptr, 3, raw.data(), raw.size(), nullptr, &length),
            COS_ERR_NOT_SUPPORTED);
}

TEST_F(WbfLoaders, BlockLoaderSendsSummedBlocks) {
  DevAPI_WBFFPLoader2 loader(&transport);
  // Acceptance here is a wrapped 90 00 status; other statuses are mapped through RecvParser_SKF.
  const Bytes ok = wrap({0x90, 0x00});
  const Bytes begin = {0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes end = {0x00, 0x32, 0x02, 0x00, 0x00, 0x00, 0x00};
  const Bytes finish = {0x00, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Builds the expected block request: a fixed seven-byte header, the 4096-byte block, then its
  // 16-bit byte sum, high byte first.
  auto blockApdu = [](const Bytes& block, uint8_t sumHigh, uint8_t sumLow) {
    Bytes a = {0x00, 0x32, 0x01, 0x00, 0x00, 0x10, 0x02};
    a.insert(a.end(), block.begin(), block.end());
    a.push_back(sumHigh);
    a.push_back(sumLow);
    return a;
  };

  // 4096 bytes of 01: one block whose sum is 10 00.
  const Bytes ones(4096, 0x01);
  // One block takes four requests: begin, the block, end and finish. The sum of 4096 ones is 4096,
  // which is 0x1000.
  for (int i = 0; i < 4; ++i) dev.expectAny().reply(ok);
  ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, ones.data(), ones.size(), &Progress::callback, &progress, 1),
            COS_OK);
  EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
  EXPECT_EQ(payloads(dev), (std::vector<Bytes>{begin, blockApdu(ones, 0x10, 0x00), end, finish}));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0, 100}));

  // 4097 bytes: the second block is the last byte and 4095 bytes of FF.
  dev.clear();
  progress.seen.clear();
  Bytes img = image(4096);
  img.push_back(0x5C);
  for (int i = 0; i < 5; ++i) dev.expectAny().reply(ok);
  ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, img.data(), img.size(), &Progress::callback, &progress, 1),
            COS_OK);
  // The short last block is padded with FF to 4096 bytes and summed with its padding: 0x5C +
  // 4095*0xFF = 1044317, whose low 16 bits are 0xEF5D. Progress after the first block is
  // 4096*100/4097, truncated to 99.
  Bytes padded(4096, 0xFF);
  padded[0] = 0x5C;
  const uint32_t sum = (0x5C + 4095u * 0xFF) & 0xFFFF;
  uint32_t firstSum = 0;
  for (size_t i = 0; i < 4096; ++i) firstSum += img[i];
  firstSum &= 0xFFFF;
  EXPECT_EQ(payloads(dev),
            (std::vector<Bytes>{begin,
                                blockApdu(slice(img, 0, 4096), static_cast<uint8_t>(firstSum >> 8),
                                          static_cast<uint8_t>(firstSum)),
                                blockApdu(padded, static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)), end,
                                finish}));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0, 99, 100}));

  // A refused block ends the update before the closing APDUs.
  dev.clear();
  progress.seen.clear();
  // begin and the first block are accepted and the second block gets 6A 80. end and finish are
  // never sent, and progress stops at 99.
  dev.expectAny().reply(ok).expectAny().reply(ok).expectAny().reply(wrap({0x6A, 0x80}));
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, img.data(), img.size(), &Progress::callback, &progress, 1),
            RecvParser_SKF::receiveData2COSRet(0x6A80));
  EXPECT_EQ(dev.sent().size(), 3u);
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0, 99}));

  // Version word 2 and a missing image send nothing.
  dev.clear();
  progress.seen.clear();
  // Version word 2 and a null image are both refused before any request or progress.
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, img.data(), img.size(), &Progress::callback, &progress, 2),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, nullptr, 5, &Progress::callback, &progress, 1),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());

  // calc_add_sum is static: it refuses a null buffer and returns the byte sum cut to 16 bits.
  uint16_t s = 0;
  EXPECT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(nullptr, 1, &s), COS_ERR_ARGUMENTBAD);
  ASSERT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(ones.data(), ones.size(), &s), COS_OK);
  EXPECT_EQ(s, 0x1000);
}

TEST_F(WbfLoaders, BlockLoaderReadsSerialNumberAndVersion) {
  DevAPI_WBFFPLoader2 loader(&transport);
  uint32_t mask = 0;
  ASSERT_EQ(loader.getSupportedDevInfo(&mask), COS_OK);
  // 0x18 is 0x8 plus 0x10, the two bits that are queried singly below.
  EXPECT_EQ(mask, 0x18u);
  const Bytes serial = {'K', 'O', '1', '2', '3', '4', '5', '6', '7', 'X'};
  // Asked for 0x18, the loader sends 00 30 and then 00 31; each answer is data followed by 90 00.
  dev.expect(wrap({0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00})).reply(wrap(cat({serial, {0x90, 0x00}})));
  dev.expect(wrap({0x00, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00})).reply(wrap({0x01, 0x02, 0x03, 0x04, 0x90, 0x00}));
  _COSAPI_DevInfo info;
  // Filling info with AB means the string check proves the loader wrote a NUL. Of the ten serial
  // bytes only the first nine are kept, and X is dropped.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x18, &info), COS_OK);
  EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber)), "KO1234567");
  EXPECT_EQ(Bytes(info.version, info.version + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));

  // 0x20 is refused without an exchange. An 8-byte serial answer or a 3-byte version answer is
  // rejected as invalid data, and a 6A 82 status is mapped by RecvParser_SKF.
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x20, &info), COS_ERR_NOT_SUPPORTED);
  dev.expectAny().reply(wrap({1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}));
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x8, &info), COS_ERR_RECEIVE_DATA_INVALID);
  dev.expectAny().reply(wrap({1, 2, 3, 0x90, 0x00}));
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x10, &info), COS_ERR_RECEIVE_DATA_INVALID);
  dev.expectAny().reply(wrap({0x6A, 0x82}));
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x8, &info), RecvParser_SKF::receiveData2COSRet(0x6A82));

  // Every pass-through form goes as a raw byte stream.
  dev.clear();
  const Bytes raw = {0x05, 0x06};
  // Unlike the Zora loader, this loader accepts form 3: the one-byte answer is unwrapped and
  // length shrinks from 4 to 1.
  dev.expect(wrap(raw)).reply(wrap({0x07}));
  uint8_t out[4];
  uint64_t length = sizeof out;
  ASSERT_EQ(loader.sendCommandEx(dev.handle(), nullptr, 3, raw.data(), raw.size(), out, &length), COS_OK);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], 0x07);
  EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
}
