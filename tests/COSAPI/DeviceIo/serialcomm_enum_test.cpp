// Port discovery through an emulated /sys/class/tty (umockdev): ports of
// other drivers first, then the serial8250 ports that answer TIOCGSERIAL with
// a UART type; then a module found that way, reached through the dispatch.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo.h"
#include "SerialComm.h"
#include "SimSerialTestbed.h"
#include "SyslogCapture.h"

namespace {

// Splits a list of NUL-terminated paths: it takes the C string at `at`, steps past it and its NUL,
// and stops at `length` or at an empty entry, which is the closing NUL. For "/dev/a\0/dev/b\0\0"
// (length 15), `at` goes 0, 7, 14 and stops at list[14], giving two paths.
std::vector<std::string> listOf(const std::vector<char>& list, uint32_t length) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < length && list[at] != '\0') {
    out.emplace_back(&list[at]);
    at += out.back().size() + 1;
  }
  return out;
}

class SerialDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the emulation the test is skipped, not failed.
    if (!SimSerialTestbed::available()) GTEST_SKIP() << "needs umockdev-wrapper";
    testbed = std::make_unique<SimSerialTestbed>();
  }
  std::unique_ptr<SimSerialTestbed> testbed;
};

// With no port, a size query reports length 1 (the lone closing NUL) and count 0; count starts at
// 99 to show it was written. A null length or count is an argument error, while a null buffer is
// only a size query.
TEST_F(SerialDiscovery, NoPortsIsASingleTerminator) {
  uint32_t length = 0;
  uint32_t count = 99;
  ASSERT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, &count), DEVIO_OK);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(count, 0u);
  // The buffer is pre-filled with 'x' to show that the call wrote the NUL at index 0 and cut
  // length from 4 to 1.
  std::vector<char> list(4, 'x');
  length = 4;
  ASSERT_EQ(SerialComm_EnumDevice_Ex(nullptr, list.data(), &length, &count), DEVIO_OK);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(list[0], '\0');
  EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, nullptr, &count), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

// A machine (or container) without a tty class has no serial port: the
// listing is empty, nothing reaches the standard error and the log line is a
// debug one. A tty class that cannot be read is worth a warning.
TEST_F(SerialDiscovery, ATtyClassThatCannotBeOpenedListsNoPortAndAlarmsOnlyWhenItIsThere) {
  const char* root = getenv("UMOCKDEV_DIR");
  ASSERT_NE(root, nullptr);
  const std::string classDir = std::string(root) + "/sys/class";
  struct Row {
    const char* what;
    bool fileAtTheClass;
    int priority;
  };
  // The second row leaves a regular file where the tty class directory would be, so it must run
  // after the row that needs no class at all.
  for (const Row& row : {Row{"no tty class", false, LOG_DEBUG}, Row{"a file at the tty class", true, LOG_WARNING}}) {
    SCOPED_TRACE(row.what);
    if (row.fileAtTheClass) {
      mkdir((std::string(root) + "/sys").c_str(), 0755);
      mkdir(classDir.c_str(), 0755);
      std::ofstream(classDir + "/tty") << "not a directory\n";
    }
    syslogcapture::clear();
    // The file takes the standard error during the call; it is unlinked at once, so it disappears
    // when closed.
    char errPath[] = "/tmp/kotest-stderr.XXXXXX";
    const int errFile = mkstemp(errPath);
    ASSERT_GE(errFile, 0);
    unlink(errPath);
    // Flushing on both sides of the call keeps earlier output out of the capture and pushes the
    // call's own output into the file before fd 2 is restored.
    fflush(stderr);
    const int savedErr = dup(2);
    dup2(errFile, 2);
    uint32_t length = 0;
    uint32_t count = 99;
    const uint32_t rc = SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, &count);
    fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    EXPECT_EQ(rc, DEVIO_OK);
    EXPECT_EQ(count, 0u);
    // The offset of the end is the file's size, so 0 means the call wrote nothing there.
    EXPECT_EQ(lseek(errFile, 0, SEEK_END), 0) << "nothing goes to the standard error";
    close(errFile);
    EXPECT_EQ(syslogcapture::priorities("opendir /sys/class/tty/ failed"), std::vector<int>{row.priority})
        << syslogcapture::text();
  }
}

// Of the two serial8250 ports, one reports UART type 4 and one type 0; only the latter is left
// out, giving three paths.
TEST_F(SerialDiscovery, OtherDriversFirstThenRealUarts) {
  ASSERT_TRUE(testbed->addPort("ttyS0", "serial8250", 4)) << testbed->error();
  ASSERT_TRUE(testbed->addPort("ttyUSB0", "ftdi_sio")) << testbed->error();
  ASSERT_TRUE(testbed->addPort("ttyS1", "serial8250", 0)) << testbed->error();  // no UART behind it
  ASSERT_TRUE(testbed->addPort("ttyACM0", "cdc_acm")) << testbed->error();

  uint32_t length = 0;
  uint32_t count = 0;
  ASSERT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, &count), DEVIO_OK);
  const int asked = testbed->serialInfoRequests();
  EXPECT_EQ(asked, 2) << "each serial8250 port is asked once, the others never";
  EXPECT_EQ(count, 3u);
  const uint32_t needed = length;
  // 12 + 12 + 10 characters, a NUL after each path and a closing NUL: 38 bytes.
  EXPECT_EQ(needed, std::string("/dev/ttyUSB0").size() + std::string("/dev/ttyACM0").size() +
                        std::string("/dev/ttyS0").size() + 3 + 1);

  std::vector<char> list(needed);
  // One byte short fails, yet the call still reports the needed length and the count.
  length = needed - 1;
  EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, list.data(), &length, &count), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(count, 3u);

  length = needed;
  ASSERT_EQ(SerialComm_EnumDevice_Ex(nullptr, list.data(), &length, &count), DEVIO_OK);
  const auto ports = listOf(list, length);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[2], "/dev/ttyS0") << "the genuine 8250 port comes after the others";
  // The order among other drivers' ports is not fixed.
  EXPECT_TRUE((ports[0] == "/dev/ttyUSB0" && ports[1] == "/dev/ttyACM0") ||
              (ports[0] == "/dev/ttyACM0" && ports[1] == "/dev/ttyUSB0"));
  EXPECT_EQ(list[needed - 1], '\0');
  EXPECT_EQ(list[needed - 2], '\0');
}

TEST_F(SerialDiscovery, APortFoundByDiscoveryCarriesBytesBothWays) {
  ASSERT_TRUE(testbed->addPort("ttyUSB3", "cp210x")) << testbed->error();
  // The master is the test's end of the emulated port, where it plays the module.
  const int master = testbed->masterFd("ttyUSB3");
  ASSERT_GE(master, 0);

  std::vector<_DEV_ENUM_ELEMENT> records(8);
  uint32_t count = static_cast<uint32_t>(records.size());
  // count goes in as the room in records and comes back as the number filled.
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DEVIO_OK);
  const _DEV_ENUM_ELEMENT* found = nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (records[i].devType == static_cast<_DEV_DEVTYPE>(20)) found = &records[i];
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->path, "/dev/ttyUSB3");

  void* handle = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(found, nullptr, &handle), DEVIO_OK);
  // Mode 1 only sends, so no reply buffer or length is needed.
  _deviceContext w{};
  w.mode = 1;
  const uint8_t ping[] = {0xEF, 0x01, 0x02};
  ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &w, ping, sizeof ping, nullptr, nullptr), DEVIO_OK);
  uint8_t seen[3] = {0};
  size_t got = 0;
  struct pollfd p = {master, POLLIN, 0};
  // Bytes may come in pieces, so reads go on until three arrive or two seconds pass with none.
  while (got < sizeof seen && poll(&p, 1, 2000) > 0) {
    const ssize_t n = read(master, seen + got, sizeof seen - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, sizeof seen);
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + 3), std::vector<uint8_t>(ping, ping + 3));

  const uint8_t pong[] = {0x07, 0x00, 0x0A};
  ASSERT_EQ(write(master, pong, sizeof pong), 3);
  _deviceContext r{};
  // Mode 2 only reads, exactly the three bytes that length asks for, waiting up to 2000 ms; the
  // reply was written first, so it is already waiting.
  r.mode = 2;
  r.timeoutValid = 1;
  r.timeout = 2000;
  uint8_t reply[3] = {0};
  uint32_t length = sizeof reply;
  ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &r, nullptr, 0, reply, &length), DEVIO_OK);
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 3), std::vector<uint8_t>(pong, pong + 3));
  EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_OK);
}

}  // namespace
