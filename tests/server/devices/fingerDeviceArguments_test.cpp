// Caller texts of any length reach the device's operations (a bus caller
// sends what it likes): an over-long user id or finger name is refused before
// anything writes it to the log, so a 1 MiB argument costs no more than a
// short one. The log lines of this test binary are caught here instead of
// going to syslog.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "COSAPI.h"
#include "COSCommon.h"
#include "fingerDevice.h"
#include "fingerStorage.h"

namespace {

std::mutex g_logMutex;
size_t g_loggedBytes = 0;
size_t g_longestLine = 0;

void record(const char* format, va_list args) {
  char line[4096];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  std::lock_guard<std::mutex> lock(g_logMutex);
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  g_loggedBytes += length;
  if (length > g_longestLine) g_longestLine = length;
}

}  // namespace

// The logging layer's syslog calls land here.
extern "C" void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(format, args);
  va_end(args);
}
extern "C" void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(format, args);
  va_end(args);
}

namespace {

constexpr const char* kClaimer = "fake_claimer";

TEST(FingerDeviceArguments, OverLongTextsAreRefusedBeforeTheyAreLogged) {
  std::string dir = ::testing::TempDir() + "fingerargs.XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string root = dir + "/storage/";

  _COSAPI_ENUM_ELEMENT element{};
  element.cosType = static_cast<_COSAPI_COSTYPE>(56);
  std::strcpy(element.devName, "fingerargs-device");
  fingerDevice device(&element, nullptr, root.c_str());

  const std::string huge(1024 * 1024, 'u');
  const std::string longId(KO_STORE_USER_ID_MAX + 1, 'u');
  const std::string longName(KO_STORE_NAME_MAX + 1, 'n');
  struct Case {
    const char* what;
    const std::string& userId;
    const std::string& name;
  };
  const Case cases[] = {
      {"1 MiB user id", huge, "thumb"},
      {"user id one byte too long", longId, "thumb"},
      {"1 MiB finger name", "alice", huge},
      {"finger name one byte too long", "alice", longName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_loggedBytes = g_longestLine = 0;
    }
    const char* user = c.userId.c_str();
    const char* name = c.name.c_str();
    char* names = nullptr;
    if (c.name == "thumb") {
      EXPECT_EQ(device.listFingers(kClaimer, user, &names), COS_ERR_ARGUMENTBAD);
      EXPECT_EQ(device.deleteAllFingersByUserId(kClaimer, user), COS_ERR_ARGUMENTBAD);
      EXPECT_EQ(device.startVerify(kClaimer, user, 0, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
    }
    EXPECT_EQ(device.deleteFingerByName(kClaimer, user, name), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(device.renameFinger(kClaimer, user, name, "other"), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(device.renameFinger(kClaimer, user, "other", name), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(device.startEnroll(kClaimer, user, name, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(names, nullptr);

    std::lock_guard<std::mutex> lock(g_logMutex);
    EXPECT_LT(g_longestLine, 512u) << "a log line carries the caller's text";
    EXPECT_LT(g_loggedBytes, 8192u);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  EXPECT_FALSE(ec) << dir;
}

}  // namespace
