// The match-on-host image objects, each made by its Core through the entry
// layer, against the simulated match-on-host module: on the vendor-class USB
// link over an emulated usbdevfs node (the real libusb path) and on the serial
// link over a pseudo-terminal. One table of operations runs on every class.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_WBFMOH160FPModule.h"
#include "FPAPI_WBFMOH96FPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "FPModulePublicKey.h"
#include "MohModuleLink.h"
#include "SimFingerImages.h"

namespace {
using Bytes = std::vector<uint8_t>;

SimBytes hex(const char* text) { return SimFromHex(text).value(); }

struct LinkCase {
  const char* name;
  uint32_t cosType;
  bool serial;
  const std::type_info& fpClass;
};

// Lets googletest print a case by its name in failure messages, instead of dumping the struct's
// raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

// Two rows expect FPAPI_WBFMOH160FPModule under different COS types (81 and 133), so both types
// must make the same class; the only serial row reaches its class over the pseudo-terminal.
const LinkCase kLinks[] = {
    {"usb_moh", 25, false, typeid(FPAPI_WBFMOHFPModule)},
    {"usb_moh96", 106, false, typeid(FPAPI_WBFMOH96FPModule)},
    {"usb_moh160", 81, false, typeid(FPAPI_WBFMOH160FPModule)},
    {"usb_qdrn_moh160", 133, false, typeid(FPAPI_WBFMOH160FPModule)},
    {"serial_moh", 52, true, typeid(FPAPI_SerialMOHFPModule)},
};

// The module's image size: a blank image or a captured frame is 64 × 80 = 5120 bytes.
constexpr size_t kWidth = 64, kHeight = 80;

// Each TEST_P below runs once for every row of kLinks, so five times, each against a freshly
// connected module.
class MohLinks : public testing::TestWithParam<LinkCase>, protected MohModuleLink {
 protected:
  // Connects a module of kind "moh" over the row's link and COS type, then requires the Core's
  // fingerprint object to be an image-based one.
  void SetUp() override {
    SimModuleConfig c;
    c.version = hex("01 00 00 0B");
    std::string error;
    ASSERT_TRUE(c.set("module.kind", "moh", &error)) << error;
    ASSERT_NO_FATAL_FAILURE(connectModule(c, GetParam().serial, GetParam().cosType, GetParam().fpClass));
    m_fp = dynamic_cast<FPAPI_MOHImageBase*>(m_ctx->instance->fpAPI());
    ASSERT_NE(m_fp, nullptr);
    // The image object must talk through the same transport the Core exposes as its base API, not
    // a second one of its own.
    EXPECT_EQ(m_fp->transport(), m_ctx->instance->baseAPI());  // the Core's own transport
  }
  // Clears the module public key after the disconnect, so that shared setting does not carry into
  // the next case.
  void TearDown() override {
    disconnectModule();
    FPModulePublicKey::set(nullptr, 0);
  }

  FPAPI_MOHImageBase* m_fp = nullptr;
};

/* An image fetched by size query, then into a buffer of the size given. */
struct Fetched {
  uint32_t query = 0xEEEEEEEE, read = 0xEEEEEEEE;
  uint64_t length = 0;
  SimBytes bytes;
};

// Each case calls three times: a size query with a null buffer, a buffer one byte short, and an
// exact buffer.
TEST_P(MohLinks, ImageCommandsSendTheirCommandAndReturnTheModulesBytes) {
  const SimBytes blank = SimFingerImages::blank(kWidth, kHeight);
  struct Case {
    const char* what;
    std::function<uint32_t(uint8_t*, uint64_t*)> call;
    Bytes request;  // of each of the two calls
    SimBytes image;
  } cases[] = {
      {"kind 0", [&](uint8_t* b, uint64_t* l) { return m_fp->getSensorImage(h(), nullptr, 0, b, l); }, {0x43},
       SimFingerState::imageBytes(0, 6400)},
      {"kind 1", [&](uint8_t* b, uint64_t* l) { return m_fp->getSensorImage(h(), nullptr, 1, b, l); }, {0x44},
       SimFingerState::imageBytes(1, 6400)},
      {"kind 2", [&](uint8_t* b, uint64_t* l) { return m_fp->getSensorImage(h(), nullptr, 2, b, l); }, {0x45},
       SimFingerState::imageBytes(2, 6400)},
      {"kind 4", [&](uint8_t* b, uint64_t* l) { return m_fp->getSensorImage(h(), nullptr, 4, b, l); },
       {0x22, 0x00}, blank},
      {"frame 7", [&](uint8_t* b, uint64_t* l) { return m_fp->captureFrame(h(), nullptr, 7, b, l); },
       {0x22, 0x07}, blank},
  };
  for (const auto& c : cases) {
    uint64_t length = 0;
    ASSERT_EQ(c.call(nullptr, &length), COS_OK) << c.what;
    EXPECT_EQ(length, c.image.size()) << c.what;
    SimBytes out(c.image.size(), 0xEE);
    // The short call must fail with BUFFER_TOO_SMALL and leave both the length and the 0xEE-filled
    // buffer as they were.
    uint64_t shortLength = c.image.size() - 1;
    EXPECT_EQ(c.call(out.data(), &shortLength), COS_ERR_BUFFER_TOO_SMALL) << c.what;
    EXPECT_EQ(shortLength, c.image.size() - 1) << c.what;
    EXPECT_EQ(out, SimBytes(c.image.size(), 0xEE)) << c.what;
    length = out.size();
    ASSERT_EQ(c.call(out.data(), &length), COS_OK) << c.what;
    EXPECT_EQ(out, c.image) << c.what;
    // Three identical requests: even the refused short call sent its command, so the size check
    // comes after the module's reply.
    EXPECT_EQ(requests(), std::vector<Bytes>(3, c.request)) << c.what;
  }
  // A frame is the image of the next touch.
  touches("print:2");
  SimBytes frame(kWidth * kHeight);
  uint64_t length = frame.size();
  // Frame index 1 still yields impression 0 of finger 2: the frame is the image of the next
  // scripted touch.
  ASSERT_EQ(m_fp->captureFrame(h(), nullptr, 1, frame.data(), &length), COS_OK);
  EXPECT_EQ(frame, SimFingerImages::impression(2, 0, kWidth, kHeight));
  // Drains the capture's requests so the kind 3 and 5 refusals below are checked against an empty
  // history.
  requests();

  // Kinds 3 and 5 are refused before anything is sent.
  for (uint8_t kind : {3, 5}) {
    uint64_t l = 0;
    EXPECT_EQ(m_fp->getSensorImage(h(), nullptr, kind, nullptr, &l), COS_ERR_NOT_SUPPORTED) << int(kind);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(COSAPI_CalibrateFP(m_ctx, nullptr), COS_OK);
  EXPECT_EQ(COSAPI_AbortFP(m_ctx, nullptr), COS_OK);
  // Calibration sends the single byte 0x40 and abort sends 0xF2; nothing else reaches the module.
  EXPECT_EQ(requests(), (std::vector<Bytes>{{0x40}, {0xF2}}));
}

TEST_P(MohLinks, SensorParametersGoAsLowBytesAndComeBack) {
  _COSAPI_FPSensorParam set{0x101, 2, 3};
  ASSERT_EQ(COSAPI_SetFPSensorParam(m_ctx, nullptr, &set), COS_OK);
  // value1 is 0x101, but only its low byte 0x01 is sent; the request is padded with zeros to 17
  // bytes.
  Bytes want{0x47, 0x01, 0x02, 0x03};
  want.resize(17, 0x00);
  EXPECT_EQ(requests(), std::vector<Bytes>{want});
  _COSAPI_FPSensorParam got{9, 9, 9};
  ASSERT_EQ(COSAPI_GetFPSensorParam(m_ctx, nullptr, &got), COS_OK);
  EXPECT_EQ(got.value1, 1u);
  EXPECT_EQ(got.value2, 2u);
  EXPECT_EQ(got.value3, 3u);

  // With the module's reply cut short, the get fails as RECEIVE_DATA_INVALID and leaves the
  // caller's values 7, 8 and 9 untouched.
  m_module->update([](SimFpModule& m) { m.config().extra["fault.short_params"] = "1"; });
  _COSAPI_FPSensorParam kept{7, 8, 9};
  EXPECT_EQ(COSAPI_GetFPSensorParam(m_ctx, nullptr, &kept), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept.value1, 7u);
  EXPECT_EQ(kept.value2, 8u);
  EXPECT_EQ(kept.value3, 9u);
}

// Enrol, verify, list and delete on these classes are refused as NOT_SUPPORTED before any request
// is sent.
TEST_P(MohLinks, FingerOperationsAreNotOfferedAndSendNothing) {
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 0, 0}, 6, 0, 0, 0};
  _COSAPI_VerifyFPMessage verify{};
  verify.kind = COSAPI_VERIFY_RANGE;
  verify.range = {{COSAPI_FP_INDEX, 0, 0}, 1};
  _COSAPI_FPRecord records[4];
  uint64_t count = 4;
  EXPECT_EQ(COSAPI_EnrollFP(m_ctx, nullptr, &enrol), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_VerifyFP(m_ctx, nullptr, &verify), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_GetFPList(m_ctx, nullptr, records, &count), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_DeleteFP(m_ctx, nullptr, nullptr, 0), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(requests().empty());
}

TEST_P(MohLinks, ACrcErrorOfTheModuleIsReturnedAfterOneRequest) {
  // The module answers FF (CRC error) once, then 00.
  auto left = std::make_shared<int>(1);
  m_module->update([left](SimFpModule& m) {
    m.commands().set(0x40, [left](SimFpModule&, const SimRequest&) {
      SimReply r;
      if (*left > 0) {
        --*left;
        r.status = 0xFF;
      }
      return r;
    });
  });
  EXPECT_EQ(COSAPI_CalibrateFP(m_ctx, nullptr), COS_ERR_COMMAND_CRC_ERROR);
  // Only one 0x40 request: the CRC error is returned without a resend.
  EXPECT_EQ(requests(), std::vector<Bytes>{{0x40}});
}

TEST_P(MohLinks, AfterTheChannelIsKeyedRequestsGoEnciphered) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(COSAPI_SetCommCryptKey(m_ctx, nullptr, key, sizeof key), COS_OK);
  // Drops the key exchange from the history, so only the two commands below are inspected.
  m_module->clearHistory();
  _COSAPI_FPSensorParam got{};
  ASSERT_EQ(COSAPI_GetFPSensorParam(m_ctx, nullptr, &got), COS_OK);
  ASSERT_EQ(COSAPI_CalibrateFP(m_ctx, nullptr), COS_OK);
  const auto history = m_module->history();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& r : history) {
    EXPECT_TRUE(r.frameOk);
    // Each of the two commands must arrive in a well-formed frame and enciphered.
    EXPECT_TRUE(r.enciphered) << std::hex << int(r.command);
  }
}

// Names each instance after its row, e.g. Classes/MohLinks.X/usb_moh160.
INSTANTIATE_TEST_SUITE_P(Classes, MohLinks, testing::ValuesIn(kLinks),
                         [](const testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

}  // namespace
