// The device configuration as the service reads it: a table of files and
// what the getters then answer; the bounded read; reloading after a failure;
// the warnings that name a mistake; the canonical composed text and storing
// it. The log lines of this test binary are caught here instead of going to
// syslog.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI.h"
#include "COSCommon.h"
#include "ORB_Util.h"
#include "SerialComm.h"
#include "ServiceHarness.h"
#include "deviceConfig.h"

namespace {

// Guards g_logLines, because the code under test may log from any of its threads while a test
// reads and clears the list in takeWarnings.
std::mutex g_logMutex;
// Each entry holds the priority with the facility bits stripped, and the formatted text. Entries
// pile up across tests until takeWarnings clears them, so a test calls it once before the action
// it checks.
std::vector<std::pair<int, std::string>> g_logLines;

// Formats one call's arguments into text and appends it under the lock. The formatting happens
// before the lock is taken, so a slow format never blocks another thread's append.
void record(int priority, const char* format, va_list args) {
  char line[4096];
  // vsnprintf cuts a longer line at 4095 characters and always ends it with a zero, so an
  // oversized message is kept truncated rather than overrunning the buffer.
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(g_logMutex);
  // LOG_PRI keeps only the level. A call made as LOG_DAEMON | LOG_WARNING is therefore stored as
  // LOG_WARNING and counted by takeWarnings.
  g_logLines.emplace_back(LOG_PRI(priority), line);
}

}  // namespace

// The logging layer's syslog calls land here.
extern "C" void syslog(int priority, const char* format, ...) {
  // This definition, in the test executable itself, is what the logging layer's syslog calls
  // resolve to, so their lines land in g_logLines and never reach the system log.
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}
// glibc's fortified headers turn syslog calls into __syslog_chk when _FORTIFY_SOURCE is on. The
// flag argument is ignored and the message is recorded the same way, so a build with or without
// fortification still captures every line.
extern "C" void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

namespace {

// The warnings logged since the last call, each line's text.
std::vector<std::string> takeWarnings() {
  // The read and the clear below happen under one lock, so a line logged concurrently is either
  // returned here or kept for the next call, never lost in between.
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::vector<std::string> out;
  // Only LOG_WARNING lines are returned. Lines of every other level are dropped by the clear
  // below, so they never count toward the single-warning checks.
  for (const auto& line : g_logLines)
    if (line.first == LOG_WARNING) out.push_back(line.second);
  // All lines are cleared, not just the warnings. The next call therefore sees only what was
  // logged after this one.
  g_logLines.clear();
  return out;
}

// The success code of the COSAPI getters; the return-code name test maps 0 to "OK".
constexpr uint32_t kOk = 0;

// A 128-digit hex text, the length the key fields need according to the warning for a malformed
// key. It is written in lower case, so the table test can derive a capitalised copy from it.
const std::string kKeyHex =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
    "f0e1d2c3b4a5968778695a4b3c2d1e0f0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Turns each pair of hex digits into one byte, so the 128 digits of kKeyHex give 64 bytes. The i +
// 1 < size bound drops a trailing odd digit, so "0a1" gives {0x0a}. stoi with base 16 throws on a
// pair that is not hex.
std::vector<unsigned char> keyBytes(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Each test gets a fresh temporary directory, removed with its contents afterwards. m_path names a
// configuration file inside it that no test has written yet.
class DeviceConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path would make m_path a file at the root of the file system, so the test stops
    // instead.
    ASSERT_FALSE(m_dir.path().empty());
    m_path = m_dir.path() + "/com.korvane.ko210.devconf";
  }
  // Truncates and rewrites the same file, which gives it a new modification time. Binary mode
  // writes the text byte for byte, including the zero byte one table row embeds.
  void write(const std::string& text) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Uses the two-call protocol: a null buffer asks for the count, and a second call fills a buffer
  // of that size. The enum values are widened to uint32_t so they compare directly with
  // FileCase::types.
  std::vector<uint32_t> types(deviceConfig& config) {
    uint64_t count = 0;
    EXPECT_EQ(config.getSupportedCOSTypes(nullptr, &count), kOk);
    std::vector<_COSAPI_COSTYPE> values(count);
    EXPECT_EQ(config.getSupportedCOSTypes(values.data(), &count), kOk);
    return std::vector<uint32_t>(values.begin(), values.end());
  }
  // The same two-call protocol, for the product ids.
  std::vector<uint32_t> pids(deviceConfig& config) {
    uint64_t count = 0;
    EXPECT_EQ(config.getSupportedCOSPIDs(nullptr, &count), kOk);
    std::vector<uint32_t> values(count);
    EXPECT_EQ(config.getSupportedCOSPIDs(values.data(), &count), kOk);
    return values;
  }
  // getUartPaths returns C strings indexed below getUartPathCount. Each one is copied into a
  // std::string so that comparisons do not depend on the config object's storage.
  std::vector<std::string> paths(deviceConfig& config) {
    std::vector<std::string> values;
    for (uint64_t i = 0; i < config.getUartPathCount(); ++i) values.emplace_back(config.getUartPaths()[i]);
    return values;
  }
  // The length the size query reports counts the terminating zero, which the compose test checks
  // as size() + 1. After the fill, resize drops that zero, so the returned text is the JSON alone.
  std::string compose(deviceConfig& config) {
    uint64_t length = 0;
    EXPECT_EQ(config.composeJson(nullptr, &length), kOk);
    std::string text(length, '\0');
    EXPECT_EQ(config.composeJson(text.data(), &length), kOk);
    text.resize(length - 1);
    return text;
  }

  // Owns the directory. Being a member, it is removed when the fixture ends, after every
  // deviceConfig made in the test body has gone.
  kotest::TempDir m_dir;
  std::string m_path;
};

// One row of the table. Failing rows give only name, text and code; the other members are
// value-initialised and never read, because the loop moves on after checking the error.
struct FileCase {
  const char* name;
  std::string text;
  uint32_t code;
  uint32_t hwType;
  std::vector<uint32_t> types;
  std::vector<uint32_t> pids;
  uint32_t baudrate;
  std::vector<std::string> paths;
  bool deviceKey;
  bool moduleKey;
};

TEST_F(DeviceConfigFile, TableOfFiles) {
  const std::string key = kKeyHex;
  // The "both keys" row stores this capitalised copy as module_pubkey and expects the same bytes
  // back, so hex digits must be accepted in either case.
  std::string upperKey = key;
  for (char& c : upperKey) c = static_cast<char>(toupper(c));
  // usb_support_types with `n` entries: 1, 2, ... n.
  auto manyTypes = [](uint32_t n) {
    // Every other member is valid and the hardware type is usb, so only the list's length varies:
    // 256 entries load and 257 are refused.
    std::string t = R"({"hw_type": "usb", "support_pids": [], "uart_baudrate": 1, "uart_paths": [], "usb_support_types": [)";
    for (uint32_t i = 1; i <= n; ++i) t += (i > 1 ? ", " : "") + std::to_string(i);
    return t + "]}";
  };
  // The expected list for the 256-entry row: 1 through 256, in file order.
  std::vector<uint32_t> types256;
  for (uint32_t i = 1; i <= 256; ++i) types256.push_back(i);
  // For the serial hardware types the rows expect one fixed device type (20 for uart_moc, 52 for
  // uart_moh, 91 for uart_mos) whatever usb_support_types holds. The "x" row shows that member is
  // not even type-checked for them, while for usb it must be present and all numbers.
  const FileCase cases[] = {
      {"256 usb types, the most the device code asks for", manyTypes(256), kOk, DEV_CONFIG_HW_USB, types256, {}, 1,
       {}, false, false},
      {"257 usb types", manyTypes(257), COS_ERR_IN_DATA_INVALID},
      {"usb", R"({"hw_type": "usb", "support_pids": [4660, 22136], "usb_support_types": [37, 54],
                 "uart_baudrate": 115200, "uart_paths": ["/dev/ttyS0"]})",
       kOk, DEV_CONFIG_HW_USB, {37, 54}, {4660, 22136}, 115200, {"/dev/ttyS0"}, false, false},
      {"uart_moc without usb types",
       R"({"uart_paths": ["/dev/ttyS1", "/dev/ttyUSB0"], "uart_baudrate": 57600, "support_pids": [], "hw_type": "uart_moc"})",
       kOk, DEV_CONFIG_HW_UART_MOC, {20}, {}, 57600, {"/dev/ttyS1", "/dev/ttyUSB0"}, false, false},
      {"uart_moh ignores usb types",
       R"({"hw_type": "uart_moh", "support_pids": [1], "usb_support_types": [37], "uart_baudrate": 9600, "uart_paths": ["/dev/ttyS2"]})",
       kOk, DEV_CONFIG_HW_UART_MOH, {52}, {1}, 9600, {"/dev/ttyS2"}, false, false},
      {"uart_mos, usb types mistyped but not read",
       R"({"hw_type": "uart_mos", "support_pids": [], "usb_support_types": "x", "uart_baudrate": 115200, "uart_paths": []})",
       kOk, DEV_CONFIG_HW_UART_MOS, {91}, {}, 115200, {}, false, false},
      {"empty uart_paths", R"({"hw_type": "uart_moh", "support_pids": [], "uart_baudrate": 1, "uart_paths": []})", kOk,
       DEV_CONFIG_HW_UART_MOH, {52}, {}, 1, {}, false, false},
      {"USB in capitals is taken as usb",
       R"({"hw_type": "USB", "support_pids": [], "usb_support_types": [81], "uart_baudrate": 0, "uart_paths": []})", kOk,
       DEV_CONFIG_HW_USB, {81}, {}, 0, {}, false, false},
      {"unknown fields ignored",
       R"({"hw_type": "usb", "version": 3, "extra": {"a": [1]}, "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})",
       kOk, DEV_CONFIG_HW_USB, {}, {}, 1, {}, false, false},
      {"both keys", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [37], "uart_baudrate": 1, "uart_paths": [],
                       "device_verify_pubkey": ")" + key + R"(", "module_pubkey": ")" + upperKey + R"("})",
       kOk, DEV_CONFIG_HW_USB, {37}, {}, 1, {}, true, true},
      {"module key only", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [37], "uart_baudrate": 1, "uart_paths": [],
                             "module_pubkey": ")" + key + R"("})",
       kOk, DEV_CONFIG_HW_USB, {37}, {}, 1, {}, false, true},
      {"usb without usb types", R"({"hw_type": "usb", "support_pids": [], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"usb types item a string",
       R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [37, "54"], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"missing hw_type", R"({"support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"hw_type a number",
       R"({"hw_type": 1, "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"missing support_pids", R"({"hw_type": "usb", "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"support_pids not an array",
       R"({"hw_type": "usb", "support_pids": 5, "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"string inside support_pids",
       R"({"hw_type": "uart_moc", "support_pids": [1, "2"], "uart_baudrate": 1, "uart_paths": []})", COS_ERR_IN_DATA_INVALID},
      {"missing uart_baudrate", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"uart_baudrate a string",
       R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": "115200", "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID},
      {"missing uart_paths", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1})",
       COS_ERR_IN_DATA_INVALID},
      {"uart_paths item a number",
       R"({"hw_type": "uart_moc", "support_pids": [], "uart_baudrate": 1, "uart_paths": ["/dev/ttyS0", 3]})",
       COS_ERR_IN_DATA_INVALID},
      {"key too short", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": [],
                           "device_verify_pubkey": ")" + key.substr(2) + R"("})",
       COS_ERR_IN_DATA_INVALID},
      {"key too long", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": [],
                          "module_pubkey": ")" + key + R"(00"})",
       COS_ERR_IN_DATA_INVALID},
      {"key not hex", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": [],
                         "device_verify_pubkey": ")" + key.substr(0, 127) + R"(g"})",
       COS_ERR_IN_DATA_INVALID},
      {"key not a string", R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": [],
                              "module_pubkey": 12})",
       COS_ERR_IN_DATA_INVALID},
      {"not JSON", "hw_type = usb", COS_ERR_IN_DATA_INVALID},
      {"an array, not an object", R"([{"hw_type": "usb"}])", COS_ERR_IN_DATA_INVALID},
      {"text after the object",
       R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []} x)",
       COS_ERR_IN_DATA_INVALID},
      {"empty file", "", COS_ERR_IN_DATA_INVALID},
      {"zero byte inside",
       std::string(R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})") +
           std::string(1, '\0') + "junk",
       COS_ERR_IN_DATA_INVALID},
  };
  // All rows reuse one path, rewritten for each row. A new deviceConfig per row means no load
  // state carries over from the previous row.
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    // Construction is followed directly by a getter, so the first getter call is what triggers the
    // load.
    deviceConfig config(m_path.c_str());
    // Starts at 0, which getHwTypeString calls "invalid". A getter that reported success without
    // setting the value would fail the comparison below.
    _devConfigHardwareType hw = static_cast<_devConfigHardwareType>(0);
    // ASSERT ends the whole test at the first row whose load result differs, since the checks that
    // follow assume that result.
    ASSERT_EQ(config.getHardwareType(&hw), c.code);
    if (c.code != kOk) {
      // Every getter reports the failed load.
      uint64_t count = 0;
      uint32_t baud = 0;
      // A failed load is reported by every getter with the same code, never as success with empty
      // data.
      EXPECT_EQ(config.getSupportedCOSTypes(nullptr, &count), c.code);
      EXPECT_EQ(config.getUartBaudrate(&baud), c.code);
      continue;
    }
    EXPECT_EQ(hw, c.hwType);
    EXPECT_EQ(types(config), c.types);
    EXPECT_EQ(pids(config), c.pids);
    uint32_t baud = 0;
    EXPECT_EQ(config.getUartBaudrate(&baud), kOk);
    EXPECT_EQ(baud, c.baudrate);
    EXPECT_EQ(paths(config), c.paths);

    // The buffer is the exact key size, so a present key fits and the length comes back as the
    // number of bytes written.
    unsigned char out[DEVICE_CONFIG_PUBKEY_SIZE] = {};
    uint64_t length = sizeof(out);
    // An absent key is COS_ERR_DEV_DATA_NOT_FOUND, distinct from the kOk given for a present one.
    EXPECT_EQ(config.getDeviceVerifyPublicKey(out, &length), c.deviceKey ? kOk : COS_ERR_DEV_DATA_NOT_FOUND);
    if (c.deviceKey) {
      EXPECT_EQ(std::vector<unsigned char>(out, out + length), keyBytes(kKeyHex));
    }
    length = sizeof(out);
    EXPECT_EQ(config.getModulePublicKey(out, &length), c.moduleKey ? kOk : COS_ERR_DEV_DATA_NOT_FOUND);
    if (c.moduleKey) {
      EXPECT_EQ(std::vector<unsigned char>(out, out + length), keyBytes(kKeyHex));
    } else {
      // For a missing module key the getter also sets the length to 0, so a caller that ignores
      // the code still sees no bytes.
      EXPECT_EQ(length, 0u);
    }
  }
}

// The file has 2 device types and 3 product ids, chosen so each buffer below is one entry short.
TEST_F(DeviceConfigFile, GetterArgumentsAndSizeQueries) {
  write(R"({"hw_type": "usb", "support_pids": [7, 8, 9], "usb_support_types": [37, 54], "uart_baudrate": 1,
            "uart_paths": [], "device_verify_pubkey": ")" + kKeyHex + R"("})");
  deviceConfig config(m_path.c_str());
  // Null output pointers are refused with COS_ERR_ARGUMENTBAD before any data is touched.
  EXPECT_EQ(config.getHardwareType(nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(config.getUartBaudrate(nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(config.getSupportedCOSTypes(nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(config.getDeviceVerifyPublicKey(nullptr, nullptr), COS_ERR_ARGUMENTBAD);

  _COSAPI_COSTYPE types[2] = {};
  uint64_t count = 1;
  // A count of 1 for 2 types is refused, and the count is raised to 2, the size the caller must
  // provide.
  EXPECT_EQ(config.getSupportedCOSTypes(types, &count), COS_ERR_BUFFER_TOO_SMALL);
  uint32_t values[3] = {};
  EXPECT_EQ(count, 2u);
  count = 2;
  // Likewise 2 slots for 3 ids: refused, with count set to 3. Retried with that count on the same
  // three-slot buffer, the call succeeds and the third id is 9.
  EXPECT_EQ(config.getSupportedCOSPIDs(values, &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(config.getSupportedCOSPIDs(values, &count), kOk);
  EXPECT_EQ(values[2], 9u);

  unsigned char key[DEVICE_CONFIG_PUBKEY_SIZE];
  uint64_t length = 0;
  // A null buffer is a size query: it succeeds and reports the full key size.
  EXPECT_EQ(config.getDeviceVerifyPublicKey(nullptr, &length), kOk);
  EXPECT_EQ(length, DEVICE_CONFIG_PUBKEY_SIZE);
  length = DEVICE_CONFIG_PUBKEY_SIZE - 1;
  // One byte short is refused, and the length comes back as the full size.
  EXPECT_EQ(config.getDeviceVerifyPublicKey(key, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, DEVICE_CONFIG_PUBKEY_SIZE);
}

TEST_F(DeviceConfigFile, MissingFileIsReadAgainOnceItAppearsAndALoadIsKept) {
  deviceConfig config(m_path.c_str());
  _devConfigHardwareType hw{};
  // A missing file is not remembered as a result: each getter tries the load again, so the second
  // call also reads the disk.
  EXPECT_EQ(config.getHardwareType(&hw), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(config.getHardwareType(&hw), COS_ERR_FILE_NOT_FOUND);

  write("{not json");
  // The file now exists but is not JSON, and the next getter reports that instead of the earlier
  // missing-file code.
  EXPECT_EQ(config.getHardwareType(&hw), COS_ERR_IN_DATA_INVALID);

  write(R"({"hw_type": "uart_moc", "support_pids": [], "uart_baudrate": 9600, "uart_paths": ["/dev/ttyS0"]})");
  ASSERT_EQ(config.getHardwareType(&hw), kOk);
  EXPECT_EQ(hw, DEV_CONFIG_HW_UART_MOC);

  // Loaded once: a later change of the file needs a forced load.
  write(R"({"hw_type": "uart_moh", "support_pids": [], "uart_baudrate": 9600, "uart_paths": []})");
  // The first successful load is kept: these getters still answer from the uart_moc file although
  // its text has changed.
  EXPECT_EQ(config.getHardwareType(&hw), kOk);
  EXPECT_EQ(hw, DEV_CONFIG_HW_UART_MOC);
  EXPECT_EQ(paths(config), std::vector<std::string>{"/dev/ttyS0"});
  // Argument 1 forces the load to run again, and the new values replace the old ones.
  EXPECT_EQ(config.loadConfig(1), kOk);
  EXPECT_EQ(config.getHardwareType(&hw), kOk);
  EXPECT_EQ(hw, DEV_CONFIG_HW_UART_MOH);
  EXPECT_EQ(config.getUartPathCount(), 0u);

  // A failed forced load leaves nothing loaded, and the next getter retries.
  std::filesystem::remove(m_path);
  // The forced load fails on the removed file and drops the data loaded before, so the path count
  // falls to 0.
  EXPECT_EQ(config.loadConfig(1), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(config.getUartPathCount(), 0u);
  // With nothing loaded, the getter tries the load itself again and reports its failure.
  EXPECT_EQ(config.getHardwareType(&hw), COS_ERR_FILE_NOT_FOUND);
}

// A configuration mistake is named at warning level with the file's path and
// the reason, once however often a getter fails on it; a change of the file
// (here, of its modification time) names it again. A file that loads but can
// be used with no device is named the same way, and still loads.
TEST_F(DeviceConfigFile, MistakesAreWarnedOnceForEachStateOfTheFile) {
  // Rows that load carry this key, so the one warning each expects is the mistake under test and
  // not the missing key. Failing rows need none, because they expect only their failure's warning.
  const std::string key = R"("device_verify_pubkey": ")" + kKeyHex + R"(")";
  const std::string rest =
      R"("support_pids": [], "usb_support_types": [1], "uart_baudrate": 1, "uart_paths": [], )" + key;
  const std::string usb = R"("hw_type": "usb", )";
  const struct {
    const char* what;
    std::string text;  // "-" for no file
    uint32_t code;
    std::string reason;
  } cases[] = {
      {"missing", "-", COS_ERR_FILE_NOT_FOUND, "the file is missing"},
      {"not JSON", "{\"hw_type\": ", COS_ERR_IN_DATA_INVALID, "it is not JSON (error at byte 12)"},
      {"not an object", "[1]", COS_ERR_IN_DATA_INVALID, "it is not a JSON object"},
      {"hw_type", "{\"hw_type\": 1, " + rest + "}", COS_ERR_IN_DATA_INVALID, "\"hw_type\" is missing or not a text"},
      {"support_pids item", "{" + usb + R"("support_pids": ["1"], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID, "an item of \"support_pids\" is not a number"},
      {"usb types", "{" + usb + R"("support_pids": [], "uart_baudrate": 1, "uart_paths": []})", COS_ERR_IN_DATA_INVALID,
       "\"usb_support_types\" is missing or not an array of numbers"},
      {"baud rate", "{" + usb + R"("support_pids": [], "usb_support_types": [], "uart_baudrate": "fast", "uart_paths": []})",
       COS_ERR_IN_DATA_INVALID, "\"uart_baudrate\" is missing or not a number"},
      {"uart path item", "{" + usb + R"("support_pids": [], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": [7]})",
       COS_ERR_IN_DATA_INVALID, "an item of \"uart_paths\" is not a text"},
      {"key", "{" + usb + rest + R"(, "module_pubkey": "abc"})", COS_ERR_IN_DATA_INVALID,
       "\"module_pubkey\" is not a text of 128 hex digits"},
      {"unknown hardware type, loaded as usb", "{\"hw_type\": \"USB\", " + rest + "}", kOk,
       "hw_type = USB, not supported, set to usb by default"},
      {"no verification key: every device refused",
       "{" + usb + R"("support_pids": [1], "usb_support_types": [56], "uart_baudrate": 1, "uart_paths": []})", kOk,
       "\"device_verify_pubkey\" is missing: every device is refused when it is connected (CRYPTO_FAIL); set it to "
       "the 128 hex digits"},
      {"no device type accepted",
       "{" + usb + R"("support_pids": [1], "usb_support_types": [], "uart_baudrate": 1, "uart_paths": [], )" + key + "}",
       kOk,
       "\"usb_support_types\" is empty: no device type is accepted, so no device is ever found (ENUM_FAIL)"},
      {"no serial port accepted",
       R"({"hw_type": "uart_moh", "support_pids": [1], "uart_baudrate": 1, "uart_paths": [], )" + key + "}", kOk,
       "\"uart_paths\" is empty: hw_type \"uart_moh\" then accepts no serial port, so no device is ever found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing first gives the "-" rows no file, and every other row a newly created one.
    std::filesystem::remove(m_path);
    if (c.text != "-") write(c.text);
    // Drops the lines of earlier rows so the count below covers only this row's calls.
    takeWarnings();
    deviceConfig config(m_path.c_str());
    _devConfigHardwareType hw{};
    // Three failing or succeeding calls must leave exactly one warning: a failure is warned once
    // per state of the file, and a kept load is not read again.
    for (int call = 0; call < 3; ++call) EXPECT_EQ(config.getHardwareType(&hw), c.code);
    // find is used instead of equality below, because the logged line may carry more text around
    // this one.
    const std::string expected = "configuration " + m_path + ": " + c.reason;
    std::vector<std::string> warned = takeWarnings();
    // On failure the message shows the first warning, to tell an extra warning from a wrong one.
    ASSERT_EQ(warned.size(), 1u) << (warned.empty() ? "" : warned[0]);
    EXPECT_NE(warned[0].find(expected), std::string::npos) << warned[0];
    if (c.code == kOk) continue;  // loaded: not read again
    if (c.text == "-") continue;  // still missing: nothing has changed

    // The same mistake in a file touched again is named again, once.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 1000, 0}};
    // UTIME_OMIT leaves the access time alone. The modification time is set 1000 s back, so it
    // differs from the time of the write even within the same second, while the content stays
    // identical.
    ASSERT_EQ(utimensat(AT_FDCWD, m_path.c_str(), times, 0), 0);
    // Two more failing calls on the touched file give exactly one new warning.
    for (int call = 0; call < 2; ++call) EXPECT_EQ(config.getHardwareType(&hw), c.code);
    warned = takeWarnings();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find(expected), std::string::npos) << warned[0];
  }
}

// The warning after an enumeration in which nothing was accepted names each
// attached device once: the USB devices first, with the device types the
// library offers them under, then the serial ports, although the library
// lists a port once for every serial module type. Of each kind the first
// eight are named and the rest counted.
TEST_F(DeviceConfigFile, NoAcceptedDeviceNamesEachDeviceOnceUsbDevicesFirst) {
  // What the library lists for one serial port: the port once per type.
  const _DEV_DEVTYPE serialPort = static_cast<_DEV_DEVTYPE>(SERIALCOMM_DEVTYPE);
  // Asks the library under which device types it lists a serial port. More than one is required,
  // so the cases can check that a port listed once per type is still named once.
  uint32_t serialCount = 0;
  ASSERT_EQ(COSAPI_COSTypesFromDevType(serialPort, nullptr, &serialCount), kOk);
  std::vector<_COSAPI_COSTYPE> serialTypes(serialCount);
  ASSERT_EQ(COSAPI_COSTypesFromDevType(serialPort, serialTypes.data(), &serialCount), kOk);
  ASSERT_GT(serialCount, 1u);
  // Builds the entries an enumeration would give for one device: one per type, all with the same
  // devName. snprintf truncates a name longer than devName.
  auto listed = [](const std::string& name, const std::vector<_COSAPI_COSTYPE>& types) {
    std::vector<_COSAPI_ENUM_ELEMENT> out;
    for (_COSAPI_COSTYPE type : types) {
      _COSAPI_ENUM_ELEMENT e{};
      e.cosType = type;
      snprintf(e.devName, sizeof e.devName, "%s", name.c_str());
      out.push_back(e);
    }
    return out;
  };
  // Concatenates in the given order, so a case can list a serial port before a USB module and
  // still expect the USB devices named first.
  auto join = [](std::vector<std::vector<_COSAPI_ENUM_ELEMENT>> parts) {
    std::vector<_COSAPI_ENUM_ELEMENT> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A module listed under two types, which the warning shows as "(types 55, 56)".
  const std::vector<_COSAPI_COSTYPE> module = {static_cast<_COSAPI_COSTYPE>(55), static_cast<_COSAPI_COSTYPE>(56)};
  std::vector<std::vector<_COSAPI_ENUM_ELEMENT>> tenModules;
  // Ten USB names, 0001:0001:00 to 0001:000a:00 (the address printed as four hex digits), each
  // under type 56. The warning names the first eight and counts "2 more".
  for (int address = 1; address <= 10; ++address) {
    char name[32];
    snprintf(name, sizeof name, "0001:%04x:00", address);
    tenModules.push_back(listed(name, {static_cast<_COSAPI_COSTYPE>(56)}));
  }
  tenModules.push_back(listed("/dev/ttyS0", serialTypes));

  // Appends the verification key and closes the object: the file texts below lack their closing
  // brace.
  const std::string key = R"(, "device_verify_pubkey": ")" + kKeyHex + R"("})";
  const std::string usb = R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [37, 54], "uart_baudrate": 1, "uart_paths": [])";
  const std::string serial = R"({"hw_type": "uart_moc", "support_pids": [], "uart_baudrate": 1, "uart_paths": ["/dev/ttyUSB9"])";
  const std::string lookedUsb = "looked for device types 37, 54 of \"usb_support_types\"; ";
  // The fixed device type 20 of uart_moc, as in the table test, followed by the configured path.
  const std::string lookedSerial = "looked for device type 20 (hw_type \"uart_moc\") at \"uart_paths\" /dev/ttyUSB9; ";
  const std::string notUsbTypes = " (its device types are not in \"usb_support_types\")";
  const struct {
    const char* what;
    std::string file;
    std::vector<_COSAPI_ENUM_ELEMENT> found;
    std::string named;
  } cases[] = {
      {"nothing attached", usb, {}, lookedUsb + "the library enumerated no device"},
      {"a serial port alone", usb, listed("/dev/ttyS0", serialTypes),
       lookedUsb + "the library found no USB device, and serial port /dev/ttyS0" + notUsbTypes},
      {"serial port listed before a USB module", usb,
       join({listed("/dev/ttyS0", serialTypes), listed("0001:0007:00", module)}),
       lookedUsb + "the library found 1 USB device: 0001:0007:00 (types 55, 56), and serial port /dev/ttyS0" +
           notUsbTypes},
      {"ten USB modules and a serial port", usb, join(tenModules),
       lookedUsb + "the library found 10 USB devices: 0001:0001:00 (type 56), 0001:0002:00 (type 56), "
                   "0001:0003:00 (type 56), 0001:0004:00 (type 56), 0001:0005:00 (type 56), 0001:0006:00 (type 56), "
                   "0001:0007:00 (type 56), 0001:0008:00 (type 56) and 2 more, and serial port /dev/ttyS0" +
           notUsbTypes},
      {"serial configuration, two other ports and a USB module", serial,
       join({listed("/dev/ttyUSB0", serialTypes), listed("/dev/ttyS0", serialTypes), listed("0001:0007:00", module)}),
       lookedSerial + "the library found 1 USB device: 0001:0007:00 (types 55, 56), and serial ports /dev/ttyUSB0, "
                      "/dev/ttyS0 (not in \"uart_paths\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.file + key);
    deviceConfig config(m_path.c_str());
    // Argument 0 loads the not-yet-loaded file; its warnings, if any, are dropped just below.
    ASSERT_EQ(config.loadConfig(0), kOk);
    takeWarnings();
    // Once for the unchanged file, however often the enumeration finds the same.
    for (int call = 0; call < 2; ++call) config.warnNoDeviceAccepted(c.found.data(), c.found.size());
    const std::vector<std::string> warned = takeWarnings();
    ASSERT_EQ(warned.size(), 1u);
    // The part before ": configuration " is whatever the logger puts first. at + 2 skips ": ", so
    // the rest of the line must match exactly.
    const size_t at = warned[0].find(": configuration ");
    ASSERT_NE(at, std::string::npos) << warned[0];
    EXPECT_EQ(warned[0].substr(at + 2), "configuration " + m_path + ": no attached device is accepted: " + c.named);
  }
}

TEST_F(DeviceConfigFile, ReadIsBoundedBySizeAndRefusesFilesThatChangeOrAreNotRegular) {
  // 10 bytes of text; the size query should report 11, one more for the zero the read appends.
  write("0123456789");
  deviceConfig config(m_path.c_str());
  EXPECT_EQ(config.readFile(nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  uint64_t length = 0;
  ASSERT_EQ(config.readFile(nullptr, &length), kOk);
  EXPECT_EQ(length, 11u);
  std::vector<char> buffer(length + 4, 'x');
  uint64_t small = length - 1;
  // One byte short is refused with the needed 11, and nothing is written: the buffer still starts
  // with 'x'.
  EXPECT_EQ(config.readFile(buffer.data(), &small), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 11u);
  EXPECT_EQ(buffer[0], 'x');
  uint64_t large = buffer.size();
  ASSERT_EQ(config.readFile(buffer.data(), &large), kOk);
  EXPECT_EQ(large, 11u);
  // The buffer was filled with 'x', so STREQ passing shows the read wrote a terminating zero after
  // the 10 bytes.
  EXPECT_STREQ(buffer.data(), "0123456789");

  // The file grew after the size query: the read refuses to overrun.
  write("0123456789abcdef");
  // A 16-byte file needs 17. The 11 from the earlier query is refused with the new size, never
  // written past.
  small = length;
  EXPECT_EQ(config.readFile(buffer.data(), &small), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 17u);

  // Files whose content does not match the size they report, as if they
  // changed while being read: more data than the size (procfs reports 0)
  // and less (sysfs reports 4096). Both are refused.
  for (const char* odd : {"/proc/self/cmdline", "/sys/devices/system/cpu/online"}) {
    // Paths that are not readable here are skipped.
    if (access(odd, R_OK) != 0) continue;
    deviceConfig changing(odd);
    uint64_t needed = 0;
    // The size query trusts the size the file reports; only the read finds that the content
    // disagrees with it.
    ASSERT_EQ(changing.readFile(nullptr, &needed), kOk) << odd;
    std::vector<char> data(needed);
    EXPECT_EQ(changing.readFile(data.data(), &needed), COS_ERR_IN_DATA_INVALID) << odd;
    // A forced load of such a file fails the same way as the direct read.
    EXPECT_EQ(changing.loadConfig(1), COS_ERR_IN_DATA_INVALID) << odd;
  }

  // Not a regular file, or far too large.
  std::string fifo = m_dir.path() + "/fifo";
  // Opening a FIFO for reading in blocking mode would wait for a writer that never comes; the test
  // needs the load to return an error instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  deviceConfig pipeConfig(fifo.c_str());
  EXPECT_EQ(pipeConfig.loadConfig(0), COS_ERR_IN_DATA_INVALID);
  deviceConfig directory(m_dir.path().c_str());
  EXPECT_EQ(directory.loadConfig(0), COS_ERR_IN_DATA_INVALID);
  // One byte over DEVICE_CONFIG_MAX_FILE_SIZE, refused by a forced reload of the first object.
  write(std::string(DEVICE_CONFIG_MAX_FILE_SIZE + 1, ' '));
  EXPECT_EQ(config.loadConfig(1), COS_ERR_IN_DATA_INVALID);
}

// The members are given out of order and with an extra field, so the composed text must reorder
// them, drop the extra field and keep -1 in support_pids as written.
TEST_F(DeviceConfigFile, ComposeGivesTheCanonicalTextAndStoreRoundTrips) {
  write(R"({"uart_paths": ["/dev/ttyS0", "/dev/ttyUSB1"], "hw_type": "usb", "usb_support_types": [37, 54],
            "uart_baudrate": 115200, "support_pids": [4660, -1], "ignored": true})");
  deviceConfig config(m_path.c_str());
  ASSERT_EQ(config.loadConfig(0), kOk);
  EXPECT_EQ(compose(config),
            R"({"hw_type": "usb", "support_pids": [4660, -1], "usb_support_types": [37, 54], "uart_baudrate": 115200, )"
            R"("uart_paths": ["/dev/ttyS0", "/dev/ttyUSB1"]})");

  uint64_t length = 10;
  char shortBuffer[10] = {};
  // A 10-byte buffer is refused, with the length set to the full text plus its terminating zero.
  EXPECT_EQ(config.composeJson(shortBuffer, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, compose(config).size() + 1);
  // A buffer without a length pointer is refused, because the buffer's size is unknown.
  EXPECT_EQ(config.composeJson(shortBuffer, nullptr), COS_ERR_ARGUMENTBAD);

  // Serial types and empty lists; the fixed device type is written as well.
  write(R"({"hw_type": "uart_mos", "support_pids": [], "uart_baudrate": 9600, "uart_paths": []})");
  // No usb_support_types in the file, yet the composed text gives uart_mos's fixed type 91.
  ASSERT_EQ(config.loadConfig(1), kOk);
  EXPECT_EQ(compose(config),
            R"({"hw_type": "uart_mos", "support_pids": [], "usb_support_types": [91], "uart_baudrate": 9600, "uart_paths": []})");

  // Keys follow the five members; a path with a quote stays valid JSON; what
  // is stored loads back to the same text.
  write(R"({"hw_type": "uart_moc", "support_pids": [3], "uart_baudrate": 19200, "uart_paths": ["/dev/tty\"q\\"],
            "module_pubkey": ")" + kKeyHex + R"("})");
  // The path holds a quote and a backslash, and the composed text escapes both again, so the
  // stored file parses back to the same path.
  ASSERT_EQ(config.loadConfig(1), kOk);
  std::string text = compose(config);
  EXPECT_EQ(text, R"({"hw_type": "uart_moc", "support_pids": [3], "usb_support_types": [20], "uart_baudrate": 19200, )"
                  R"("uart_paths": ["/dev/tty\"q\\"], "module_pubkey": ")" + kKeyHex + R"("})");
  std::filesystem::remove(m_path);
  // Writes the composed text to the removed path; the file then holds that text without the
  // terminating zero.
  ASSERT_EQ(config.storeConfig(), kOk);
  EXPECT_EQ(kotest::readFileText(m_path), text);
  ASSERT_EQ(config.loadConfig(1), kOk);
  EXPECT_EQ(compose(config), text);
  EXPECT_EQ(paths(config), std::vector<std::string>{"/dev/tty\"q\\"});
  // Only the configuration is left in the directory: no temporary file.
  size_t entries = 0;
  // directory_iterator skips only "." and "..", so hidden files count too.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  EXPECT_EQ(config.writeFile(nullptr), COS_ERR_ARGUMENTBAD);
  // The parent directories do not exist; writeFile reports FILE_NOT_FOUND rather than creating
  // them.
  deviceConfig nowhere((m_dir.path() + "/missing/dir/conf").c_str());
  EXPECT_EQ(nowhere.writeFile("{}"), COS_ERR_FILE_NOT_FOUND);
}

// The four hardware types map to their texts and back exactly.
TEST(DeviceConfigNames, HardwareTypeTextsAreExactInverses) {
  const struct {
    uint32_t type;
    const char* text;
  } cases[] = {{1, "usb"}, {2, "uart_moc"}, {3, "uart_moh"}, {4, "uart_mos"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(deviceConfig::getHwTypeString(c.type), c.text);
    EXPECT_EQ(deviceConfig::getHwTypeFromString(c.text), c.type);
  }
  // 0 and 5, just outside the four types, both give "invalid".
  EXPECT_STREQ(deviceConfig::getHwTypeString(0), "invalid");
  EXPECT_STREQ(deviceConfig::getHwTypeString(5), "invalid");
  // Parsing is exact and case-sensitive: "USB" gives 0, which fits the loader's warning that "USB"
  // is not supported and set to usb by default. "invalid" is not parsed back either.
  for (const char* other : {"USB", "invalid", "", "usb ", "uart"}) EXPECT_EQ(deviceConfig::getHwTypeFromString(other), 0u) << other;
  EXPECT_EQ(deviceConfig::getHwTypeFromString(nullptr), 0u);
}

// The names are compared exactly as returned. Each row that expects "unknown error type" sits just
// outside a named code, such as 0x8000003C after 0x8000003B and 0x80000054 before 0x80000055.
TEST(DeviceConfigNames, ReturnCodeNamesAsClientsSeeThem) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0, "OK"},
      {0x80000001u, "UNKOWN"},
      {0x80000005u, "FILE_NOT_FOUND"},
      {0x8000000Cu, "NOT_SUPPORTED"},
      {0x8000000Eu, "IN_DATA_INVALID"},
      {0x80000011u, "ENUM_FAIL"},
      {0x8000002Cu, "DEV_STATE_INVALID"},
      {0x8000003Bu, "DEV_LE_INVALID"},
      {0x80000055u, "DEV_FP_WAIT_FINGEROFF"},
      {0x8000005Eu, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
      {0x80000000u, "unknown error type"},
      {0x8000003Cu, "unknown error type"},
      {0x80000054u, "unknown error type"},
      {0x80000056u, "unknown error type"},
      {0x8000005Du, "unknown error type"},
      {0x8000005Fu, "unknown error type"},
      {0xFFFFFFFFu, "unknown error type"},
      {1u, "unknown error type"},
  };
  // std::hex makes a failure print the code in hex, as the table gives it.
  for (const auto& c : cases) EXPECT_STREQ(ORB_Util_GetCOSAPIRetString(c.code), c.name) << std::hex << c.code;
}

}  // namespace

namespace {

// Copied into place unchanged, the example loads, and the log names at warning
// level the one key without which it accepts no device.
TEST(DeviceConfigExample, ShippedExampleLoadsAndItsKeyPlaceholdersAreIgnored) {
  // Drops lines left by earlier tests so that only this load's warnings are counted.
  takeWarnings();
  deviceConfig config(KO_EXAMPLE_CONFIG);
  _devConfigHardwareType hw{};
  ASSERT_EQ(config.getHardwareType(&hw), kOk);
  EXPECT_EQ(hw, DEV_CONFIG_HW_USB);
  uint64_t length = 0;
  // Both keys count as absent, though the test's name says the example holds placeholders in their
  // fields.
  EXPECT_EQ(config.getDeviceVerifyPublicKey(nullptr, &length), COS_ERR_DEV_DATA_NOT_FOUND);
  EXPECT_EQ(config.getModulePublicKey(nullptr, &length), COS_ERR_DEV_DATA_NOT_FOUND);
  std::vector<std::string> warned = takeWarnings();
  // Only the missing device_verify_pubkey is warned about; the absent module key raises no warning
  // of its own.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find(std::string("configuration ") + KO_EXAMPLE_CONFIG + ": \"device_verify_pubkey\" is missing"),
            std::string::npos)
      << warned[0];
}

}  // namespace
