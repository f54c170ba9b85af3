// The match-on-card fingerprint objects of the serial and mass-storage links,
// against a scripted device: the frames they send are built and the replies
// they get are made with the simulator's own codecs. What both links share
// (the time-out table, the slot list, the chunked image) runs once per link,
// each with the link's own values; each link's own rules have their own tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_VeltorModule.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "FPAPI_VeltorModule.h"
#include "MassVeltorR834Core.h"
#include "MocTestFrames.h"
#include "ScriptedTransport.h"
#include "SerialMOCFPModuleCore.h"

namespace {
using moctest::Bytes;
using moctest::frame;
using moctest::hex;
using moctest::index;
using Call = kosim::ScriptedTransport::Call;

/* The serial link: the module frame both ways. */
struct SerialLink {
  using Transport = BaseAPIEx_SerialFPModule;
  using Api = FPAPI_SerialMOCFPModule;
  /* Time-outs of system parameters, slot list, enrolment and verification
   * start (kCommandMs), state polls and abort (0: the caller's); calibration
   * (0: not offered). */
  static constexpr uint64_t kCommandMs = 300, kPollMs = 800, kAbortMs = 500, kCalibrateMs = 5000;
  /* What a reply read asks for (0: not checked, the serial link reads exact lengths). */
  static constexpr uint32_t kReadLength = 0;
  static Bytes request(uint8_t command, const Bytes& data) { return frame(command, data); }
  static Bytes answer(uint8_t status, const Bytes& data) { return frame(status, data); }
};

/* The mass-storage link: the frame behind the write block; the read block
 * brings the reply frame back. */
struct VeltorLink {
  using Transport = BaseAPIEx_VeltorModule;
  using Api = FPAPI_VeltorModule;
  static constexpr uint64_t kCommandMs = 0, kPollMs = 2000, kAbortMs = 0, kCalibrateMs = 0;
  static constexpr uint32_t kReadLength = 1000;
  static Bytes request(uint8_t command, const Bytes& data) {
    // The write block: 10 EF 01, zeros up to byte 17, then the frame.
    Bytes out = frame(command, data);
    out.insert(out.begin(), 17, 0x00);
    out[0] = 0x10;
    out[1] = 0xEF;
    out[2] = 0x01;
    return out;
  }
  static Bytes answer(uint8_t status, const Bytes& data) { return frame(status, data); }
};

template <class Link>
class MocLink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(dev.connect(), DEVIO_OK);
    fp.setImageWaitLimitMs(10000);
  }
  void TearDown() override {
    if (!dev.errors().empty()) ADD_FAILURE() << dev.errors().front();
  }

  /* One exchange: the module must receive `command data` and answers `status reply`. */
  void step(uint8_t command, const Bytes& data, uint8_t status, const Bytes& reply = {}) {
    dev.expect(Link::request(command, data)).reply(Link::answer(status, reply));
  }
  void* h() { return dev.handle(); }
  /* The calls that wrote a request, in order. */
  std::vector<Call> writes() const {
    std::vector<Call> out;
    for (const auto& c : dev.calls())
      if (c.wrote) out.push_back(c);
    return out;
  }
  /* The command byte of every request written. */
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& c : writes()) out.push_back(commandOf(c.written));
    return out;
  }
  /* The command byte of the module frame in a write (0 when there is none). */
  static uint8_t commandOf(const Bytes& written) {
    for (size_t i = 0; i + 8 < written.size(); ++i)
      if (written[i] == 0xEF && written[i + 1] == 0x01 && written[i + 2] == 0xFF && written[i + 3] == 0xFF)
        return written[i + 8];
    return 0;
  }

  kosim::ScriptedTransport dev;
  typename Link::Transport transport;
  typename Link::Api fp{&transport};
};

using Links = testing::Types<SerialLink, VeltorLink>;
TYPED_TEST_SUITE(MocLink, Links);

/* The chunked image: 46, 47 [00 00] for the count, 47 [01 i] per chunk, F2. */
TYPED_TEST(MocLink, ChunkedImageFollowsTheSizeQueryAndAlwaysAborts) {
  Bytes first(3400), second(10, 0xB2);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 7);
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  auto script = [&] {
    this->step(0x46, {}, 0x00);
    this->step(0x47, hex("00 00"), 0xE0);  // no image yet: asked again
    this->step(0x47, hex("00 00"), 0x00, hex("02"));
    this->step(0x47, hex("01 00"), 0x00, first);
    this->step(0x47, hex("01 01"), 0x00, second);
    this->step(0xF2, {}, 0x00);
  };

  uint64_t length = 0;
  script();
  EXPECT_EQ(this->fp.getSensorImage(this->h(), nullptr, 3, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 3410u);

  Bytes out(3410, 0xEE);
  length = 3409;
  script();
  EXPECT_EQ(this->fp.getSensorImage(this->h(), nullptr, 3, out.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3409u);
  EXPECT_EQ(out, Bytes(3410, 0xEE));

  length = out.size();
  script();
  EXPECT_EQ(this->fp.getSensorImage(this->h(), nullptr, 3, out.data(), &length), COS_OK);
  EXPECT_EQ(length, 3410u);
  EXPECT_EQ(out, whole);
  EXPECT_TRUE(this->dev.done());
}

TYPED_TEST(MocLink, ChunkedImageEndsWithTheAbortWhateverHappened) {
  struct Case {
    const char* what;
    std::function<void()> script;
    uint32_t want;
    uint64_t length;
  } cases[] = {
      {"no chunks",
       [&] {
         this->step(0x46, {}, 0x00);
         this->step(0x47, hex("00 00"), 0x00, hex("00"));
       },
       COS_OK, 0},
      {"a chunk one byte too long",
       [&] {
         this->step(0x46, {}, 0x00);
         this->step(0x47, hex("00 00"), 0x00, hex("02"));
         this->step(0x47, hex("01 00"), 0x00, Bytes(3401, 0x5A));
       },
       COS_ERR_IN_DATA_INVALID, 77},
      {"an empty count reply",
       [&] {
         this->step(0x46, {}, 0x00);
         this->step(0x47, hex("00 00"), 0x00);
       },
       COS_ERR_IN_DATA_INVALID, 77},
      {"the start refused",
       [&] { this->step(0x46, {}, 0xFC); }, COS_ERR_COMMAND_INVALID, 77},
      {"the count refused",
       [&] {
         this->step(0x46, {}, 0x00);
         this->step(0x47, hex("00 00"), 0xE2);
       },
       COS_ERR_DEV_FP_COMMON_ERROR, 77},
      {"a chunk refused",
       [&] {
         this->step(0x46, {}, 0x00);
         this->step(0x47, hex("00 00"), 0x00, hex("03"));
         this->step(0x47, hex("01 00"), 0x00, hex("01 02"));
         this->step(0x47, hex("01 01"), 0xE3);
       },
       COS_ERR_DEV_OP_CANCEL, 77},
  };
  for (const auto& c : cases) {
    this->dev.clear();
    c.script();
    this->step(0xF2, {}, 0xE2);  // the abort's answer does not count
    Bytes out(16, 0);
    uint64_t length = 77;
    EXPECT_EQ(this->fp.getSensorImage(this->h(), nullptr, 3, out.data(), &length), c.want) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    EXPECT_TRUE(this->dev.done()) << c.what;
    ASSERT_FALSE(this->commands().empty()) << c.what;
    EXPECT_EQ(this->commands().back(), 0xF2) << c.what;
  }
}

TYPED_TEST(MocLink, ChunkedImageStopsWaitingAtItsLimit) {
  this->fp.setImageWaitLimitMs(100);
  this->step(0x46, {}, 0x00);
  // The module keeps saying "no image yet" (each kind of it) and then aborts.
  const uint8_t notReady[] = {0xE0, 0xE7, 0xE8, 0xEB};
  for (int i = 0; i < 400; ++i) {
    const uint8_t status = notReady[i % 4];
    this->dev.expectAny().respond([status](const Bytes& written) {
      return TypeParam::answer(TestFixture::commandOf(written) == 0xF2 ? 0x00 : status, {});
    });
  }
  uint64_t length = 0;
  EXPECT_EQ(this->fp.getSensorImage(this->h(), nullptr, 3, nullptr, &length), COS_ERR_DEV_TIMEOUT);
  const auto sent = this->commands();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.back(), 0xF2);
  // Paused between asks: far fewer than one ask per millisecond.
  EXPECT_LT(sent.size(), 60u);
  this->dev.clear();
}

TYPED_TEST(MocLink, EachCommandRunsUnderItsTimeOut) {
  using L = TypeParam;
  constexpr uint64_t kCallers = 123;
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = kCallers;
  ctx.baudRate = 57600;
  const _cosDeviceContext before = ctx;
  _COSAPI_EnrollFPMessage enrol{index(5), 6, 0, 0, 0};
  _COSAPI_VerifyFPMessage range{};
  range.kind = COSAPI_VERIFY_RANGE;
  range.range = {index(0), 10};
  _COSAPI_FPRecord five = index(5);
  _AutoModuleSysParam sys{};
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0, length = 0;
  auto& fp = this->fp;
  void* h = this->h();

  struct Row {
    const char* what;
    uint8_t command;
    Bytes data, reply;
    std::function<uint32_t()> call;
    uint64_t timeout;  // 0: the caller's
  } rows[] = {
      {"system parameters", 0xA1, {}, Bytes(38, 1), [&] { return fp.readSysPara(h, &ctx, &sys); }, L::kCommandMs},
      {"slot list", 0x1F, {}, Bytes(32, 0), [&] { return fp.getFPList(h, &ctx, nullptr, &count); }, L::kCommandMs},
      {"enrol", 0x31, hex("00 05 06 00 00"), {}, [&] { return fp.enrollFP(h, &ctx, &enrol); }, L::kCommandMs},
      {"verify", 0x32, hex("00 00 00 0A"), {}, [&] { return fp.verifyFP(h, &ctx, &range); }, L::kCommandMs},
      {"enrolment poll", 0xF1, {}, {}, [&] { return fp.getEnrollFPState(h, &ctx, nullptr, nullptr); }, L::kPollMs},
      {"verification poll", 0xF1, {}, hex("00 05 00 50"),
       [&] { return fp.getVerifyFPState(h, &ctx, nullptr, &result, &count); }, L::kPollMs},
      {"abort", 0xF2, {}, {}, [&] { return fp.abortFP(h, &ctx); }, L::kAbortMs},
      {"calibration", 0x40, {}, {}, [&] { return fp.calibrateFP(h, &ctx); }, L::kCalibrateMs},
      {"image", 0x44, {}, hex("01 02"), [&] { return fp.getSensorImage(h, &ctx, 1, nullptr, &length); }, 60000},
      {"delete one", 0x0C, hex("00 05 00 01"), {}, [&] { return fp.deleteFP(h, &ctx, &five, 1); }, 0},
      {"delete all", 0x0D, {}, {}, [&] { return fp.deleteFP(h, &ctx, nullptr, 0); }, 0},
  };
  for (const auto& r : rows) {
    this->dev.clear();
    if (r.command == 0x40 && L::kCalibrateMs == 0) {  // not offered on this link
      EXPECT_EQ(r.call(), COS_ERR_NOT_SUPPORTED);
      EXPECT_TRUE(this->dev.calls().empty());
      continue;
    }
    this->step(r.command, r.data, 0x00, r.reply);
    EXPECT_EQ(r.call(), COS_OK) << r.what;
    EXPECT_TRUE(this->dev.done()) << r.what;
    ASSERT_EQ(this->writes().size(), 1u) << r.what;
    // The write and every read of the reply run under the same time-out.
    const uint64_t want = r.timeout ? r.timeout : kCallers;
    for (const auto& c : this->dev.calls()) {
      EXPECT_TRUE(c.timeoutValid) << r.what;
      EXPECT_EQ(c.timeout, want) << r.what;
      if (L::kReadLength != 0 && !c.wrote) {
        EXPECT_EQ(c.replyCapacity, L::kReadLength) << r.what;
      }
    }
  }
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TYPED_TEST(MocLink, SlotListNeedsThirtyTwoBytesAndReadsNoMore) {
  _COSAPI_FPRecord records[300];
  uint64_t count = 0;
  this->step(0x1F, {}, 0x00, Bytes(31, 0xFF));
  EXPECT_EQ(this->fp.getFPList(this->h(), nullptr, nullptr, &count), COS_ERR_RECEIVE_DATA_INVALID);

  Bytes bitmap(40, 0x00);
  bitmap[0] = 0x05;
  bitmap[31] = 0x80;
  bitmap[35] = 0xFF;  // beyond slot 255: ignored
  this->step(0x1F, {}, 0x00, bitmap);
  count = 300;
  EXPECT_EQ(this->fp.getFPList(this->h(), nullptr, records, &count), COS_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(records[0].value, 0u);
  EXPECT_EQ(records[1].value, 2u);
  EXPECT_EQ(records[2].value, 255u);

  this->step(0x1F, {}, 0x00, Bytes(32, 0xFF));
  count = 255;
  EXPECT_EQ(this->fp.readIndexTable(this->h(), nullptr, records, &count), 0xFFFFFFFFu);
  EXPECT_EQ(count, 256u);
  // Only the one list of these links.
  EXPECT_EQ(this->fp.getFPListBios(this->h(), nullptr, records, &count), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(this->dev.done());
}

/* ---- Serial ---- */

class SerialMoc : public MocLink<SerialLink> {};

TEST_F(SerialMoc, ChunkedImagePassesTheCallersTimeOut) {
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 123;
  uint64_t length = 0;
  // Its abort has a time-out of its own.
  step(0x46, {}, 0x00);
  step(0x47, hex("00 00"), 0x00, hex("00"));
  step(0xF2, {}, 0x00);
  EXPECT_EQ(fp.getSensorImage(h(), &ctx, 3, nullptr, &length), COS_OK);
  const auto w = writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].timeout, 123u);
  EXPECT_EQ(w[1].timeout, 123u);
  EXPECT_EQ(w[2].timeout, 500u);
}

TEST_F(SerialMoc, TheLinkRepeatsAfterCrcErrorsAndTimeOuts) {
  // Two CRC errors, then the answer: one call, three exchanges.
  step(0xF1, {}, 0xFF);
  step(0xF1, {}, 0xFF);
  step(0xF1, {}, 0x00, hex("00 03 00 40"));
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0;
  EXPECT_EQ(fp.getVerifyFPState(h(), nullptr, nullptr, &result, &count), COS_OK);
  EXPECT_EQ(result.record.value, 3u);
  EXPECT_EQ(writes().size(), 3u);

  // Eleven CRC errors: the module's code after the eleventh exchange.
  dev.clear();
  for (int i = 0; i < 11; ++i) step(0xF2, {}, 0xFF);
  EXPECT_EQ(fp.abortFP(h(), nullptr), COS_ERR_COMMAND_CRC_ERROR);
  EXPECT_EQ(writes().size(), 11u);
  EXPECT_TRUE(dev.done());

  // A silent module: five exchanges, then the time-out. Before each repeat
  // the link waits until the line has been quiet for the settle time: a late
  // reply would be dropped there.
  dev.clear();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) dev.fail(DEVIO_ERR_TIMEOUT);
    dev.expect(frame(0x40, {})).fail(DEVIO_ERR_TIMEOUT);
  }
  EXPECT_EQ(fp.calibrateFP(h(), nullptr), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(writes().size(), 5u);
  EXPECT_TRUE(dev.done());
  // Between two writes: the attempt's own read, then the drain.
  std::vector<uint64_t> drainTimes;
  const auto calls = dev.calls();
  for (size_t i = 2; i < calls.size(); ++i)
    if (calls[i].wrote && !calls[i - 1].wrote && !calls[i - 2].wrote) drainTimes.push_back(calls[i - 1].timeout);
  EXPECT_EQ(drainTimes, std::vector<uint64_t>(4, BaseAPIEx_SerialFPModule::kSettleMs));
}

TEST_F(SerialMoc, ListVerificationNeedsTheFeature) {
  _COSAPI_FPRecord list[] = {index(1), index(4)};
  _COSAPI_VerifyFPMessage byList{};
  byList.kind = COSAPI_VERIFY_LIST;
  byList.list = {list, 2};
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_ERR_NOT_SUPPORTED);
  COSFeature_FPModule feature;
  transport.setFeature(&feature);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(dev.calls().empty());
  feature.m_verify_list = true;
  step(0x33, hex("01 04"), 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_OK);
  EXPECT_TRUE(dev.done());
}

TEST_F(SerialMoc, PushedStateIsReadInsteadOfPolled) {
  COSFeature_FPModule feature;
  feature.m_state_push = true;
  transport.setFeature(&feature);
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 123;

  _COSAPI_EnrollFPMessage enrol{index(9), 6, 0, 0, 0};
  step(0x31, hex("00 09 06 00 00"), 0x00);  // the start is still a command
  ASSERT_EQ(fp.enrollFP(h(), &ctx, &enrol), COS_OK);
  dev.clear();

  dev.reply(frame(0xE4, {}));  // the module reports a good touch by itself
  dev.reply(frame(0x00, {}));  // and then the stored template
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  EXPECT_EQ(fp.getEnrollFPState(h(), &ctx, nullptr, &out), COS_ERR_DEV_FP_GOOD_FINGER);
  EXPECT_EQ(fp.getEnrollFPState(h(), &ctx, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 9u);

  dev.reply(frame(0x00, hex("00 07 00 5A")));
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0;
  EXPECT_EQ(fp.getVerifyFPState(h(), &ctx, nullptr, &result, &count), COS_OK);
  EXPECT_EQ(result.record.value, 7u);
  EXPECT_EQ(result.score, 90u);
  EXPECT_EQ(count, 1u);

  // Nothing written; every read waits up to 4000 ms.
  EXPECT_TRUE(writes().empty());
  for (const auto& c : dev.calls()) {
    EXPECT_TRUE(c.timeoutValid);
    EXPECT_EQ(c.timeout, 4000u);
  }

  // A module that stays silent.
  dev.clear();
  dev.fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(fp.getVerifyFPState(h(), &ctx, nullptr, &result, &count), COS_ERR_DEV_TIMEOUT);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(dev.done());

  // Without the flag the module is polled.
  feature.m_state_push = false;
  dev.clear();
  step(0xF1, {}, 0xE0);
  EXPECT_EQ(fp.getVerifyFPState(h(), &ctx, nullptr, &result, &count), COS_ERR_DEV_WAITING);
  EXPECT_TRUE(dev.done());
}

TEST(SerialMocCore, MakesTheFingerprintObjectOnItsTransport) {
  SerialMOCFPModuleCore core(static_cast<_COSAPI_COSTYPE>(20));
  FPAPI* fp = nullptr;
  ASSERT_EQ(core.getFPAPI(&fp), COS_OK);
  EXPECT_NE(dynamic_cast<FPAPI_SerialMOCFPModule*>(fp), nullptr);
  delete fp;
  BaseAPIEx* transport = nullptr;
  ASSERT_EQ(core.getBaseAPI(&transport), COS_OK);
  delete transport;
}

/* ---- Mass storage ---- */

class VeltorMoc : public MocLink<VeltorLink> {};

TEST_F(VeltorMoc, ChunkReadsAskForMore) {
  uint64_t length = 0;
  // Chunk reads ask for 3500 bytes; the start and the abort for the default.
  step(0x46, {}, 0x00);
  step(0x47, hex("00 00"), 0x00, hex("01"));
  step(0x47, hex("01 00"), 0x00, Bytes(3400, 0x33));
  step(0xF2, {}, 0x00);
  EXPECT_EQ(fp.getSensorImage(h(), nullptr, 3, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 3400u);
  std::vector<uint32_t> capacities;
  for (const auto& c : dev.calls())
    if (c.mode == 2) capacities.push_back(c.replyCapacity);
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1000, 3500, 3500, 1000}));
}

TEST_F(VeltorMoc, PollsAreAskedAgainAfterCrcErrorsElevenTimesInAll) {
  _COSAPI_EnrollFPMessage enrol{index(4), 6, 0, 0, 0};
  step(0x31, hex("00 04 06 00 00"), 0x00);
  ASSERT_EQ(fp.enrollFP(h(), nullptr, &enrol), COS_OK);

  dev.clear();
  for (int i = 0; i < 11; ++i) step(0xF1, {}, 0xFF);
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), COS_ERR_COMMAND_CRC_ERROR);
  EXPECT_EQ(writes().size(), 11u);
  EXPECT_EQ(out.kind, COSAPI_FP_EMPTY);
  EXPECT_TRUE(dev.done());

  dev.clear();
  step(0xF1, {}, 0xFF);
  step(0xF1, {}, 0xFF);
  step(0xF1, {}, 0x00);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 4u);

  // The verification poll repeats the same way; other codes end it at once.
  dev.clear();
  for (int i = 0; i < 11; ++i) step(0xF1, {}, 0xFF);
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0;
  EXPECT_EQ(fp.getVerifyFPState(h(), nullptr, nullptr, &result, &count), COS_ERR_COMMAND_CRC_ERROR);
  EXPECT_EQ(writes().size(), 11u);
  dev.clear();
  step(0xF1, {}, 0xFF);
  step(0xF1, {}, 0xE0);
  EXPECT_EQ(fp.getVerifyFPState(h(), nullptr, nullptr, &result, &count), COS_ERR_DEV_WAITING);
  EXPECT_TRUE(dev.done());

  // Other commands are not repeated.
  dev.clear();
  step(0xF2, {}, 0xFF);
  EXPECT_EQ(fp.abortFP(h(), nullptr), COS_ERR_COMMAND_CRC_ERROR);
  EXPECT_TRUE(dev.done());
}

TEST_F(VeltorMoc, TheEnrolmentSlotIsRememberedBeforeTheCommandIsSent) {
  _COSAPI_EnrollFPMessage seven{index(7), 6, 0, 0, 0};
  dev.expect(VeltorLink::request(0x31, hex("00 07 06 00 00"))).fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_NE(fp.enrollFP(h(), nullptr, &seven), COS_OK);
  step(0xF1, {}, 0x00);
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 7u);

  _COSAPI_EnrollFPMessage eight{index(8), 6, 0, 0, 0};
  step(0x31, hex("00 08 06 00 00"), 0xE9);  // refused by the module: remembered all the same
  EXPECT_EQ(fp.enrollFP(h(), nullptr, &eight), COS_ERR_DEV_STORAGE_ERROR);
  step(0xF1, {}, 0x00);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.value, 8u);
  EXPECT_TRUE(dev.done());
}

TEST_F(VeltorMoc, ListVerificationNeedsNoFeatureAndCalibrationIsNotOffered) {
  _COSAPI_FPRecord list[] = {index(1), index(4)};
  _COSAPI_VerifyFPMessage byList{};
  byList.kind = COSAPI_VERIFY_LIST;
  byList.list = {list, 2};
  step(0x33, hex("01 04"), 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_OK);
  COSFeature_FPModule feature;  // the list flag clear
  transport.setFeature(&feature);
  step(0x33, hex("01 04"), 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_OK);
  EXPECT_TRUE(dev.done());

  dev.clear();
  EXPECT_EQ(fp.calibrateFP(h(), nullptr), COS_ERR_NOT_SUPPORTED);
  _COSAPI_FPRecord a = index(1), b = index(2), c = index(1);  // compared on the host
  EXPECT_NE(fp.isFPRecordsEqual(h(), nullptr, &a, &b), COS_OK);
  EXPECT_EQ(fp.isFPRecordsEqual(h(), nullptr, &a, &c), COS_OK);
  uint64_t length = 0;
  EXPECT_EQ(fp.getSensorImage(h(), nullptr, 4, nullptr, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(dev.calls().empty());
}

TEST(VeltorMocCore, MakesTheFingerprintObjectOnItsTransport) {
  MassVeltorR834Core core(static_cast<_COSAPI_COSTYPE>(33));
  FPAPI* fp = nullptr;
  ASSERT_EQ(core.getFPAPI(&fp), COS_OK);
  EXPECT_NE(dynamic_cast<FPAPI_VeltorModule*>(fp), nullptr);
  delete fp;
  BaseAPIEx* transport = nullptr;
  ASSERT_EQ(core.getBaseAPI(&transport), COS_OK);
  delete transport;
}

}  // namespace
