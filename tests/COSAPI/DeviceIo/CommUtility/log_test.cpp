// Log lines as they reach syslog: the test binds its own datagram socket at
// /dev/log (inside a private /dev, see run_with_private_dev.sh) and reads
// what the logging layer sends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommUtil_Log.h"
#include "CommUtil_RetCode.h"

namespace {

class SyslogSink : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only inside the private, empty /dev of run_with_private_dev.sh: never
    // take over a real machine's /dev/log.
    if (access("/dev/null", F_OK) == 0) GTEST_SKIP() << "run through run_with_private_dev.sh";
    unlink("/dev/log");
    m_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(m_fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    ASSERT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    int size = 4 * 1024 * 1024;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    timeval tv{5, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void TearDown() override {
    if (m_fd >= 0) close(m_fd);
    unlink("/dev/log");
  }

  struct Line {
    int priority = -1;
    std::string tag;
    std::string message;
  };

  // Reads one datagram: "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE".
  Line next() {
    std::vector<char> buffer(2 * 1024 * 1024);
    ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
    Line line;
    if (n <= 0) return line;
    std::string raw(buffer.data(), static_cast<size_t>(n));
    if (!raw.empty() && raw.back() == '\0') raw.pop_back();
    size_t close = raw.find('>');
    line.priority = std::stoi(raw.substr(1, close - 1));
    size_t tagStart = close + 1 + 16;  // the timestamp "Mmm dd hh:mm:ss "
    size_t bracket = raw.find('[', tagStart);
    line.tag = raw.substr(tagStart, bracket - tagStart);
    size_t body = raw.find("]: ", bracket);
    line.message = raw.substr(body + 3);
    return line;
  }

  int m_fd = -1;
};

constexpr int kFacilitySyslog = 5 << 3;

TEST_F(SyslogSink, LineHasFileLineFunctionAndMessageUnderDefaultTag) {
  ASSERT_EQ(CommUtil_RecLog(nullptr, 1, "file.cpp", "doWork", 42, "value %d of %s", 7, "x"), COMMUTIL_OK);
  Line line = next();
  EXPECT_EQ(line.priority, kFacilitySyslog | 3);
  EXPECT_EQ(line.tag, "korvane");
  EXPECT_EQ(line.message, "file.cpp:42:doWork: value 7 of x");
}

TEST_F(SyslogSink, LevelsMapToPriorities) {
  const struct {
    uint32_t level;
    int priority;
  } cases[] = {{0, 2}, {1, 3}, {2, 4}, {3, 6}, {4, 7}, {5, 7}, {6, 7}, {7, 7}, {0xFFFFFFFFu, 7}};
  for (const auto& c : cases) {
    CommUtil_RecLog("kobio", c.level, "f", "g", 1, "level");
    Line line = next();
    EXPECT_EQ(line.priority, kFacilitySyslog | c.priority) << "level " << c.level;
    EXPECT_EQ(line.tag, "kobio");
  }
}

TEST_F(SyslogSink, OutsideTextIsNeverAFormat) {
  CommUtil_RecLog("t", 3, "a%sb.c", "f%n", 3, "%s", "%s%s%n");
  EXPECT_EQ(next().message, "a%sb.c:3:f%n: %s%s%n");
}

TEST_F(SyslogSink, RecDataWritesHeaderAndLowercaseHex) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  CommUtil_RecData(nullptr, 3, "f.c", "fn", 9, "data", bytes, 2);
  EXPECT_EQ(next().message, "f.c:9:fn: DATA[ data ] length [ 2 ]: 0aff");
  CommUtil_RecData(nullptr, 3, "f.c", "fn", 9, "empty", bytes, 0);
  EXPECT_EQ(next().message, "f.c:9:fn: DATA[ empty ] length [ 0 ]: ");
}

// A line of about 1 MiB is more than a local datagram socket carries, so the
// test checks that both calls succeed without overrunning (the sanitizers
// watch the buffers) and that whatever does arrive is cut to the buffer.
TEST_F(SyslogSink, OverlongMessageAndDumpAreCut) {
  std::string big(COMMUTIL_LOG_BUFFER_SIZE + 100, 'a');
  EXPECT_EQ(CommUtil_RecLog(nullptr, 3, "f", "g", 1, "%s", big.c_str()), COMMUTIL_OK);
  std::vector<unsigned char> data(COMMUTIL_LOG_BUFFER_SIZE, 0x5A);
  EXPECT_EQ(CommUtil_RecData(nullptr, 3, "f", "g", 1, "t", data.data(), data.size()), COMMUTIL_OK);
  CommUtil_RecLog(nullptr, 3, "f", "g", 1, "marker");
  for (int i = 0; i < 3; ++i) {
    Line line = next();
    ASSERT_GE(line.priority, 0) << "the marker line never arrived";
    if (line.message == "f:1:g: marker") return;
    EXPECT_LT(line.message.size(), COMMUTIL_LOG_BUFFER_SIZE + 16);
  }
  FAIL() << "the marker line never arrived";
}

TEST_F(SyslogSink, ConcurrentTagsNeverSwap) {
  constexpr int kLines = 40;
  auto writer = [](const char* tag) {
    for (int i = 0; i < kLines; ++i) CommUtil_RecLog(tag, 3, "f", "g", 1, "%s", tag);
  };
  std::thread a(writer, "tag-alpha");
  std::thread b(writer, "tag-beta");
  int seen = 0;
  for (; seen < 2 * kLines; ++seen) {
    Line line = next();
    if (line.priority < 0) break;
    EXPECT_EQ(line.message, "f:1:g: " + line.tag) << "line " << seen;
  }
  a.join();
  b.join();
  EXPECT_EQ(seen, 2 * kLines);
}

}  // namespace
