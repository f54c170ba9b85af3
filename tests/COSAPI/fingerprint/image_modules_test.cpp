// The image-only fingerprint modules: what each class offers, on the roads its
// links take (scripted device, pseudo-terminal, emulated HID device).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DeviceIo.h"
#include "FPAPI_HIDMOSSKFModule.h"
#include "FPAPI_SerialBIOSFPModule.h"
#include "FPAPI_SerialMOSFPModule.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "FPAPI_WBFMOSFPModule.h"
#include "ScriptedTransport.h"
#include "SimFpModule.h"
#include "SimHidDevice.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace {
using kosim::Bytes;

// Parses spaced hex text into bytes.
Bytes hex(const char* text) { return SimFromHex(text).value(); }

/* The serial wire form of a module reply: return byte and data. */
Bytes serialReply(uint8_t status, const Bytes& data = {}) {
  // The status byte comes first, followed by the data, wrapped in the serial frame that
  // SimModuleFrame::build produces.
  SimBytes body{status};
  body.insert(body.end(), data.begin(), data.end());
  return *SimModuleFrame::build(body);
}

/* The operations every image-only class leaves to the interface default. */
void expectTemplateOperationsRefused(FPAPI& fp, void* handle, const char* what) {
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 1, 0}, 3, 0, 0, 0};
  _COSAPI_VerifyFPMessage verify{};
  verify.kind = COSAPI_VERIFY_RANGE;
  verify.range = {{COSAPI_FP_INDEX, 0, 0}, 4};
  _COSAPI_FPRecord records[4] = {};
  uint64_t count = 4;
  _COSAPI_FPRecord one{COSAPI_FP_INDEX, 1, 0};
  EXPECT_EQ(fp.enrollFP(handle, nullptr, &enrol), COS_ERR_NOT_SUPPORTED) << what;
  EXPECT_EQ(fp.verifyFP(handle, nullptr, &verify), COS_ERR_NOT_SUPPORTED) << what;
  EXPECT_EQ(fp.getFPList(handle, nullptr, records, &count), COS_ERR_NOT_SUPPORTED) << what;
  EXPECT_EQ(fp.deleteFP(handle, nullptr, &one, 1), COS_ERR_NOT_SUPPORTED) << what;
  EXPECT_EQ(fp.deleteFP(handle, nullptr, nullptr, 0), COS_ERR_NOT_SUPPORTED) << what;
}
}  // namespace

TEST(ImageModules, EnrolmentListsAndDeletionAreNotOfferedAndSendNothing) {
  // Any exchange with the transport would be recorded as an error, so empty sent() and errors()
  // prove that nothing went out.
  kosim::ScriptedTransport dev;  // no step armed: any exchange would be an error
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_WBFKey wbf;
  BaseAPIEx_SerialFPModule serial;
  BaseAPIEx_HIDKey hid;
  FPAPI_WBFMOSFPModule wbfMos(&wbf);
  FPAPI_SerialBIOSFPModule serialBios(&serial);
  FPAPI_SerialMOSFPModule serialMos(&serial);
  FPAPI_HIDMOSSKFModule hidMos(&hid);
  struct {
    const char* what;
    FPAPI* fp;
  } cases[] = {{"WBF MOS", &wbfMos}, {"serial BIOS", &serialBios}, {"serial MOS", &serialMos}, {"HID MOS", &hidMos}};
  for (const auto& c : cases) expectTemplateOperationsRefused(*c.fp, dev.handle(), c.what);

  uint64_t length = 0;
  // The HID MOS class also refuses calibration and sensor images.
  EXPECT_EQ(hidMos.calibrateFP(dev.handle(), nullptr), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(hidMos.getSensorImage(dev.handle(), nullptr, 0, nullptr, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(dev.sent().empty());
  EXPECT_TRUE(dev.errors().empty());

  // Checks come first: no transport, then a null length or an image type above 2.
  FPAPI_SerialMOSFPModule noTransport(nullptr);
  FPAPI_HIDMOSSKFModule noHidTransport(nullptr);
  // A null transport is refused before anything else is checked.
  EXPECT_EQ(noTransport.calibrateFP(dev.handle(), nullptr), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(noHidTransport.abortFP(dev.handle(), nullptr), COS_ERR_BASEAPI_INVALID);
  // A null length pointer is refused, and image type 3 is not supported.
  EXPECT_EQ(serialMos.getSensorImage(dev.handle(), nullptr, 1, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(wbfMos.getSensorImage(dev.handle(), nullptr, 3, nullptr, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(dev.sent().empty());
}

TEST(ImageModules, SerialCalibrationContexts) {
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 123;
  // This copy lets the test confirm afterwards that neither class changed the caller's context.
  const _cosDeviceContext before = ctx;
  struct {
    const char* what;
    bool bios;
    uint64_t timeout;
  } cases[] = {{"BIOS: the caller's context", true, 123}, {"MOS: a 5000 ms copy", false, 5000}};
  for (const auto& c : cases) {
    kosim::ScriptedTransport dev;
    ASSERT_EQ(dev.connect(), DEVIO_OK);
    BaseAPIEx_SerialFPModule serial;
    std::unique_ptr<FPAPI> fp;
    if (c.bios) fp = std::make_unique<FPAPI_SerialBIOSFPModule>(&serial);
    else fp = std::make_unique<FPAPI_SerialMOSFPModule>(&serial);
    // Every exchange is answered with status 0x00.
    dev.expectAny().reply(serialReply(0x00));
    EXPECT_EQ(fp->calibrateFP(dev.handle(), &ctx), COS_OK) << c.what;
    const auto sent = dev.sent();
    ASSERT_FALSE(sent.empty()) << c.what;
    // Calibration is a single command with body 0x40. Every call carries the expected timeout: 123
    // for BIOS and 5000 for MOS.
    EXPECT_EQ(SimModuleFrame::parse(sent[0]).body, Bytes{0x40}) << c.what;
    for (const auto& call : dev.calls()) {
      EXPECT_TRUE(call.timeoutValid) << c.what;
      EXPECT_EQ(call.timeout, c.timeout) << c.what;
    }
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << c.what;
  }
}

namespace {
// Puts the simulated module behind a pseudo-terminal, so that frames pass through a real serial
// port path.
class SerialImageOnPty : public testing::Test {
 protected:
  void SetUp() override {
    port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);  // a serial module port
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
  }
  void TearDown() override {
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  // Takes the first body byte of each received frame as its command, or 0 when the body is empty.
  std::vector<uint8_t> received() const {
    std::vector<uint8_t> out;
    for (const auto& f : port->frames()) {
      const auto parsed = SimModuleFrame::parse(f.bytes);
      out.push_back(parsed.body.empty() ? 0 : parsed.body[0]);
    }
    return out;
  }

  SimFpModule module;
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  BaseAPIEx_SerialFPModule transport;
};
}  // namespace

TEST_F(SerialImageOnPty, SensorImageBySizeQueryAndNoRepeatOfADamagedExchange) {
  FPAPI_SerialMOSFPModule fp(&transport);
  uint64_t length = 0;
  ASSERT_EQ(fp.getSensorImage(dev, nullptr, 1, nullptr, &length), COS_OK);
  const SimBytes image = SimFingerState::imageBytes(1, 6400);
  EXPECT_EQ(length, image.size());
  std::vector<uint8_t> buffer(length);
  ASSERT_EQ(fp.getSensorImage(dev, nullptr, 1, buffer.data(), &length), COS_OK);
  EXPECT_EQ(SimBytes(buffer.begin(), buffer.end()), image);
  // The size query and the fill each send a 0x44 request, so the size is not kept between calls.
  EXPECT_EQ(received(), (std::vector<uint8_t>{0x44, 0x44}));

  // A module that answers FF (a damaged command) once: the answer comes back
  // after that one request, for both serial classes.
  FPAPI_SerialBIOSFPModule bios(&transport);
  FPAPI* classes[] = {&fp, &bios};
  for (FPAPI* c : classes) {
    port->clearFrames();
    module.update([](SimFpModule& m) {
      // The handler answers 0xFF once and then erases itself. The loop re-arms it for each class.
      m.commands().set(0x40, [](SimFpModule& self, const SimRequest&) {
        self.commands().erase(0x40);
        return SimReply{0xFF, {}, false};
      });
      return 0;
    });
    EXPECT_EQ(c->calibrateFP(dev, nullptr), COS_ERR_COMMAND_CRC_ERROR);
    // Each class returns the CRC error after a single 0x40 request and does not send it again.
    EXPECT_EQ(received(), (std::vector<uint8_t>{0x40}));
  }
}

namespace {
/* A smart-token key behind HID reports on channel D0: records each APDU and
 * answers a status word. */
class SkfTokenSim {
 public:
  // The handler records every APDU and answers the current status word, or nothing when silent.
  // m_mutex guards all state that both the device side and the test touch.
  SimHidDevice::Handler handler() {
    return [this](const SimBytes& apdu) -> std::optional<SimBytes> {
      std::lock_guard<std::mutex> g(m_mutex);
      m_apdus.push_back(apdu);
      if (m_silent) return std::nullopt;
      // The status word is sent high byte first, so 0x9000 goes out as 90 00.
      return SimBytes{static_cast<uint8_t>(m_status >> 8), static_cast<uint8_t>(m_status)};
    };
  }
  void setStatus(uint16_t sw) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_status = sw;
  }
  void setSilent(bool silent) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_silent = silent;
  }
  std::vector<SimBytes> apdus() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_apdus;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<SimBytes> m_apdus;
  uint16_t m_status = 0x9000;
  bool m_silent = false;
};
}  // namespace

TEST(HidImageToken, AbortIsOneApduOnTheTokenChannel) {
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  SimUsbTestbed bed;
  SkfTokenSim token;
  SimHidReportFormat format;
  format.channelByte = 0xD0;
  SimHidDevice device(bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F21, 1, 11), format,
                      token.handler());
  ASSERT_TRUE(device.ok()) << device.error();
  _DEV_ENUM_ELEMENT rec{};
  rec.devType = static_cast<_DEV_DEVTYPE>(42);  // a HID key port
  std::snprintf(rec.path, sizeof rec.path, "%s", device.path().c_str());
  void* handle = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle), DEVIO_OK);
  BaseAPIEx_HIDKey link;
  const std::string name = "hid&token&" + device.path();
  // The communication mutex is named from "hid&token&" and the device path.
  ASSERT_EQ(link.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.data()), name.size()), COS_OK);
  FPAPI_HIDMOSSKFModule fp(&link);

  struct {
    uint16_t sw;
    uint32_t code;
  } cases[] = {{0x9000, COS_OK}, {0x6FE3, COS_ERR_DEV_OP_CANCEL}};
  for (const auto& c : cases) {
    token.setStatus(c.sw);
    EXPECT_EQ(fp.abortFP(handle, nullptr), c.code) << std::hex << c.sw;
  }
  const auto apdus = token.apdus();
  ASSERT_EQ(apdus.size(), 2u);
  // Both aborts send the same seven-byte APDU.
  for (const auto& a : apdus) EXPECT_EQ(a, hex("80 F4 00 00 00 00 00"));
  for (const auto& report : device.reports()) {
    ASSERT_GE(report.size(), 5u);
    // Byte 4 of every report carries the 0xD0 token channel.
    EXPECT_EQ(report[4], 0xD0);
  }

  // A silent token: the exchange ends at the link's deadline.
  link.setExchangeTimeoutMs(300);
  token.setSilent(true);
  // With no answer, the abort ends at the 300 ms exchange deadline.
  EXPECT_EQ(fp.abortFP(handle, nullptr), COS_ERR_DEV_TIMEOUT);
  DeviceIo_DisConnect_Ex(handle, nullptr);
}

TEST(ImageModuleCores, EachCoreMakesItsFingerprintObjectOnItsOwnTransport) {
  struct {
    uint32_t cosType;
    const char* what;
    bool (*isRight)(FPAPI*);
  } cases[] = {
      {194, "WBFMOCDataFPModuleCore", [](FPAPI* f) { return dynamic_cast<FPAPI_WBFMOCDataFPModule*>(f) != nullptr; }},
      {63, "WBFMOSFPModuleCore", [](FPAPI* f) { return dynamic_cast<FPAPI_WBFMOSFPModule*>(f) != nullptr; }},
      {102, "SerialBIOSFPModuleCore", [](FPAPI* f) { return dynamic_cast<FPAPI_SerialBIOSFPModule*>(f) != nullptr; }},
      {91, "SerialMOSFPModuleCore", [](FPAPI* f) { return dynamic_cast<FPAPI_SerialMOSFPModule*>(f) != nullptr; }},
  };
  // Each core must give its expected class, derived from FPAPI_MOCModuleBase and linked to the
  // instance's own base object.
  for (const auto& c : cases) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, static_cast<_COSAPI_COSTYPE>(c.cosType), &instance), COS_OK)
        << c.what;
    EXPECT_TRUE(c.isRight(instance->fpAPI())) << c.what;
    auto* module = dynamic_cast<FPAPI_MOCModuleBase*>(instance->fpAPI());
    ASSERT_NE(module, nullptr) << c.what;
    EXPECT_EQ(module->link(), instance->baseAPI()) << c.what;
    COSFactory::releaseCOSInstance(instance);
  }
  COSInstance* instance = nullptr;
  // Type 140 gives the HID MOS class on a HID key link.
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, static_cast<_COSAPI_COSTYPE>(140), &instance), COS_OK);
  auto* token = dynamic_cast<FPAPI_HIDMOSSKFModule*>(instance->fpAPI());
  ASSERT_NE(token, nullptr);
  EXPECT_NE(dynamic_cast<BaseAPIEx_HIDKey*>(instance->baseAPI()), nullptr);
  EXPECT_EQ(token->link(), instance->baseAPI());
  COSFactory::releaseCOSInstance(instance);
}
