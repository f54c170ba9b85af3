// The match-on-host image objects against a scripted device on each link:
// which context each command runs on, and the checks that answer before
// anything is sent. Frames are built with the simulator's own codecs.
#include <gtest/gtest.h>

#include <cstring>

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "MocTestFrames.h"
#include "ScriptedTransport.h"
#include "SimKrvnWrapper.h"

namespace {
using moctest::Bytes;
using moctest::frame;
using moctest::hex;

// On this link every module frame travels inside the SimKrvnWrapper wrapping, both the command
// sent and the reply returned.
struct WbfLink {
  using Transport = BaseAPIEx_WBFKey;
  using Api = FPAPI_WBFMOHFPModule;
  static Bytes wire(uint8_t first, const Bytes& data) { return *SimKrvnWrapper::wrap(frame(first, data)); }
};

// The serial link carries the bare module frame with no wrapping, so the same script bytes differ
// between the two links only in this framing.
struct SerialLink {
  using Transport = BaseAPIEx_SerialFPModule;
  using Api = FPAPI_SerialMOHFPModule;
  static Bytes wire(uint8_t first, const Bytes& data) { return frame(first, data); }
};

// Typed fixture: each test body runs once per link, with a scripted device, that link's transport
// and the match-on-host image object built over it.
template <class Link>
class MohImage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(dev.connect(), DEVIO_OK);
  }
  void TearDown() override {
    if (!dev.errors().empty()) ADD_FAILURE() << dev.errors().front();
  }
  // Queues one exchange: the device must next receive `command data` framed for this link, and
  // then answers `status reply`. Steps are consumed in the order they are queued.
  void step(uint8_t command, const Bytes& data, uint8_t status, const Bytes& reply = {}) {
    dev.expect(Link::wire(command, data)).reply(Link::wire(status, reply));
  }
  void* h() { return dev.handle(); }

  kosim::ScriptedTransport dev;
  typename Link::Transport transport;
  // Members are built in declaration order, so `transport` already exists when `fp` is built with
  // its address.
  typename Link::Api fp{&transport, 0};
};

using Links = testing::Types<WbfLink, SerialLink>;
TYPED_TEST_SUITE(MohImage, Links);

TYPED_TEST(MohImage, CommandsRunOnTheirContext) {
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 123;
  ctx.baudRate = 4242;
  // Kept to show, at the end, that no command writes into the caller's context.
  const _cosDeviceContext before = ctx;
  uint64_t length = 0;
  _COSAPI_FPSensorParam param{1, 2, 3};
  Bytes params = hex("01 02 03");
  // The three parameter bytes travel padded with zeros to 16 bytes.
  params.resize(16, 0);

  this->step(0x40, {}, 0x00);
  EXPECT_EQ(this->fp.calibrateFP(this->h(), &ctx), COS_OK);
  this->step(0x43, {}, 0x00, hex("01 02"));
  EXPECT_EQ(this->fp.getSensorImage(this->h(), &ctx, 0, nullptr, &length), COS_OK);
  // Image type 4 goes out as command 0x22 with data 00, the same command captureFrame sends with
  // its frame number (07 below).
  this->step(0x22, hex("00"), 0x00, hex("01 02"));
  EXPECT_EQ(this->fp.getSensorImage(this->h(), &ctx, 4, nullptr, &length), COS_OK);
  this->step(0x22, hex("07"), 0x00, hex("01 02"));
  EXPECT_EQ(this->fp.captureFrame(this->h(), &ctx, 7, nullptr, &length), COS_OK);
  this->step(0xF2, {}, 0x00);
  EXPECT_EQ(this->fp.abortFP(this->h(), &ctx), COS_OK);
  this->step(0x47, params, 0x00);
  EXPECT_EQ(this->fp.setFPSensorParam(this->h(), &ctx, &param), COS_OK);
  this->step(0x46, {}, 0x00, hex("01 02 03"));
  EXPECT_EQ(this->fp.getFPSensorParam(this->h(), &ctx, &param), COS_OK);
  this->step(0x40, {}, 0x00);
  EXPECT_EQ(this->fp.calibrateFP(this->h(), nullptr), COS_OK);  // a copy of the defaults

  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  std::vector<kosim::ScriptedTransport::Call> calls;  // one per command: the call that wrote it
  for (const auto& c : this->dev.calls())
    if (c.wrote) calls.push_back(c);
  ASSERT_EQ(calls.size(), 8u);
  // One time-out per written command, in order: calibration 5000 even with the caller's 123, both
  // image reads 60000, frame capture 4000, then abort and both parameter calls keep the caller's
  // 123. The final null-context calibration gets 5000 again.
  const uint64_t want[] = {5000, 60000, 60000, 4000, 123, 123, 123, 5000};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].timeoutValid) << i;
    EXPECT_EQ(calls[i].timeout, want[i]) << i;
  }
  EXPECT_TRUE(this->dev.done());
}

TYPED_TEST(MohImage, ChecksAnswerBeforeAnythingIsSent) {
  using Api = typename TypeParam::Api;
  // Built without a transport, for the cases that must answer COS_ERR_BASEAPI_INVALID.
  Api noTransport(nullptr, 0);
  struct Tokenless : Api {
    // Dropping the reply parser leaves a transport but no parser, for the
    // COS_ERR_RECVPARSER_INVALID cases.
    explicit Tokenless(typename TypeParam::Transport* t) : Api(t, 0) { this->m_parser.reset(); }
  } noToken(&this->transport);
  _COSAPI_FPSensorParam param{};
  uint64_t length = 0;
  uint8_t buf[4];

  struct Case {
    const char* what;
    FPAPI_MOHImageBase* fp;
    int op;
    uint32_t want;
  } cases[] = {
      {"no transport", &noTransport, 0, COS_ERR_BASEAPI_INVALID},
      {"no transport", &noTransport, 5, COS_ERR_BASEAPI_INVALID},
      {"no token", &noToken, 0, COS_ERR_RECVPARSER_INVALID},
      {"no token", &noToken, 1, COS_ERR_RECVPARSER_INVALID},
      {"no token", &noToken, 3, COS_ERR_RECVPARSER_INVALID},
      {"null length", &this->fp, 2, COS_ERR_ARGUMENTBAD},
      {"null length", &this->fp, 3, COS_ERR_ARGUMENTBAD},
      {"null record", &this->fp, 4, COS_ERR_ARGUMENTBAD},
      {"null record", &this->fp, 5, COS_ERR_ARGUMENTBAD},
  };
  for (const auto& c : cases) {
    FPAPI_MOHImageBase& fp = *c.fp;
    void* h = this->h();
    uint32_t rc = 0;
    switch (c.op) {
      case 0: rc = fp.calibrateFP(h, nullptr); break;
      case 1: rc = fp.abortFP(h, nullptr); break;
      case 2: rc = fp.getSensorImage(h, nullptr, 0, buf, nullptr); break;
      // The parser-less object is given a length so that its missing parser, not a null length,
      // decides the answer.
      case 3: rc = fp.captureFrame(h, nullptr, 0, buf, c.fp == &noToken ? &length : nullptr); break;
      case 4: rc = fp.setFPSensorParam(h, nullptr, nullptr); break;
      // The transport-less object is given a record, so its missing transport decides the answer
      // rather than the null record.
      case 5: rc = fp.getFPSensorParam(h, nullptr, c.fp == &noTransport ? &param : nullptr); break;
    }
    EXPECT_EQ(rc, c.want) << c.what << " " << c.op;
  }
  // Every case answered locally; none reached the scripted device.
  EXPECT_TRUE(this->dev.calls().empty());
}

}  // namespace
