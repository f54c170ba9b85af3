// Card readers over libusb: the multi-card reader behind HID reports, the
// generic CCID reader and the CCID firmware loader with a simulated card,
// and the USB-to-SPI bridge's device management, each reached through the
// entry layer; and the generic reader's resets on a device layer that
// carries them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_CCIDKey.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_USBMockSPI.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSCommon.h"
#include "COSInstance.h"
#include "DevAPI_CCIDCommon.h"
#include "DevAPI_CCIDFPLoader.h"
#include "DevAPI_HIDMultiCard.h"
#include "DevAPI_USBMockSPI.h"
#include "LibraryConnection.h"
#include "ReaderAPI_CCIDCommon.h"
#include "ReaderAPI_HIDMultiCard.h"
#include "RecvParser_Simplest.h"
#include "SPIAPI_WBFFPModule.h"
#include "SimCcidUsbDevice.h"
#include "SimDeviceLayer.h"
#include "SimHidDevice.h"
#include "SimSpiBridge.h"
#include "SimUsbDevice.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes of the string's characters only, with no terminating NUL. The loader tests measure file
// lengths this way.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

using Connection = LibraryConnection;

// Thin wrapper so each test reads as connect(type, path, connection).
uint32_t connect(uint32_t cosType, const std::string& path, Connection* conn) { return conn->open(cosType, path); }

/* ---- The multi-card reader ---- */

constexpr uint32_t kMultiCardCosType = 21;
constexpr uint16_t kMultiCardPid = 0x00D9;

/* Reader frames 80 INS P1 P2 Lc data, answered per slot: power on gives the
 * slot's ATR and 90 00, a transmit the card's answer, power off 90 00. */
class MultiCardReader : public testing::Test {
 protected:
  // Skipped when the USB testbed is missing. The HID device forwards every reader frame it
  // receives to answer().
  void SetUp() override {
    if (!SimUsbTestbed::available()) GTEST_SKIP() << "needs umockdev-wrapper";
    m_device = std::make_unique<SimHidDevice>(
        m_bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, kMultiCardPid, 1, 12), SimHidReportFormat{},
        [this](const SimBytes& m) { return answer(m); });
    ASSERT_TRUE(m_device->ok()) << m_device->error();
    ASSERT_EQ(connect(kMultiCardCosType, m_device->path(), &m_conn), COS_OK);
    m_dev = dynamic_cast<DevAPI_HIDMultiCard*>(m_conn.instance()->devAPI());
    m_reader = dynamic_cast<ReaderAPI_HIDMultiCard*>(m_conn.instance()->readerAPI());
    ASSERT_NE(m_dev, nullptr);
    ASSERT_NE(m_reader, nullptr);
  }

  // Refuses with 67 00 any frame that is under five bytes, does not start with 0x80, or whose
  // length is not 5 + Lc. P1 is the slot. INS 20 answers ATR 3B 02 14 followed by the slot and 90
  // 00; INS 22 passes the data to m_card; INS 24 returns m_powerOffStatus; any other INS gets 6D
  // 00.
  std::optional<SimBytes> answer(const SimBytes& m) {
    if (m.size() < 5 || m[0] != 0x80 || m.size() != 5u + m[4]) return SimBytes{0x67, 0x00};
    const uint8_t slot = m[2];
    const SimBytes data(m.begin() + 5, m.end());
    switch (m[1]) {
      case 0x20:
        return SimBytes{0x3B, 0x02, 0x14, slot, 0x90, 0x00};
      case 0x22:
        return m_card(data);
      case 0x24:
        return m_powerOffStatus;
      default:
        return SimBytes{0x6D, 0x00};
    }
  }
  std::vector<SimBytes> messages() const { return m_device->messages(); }

  SimUsbTestbed m_bed;
  std::unique_ptr<SimHidDevice> m_device;
  // The card answers 90 00 by default. Tests replace the whole function to script replies per
  // APDU.
  std::function<SimBytes(const SimBytes&)> m_card = [](const SimBytes&) { return SimBytes{0x90, 0x00}; };
  SimBytes m_powerOffStatus = {0x90, 0x00};
  Connection m_conn;
  DevAPI_HIDMultiCard* m_dev = nullptr;
  ReaderAPI_HIDMultiCard* m_reader = nullptr;
};

}  // namespace

// The version query is answered without any exchange, and the serial number is not supported.
TEST_F(MultiCardReader, DeviceInformationWithoutAnExchange) {
  auto* transport = dynamic_cast<BaseAPIEx_HIDKey*>(m_conn.instance()->baseAPI());
  EXPECT_EQ(m_dev->transport(), transport);
  EXPECT_EQ(m_reader->transport(), transport);
  EXPECT_NE(m_dev->feature(), nullptr);

  uint32_t mask = 0;
  ASSERT_EQ(m_dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, COSAPI_DEVINFO_VERSION);
  _COSAPI_DevInfo info{};
  // Pre-filled with 0xEE, so the all-zero check shows the version bytes are actually written.
  std::memset(info.version, 0xEE, sizeof info.version);
  ASSERT_EQ(m_dev->getDeviceInfo(m_conn.handle(), nullptr, COSAPI_DEVINFO_VERSION, &info), COS_OK);
  EXPECT_EQ(Bytes(info.version, info.version + 4), Bytes(4, 0));
  EXPECT_EQ(m_dev->getDeviceInfo(m_conn.handle(), nullptr, COSAPI_DEVINFO_SN, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_dev->getDeviceInfo(m_conn.handle(), nullptr, COSAPI_DEVINFO_VERSION, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(messages().empty());
}

// Power-on returns the ATR without its status word, under the same size-query rules as
// sendCommand.
TEST_F(MultiCardReader, PowerOnReturnsTheAtrUnderTheSizeQueryRules) {
  Bytes atr(16, 0);
  uint64_t length = atr.size();
  ASSERT_EQ(m_reader->powerOn(m_conn.handle(), nullptr, 1, atr.data(), &length), COS_OK);
  ASSERT_EQ(length, 4u);
  // answer() gives 3B 02 14 01 90 00. The caller sees only the four ATR bytes.
  EXPECT_EQ(Bytes(atr.begin(), atr.begin() + 4), (Bytes{0x3B, 0x02, 0x14, 0x01}));

  length = 0;
  ASSERT_EQ(m_reader->powerOn(m_conn.handle(), nullptr, 1, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 4u);
  // Capacity 3 is less than 4, so the call is refused and the length is left at 3. The exchange
  // itself still takes place, as the message count below shows.
  length = 3;
  EXPECT_EQ(m_reader->powerOn(m_conn.handle(), nullptr, 1, atr.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u);
  // Slots above 255 go out as their low byte.
  length = atr.size();
  // Slot 300 goes out as its low byte, 300 & 0xFF = 0x2C, which answer() echoes as the fourth ATR
  // byte.
  ASSERT_EQ(m_reader->powerOn(m_conn.handle(), nullptr, 300, atr.data(), &length), COS_OK);
  EXPECT_EQ(atr[3], 0x2C);
  EXPECT_EQ(m_reader->powerOn(m_conn.handle(), nullptr, 1, atr.data(), nullptr), COS_ERR_ARGUMENTBAD);

  const auto sent = messages();
  // Five calls but only four messages: the null-length call never reached the device. sent[3] is
  // the frame for slot 300.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (SimBytes{0x80, 0x20, 0x01, 0x00, 0x00}));
  EXPECT_EQ(sent[3], (SimBytes{0x80, 0x20, 0x2C, 0x00, 0x00}));
}

TEST_F(MultiCardReader, ApdusTravelInReaderFramesAndTheCardStatusIsTheResult) {
  const SimBytes apdu = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
  // The select APDU gets 6F 01 90 00, and any other APDU gets 6A 82.
  m_card = [](const SimBytes& a) {
    if (a.size() > 1 && a[1] == 0xA4) return SimBytes{0x6F, 0x01, 0x90, 0x00};
    return SimBytes{0x6A, 0x82};
  };
  Bytes out(8, 0);
  uint64_t length = out.size();
  ASSERT_EQ(m_reader->sendAPDU(m_conn.handle(), nullptr, 2, apdu.data(), apdu.size(), out.data(), &length), COS_OK);
  // The status word is stripped, leaving the two data bytes.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), (Bytes{0x6F, 0x01}));
  // The APDU is wrapped as 80 22, the slot, 00 and an Lc of 7.
  SimBytes frame = {0x80, 0x22, 0x02, 0x00, 0x07};
  frame.insert(frame.end(), apdu.begin(), apdu.end());
  EXPECT_EQ(messages().back(), frame);

  const SimBytes other = {0x00, 0xB0, 0x00, 0x00, 0x10};
  length = out.size();
  // The card's 6A 82 becomes the call's result instead of being passed back as data.
  EXPECT_EQ(m_reader->sendAPDU(m_conn.handle(), nullptr, 2, other.data(), other.size(), out.data(), &length),
            COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(m_reader->sendAPDU(m_conn.handle(), nullptr, 2, nullptr, 5, out.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_reader->sendAPDU(m_conn.handle(), nullptr, 2, other.data(), other.size(), out.data(), nullptr),
            COS_ERR_ARGUMENTBAD);
}

TEST_F(MultiCardReader, PowerOffMapsTheStatusAndResetsAreNotSupported) {
  ASSERT_EQ(m_reader->powerOff(m_conn.handle(), nullptr, 3), COS_OK);
  EXPECT_EQ(messages().back(), (SimBytes{0x80, 0x24, 0x03, 0x00, 0x00}));
  // The power-off status word is mapped the same way: 6A 82 gives COS_ERR_FILE_NOT_FOUND.
  m_powerOffStatus = {0x6A, 0x82};
  EXPECT_EQ(m_reader->powerOff(m_conn.handle(), nullptr, 3), COS_ERR_FILE_NOT_FOUND);

  const size_t before = messages().size();
  uint64_t length = 8;
  Bytes atr(8);
  EXPECT_EQ(m_reader->warmReset(m_conn.handle(), nullptr, 1, atr.data(), &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_reader->coldReset(m_conn.handle(), nullptr, 1, atr.data(), &length), COS_ERR_NOT_SUPPORTED);
  // The reset calls are refused without sending any reader frame.
  EXPECT_EQ(messages().size(), before);
}

namespace {

/* ---- The CCID reader and loader ---- */

constexpr uint32_t kCcidReaderCosType = 27;
constexpr uint32_t kCcidLoaderCosType = 60;
// CCID message type of an ICC power-on request; poweredOnSince() looks for it in the reader's
// history.
constexpr uint8_t kIccPowerOn = 0x62;

// Each percent the download reports is appended to seen. The user pointer passed to downloadCOS is
// the Progress itself.
struct Progress {
  std::vector<uint64_t> seen;
  static void callback(void* user, uint64_t percent) { static_cast<Progress*>(user)->seen.push_back(percent); }
};

class CcidDevices : public testing::Test {
 protected:
  // Skipped when the testbed is missing. The card counts APDUs from 1, so a m_failLine of 0 never
  // matches and every line gets m_cardReply.
  void SetUp() override {
    if (!SimUsbTestbed::available()) GTEST_SKIP() << "needs umockdev-wrapper";
    m_device = std::make_unique<SimCcidUsbDevice>(m_bed.testbed(), SimCcidLayout{});
    // The loader card: every APDU is kept by the reader; line n (from 1) may
    // be given a status word of its own.
    reader().setCard([this](const SimBytes&) {
      ++m_lines;
      if (m_lines == m_failLine) return m_failStatus;
      return m_cardReply;
    });
  }
  SimCcidReader& reader() { return m_device->reader(); }
  std::vector<SimBytes> apdus() { return reader().apdus(); }
  // True if any power-on request has reached the reader since its history was last cleared.
  bool poweredOnSince() {
    for (const auto& r : reader().requests())
      if (r.type == kIccPowerOn) return true;
    return false;
  }

  SimUsbTestbed m_bed;
  std::unique_ptr<SimCcidUsbDevice> m_device;
  int m_lines = 0;
  int m_failLine = 0;
  SimBytes m_failStatus = {0x6A, 0x80};
  SimBytes m_cardReply = {0x90, 0x00};
};

class CcidLoader : public CcidDevices {
 protected:
  void SetUp() override {
    CcidDevices::SetUp();
    // The base fixture may have skipped. Returning here avoids connecting to a device that was
    // never made.
    if (IsSkipped()) return;
    ASSERT_EQ(connect(kCcidLoaderCosType, m_device->path(), &m_conn), COS_OK);
    m_loader = dynamic_cast<DevAPI_CCIDFPLoader*>(m_conn.instance()->devAPI());
    ASSERT_NE(m_loader, nullptr);
  }
  // Clears the reader history, the line counter and the progress before each download, so every
  // case is measured on its own.
  uint32_t download(const uint8_t* data, uint64_t length) {
    reader().clearHistory();
    m_lines = 0;
    m_progress.seen.clear();
    return m_loader->downloadCOS(m_conn.handle(), nullptr, data, length, &Progress::callback, &m_progress);
  }
  // An empty vector may hand out a null data(), which downloadCOS refuses. kEmpty gives a non-null
  // pointer with length 0, so the empty text counts as a valid, empty download.
  uint32_t download(const Bytes& t) {
    static const uint8_t kEmpty = 0;
    return download(t.empty() ? &kEmpty : t.data(), t.size());
  }

  Connection m_conn;
  DevAPI_CCIDFPLoader* m_loader = nullptr;
  Progress m_progress;
};

const std::string kLineA = "80100000021122\n";  // 15 characters
// Lc 00 with no data: the APDU sent is the four header bytes only, as kApduB shows.
const std::string kLineB = "8020000000\n";      // 11: Lc 00, no data
const std::string kLineC = "803000000133\n";    // 13
const SimBytes kApduA = {0x80, 0x10, 0x00, 0x00, 0x02, 0x11, 0x22};
const SimBytes kApduB = {0x80, 0x20, 0x00, 0x00};
const SimBytes kApduC = {0x80, 0x30, 0x00, 0x00, 0x01, 0x33};

}  // namespace

// The loader powers the card on while connecting and has no reader API. The generic reader
// connects without a power-on. Both objects of each instance share one transport.
TEST_F(CcidDevices, ConnectingTheLoaderPowersTheCardOnAndTheReaderDoesNot) {
  Connection loader;
  ASSERT_EQ(connect(kCcidLoaderCosType, m_device->path(), &loader), COS_OK);
  EXPECT_TRUE(poweredOnSince());
  auto* transport = dynamic_cast<BaseAPIEx_CCIDKey*>(loader.instance()->baseAPI());
  ASSERT_NE(transport, nullptr);
  auto* dev = dynamic_cast<DevAPI_CCIDFPLoader*>(loader.instance()->devAPI());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->transport(), transport);
  EXPECT_EQ(loader.instance()->readerAPI(), nullptr);
  loader.close();

  reader().clearHistory();
  Connection generic;
  ASSERT_EQ(connect(kCcidReaderCosType, m_device->path(), &generic), COS_OK);
  EXPECT_FALSE(poweredOnSince());
  auto* genericTransport = dynamic_cast<BaseAPIEx_CCIDKey*>(generic.instance()->baseAPI());
  auto* genericDev = dynamic_cast<DevAPI_CCIDCommon*>(generic.instance()->devAPI());
  auto* genericReader = dynamic_cast<ReaderAPI_CCIDCommon*>(generic.instance()->readerAPI());
  ASSERT_NE(genericDev, nullptr);
  ASSERT_NE(genericReader, nullptr);
  EXPECT_EQ(genericDev->transport(), genericTransport);
  EXPECT_EQ(genericReader->transport(), genericTransport);
}

TEST_F(CcidDevices, ConnectingTheLoaderWithoutACardFails) {
  reader().setCardPresent(false);
  Connection loader;
  const uint32_t rc = connect(kCcidLoaderCosType, m_device->path(), &loader);
  // With no card present the loader's connect fails with the converted device-layer code and
  // leaves no context.
  EXPECT_EQ(rc, COSCommon_DeviceIoRetConvert(DEVIO_ERR_DEV_COMMAND_FAIL));
  EXPECT_EQ(loader.ctx, nullptr);
}

// The generic CCID reader refuses resets and power-on without sending a CCID request, and reports
// an empty info mask.
TEST_F(CcidDevices, GenericReaderResetsAreContextCommands) {
  Connection generic;
  ASSERT_EQ(connect(kCcidReaderCosType, m_device->path(), &generic), COS_OK);
  ReaderAPI* readerApi = generic.instance()->readerAPI();
  reader().clearHistory();

  // Resets go to the CCID layer as context commands, which it does not carry.
  Bytes atr(32);
  uint64_t length = atr.size();
  // A null length is refused first, as a bad argument. With a length given, the calls are refused
  // as not supported.
  EXPECT_EQ(readerApi->warmReset(generic.handle(), nullptr, 0, atr.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(readerApi->coldReset(generic.handle(), nullptr, 0, atr.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(readerApi->warmReset(generic.handle(), nullptr, 0, atr.data(), &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(readerApi->coldReset(generic.handle(), nullptr, 0, atr.data(), &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(readerApi->powerOn(generic.handle(), nullptr, 0, atr.data(), &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(reader().requests().empty());

  // The mask starts at 1, so reading 0 afterwards shows it was written.
  uint32_t mask = 1;
  EXPECT_EQ(generic.instance()->devAPI()->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
}

/* The resets reach a device layer that serves them: one registered for a
 * type of its own, answering context command 6 (warm) and 7 (cold) with an
 * answer-to-reset each. */
TEST(CcidReaderOnAServingLayer, ResetsReturnTheAnswerToResetAndItsLength) {
  const SimBytes warm = {0x3B, 0x02, 0x14, 0x50};
  const SimBytes cold = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C};
  // Layer type 230 serves context command 6 with the warm ATR and 7 with the cold one, and refuses
  // anything else.
  SimDeviceLayer layer(230, [&](const SimDeviceLayer::Call& call, uint8_t* reply, uint32_t* replyLength) {
    if (call.context.command == 6) return SimDeviceLayer::put(warm, reply, replyLength);
    if (call.context.command == 7) return SimDeviceLayer::put(cold, reply, replyLength);
    return static_cast<uint32_t>(DEVIO_ERR_CALL_NOT_SUPPORTED);
  });
  ASSERT_EQ(layer.registerStatus(), DEVIO_OK);
  const _DEV_ENUM_ELEMENT element = layer.element();
  void* raw = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &raw), DEVIO_OK);
  // The handle is disconnected when the test ends, including when an ASSERT returns early.
  std::unique_ptr<void, void (*)(void*)> handle(raw, [](void* h) { DeviceIo_DisConnect_Ex(h, nullptr); });
  BaseAPIEx_CCIDKey link;
  // The reader is built on a link that has never connected and is given the raw device-layer
  // handle directly.
  ReaderAPI_CCIDCommon reader(&link);

  struct Case {
    const char* what;
    uint32_t command;
    const SimBytes& atr;
    std::function<uint32_t(uint8_t*, uint64_t*)> reset;
  };
  const Case cases[] = {
      {"warm", 6, warm, [&](uint8_t* a, uint64_t* l) { return reader.warmReset(handle.get(), nullptr, 0, a, l); }},
      {"cold", 7, cold, [&](uint8_t* a, uint64_t* l) { return reader.coldReset(handle.get(), nullptr, 0, a, l); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer.clearCalls();
    // Pre-filled with 0xEE, so the byte right after the ATR must still be 0xEE. That shows exactly
    // the ATR's length was copied.
    Bytes atr(32, 0xEE);
    uint64_t length = atr.size();
    ASSERT_EQ(c.reset(atr.data(), &length), COS_OK);
    EXPECT_EQ(length, c.atr.size());
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + static_cast<long>(c.atr.size())), c.atr);
    EXPECT_EQ(atr[c.atr.size()], 0xEE);
    const auto calls = layer.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].context.command, c.command);
    EXPECT_TRUE(calls[0].written.empty());
    // The reset writes nothing and offers the caller's whole 32-byte capacity for the reply.
    EXPECT_EQ(calls[0].replyCapacity, 32u);
  }
}

TEST_F(CcidLoader, SendCommandReturnsTheReplyWithItsStatusWord) {
  // The raw pass-through: the reply with its status word, unjudged.
  m_cardReply = {0x11, 0x22, 0x33, 0x6A, 0x82};
  const Bytes apdu = {0x00, 0xB0, 0x00, 0x00, 0x03};
  Bytes out(8, 0);
  uint64_t length = out.size();
  ASSERT_EQ(m_loader->sendCommand(m_conn.handle(), nullptr, apdu.data(), apdu.size(), out.data(), &length), COS_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), m_cardReply);
  EXPECT_EQ(apdus().back(), apdu);
  // A size query gives 5, the reply including its status word.
  length = 0;
  ASSERT_EQ(m_loader->sendCommand(m_conn.handle(), nullptr, apdu.data(), apdu.size(), nullptr, &length), COS_OK);
  EXPECT_EQ(length, 5u);
  // Capacity 4 is less than 5, so the call is refused and the length is left at 4.
  length = 4;
  EXPECT_EQ(m_loader->sendCommand(m_conn.handle(), nullptr, apdu.data(), apdu.size(), out.data(), &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(m_loader->sendCommand(m_conn.handle(), nullptr, nullptr, 0, out.data(), &length),
            COS_ERR_BASEAPI_INVALID);
}

// Progress is reported as consumed characters × 100 / total, rounded down. With three lines of 15,
// 11 and 13 characters (39 in all) that gives 0, 38, 66 and 100, then a final 100 once the text is
// done.
TEST_F(CcidLoader, DownloadsOneApduPerLine) {
  struct Case {
    const char* what;
    std::string file;
    uint32_t code;
    std::vector<SimBytes> apdus;
    std::vector<uint64_t> progress;
  } cases[] = {
      {"three LF lines", kLineA + kLineB + kLineC, COS_OK, {kApduA, kApduB, kApduC}, {0, 38, 66, 100, 100}},
      {"no final LF: the last line is not sent", kLineA + kLineB + "803000000133", COS_OK, {kApduA, kApduB},
       {0, 39, 68, 100}},
      {"CR LF lines", "80100000021122\r\n8020000000\r\n", COS_OK, {kApduA, kApduB}, {0, 57, 100, 100}},
      {"a bare LF blank line ends the download", kLineA + "\n" + kLineB, COS_OK, {kApduA}, {0, 55, 100}},
      {"a CR LF blank line is not hexadecimal", kLineA + "\r\n" + kLineB, COS_ERR_ARGUMENTBAD, {kApduA}, {0, 53}},
      {"a 3-byte line", kLineA + "801000\n", COS_ERR_ARGUMENTBAD, {kApduA}, {0, 68}},
      {"Lc beyond the line", "8010000003AABB\n", COS_ERR_ARGUMENTBAD, {}, {0}},
      {"an odd digit count", "801000000\n", COS_ERR_ARGUMENTBAD, {}, {0}},
      {"a bad digit", "80100000GG\n", COS_ERR_ARGUMENTBAD, {}, {0}},
      {"a NUL inside a line", std::string("8010\0" "000000\n", 12), COS_ERR_ARGUMENTBAD, {}, {0}},
      {"a 2049-character line", std::string(2049, '0') + "\n", COS_ERR_BUFFER_TOO_SMALL, {}, {0}},
      {"a 2048-character line; bytes after the data are not sent", "8010000000" + std::string(2038, 'F') + "\n",
       COS_OK, {{0x80, 0x10, 0x00, 0x00}}, {0, 100, 100}},
      {"an empty text", "", COS_OK, {}, {0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(download(text(c.file)), c.code);
    EXPECT_EQ(apdus(), c.apdus);
    EXPECT_EQ(m_progress.seen, c.progress);
  }
}

TEST_F(CcidLoader, AFailingLineEndsTheDownloadWithoutTheFinalProgress) {
  std::string file;
  // Seven 11-character lines of the form 80 X 0000000. The fifth line answers 6A 80, so five APDUs
  // are sent and progress holds 0 plus four line values, never 100.
  for (int i = 0; i < 7; ++i) file += "80" + std::string(1, "0123456"[i]) + "0000000\n";
  m_failLine = 5;
  EXPECT_EQ(download(text(file)), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(apdus().size(), 5u);
  ASSERT_EQ(m_progress.seen.size(), 5u);
  EXPECT_NE(m_progress.seen.back(), 100u);

  // A link failure ends it the same way.
  m_failLine = 0;
  // Two failed writes make the first line fail, so progress holds only the opening 0.
  m_device->failNextWrites(2);
  EXPECT_NE(download(text(kLineA + kLineB)), COS_OK);
  EXPECT_EQ(m_progress.seen, (std::vector<uint64_t>{0}));
}

// These cases show the parser stops at the given length instead of looking for a terminator.
TEST_F(CcidLoader, TheScanStaysWithinTheGivenLength) {
  // An unterminated heap copy: ASan reports any read past its end.
  const std::string file = kLineA + "8020000000";
  auto exact = std::make_unique<uint8_t[]>(file.size());
  std::memcpy(exact.get(), file.data(), file.size());
  // Within the exact length, the unterminated "8020000000" is not sent, matching the no-final-LF
  // rule.
  EXPECT_EQ(download(exact.get(), file.size()), COS_OK);
  EXPECT_EQ(apdus(), (std::vector<SimBytes>{kApduA}));
  // A length that stops inside the text: the rest is not looked at.
  const Bytes full = text(kLineA + kLineB);
  // The length ends four characters into the second line, so only the first APDU is sent.
  EXPECT_EQ(download(full.data(), kLineA.size() + 4), COS_OK);
  EXPECT_EQ(apdus(), (std::vector<SimBytes>{kApduA}));

  // Null data is refused even with a non-zero length.
  EXPECT_EQ(m_loader->downloadCOS(m_conn.handle(), nullptr, nullptr, 4, &Progress::callback, &m_progress),
            COS_ERR_ARGUMENTBAD);
  // Without a callback the download runs alike.
  reader().clearHistory();
  EXPECT_EQ(m_loader->downloadCOS(m_conn.handle(), nullptr, full.data(), full.size(), nullptr, nullptr), COS_OK);
  EXPECT_EQ(apdus().size(), 2u);
}

namespace {

/* ---- The USB-to-SPI bridge ---- */

constexpr uint32_t kBridgeCosType = 141;
constexpr uint16_t kBridgePid = 0x0F16;

class UsbSpiBridge : public testing::Test {
 protected:
  void SetUp() override {
    if (!SimUsbTestbed::available()) GTEST_SKIP() << "needs umockdev-wrapper";
    // One vendor-specific interface with endpoints 0x01 and 0x81. The bridge simulator frames and
    // answers the traffic.
    SimUsbLayout layout;
    layout.vid = USBWBF_MAKER_VENDOR_ID;
    layout.pid = kBridgePid;
    layout.interfaces = {SimUsbInterface{0, 0, 0xFF, {{0x01, 2}, {0x81, 2}}}};
    SimUsbDevice* device = m_bed.addDevice(layout, m_bridge.framer(), m_bridge.handler());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(m_conn.open(kBridgeCosType, device->path()), COS_OK) << "initdevice succeeds";
    m_spi = dynamic_cast<SPIAPI_WBFFPModule*>(m_conn.instance()->spiAPI());
    ASSERT_NE(m_spi, nullptr);
    // A bounded context: a read the bridge never answers fails instead of waiting.
    m_ctx.timeoutValid = 1;
    m_ctx.timeout = 2000;
  }
  void* h() const { return m_conn.handle(); }

  SimUsbTestbed m_bed;
  SimSpiBridge m_bridge;
  LibraryConnection m_conn;
  SPIAPI_WBFFPModule* m_spi = nullptr;
  _cosDeviceContext m_ctx{};
};

}  // namespace

// The device-management object and the SPI object share the instance's transport. No device-info
// query reaches the bridge.
TEST_F(UsbSpiBridge, TheCoreMakesDeviceManagementAndTheSpiObjectOnOneTransport) {
  auto* transport = dynamic_cast<BaseAPIEx_USBMockSPI*>(m_conn.instance()->baseAPI());
  auto* dev = dynamic_cast<DevAPI_USBMockSPI*>(m_conn.instance()->devAPI());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->transport(), transport);
  EXPECT_EQ(m_spi->transport(), transport);
  uint32_t mask = 0;
  EXPECT_EQ(dev->getSupportedDevInfo(&mask), COS_ERR_NOT_SUPPORTED);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(COSAPI_GetDeviceInfo(m_conn.ctx, nullptr, COSAPI_DEVINFO_VERSION, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(m_bridge.requests().empty());
}

// Each call is a single byte with no reply. Traced in order: reset 1 gives 0x92, reset 0 gives
// 0x91, CS 0 gives 0x93, and CS 7 gives 0x94, the same as any non-zero level.
TEST_F(UsbSpiBridge, LinesAreBareCommandsWithoutAReply) {
  ASSERT_EQ(m_spi->sensorSetReset(h(), &m_ctx, 1), COS_OK);
  EXPECT_TRUE(m_bridge.resetHigh());
  ASSERT_EQ(m_spi->sensorSetReset(h(), &m_ctx, 0), COS_OK);
  ASSERT_EQ(m_spi->setCS(h(), &m_ctx, 0), COS_OK);
  EXPECT_FALSE(m_bridge.selectHigh());
  ASSERT_EQ(m_spi->setCS(h(), &m_ctx, 7), COS_OK);
  EXPECT_EQ(m_bridge.requests(), (std::vector<SimBytes>{{0x92}, {0x91}, {0x93}, {0x94}}));
}

// A write goes out as A1, a 16-bit big-endian length and the data. A zero-length write still sends
// A1 00 00. A read of 4 sends A2 00 04, and the interrupt level sends A3 00 01.
TEST_F(UsbSpiBridge, WritesReadsAndTheInterruptLevel) {
  const SimBytes out = {0x9F, 0x00};
  ASSERT_EQ(m_spi->spiWrite(h(), &m_ctx, out.data(), out.size()), COS_OK);
  ASSERT_EQ(m_spi->spiWrite(h(), &m_ctx, nullptr, 0), COS_OK);
  EXPECT_EQ(m_bridge.written(), out);

  m_bridge.scriptRead({0xDE, 0xAD, 0xBE, 0xEF});
  Bytes in(8, 0);
  uint64_t length = 4;
  ASSERT_EQ(m_spi->spiRead(h(), &m_ctx, in.data(), &length), COS_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Bytes(in.begin(), in.begin() + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

  m_bridge.setIntLevel(1);
  uint8_t level = 0;
  ASSERT_EQ(m_spi->getIntLevel(h(), &m_ctx, &level), COS_OK);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(m_bridge.requests(), (std::vector<SimBytes>{{0xA1, 0x00, 0x02, 0x9F, 0x00},
                                                        {0xA1, 0x00, 0x00},
                                                        {0xA2, 0x00, 0x04},
                                                        {0xA3, 0x00, 0x01}}));
}

TEST_F(UsbSpiBridge, StatusAndLengthFaults) {
  Bytes in(8, 0);
  uint64_t length = 4;
  uint8_t level = 0;
  const SimBytes out = {0x01};
  struct Case {
    const char* what;
    uint8_t status;
    std::function<uint32_t()> call;
  } cases[] = {
      {"write", 2, [&] { return m_spi->spiWrite(h(), &m_ctx, out.data(), 1); }},
      {"read", 2, [&] { return m_spi->spiRead(h(), &m_ctx, in.data(), &length); }},
      {"interrupt level", 2, [&] { return m_spi->getIntLevel(h(), &m_ctx, &level); }},
      {"command failed", 1, [&] { return m_spi->spiRead(h(), &m_ctx, in.data(), &length); }},
  };
  // Bridge status 2 maps to COS_ERR_DEV_TIMEOUT for every call kind. Status 1 maps through
  // RecvParser_Simplest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_bridge.nextStatus(c.status);
    EXPECT_EQ(c.call(), c.status == 2 ? COS_ERR_DEV_TIMEOUT : RecvParser_Simplest::receiveData2COSRet(1));
  }
  // The failing reads leave the caller's length at 4.
  EXPECT_EQ(length, 4u);

  // A reply with a status and no level byte is refused as invalid data.
  m_bridge.statusOnlyNext();
  EXPECT_EQ(m_spi->getIntLevel(h(), &m_ctx, &level), COS_ERR_RECEIVE_DATA_INVALID);
  // A null buffer: the read happens and its length comes back.
  uint64_t asked = 3;
  EXPECT_EQ(m_spi->spiRead(h(), &m_ctx, nullptr, &asked), COS_OK);
  EXPECT_EQ(asked, 3u);

  // Lengths the 16-bit field cannot carry, and missing pointers: nothing written.
  m_bridge.clearHistory();
  // 65536 does not fit the 16-bit length field, whose largest value is 65535, so both directions
  // are refused before anything is sent.
  const Bytes big(65536, 0x00);
  length = 65536;
  EXPECT_EQ(m_spi->spiWrite(h(), &m_ctx, big.data(), big.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_spi->spiRead(h(), &m_ctx, in.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_spi->spiWrite(h(), &m_ctx, nullptr, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_spi->spiRead(h(), &m_ctx, in.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_spi->getIntLevel(h(), &m_ctx, nullptr), COS_ERR_ARGUMENTBAD);
  // An SPI object with a null transport refuses even the one-byte select command.
  SPIAPI_WBFFPModule detached(nullptr);
  EXPECT_EQ(detached.setCS(h(), &m_ctx, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_TRUE(m_bridge.requests().empty());
}
