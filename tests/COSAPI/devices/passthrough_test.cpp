// Pass-through devices through the entry layer: the radio device's security
// element on a registered device layer, and a raw serial device on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BaseAPIEx_7315Tevrak.h"
#include "BaseAPIEx_SerialSimple.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSCommon.h"
#include "COSInstance.h"
#include "DevAPI_7315Tevrak.h"
#include "DevAPI_SerialSimple.h"
#include "LibraryConnection.h"
#include "RecvParser_SKF.h"
#include "SimRadioDevice.h"
#include "SimSerialPort.h"
#include "TestAPI_7315Tevrak.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Connection = LibraryConnection;

// Library type the radio layer's device is opened under, and the type the enumeration test expects
// to find next to the layer's path.
constexpr uint32_t kRadioCosType = 188;
// Library type the raw serial device is opened under on the pseudo-terminal's path.
constexpr uint32_t kSerialCosType = 142;

// Each test gets a freshly registered radio layer, a connection opened on that layer's path, and
// the DevAPI the core built for it. Tests then reach the device either through send() or through
// m_dev directly.
class RadioKey : public testing::Test {
 protected:
  void SetUp() override {
    // The layer must be registered before open(), because open() is given the layer's path.
    ASSERT_EQ(m_device.layer().registerStatus(), DEVIO_OK);
    // The default handler reverses the payload. A reply can then be told apart from an echo of the
    // request while keeping its length: {01 02 03 04} comes back as {04 03 02 01}.
    m_device.setHandler([](const SimRadioDevice::Request& r) {
      SimRadioDevice::Reply reply;
      reply.payload = r.payload;  // the payload back, reversed
      std::reverse(reply.payload.begin(), reply.payload.end());
      return reply;
    });
    // If open() fails, every later call would run on a null handle, so the fixture stops here.
    ASSERT_EQ(m_conn.open(kRadioCosType, m_device.layer().path()), COS_OK);
    // dynamic_cast gives null if the core built another DevAPI class for this type, and the ASSERT
    // below catches that.
    m_dev = dynamic_cast<DevAPI_7315Tevrak*>(m_conn.instance()->devAPI());
    ASSERT_NE(m_dev, nullptr);
  }
  // Sends with a null device context. out may be null and *outLength 0 for a size query, as
  // ReplyFollowsTheSizeQueryRules relies on.
  uint32_t send(const Bytes& in, uint8_t* out, uint64_t* outLength) {
    return m_dev->sendCommand(m_conn.handle(), nullptr, in.data(), in.size(), out, outLength);
  }

  // Members are destroyed in reverse order, so m_conn is destroyed before the simulated device it
  // talks to.
  SimRadioDevice m_device;
  Connection m_conn;
  DevAPI_7315Tevrak* m_dev = nullptr;
};

}  // namespace

// Covers two things: the registered layer shows up in the enumeration, and the core gives the
// DevAPI the same transport object as the instance.
TEST_F(RadioKey, EnumerationListsTheLayerAndTheCoreWiresItsObjects) {
  uint64_t count = 0;
  // First call with a null array only reports how many elements there are. The second call fills a
  // vector of that size.
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COS_OK);
  std::vector<_COSAPI_ENUM_ELEMENT> all(count);
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, all.data(), &count), COS_OK);
  bool listed = false;
  // Only an element whose type and path both match counts. Another device on the same path under a
  // different type does not.
  for (const auto& e : all) listed = listed || (e.cosType == kRadioCosType && m_device.layer().path() == e.devName);
  EXPECT_TRUE(listed);

  auto* transport = dynamic_cast<BaseAPIEx_7315Tevrak*>(m_conn.ctx->instance->baseAPI());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(m_dev->transport(), transport);
  // The mask starts at 0xFF, so the zero check shows that getSupportedDevInfo writes the mask
  // rather than leaving it alone.
  uint32_t mask = 0xFF;
  EXPECT_EQ(m_dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(m_dev->getSupportedDevInfo(nullptr), COS_ERR_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  // An empty supported mask goes with a refused version query.
  EXPECT_EQ(m_dev->getDeviceInfo(m_conn.handle(), nullptr, COSAPI_DEVINFO_VERSION, &info), COS_ERR_NOT_SUPPORTED);
  // Neither the connection in SetUp nor the queries above produced a request to the device.
  EXPECT_TRUE(m_device.requests().empty()) << "connecting sends nothing";
}

// With these faults the device puts junk and two busy frames ahead of its real reply. The link
// therefore needs four reads for its one write, as the call list below checks.
TEST_F(RadioKey, SendCommandWritesOneSafeFrameAndReadsPastBusyReplies) {
  m_device.setFaults({2, 1, false, false});
  // The reversing handler turns this into {08 00 00 84 00}. That gives the expected out bytes and
  // a length of 5.
  const Bytes in = {0x00, 0x84, 0x00, 0x00, 0x08};
  Bytes out(16);
  // On input the length is the buffer's capacity (16). On success it becomes the reply's size (5).
  uint64_t length = out.size();
  ASSERT_EQ(send(in, out.data(), &length), COS_OK);
  ASSERT_EQ(length, in.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x08, 0x00, 0x00, 0x84, 0x00}));

  const auto requests = m_device.requests();
  ASSERT_EQ(requests.size(), 1u);
  const SimRadioDevice::Request& r = requests[0];
  // A five-byte command still goes out as one 8192-byte frame.
  EXPECT_EQ(r.frame.size(), 8192u);
  EXPECT_TRUE(r.wellFormed);
  EXPECT_TRUE(r.checksumOk);
  // Frame bytes 6 and 7 are checked against fixed values. The payload must come back intact after
  // the frame is taken apart.
  EXPECT_EQ(Bytes(r.frame.begin() + 6, r.frame.begin() + 8), (Bytes{0x70, 0x04}));
  EXPECT_EQ(r.payload, in);

  // One write, then reads past the junk and the two busy frames.
  const auto calls = m_device.layer().calls();
  // Five calls in total: one with mode 1 (the write) and four with mode 2 (junk, busy, busy,
  // reply).
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].context.mode, 1u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].context.mode, 2u);
}

// A null buffer asks only for the size. A short buffer is refused and left untouched, along with
// its length.
TEST_F(RadioKey, ReplyFollowsTheSizeQueryRules) {
  const Bytes in = {0x01, 0x02, 0x03, 0x04};
  // Length 0 with a null out is a size query. The reversed 4-byte reply gives 4.
  uint64_t length = 0;
  ASSERT_EQ(send(in, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 4u);

  Bytes out(3, 0xEE);
  length = out.size();
  // Capacity 3 is less than the 4 needed, so the call fails. The length is not raised to 4, and
  // none of the 0xEE bytes are overwritten.
  EXPECT_EQ(send(in, out.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u) << "a short buffer leaves the length as it was";
  EXPECT_EQ(out, Bytes(3, 0xEE));

  // Each row nulls one pointer. Both rows must be refused with COS_ERR_BASEAPI_INVALID before
  // anything is sent.
  struct Case {
    const char* what;
    const uint8_t* in;
    uint64_t* length;
  } refused[] = {{"null input", nullptr, &length}, {"null length", in.data(), nullptr}};
  // The request count from before the refused calls is compared at the end, so the check proves
  // that none of these calls reached the device.
  const size_t before = m_device.requests().size();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m_dev->sendCommand(m_conn.handle(), nullptr, c.in, 4, out.data(), c.length), COS_ERR_BASEAPI_INVALID);
  }
  // A DevAPI built with a null transport refuses both sendCommand and initdevice, even with a
  // valid handle.
  DevAPI_7315Tevrak detached(nullptr);
  EXPECT_EQ(detached.sendCommand(m_conn.handle(), nullptr, in.data(), in.size(), out.data(), &length),
            COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(detached.initdevice(m_conn.handle(), nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(m_device.requests().size(), before);
}

// Seeding with 7 twice makes rand() replay its first value. If the library's tag generation had
// called rand(), the value after send() would differ from first.
TEST_F(RadioKey, TagIsEchoedAndTheProcessGeneratorIsLeftAlone) {
  // The tag comes from the library's own generator: rand()'s sequence goes on
  // as the caller seeded it.
  std::srand(7);
  const int first = std::rand();
  std::srand(7);
  const Bytes in = {0xAA};
  uint64_t length = 0;
  ASSERT_EQ(send(in, nullptr, &length), COS_OK);
  EXPECT_EQ(std::rand(), first);

  // A reply with another tag is refused by the link.
  m_device.setFaults({0, 0, true, false});
  EXPECT_EQ(send(in, nullptr, &length), COS_ERR_RECEIVE_DATA_INVALID);
}

// Each record is split into three frames. This test checks each frame's header and slice, that all
// nine frames share the first frame's tag, and what refused or failing calls do.
TEST_F(RadioKey, IndexRecordsGoInThreeFramesEachUnderOneTag) {
  auto* test = dynamic_cast<TestAPI_7315Tevrak*>(m_conn.instance()->testAPI());
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->transport(), m_dev->transport());
  // Every frame gets status 0 and an empty body, so only what is written is under test.
  m_device.setHandler([](const SimRadioDevice::Request&) { return SimRadioDevice::Reply{0, {}}; });

  // The three frames carry 3072 + 3072 + 2050 = 8194 bytes of each record.
  Bytes records(3 * TestAPI_7315Tevrak::kRecordSize);
  // Adding i / 8194 puts the record number into each byte. The same offset then holds different
  // bytes in two records, and a frame cut from the wrong record fails the payload check.
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 13 + i / 8194);
  ASSERT_EQ(test->writeIndexFile(m_conn.handle(), nullptr, 2, 3, records.data()), COS_OK);
  const auto sent = m_device.requests();
  // Three records times three frames gives nine requests.
  ASSERT_EQ(sent.size(), 9u);
  const struct {
    uint8_t part, mark;
    size_t offset, length;
  } parts[] = {{0, 0x0C, 0, 3072}, {1, 0x0C, 3072, 3072}, {2, 0x08, 6144, 2050}};
  for (size_t k = 0; k < 3; ++k) {
    for (size_t p = 0; p < 3; ++p) {
      SCOPED_TRACE(testing::Message() << "record " << k << " frame " << p);
      const SimRadioDevice::Request& r = sent[k * 3 + p];
      EXPECT_TRUE(r.checksumOk);
      EXPECT_EQ(r.command, TestAPI_7315Tevrak::kIndexCommandWord);
      // Every frame of the call must carry the tag of the very first frame, not only frames within
      // one record.
      EXPECT_EQ(r.tag, sent[0].tag);
      // Five-byte header {00, 6+k, part, mark, 00}, followed by the slice. Byte 1 is 6, 7 and 8
      // for records 0 to 2 in this call.
      Bytes expected = {0x00, static_cast<uint8_t>(6 + k), parts[p].part, parts[p].mark, 0x00};
      const uint8_t* from = records.data() + k * TestAPI_7315Tevrak::kRecordSize + parts[p].offset;
      expected.insert(expected.end(), from, from + parts[p].length);
      EXPECT_EQ(r.payload, expected);
    }
  }
  // 5-byte header + 3072 = 3077, and 5 + 2050 = 2055 for the last part.
  EXPECT_EQ(sent[0].payload.size(), 3077u);
  EXPECT_EQ(sent[2].payload.size(), 2055u);

  // Refused or empty calls send nothing.
  m_device.clearHistory();
  // A first argument of 0x80 and a null record pointer are both refused. A count of 0 succeeds
  // without sending anything.
  EXPECT_EQ(test->writeIndexFile(m_conn.handle(), nullptr, 0x80, 1, records.data()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(test->writeIndexFile(m_conn.handle(), nullptr, 0, 1, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(test->writeIndexFile(m_conn.handle(), nullptr, 1, 0, records.data()), COS_OK);
  EXPECT_TRUE(m_device.requests().empty());

  // A failing frame ends the call: the record's later frames are not sent.
  m_device.setHandler([](const SimRadioDevice::Request& r) {
    return SimRadioDevice::Reply{static_cast<uint16_t>(r.payload[2] == 1 ? 3 : 0), {}};
  });
  EXPECT_EQ(test->writeIndexFile(m_conn.handle(), nullptr, 0, 2, records.data()), COS_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(m_device.requests().size(), 2u);
}

// The reply is eight data bytes plus 90 00. usage is taken as byte 7 (0x88) followed by bytes 1 to
// 3 (0x22 0x33 0x44), giving 0x88223344; bytes 0 and 4 to 6 are not used.
TEST_F(RadioKey, QuantumKeyUsageTakesByteSevenThenOneToThree) {
  auto* test = m_conn.instance()->testAPI();
  ASSERT_NE(test, nullptr);
  m_device.setHandler([](const SimRadioDevice::Request&) {
    return SimRadioDevice::Reply{0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}};
  });
  uint32_t usage = 0;
  ASSERT_EQ(test->getQuantumKeyUsage(m_conn.handle(), nullptr, 0x5C, &usage), COS_OK);
  EXPECT_EQ(usage, 0x88223344u);
  const auto sent = m_device.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, 0x0470);
  // The argument 0x5C goes out as the last payload byte.
  EXPECT_EQ(sent[0].payload, (Bytes{0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5C}));

  // Seven data bytes are one short of the byte 7 that is read. A bare 6A 82 must map to whatever
  // RecvParser_SKF gives for that status word.
  struct Case {
    const char* what;
    SimBytes reply;
    uint32_t code;
  } cases[] = {
      {"seven bytes", {1, 2, 3, 4, 5, 6, 7, 0x90, 0x00}, COS_ERR_RECEIVE_DATA_INVALID},
      {"a failing status word", {0x6A, 0x82}, RecvParser_SKF::receiveData2COSRet(0x6A82)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler captures c by reference. It is only used inside this iteration, while c is still
    // alive.
    m_device.setHandler([&c](const SimRadioDevice::Request&) { return SimRadioDevice::Reply{0, c.reply}; });
    EXPECT_EQ(test->getQuantumKeyUsage(m_conn.handle(), nullptr, 1, &usage), c.code);
  }
  // A null usage pointer is refused, and testSM4 is not offered on this device.
  EXPECT_EQ(test->getQuantumKeyUsage(m_conn.handle(), nullptr, 1, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(test->testSM4(m_conn.handle(), nullptr, 1), COS_ERR_NOT_SUPPORTED);
}

namespace {

/* A raw device: every byte the host writes is one frame; it answers `reply`. */
class RawSerial : public testing::Test {
 protected:
  // The framer takes everything buffered as one frame and drops nothing. Each write from the host
  // is answered once with m_reply.
  void SetUp() override {
    m_port = SimSerialPort::openPty(
        [](const SimBytes& buffer, size_t* drop) {
          *drop = 0;
          return buffer.size();
        },
        [this](const SimBytes&) { return SimSerialAnswer{{m_reply}, 0, 0}; });
    ASSERT_TRUE(m_port);
    ASSERT_EQ(m_conn.open(kSerialCosType, m_port->path()), COS_OK);
    m_dev = dynamic_cast<DevAPI_SerialSimple*>(m_conn.instance()->devAPI());
    ASSERT_NE(m_dev, nullptr);
    EXPECT_EQ(m_dev->transport(), dynamic_cast<BaseAPIEx_SerialSimple*>(m_conn.ctx->instance->baseAPI()));
  }

  // Six bytes. sendCommandEx asking for 4 gets the first four, and sendCommand asking for 16 never
  // gets enough.
  SimBytes m_reply = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
  // Declared before m_conn, so the port is destroyed after the connection that uses its path.
  std::unique_ptr<SimSerialPort> m_port;
  Connection m_conn;
  DevAPI_SerialSimple* m_dev = nullptr;
};

}  // namespace

// Only COSAPI_CMDSET_BINSTREAM is accepted. Exactly the requested length is returned, and the
// leftover 01 02 of the reply are not read.
TEST_F(RawSerial, SendCommandExReadsExactlyTheExpectedLength) {
  const Bytes in = {0x55, 0xAA};
  Bytes out(8, 0);
  struct Refused {
    const char* what;
    _COSAPI_CMDSET_TYPE kind;
    uint64_t expected;
    uint32_t code;
  } refused[] = {
      {"module frames", COSAPI_CMDSET_SMODULE, 4, COS_ERR_NOT_SUPPORTED},
      {"APDUs", COSAPI_CMDSET_UKEY, 4, COS_ERR_NOT_SUPPORTED},
      {"more than the serial layer holds", COSAPI_CMDSET_BINSTREAM, 102401, COS_ERR_ARGUMENTBAD},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    // Each row starts from its own expected length, so a refused call that changed the length
    // could not affect the next row.
    uint64_t length = c.expected;
    EXPECT_EQ(m_dev->sendCommandEx(m_conn.handle(), nullptr, c.kind, in.data(), in.size(), out.data(), &length),
              c.code);
  }

  // Expecting 4 of the 6 reply bytes gives DE AD BE EF with the length still 4.
  uint64_t length = 4;
  ASSERT_EQ(m_dev->sendCommandEx(m_conn.handle(), nullptr, COSAPI_CMDSET_BINSTREAM, in.data(), in.size(),
                                 out.data(), &length),
            COS_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  // Only the accepted call reached the line.
  const auto frames = m_port->waitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, in);

  uint64_t* noLength = nullptr;
  // A null input is refused even with length 0, as is a null length pointer.
  EXPECT_EQ(m_dev->sendCommandEx(m_conn.handle(), nullptr, COSAPI_CMDSET_BINSTREAM, nullptr, 0, out.data(), &length),
            COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(m_dev->sendCommandEx(m_conn.handle(), nullptr, COSAPI_CMDSET_BINSTREAM, in.data(), in.size(), out.data(),
                                 noLength),
            COS_ERR_BASEAPI_INVALID);
}

TEST_F(RawSerial, SendCommandWaitsForAFullBufferAndEndsInTheTimeOut) {
  // sendCommand asks for a whole reply buffer: a device that answers less
  // leaves the caller with the context's time-out and none of its bytes.
  _cosDeviceContext context{};
  context.timeoutValid = 1;
  context.timeout = 300;
  const Bytes in = {0x01};
  Bytes out(16, 0);
  uint64_t length = out.size();
  // The device answers 6 bytes but 16 are asked for, so the call ends in COS_ERR_DEV_TIMEOUT and
  // the length stays at 16.
  EXPECT_EQ(m_dev->sendCommand(m_conn.handle(), &context, in.data(), in.size(), out.data(), &length),
            COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(length, 16u);
  // For a null mask this device answers not-supported, whereas the radio device answers with a
  // bad-argument error.
  EXPECT_EQ(m_dev->getSupportedDevInfo(nullptr), COS_ERR_NOT_SUPPORTED);
}
