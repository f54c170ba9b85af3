// The serial loaders (the R517 module's loader on the text link with its own
// module link, and the fingerprint modules' loader on the module link)
// against a scripted serial device.
#include <gtest/gtest.h>

#include <cstring>

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialWexa.h"
#include "COSCommon.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialR517Loader.h"
#include "LoaderTestKit.h"
#include "RecvParser_SKF.h"
#include "RecvParser_SModule.h"
#include "TestWireData.h"

using namespace loadertest;

namespace {

// The text link's success reply: U, the status word 9000, then a line feed.
const Bytes kOkLine = text("U9000\n");

/* A module frame of an R517 image: command byte and data. */
Bytes imageFrame(uint8_t command, size_t dataLength) {
  // Data bytes are filled with the command XOR 5A so frame bodies differ from one another. A
  // dataLength of 0 gives a body of the command byte alone.
  Bytes body = {command};
  body.resize(1 + dataLength, static_cast<uint8_t>(command ^ 0x5A));
  return moduleFrame(body);
}

/* The bodies of the module frames the host wrote. */
std::vector<Bytes> sentBodies(const kosim::ScriptedTransport& dev) {
  // Only frame bodies are compared, so the framing the link adds around each write stays out of
  // the checks.
  std::vector<Bytes> out;
  for (const Bytes& s : dev.sent()) out.push_back(frameBody(s));
  return out;
}

// The body of a command EE: the EE byte followed by the given data. The count, version and record
// writes below all take this form.
Bytes ee(const Bytes& data) { return cat({{0xEE}, data}); }

class SerialLoaders : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dev.connect(), DEVIO_OK); }
  kosim::ScriptedTransport dev;
  Progress progress;
};

}  // namespace

TEST_F(SerialLoaders, R517UpdateResumesAfterTheFramesTheLoaderHolds) {
  BaseAPIEx_SerialWexa wexa;
  DevAPI_SerialR517Loader loader(&wexa);
  // The five frames carry 5, 0, 20, 1 and 9 data bytes, so their lengths differ and the progress
  // steps are uneven.
  const Bytes frames[] = {imageFrame(0x81, 5), imageFrame(0x82, 0), imageFrame(0x83, 20), imageFrame(0x84, 1),
                          imageFrame(0x85, 9)};
  const Bytes image = cat({frames[0], frames[1], frames[2], frames[3], frames[4]});
  std::vector<uint64_t> starts;
  // starts[i] is the truncated percentage of the image lying before frame i. It is the value
  // reported on reaching that frame, whether the frame is sent or skipped.
  uint64_t at = 0;
  for (const Bytes& f : frames) {
    starts.push_back(100 * at / image.size());
    at += f.size();
  }
  // held is how many frames the device already holds; the loader skips that many leading frames
  // and sends the rest.
  struct Case {
    const char* what;
    uint8_t held;
    std::vector<Bytes> bodies;  // after the count request
  } cases[] = {
      {"two frames held: frames 3 to 5 go", 2,
       {frameBody(frames[2]), frameBody(frames[3]), frameBody(frames[4])}},
      {"nothing held: every frame goes", 0,
       {frameBody(frames[0]), frameBody(frames[1]), frameBody(frames[2]), frameBody(frames[3]),
        frameBody(frames[4])}},
      {"every frame held: nothing goes", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.clear();
    progress.seen.clear();
    // The count reply is status 00 followed by four bytes, with the held count in the second of
    // those four.
    dev.expectAny().reply(moduleFrame({0x00, 0x00, c.held, 0x00, 0x00}));
    // One status-00 reply for each frame that has to go.
    for (size_t i = 0; i < c.bodies.size(); ++i) dev.expectAny().reply(moduleFrame({0x00}));
    ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress, 1),
              COS_OK);
    EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
    // The first write is the count request: command EE with E0 01 and five zero bytes.
    std::vector<Bytes> expected = {ee({0xE0, 0x01, 0, 0, 0, 0, 0})};
    expected.insert(expected.end(), c.bodies.begin(), c.bodies.end());
    EXPECT_EQ(sentBodies(dev), expected);
    std::vector<uint64_t> reported = starts;
    reported.push_back(100);
    EXPECT_EQ(progress.seen, reported) << "every frame, skipped or sent, then 100";
  }

  // A failure at frame 4 stops there; a second run resumes at frame 4.
  dev.clear();
  progress.seen.clear();
  // Frame 3 gets status 00 and frame 4 status 01, so frame 5 is never sent and no 100 follows. The
  // error is the module parser's mapping of 01.
  dev.expectAny().reply(moduleFrame({0x00, 0x00, 0x02, 0x00, 0x00}));
  dev.expectAny().reply(moduleFrame({0x00}));
  dev.expectAny().reply(moduleFrame({0x01}));
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress, 1),
            RecvParser_SModule::receiveData2COSRet(0x01));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{starts[0], starts[1], starts[2], starts[3]}));
  dev.clear();
  // The device now reports three frames held, so the second run starts at frame 4, and two replies
  // cover frames 4 and 5.
  dev.expectAny().reply(moduleFrame({0x00, 0x00, 0x03, 0x00, 0x00}));
  dev.expectAny().reply(moduleFrame({0x00}));
  dev.expectAny().reply(moduleFrame({0x00}));
  ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, image.data(), image.size(), nullptr, nullptr, 1), COS_OK);
  EXPECT_EQ(sentBodies(dev)[1], frameBody(frames[3]));
}

TEST_F(SerialLoaders, R517UpdateRefusesBadImagesAndCounts) {
  BaseAPIEx_SerialWexa wexa;
  DevAPI_SerialR517Loader loader(&wexa);
  const Bytes good = imageFrame(0x81, 5);
  // Bytes 6 and 7 of the frame head are zeroed, so the frame declares an empty body with no
  // command byte.
  Bytes emptyBody = good;
  emptyBody[6] = 0;
  emptyBody[7] = 0;
  Bytes cut = good;
  cut.pop_back();
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"a frame past the end", cut},
      {"a good frame, then a cut one", cat({good, cut})},
      {"a head shorter than 8 bytes", cat({good, {0xEF, 0x01, 0xFF}})},
      {"a frame without a command byte", cat({good, emptyBody})},
  };
  // Every malformed image is refused before the count request, so none of these calls reaches the
  // device.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, c.image.data(), c.image.size(), &Progress::callback, &progress,
                               1),
              COS_ERR_IN_DATA_INVALID);
  }
  // Version word 2 is refused as a bad argument.
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, good.data(), good.size(), &Progress::callback, &progress, 2),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());

  // A loader that holds more frames than the image has, or answers the count
  // too briefly: nothing of the image goes.
  dev.expectAny().reply(moduleFrame({0x00, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, good.data(), good.size(), &Progress::callback, &progress, 1),
            COS_ERR_IN_DATA_INVALID);
  // This count reply has status plus only three bytes, one short, so it is refused as invalid
  // received data.
  dev.expectAny().reply(moduleFrame({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, good.data(), good.size(), &Progress::callback, &progress, 1),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_TRUE(dev.done());
  // Both writes are count requests; no frame of the image went out.
  EXPECT_EQ(dev.sent().size(), 2u);
  EXPECT_TRUE(progress.seen.empty());
}

TEST_F(SerialLoaders, R517TextDownloadSendsLinesUpToTheFirstOtherLine) {
  BaseAPIEx_SerialWexa wexa;
  DevAPI_SerialR517Loader loader(&wexa);
  // Lines starting with U are sent one by one, each answered with kOkLine. Percentages are of the
  // whole image: 4 of 8 bytes gives 50, and "U\n" is 2 of the 7 bytes of "U\nUA1\r\n", giving 28.
  // The 50 still appears where the X line ends the download after one line.
  struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> lines;
    std::vector<uint64_t> progress;
  } cases[] = {
      {"two lines", "UAB\nUCD\n", {"UAB\n", "UCD\n"}, {0, 50, 100}},
      {"a line of another kind ends it", "UAB\nXCD\n", {"UAB\n"}, {0, 50, 100}},
      {"an empty text line", "U\nUA1\r\n", {"U\n", "UA1\r\n"}, {0, 28, 100}},
      {"nothing", "", {}, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev.clear();
    progress.seen.clear();
    // Each line gets its own exact write expectation, so any line sent that is not listed breaks
    // dev.done().
    for (size_t i = 0; i < c.lines.size(); ++i) dev.expect(text(c.lines[i])).reply(kOkLine);
    const Bytes image = text(c.image);
    ASSERT_EQ(loader.downloadCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress),
              COS_OK);
    EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
    EXPECT_EQ(progress.seen, c.progress);
  }

  // Malformed lines are refused before anything goes.
  dev.clear();
  progress.seen.clear();
  // Each of these is refused: no final line feed, a last line without one, a control byte, and a
  // carriage return inside a line.
  for (const char* bad : {"UAB", "UAB\nUCD", "UA\x01\n", "UA\rB\n"}) {
    SCOPED_TRACE(bad);
    const Bytes image = text(bad);
    EXPECT_NE(loader.downloadCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress),
              COS_OK);
  }
  // A missing final line feed is an argument error in particular, even with no callback.
  const Bytes noFeed = text("UAB");
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, noFeed.data(), noFeed.size(), nullptr, nullptr),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());

  // The loader's status word ends the download.
  dev.expect(text("UAB\n")).reply(text("U6A80\n"));
  const Bytes image = text("UAB\nUCD\n");
  // The 6A80 inside the text reply maps through the SKF parser. UCD is never sent, and only the
  // first 0 is reported.
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress),
            RecvParser_SKF::receiveData2COSRet(0x6A80));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0}));
}

TEST_F(SerialLoaders, R517SwitchesTo115200OnlyAndReadsItsVersion) {
  BaseAPIEx_SerialWexa wexa;
  DevAPI_SerialR517Loader loader(&wexa);
  // A rate of 57600 is refused without touching the device.
  EXPECT_EQ(loader.switchSerialParameter(dev.handle(), nullptr, 57600, 0, 8, 0, 1), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
  // The exact line the switch to 115200 must write, answered with success.
  dev.expect(text("U0060115200\n")).reply(kOkLine);
  EXPECT_EQ(loader.switchSerialParameter(dev.handle(), nullptr, 115200, 0, 8, 0, 1), COS_OK);
  EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());

  // Version: mask 0 asks as well; the four bytes are taken unchanged.
  for (uint32_t mask : {0u, 0x10u}) {
    dev.clear();
    // The reply is status 00 then five bytes; only the first four become the version.
    dev.expectAny().reply(moduleFrame({0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
    _COSAPI_DevInfo info{};
    ASSERT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, mask, &info), COS_OK);
    // Both masks send the same query: command EE with E0 04 and zeros.
    EXPECT_EQ(sentBodies(dev), (std::vector<Bytes>{ee({0xE0, 0x04, 0, 0, 0, 0, 0})}));
    EXPECT_EQ(Bytes(info.version, info.version + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  }
  dev.clear();
  // Three bytes after the status are too few for a version.
  dev.expectAny().reply(moduleFrame({0x00, 0x01, 0x02, 0x03}));
  _COSAPI_DevInfo info{};
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x10, &info), COS_ERR_RECEIVE_DATA_INVALID);
  // Mask 18 carries bit 08 besides 10, which this loader does not support. A null info pointer is
  // a bad argument.
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x18, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x10, nullptr), COS_ERR_ARGUMENTBAD);
  uint32_t mask = 0;
  ASSERT_EQ(loader.getSupportedDevInfo(&mask), COS_OK);
  // 10 is the only info bit this loader reports.
  EXPECT_EQ(mask, 0x10u);

  // The pass-through carries caller-built module frames over the module link.
  dev.clear();
  // The pass-through input is a caller-built module frame; on the wire its body is the single byte
  // A1.
  const Bytes a1 = wireData("module/a1_passthrough");
  dev.expectAny().reply(moduleFrame({0x00, 0x42}));
  uint64_t length = 0;
  ASSERT_EQ(loader.sendCommand(dev.handle(), nullptr, a1.data(), a1.size(), nullptr, &length), COS_OK);
  EXPECT_EQ(sentBodies(dev), (std::vector<Bytes>{{0xA1}}));
  // sendCommandEx returns NOT_SUPPORTED here.
  EXPECT_EQ(loader.sendCommandEx(dev.handle(), nullptr, 3, a1.data(), a1.size(), nullptr, &length),
            COS_ERR_NOT_SUPPORTED);
  // Without a link, switching, downloading and initdevice all return BASEAPI_INVALID. A linked
  // loader initialises even with a null name of length 0.
  DevAPI_SerialR517Loader orphan(nullptr);
  EXPECT_EQ(orphan.switchSerialParameter(dev.handle(), nullptr, 115200, 0, 8, 0, 1), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.downloadCOS(dev.handle(), nullptr, a1.data(), a1.size(), nullptr, nullptr),
            COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.initdevice(dev.handle(), nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(loader.initdevice(dev.handle(), nullptr, nullptr, 0), COS_OK);
}

TEST_F(SerialLoaders, FPLoaderSendsEachRecordAsCommandEE) {
  BaseAPIEx_SerialFPModule link;
  DevAPI_SerialFPLoader loader(&link);
  // The first record is a 7-byte head plus 3 data bytes, the second a head alone, 17 bytes in all.
  // So the second record is reported at 100*10/17=58.
  const Bytes first = {0xE1, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC};
  const Bytes second = {0xE1, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes image = cat({first, second});
  dev.expectAny().reply(moduleFrame({0x00}));
  dev.expectAny().reply(moduleFrame({0x00}));
  ASSERT_EQ(loader.updateCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress, 1),
            COS_OK);
  EXPECT_TRUE(dev.done()) << testing::PrintToString(dev.errors());
  // Each record goes whole, behind the EE byte.
  EXPECT_EQ(sentBodies(dev), (std::vector<Bytes>{ee(first), ee(second)}));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0, 58, 100}));
  // Every transport call carries an explicit timeout of 800.
  for (const auto& call : dev.calls()) {
    ASSERT_TRUE(call.timeoutValid);
    EXPECT_EQ(call.timeout, 800u);
  }

  // A status other than success ends the run at that record.
  dev.clear();
  progress.seen.clear();
  // Status 01 answers the first record, so the second is not sent and only 0 is reported.
  dev.expectAny().reply(moduleFrame({0x01}));
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress, 1),
            RecvParser_SModule::receiveData2COSRet(0x01));
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{0}));

  // Bad images, version words and the empty image.
  dev.clear();
  progress.seen.clear();
  Bytes cut = first;
  cut.pop_back();
  // Refused before anything goes: a record one byte short of its data, a cut 3-byte head after a
  // good record, and a good record followed by a short one.
  for (const Bytes& bad : {cut, cat({first, {0xE1, 0x11, 0x00}}), cat({first, cut})}) {
    EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, bad.data(), bad.size(), &Progress::callback, &progress, 1),
              COS_ERR_IN_DATA_INVALID);
  }
  // Version word 0 is refused; the same image with word 1 went through above.
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress, 0),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());
  // A null image of length 0 is accepted, sends nothing and reports 100.
  EXPECT_EQ(loader.updateCOS(dev.handle(), nullptr, nullptr, 0, &Progress::callback, &progress, 1), COS_OK);
  EXPECT_EQ(progress.seen, (std::vector<uint64_t>{100}));

  // The download is not offered: 0, nothing sent, no progress.
  progress.seen.clear();
  EXPECT_EQ(loader.downloadCOS(dev.handle(), nullptr, image.data(), image.size(), &Progress::callback, &progress),
            COS_OK);
  EXPECT_TRUE(dev.calls().empty());
  EXPECT_TRUE(progress.seen.empty());
}

TEST_F(SerialLoaders, FPLoaderReadsItsVersionRaisedByOne) {
  BaseAPIEx_SerialFPModule link;
  DevAPI_SerialFPLoader loader(&link);
  _COSAPI_DevInfo info;
  // The AB fill marks every byte the loader does not write.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0, &info), COS_OK);
  EXPECT_TRUE(dev.calls().empty()) << "mask 0 sends nothing";
  // The reply is status 00 followed by FF and 07.
  dev.expectAny().reply(moduleFrame({0x00, 0xFF, 0x07}));
  ASSERT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x10, &info), COS_OK);
  EXPECT_EQ(sentBodies(dev), (std::vector<Bytes>{ee({0xE0, 0xEE, 0, 0, 0, 0, 0})}));
  // Only version[0] is written: the first data byte FF raised by one wraps to 00 in a byte, and
  // the other three bytes keep the AB fill.
  EXPECT_EQ(Bytes(info.version, info.version + 4), (Bytes{0x00, 0xAB, 0xAB, 0xAB}));
  // A reply holding only the status byte carries no version.
  dev.expectAny().reply(moduleFrame({0x00}));
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x10, &info), COS_ERR_RECEIVE_DATA_INVALID);
  // Bit 08 is not supported.
  EXPECT_EQ(loader.getDeviceInfo(dev.handle(), nullptr, 0x8, &info), COS_ERR_NOT_SUPPORTED);
  // Without a link, the version read and the download return BASEAPI_INVALID, even where the
  // linked loader returns OK without sending anything.
  DevAPI_SerialFPLoader orphan(nullptr);
  EXPECT_EQ(orphan.getDeviceInfo(dev.handle(), nullptr, 0x10, &info), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.downloadCOS(dev.handle(), nullptr, nullptr, 0, nullptr, nullptr), COS_ERR_BASEAPI_INVALID);
}
