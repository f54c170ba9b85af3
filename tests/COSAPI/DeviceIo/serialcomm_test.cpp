// The serial transport on pseudo-terminals: line settings read back with
// tcgetattr, exact-length reads, time-outs (and what they cost in CPU time),
// writes, limits and the per-path named lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommUtil_Mutex.h"
#include "CommUtil_Time.h"
#include "DeviceIo_Transports.h"
#include "SerialComm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A pty pair whose slave stays open for the test's life (a master read gives
// EIO once no slave is open), set raw before the code under test opens it.
class Pty {
 public:
  // openpty fills in both ends and the slave's name; if it fails, m_path stays empty, which SetUp
  // checks.
  Pty() {
    char name[128] = {0};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
    m_path = name;
    struct termios t;
    tcgetattr(m_slave, &t);
    cfmakeraw(&t);
    tcsetattr(m_slave, TCSANOW, &t);
  }
  ~Pty() {
    // -1 marks a descriptor never opened or already closed by closeMaster, so the destructor
    // closes each one at most once.
    if (m_master >= 0) close(m_master);
    if (m_slave >= 0) close(m_slave);
  }
  const std::string& path() const { return m_path; }
  int master() const { return m_master; }
  // Closing the master hangs up the line for whoever has the slave open, which the hang-up test
  // relies on.
  void closeMaster() {
    close(m_master);
    m_master = -1;
  }
  // The line as the kernel holds it now.
  struct termios attributes() const {
    struct termios t;
    // The struct is zeroed first, so a failed tcgetattr returns zeros rather than stack contents.
    memset(&t, 0, sizeof t);
    tcgetattr(m_slave, &t);
    return t;
  }
  // A short or failed write fails the test through the ASSERT, which only returns from this void
  // member.
  void send(const Bytes& bytes) const { ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // Whatever the host wrote, waiting at most `ms` for the first byte.
  Bytes drain(int ms = 200) const {
    Bytes out;
    uint8_t chunk[4096];
    struct pollfd p = {m_master, POLLIN, 0};
    // The first poll waits `ms`; later ones wait only 20 ms. So drain returns soon after the
    // stream goes quiet, and returns an empty vector if nothing came within `ms`.
    while (poll(&p, 1, out.empty() ? ms : 20) > 0) {
      const ssize_t n = read(m_master, chunk, sizeof chunk);
      // A zero or failed read ends the drain with whatever was gathered.
      if (n <= 0) break;
      out.insert(out.end(), chunk, chunk + n);
    }
    return out;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

// Only the line fields are set; the rest stays zero, which means mode 0 and no time-out.
_deviceContext lineContext(uint32_t baud, uint8_t flow, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  _deviceContext c{};
  c.baudRate = baud;
  c.flowControl = flow;
  c.dataBits = dataBits;
  c.parity = parity;
  c.stopBits = stopBits;
  return c;
}

_deviceContext ioContext(uint32_t mode, uint64_t timeoutMs = 0) {
  _deviceContext c{};
  c.mode = mode;
  // A time of 0 leaves timeoutValid clear, so the transport uses its own computed time rather than
  // a zero wait.
  c.timeoutValid = timeoutMs != 0;
  c.timeout = timeoutMs;
  return c;
}

// Returns the user plus system CPU time of the calling thread only, in milliseconds: seconds times
// 1000 plus microseconds over 1000.
double threadCpuMs() {
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pty.path().empty()); }
  // Disconnects the handle a test left open; tests that disconnect themselves set handle to null
  // so it is not closed twice.
  void TearDown() override {
    if (handle) {
      EXPECT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DEVIO_OK);
    }
  }
  void connect(const _deviceContext* context) {
    ASSERT_EQ(SerialComm_Connect_Ex(pty.path().c_str(), context, &handle), DEVIO_OK);
    ASSERT_NE(handle, nullptr);
  }
  // Mode 2 reads exactly `length` bytes into buffer; the length is taken by value, so the caller
  // never sees what the transport writes back to it.
  uint32_t read(uint8_t* buffer, uint32_t length, uint64_t timeoutMs) {
    _deviceContext c = ioContext(2, timeoutMs);
    return SerialComm_SendCmd_Ex(handle, &c, nullptr, 0, buffer, &length);
  }
  uint32_t writeBytes(const Bytes& bytes) {
    _deviceContext c = ioContext(1);
    uint32_t none = 0;
    return SerialComm_SendCmd_Ex(handle, &c, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &none);
  }

  Pty pty;
  void* handle = nullptr;
};

// Each rate in the speed table is set as its B constant in both directions; rates outside it (here
// 1200, 0, 14400, 115201 and UINT32_MAX) fall back to B9600.
TEST_F(SerialPortTest, SpeedTableAndRatesMappedTo9600) {
  struct Case {
    uint32_t rate;
    speed_t speed;
  } cases[] = {
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
      {1200, B9600},       {0, B9600},          {14400, B9600},      {115201, B9600},     {UINT32_MAX, B9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    _deviceContext line = lineContext(c.rate, 0, 3, 0, 0);
    void* h = nullptr;
    ASSERT_EQ(SerialComm_Connect_Ex(pty.path().c_str(), &line, &h), DEVIO_OK);
    const struct termios t = pty.attributes();
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // The handle is the transport's record: baudRate keeps the rate as asked and lineSpeed the
    // rate set, so 14400 gives baudRate 14400 and lineSpeed 9600.
    auto* record = static_cast<_SerialComm_Record*>(h);
    EXPECT_EQ(record->baudRate, c.rate);
    EXPECT_EQ(record->lineSpeed, c.speed == B9600 ? 9600u : c.rate);
    EXPECT_EQ(SerialComm_DisConnect_Ex(h, nullptr), DEVIO_OK);
  }
}

// Each case lists the bits its settings must set and clear. Data bits 0 to 3 give CS5 to CS8, and
// any other value gives CS8. Parity 1 is odd, 2 is even and anything else none. Stop bits 1 gives
// two stop bits, any other value one. Flow 1 is CRTSCTS, 2 is IXON, IXOFF and IXANY, and any other
// value neither.
TEST_F(SerialPortTest, CharacterSizeParityStopBitsAndFlowControl) {
  struct Case {
    const char* what;
    _deviceContext line;
    tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
  } cases[] = {
      {"data bits 0", lineContext(9600, 0, 0, 0, 0), CS5, CSIZE & ~CS5, 0, 0},
      {"data bits 1", lineContext(9600, 0, 1, 0, 0), CS6, CSIZE & ~CS6, 0, 0},
      {"data bits 2", lineContext(9600, 0, 2, 0, 0), CS7, CSIZE & ~CS7, 0, 0},
      {"data bits 3", lineContext(9600, 0, 3, 0, 0), CS8, 0, 0, 0},
      {"data bits 200", lineContext(9600, 0, 200, 0, 0), CS8, 0, 0, 0},
      {"odd parity", lineContext(9600, 0, 3, 1, 0), PARENB | PARODD, 0, 0, 0},
      {"even parity", lineContext(9600, 0, 3, 2, 0), PARENB, PARODD, 0, 0},
      {"parity 9 is none", lineContext(9600, 0, 3, 9, 0), 0, PARENB | PARODD, 0, 0},
      {"two stop bits", lineContext(9600, 0, 3, 0, 1), CSTOPB, 0, 0, 0},
      {"stop bits 2 is one", lineContext(9600, 0, 3, 0, 2), 0, CSTOPB, 0, 0},
      {"hardware flow", lineContext(9600, 1, 3, 0, 0), CRTSCTS | CLOCAL | CREAD, 0, 0, IXON | IXOFF},
      {"software flow", lineContext(9600, 2, 3, 0, 0), CLOCAL | CREAD, CRTSCTS, IXON | IXOFF | IXANY, 0},
      {"no flow", lineContext(9600, 0, 3, 0, 0), CLOCAL | CREAD, CRTSCTS, 0, IXON | IXOFF | IXANY},
      {"flow 7 is none", lineContext(9600, 7, 3, 0, 0), CLOCAL | CREAD, CRTSCTS, 0, IXON | IXOFF | IXANY},
  };
  // A pseudo-terminal keeps CS8 and clears PARENB whatever it is asked, so the
  // character size and parity are read from the record the transport builds;
  // everything else is read back from the line.
  const tcflag_t frameBits = CSIZE | PARENB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct termios built;
    // The built termios is checked in full, frame bits included, before the line is set.
    ASSERT_EQ(SerialComm_Inner_MakeTermios(&c.line, &built), DEVIO_OK);
    EXPECT_EQ(built.c_cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(built.c_cflag & c.cflagClear, 0u);
    EXPECT_EQ(built.c_iflag & c.iflagSet, c.iflagSet);
    EXPECT_EQ(built.c_iflag & c.iflagClear, 0u);

    void* h = nullptr;
    ASSERT_EQ(SerialComm_Connect_Ex(pty.path().c_str(), &c.line, &h), DEVIO_OK);
    const struct termios t = pty.attributes();
    EXPECT_EQ(t.c_cflag & c.cflagSet & ~frameBits, c.cflagSet & ~frameBits);
    EXPECT_EQ(t.c_cflag & c.cflagClear & ~frameBits, 0u);
    EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
    EXPECT_EQ(t.c_iflag & c.iflagClear, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw
    // VMIN 1 and VTIME 1 hold in every case: a read waits for a first byte, then ends after a
    // tenth of a second with no further byte.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    // Software flow keeps the requested rate.
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(SerialComm_DisConnect_Ex(h, nullptr), DEVIO_OK);
  }
}

// A null context gives 115200, CS8, no parity, one stop bit and no hardware flow. A zeroed one
// gives each field's zero meaning: rate 0 falls back to 9600, data bits 0 give CS5, and no parity,
// stop or flow bits are set.
TEST_F(SerialPortTest, NullAndZeroedContextsGiveTheirDefaults) {
  struct termios built;
  ASSERT_EQ(SerialComm_Inner_MakeTermios(nullptr, &built), DEVIO_OK);
  EXPECT_EQ(cfgetospeed(&built), B115200);
  EXPECT_EQ(built.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(built.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  const _deviceContext zero{};
  ASSERT_EQ(SerialComm_Inner_MakeTermios(&zero, &built), DEVIO_OK);
  EXPECT_EQ(cfgetospeed(&built), B9600);
  EXPECT_EQ(built.c_cflag & CSIZE, static_cast<tcflag_t>(CS5));
  EXPECT_EQ(built.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(built.c_iflag & (IXON | IXOFF), 0u);

  connect(nullptr);
  struct termios t = pty.attributes();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(static_cast<_SerialComm_Record*>(handle)->lineSpeed, 115200u);
  // Nulling handle keeps TearDown from disconnecting it a second time.
  ASSERT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DEVIO_OK);
  handle = nullptr;

  // Twice: the second time the line already stands as the pseudo-terminal
  // can set it (CS8, not CS5), which the C library reports as EINVAL.
  for (int round = 0; round < 2; ++round) {
    // Connect must return OK in both rounds, so the EINVAL of the second round does not fail it.
    connect(&zero);
    t = pty.attributes();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    // Requested 0, set 9600: the read time is computed from what was set.
    auto* record = static_cast<_SerialComm_Record*>(handle);
    EXPECT_EQ(record->baudRate, 0u);
    EXPECT_EQ(record->lineSpeed, 9600u);
    ASSERT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DEVIO_OK);
    handle = nullptr;
  }
}

// Without a valid time in the context, the time is length × 20 / speed truncated to whole seconds,
// plus 5 s, in ms: 4800 bytes at 9600 give 10 s + 5 s = 15000. A valid context time is used as it
// stands, even 1 ms for 100000 bytes.
TEST(SerialTransferTime, ComputedFromTheSpeedSetAndNeverDividesByZero) {
  struct Case {
    uint32_t speed;
    uint32_t length;
    uint64_t timeoutMs;  // 0: not valid
    uint64_t expect;
  } cases[] = {
      {57600, 10, 0, 5000},           // 10 x 20 / 57600 = 0, + 5 s
      {9600, 4800, 0, 15000},         // 10 s + 5 s
      {9600, 102400, 0, 218000},      // 213 s + 5 s
      {0, 9600, 0, 25000},            // an unset speed counts as 9600
      {115200, 1, 300, 300},          // the context's time wins
      {115200, 100000, 1, 1},
  };
  for (const Case& c : cases) {
    // Only lineSpeed is set, so the computation reads the speed that was set, not baudRate.
    _SerialComm_Record record{};
    record.lineSpeed = c.speed;
    _deviceContext ctx = ioContext(2, c.timeoutMs);
    EXPECT_EQ(SerialComm_Inner_TransferTimeMs(&record, &ctx, c.length), c.expect) << c.speed << " " << c.length;
  }
  // No record and no context count as 9600 with no time given: 9600 × 20 / 9600 = 20 s, plus 5 s.
  EXPECT_EQ(SerialComm_Inner_TransferTimeMs(nullptr, nullptr, 9600), 25000u);
}

TEST_F(SerialPortTest, ReadsExactlyTheAskedLengthAcrossSeveralArrivals) {
  connect(nullptr);
  // Six two-byte pairs arrive 15 ms apart, so each read must gather several arrivals.
  std::thread device([&] {
    for (uint8_t i = 0; i < 6; ++i) {
      pty.send({i, static_cast<uint8_t>(i + 0x10)});
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  uint8_t first[5] = {0};
  EXPECT_EQ(read(first, sizeof first, 2000), DEVIO_OK);
  uint8_t second[7] = {0};
  EXPECT_EQ(read(second, sizeof second, 2000), DEVIO_OK);
  device.join();
  EXPECT_EQ(Bytes(first, first + 5), (Bytes{0x00, 0x10, 0x01, 0x11, 0x02}));
  // The second read begins inside the third pair with 0x12, which shows that no byte beyond the
  // first read's length is lost between reads.
  EXPECT_EQ(Bytes(second, second + 7), (Bytes{0x12, 0x03, 0x13, 0x04, 0x14, 0x05, 0x15}));
}

TEST_F(SerialPortTest, TimeOutSleepsInsteadOfSpinning) {
  connect(nullptr);
  pty.send({0xAA, 0xBB});  // part of what is asked arrives, then nothing
  uint8_t buffer[4] = {0x11, 0x11, 0x11, 0x11};
  // CPU time and wall time are measured around the read. It must wait out roughly the 400 ms (with
  // 10 ms of slack on the low side) yet use under 60 ms of CPU, which a loop polling without
  // sleeping would exceed.
  const double cpuBefore = threadCpuMs();
  const uint64_t start = CommUtil_GetMonotonicMs();
  EXPECT_EQ(read(buffer, sizeof buffer, 400), DEVIO_ERR_TIMEOUT);
  const uint64_t elapsed = CommUtil_GetMonotonicMs() - start;
  const double cpu = threadCpuMs() - cpuBefore;
  EXPECT_GE(elapsed, 390u);
  EXPECT_LT(elapsed, 1500u);
  EXPECT_LT(cpu, 60.0) << "a time-out of 400 ms cost " << cpu << " ms of CPU time";
  // The bytes received before the time-out never reach the caller.
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x11, 0x11, 0x11, 0x11}));
}

TEST_F(SerialPortTest, HungUpLineFailsAtOnce) {
  // Closing the master hangs up the line; the read must fail within 1 s instead of waiting out its
  // 5 s.
  connect(nullptr);
  pty.closeMaster();
  uint8_t buffer[4];
  const uint64_t start = CommUtil_GetMonotonicMs();
  EXPECT_EQ(read(buffer, sizeof buffer, 5000), DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_LT(CommUtil_GetMonotonicMs() - start, 1000u);
}

TEST_F(SerialPortTest, WritesEveryByte) {
  connect(nullptr);
  Bytes frame(3000);
  // Byte i is i × 7 mod 256, so a lost or reordered byte shows in the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  // The write runs on its own thread because it may block until the main thread drains the master.
  std::thread host([&] { EXPECT_EQ(writeBytes(frame), DEVIO_OK); });
  Bytes got;
  while (got.size() < frame.size()) {
    Bytes more = pty.drain(2000);
    // Two seconds with nothing ends the loop, so a stalled write fails the comparison rather than
    // hanging the test.
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  host.join();
  EXPECT_EQ(got, frame);
}

// Bytes that arrived before a write (a reply whose reader had given up) are
// never read as what came after it; a write the transport refuses keeps them.
TEST_F(SerialPortTest, WriteDiscardsTheInputThatCameBeforeIt) {
  connect(nullptr);
  // The host side's own descriptor tells when the bytes sent from the master have arrived, before
  // the write is made.
  const int hostFd = static_cast<_SerialComm_Record*>(handle)->fd;
  auto arrived = [hostFd] {
    struct pollfd p = {hostFd, POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
  };
  pty.send({0xEF, 0x01, 0xFF, 0xFF, 0x99});
  ASSERT_TRUE(arrived());
  // The write throws away the five stale bytes, so the read gets only 0x55 0x66, which were sent
  // after it.
  ASSERT_EQ(writeBytes({0x01, 0x02}), DEVIO_OK);
  EXPECT_EQ(pty.drain(), (Bytes{0x01, 0x02}));
  pty.send({0x55, 0x66});
  uint8_t reply[2] = {0};
  EXPECT_EQ(read(reply, sizeof reply, 1000), DEVIO_OK);
  EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x55, 0x66}));

  pty.send({0x77});
  ASSERT_TRUE(arrived());
  // A write one byte over the staging size is refused before any input is discarded: the 0x77 that
  // arrived first is still read.
  EXPECT_EQ(writeBytes(Bytes(SERIALCOMM_STAGING_SIZE + 1, 0x5A)), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(read(reply, 1, 1000), DEVIO_OK);
  EXPECT_EQ(reply[0], 0x77);
}

// The staging size bounds both directions: a write one byte over sends nothing, and a read one
// byte over fails the same way.
TEST_F(SerialPortTest, RefusesWhatItCannotStage) {
  connect(nullptr);
  Bytes big(SERIALCOMM_STAGING_SIZE + 1, 0x5A);
  EXPECT_EQ(writeBytes(big), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(pty.drain(50).empty()) << "nothing may go out";

  Bytes reply(SERIALCOMM_STAGING_SIZE + 1);
  uint32_t length = static_cast<uint32_t>(reply.size());
  _deviceContext c = ioContext(2, 100);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &c, nullptr, 0, reply.data(), &length), DEVIO_ERR_BUFFER_TOO_SMALL);
}

// Only modes 1 and 2 are accepted here. A null handle or context, a write with no data or zero
// length, and a read with no buffer, no length or zero length are all refused, and nothing goes
// out.
TEST_F(SerialPortTest, ArgumentChecks) {
  connect(nullptr);
  uint8_t byte = 0x01;
  uint32_t length = 1;
  uint32_t zero = 0;
  _deviceContext write1 = ioContext(1);
  _deviceContext read2 = ioContext(2, 50);
  _deviceContext both = ioContext(0);
  _deviceContext three = ioContext(3);
  EXPECT_EQ(SerialComm_SendCmd_Ex(nullptr, &write1, &byte, 1, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, nullptr, &byte, 1, &byte, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &both, &byte, 1, &byte, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &three, &byte, 1, &byte, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &write1, nullptr, 1, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &write1, &byte, 0, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &read2, nullptr, 0, nullptr, &length), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &read2, nullptr, 0, &byte, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &read2, nullptr, 0, &byte, &zero), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_TRUE(pty.drain(30).empty());

  // h is seeded nonzero to show that a failed connect clears it.
  void* h = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(SerialComm_Connect_Ex(nullptr, nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(SerialComm_Connect_Ex(pty.path().c_str(), nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_DisConnect_Ex(nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_Reset_Ex(handle, nullptr, nullptr, nullptr), DEVIO_OK);
}

TEST(SerialConnect, OpenAndLineFailures) {
  void* h = reinterpret_cast<void*>(0x1);
  // A path that does not exist fails the open and clears h.
  EXPECT_EQ(SerialComm_Connect_Ex("/dev/ko210-no-such-port", nullptr, &h), DEVIO_ERR_CONNECT_FAIL);
  EXPECT_EQ(h, nullptr);
  // A character device that is no terminal cannot take a line setting.
  EXPECT_EQ(SerialComm_Connect_Ex("/dev/null", nullptr, &h), DEVIO_ERR_3RD_LIB_INIT_FAIL);
  EXPECT_EQ(h, nullptr);
  // The failed connect leaves no reference on the path's named lock.
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("SerialComm_Lock_/dev/null"), 0u);
}

TEST_F(SerialPortTest, EachConnectionHoldsTheNamedLockOfItsPath) {
  // The lock's name is "SerialComm_Lock_" followed by the path; each connection adds one reference
  // and each disconnect removes one.
  const std::string name = "SerialComm_Lock_" + pty.path();
  connect(nullptr);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(name.c_str()), 1u);
  void* second = nullptr;
  ASSERT_EQ(SerialComm_Connect_Ex(pty.path().c_str(), nullptr, &second), DEVIO_OK);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(name.c_str()), 2u);
  // Both records share one mutex: while one thread holds it, the other's
  // exchange waits.
  auto* a = static_cast<_SerialComm_Record*>(handle);
  auto* b = static_cast<_SerialComm_Record*>(second);
  EXPECT_EQ(a->mutex, b->mutex);
  // While the test thread holds the shared mutex, the other thread's send cannot finish. After 100
  // ms it must still be waiting, and once the mutex is unlocked its byte goes out.
  ASSERT_EQ(CommUtil_Mutex_Lock(a->mutex), 0u);
  std::atomic<bool> done{false};
  std::thread other([&] {
    _deviceContext c = ioContext(1);
    uint8_t byte = 0x42;
    EXPECT_EQ(SerialComm_SendCmd_Ex(second, &c, &byte, 1, nullptr, nullptr), DEVIO_OK);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  ASSERT_EQ(CommUtil_Mutex_Unlock(a->mutex), 0u);
  other.join();
  EXPECT_EQ(pty.drain(), Bytes{0x42});
  EXPECT_EQ(SerialComm_DisConnect_Ex(second, nullptr), DEVIO_OK);
  // The remaining reference is the fixture's handle, released in TearDown.
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(name.c_str()), 1u);
}

TEST(SerialTypeTable, TypeTwentyCarriesTheSerialTransport) {
  // Type 20 maps to a list holding the serial connect and send functions; type 21 has no serial
  // list.
  const _DEV_FUNCLIST* list = DeviceIo_Inner_SerialCommFuncList(static_cast<_DEV_DEVTYPE>(20));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Connect, &SerialComm_Connect_Ex);
  EXPECT_EQ(list->SendCmd, &SerialComm_SendCmd_Ex);
  EXPECT_EQ(DeviceIo_Inner_SerialCommFuncList(static_cast<_DEV_DEVTYPE>(21)), nullptr);
}

}  // namespace
