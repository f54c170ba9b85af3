/*
 * Loads the device configuration JSON file into cached fields, serves them to callers, and writes
 * the file back from those fields. Every getter calls loadConfig(0), which reads the file in two
 * passes through readFile (size, then content), hands the text to parseJson and parseTree, and
 * marks the cache valid only on success, so a failed load is retried by the next getter. Reasons
 * are recorded in m_problem by problem() and logged through warnOnce, which drops repeats until
 * the file's stat stamp changes. storeConfig composes JSON from the cache with composeJson and
 * replaces the file through a temporary file and rename.
 */
#include "deviceConfig.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Records.h"
#include "CommUtil_Bytes.h"
#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "SerialComm.h"

#define ORB_LOG(...) COMMUTIL_LOG("kobio", 4, __VA_ARGS__)
#define ORB_LOG_WARNING(...) COMMUTIL_LOG("kobio", 2, __VA_ARGS__)

namespace {

constexpr uint32_t kOk = COS_OK;
constexpr uint32_t kArgumentBad = COS_ERR_ARGUMENTBAD;
constexpr uint32_t kFileNotFound = COS_ERR_FILE_NOT_FOUND;
constexpr uint32_t kBufferTooSmall = COS_ERR_BUFFER_TOO_SMALL;
constexpr uint32_t kHostMemory = COS_ERR_HOST_MEMORY;
constexpr uint32_t kInDataInvalid = COS_ERR_IN_DATA_INVALID;
constexpr uint32_t kDevDataNotFound = COS_ERR_DEV_DATA_NOT_FOUND;
constexpr uint32_t kDataLenError = COS_ERR_DATA_LEN_ERROR;
constexpr uint32_t kDataWriteError = COS_ERR_DATA_WRITE_ERROR;

// The single device type cached for each serial hw_type, since those configurations take no
// usb_support_types list.
constexpr uint32_t kUartMocType = 20;
constexpr uint32_t kUartMohType = 52;
constexpr uint32_t kUartMosType = 91;

const char kDeviceVerifyKeyName[] = "device_verify_pubkey";
const char kModuleKeyName[] = "module_pubkey";

// The integer value of a JSON number, as the C library would convert it
// (saturated at the bounds of int, as cJSON keeps it), then taken as u32.
uint32_t numberValue(const cJSON* item) { return static_cast<uint32_t>(item->valueint); }

// Allocates and fills a u32 array from a JSON array of numbers. An empty array
// gives a null array and a zero count.
uint32_t readNumberArray(const cJSON* array, uint32_t** out, uint64_t* count) {
  int size = cJSON_GetArraySize(array);
  if (size <= 0) return kOk;
  uint32_t* values = static_cast<uint32_t*>(calloc(static_cast<size_t>(size), sizeof(uint32_t)));
  if (values == nullptr) return kHostMemory;
  *out = values;
  const cJSON* item = nullptr;
  // Items are written at index *count, so the caller must pass a zero count, which clearCache
  // guarantees before each parse; a non-number item stops the copy with the array already in *out,
  // where clearCache frees it later.
  cJSON_ArrayForEach(item, array) {
    if (!cJSON_IsNumber(item)) return kInDataInvalid;
    values[*count] = numberValue(item);
    ++*count;
  }
  return kOk;
}

void appendHex(std::string& text, const unsigned char* data, size_t length) {
  // Two lowercase digits per byte, high nibble first: byte 0x3a gives "3a", the form parseKey
  // reads back.
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0f];
  }
}

// Appends `value` as a JSON string. Ordinary device paths come out unchanged
// between the quotes; a quote, a backslash or a control character is escaped
// so that the composed text always parses again.
void appendQuoted(std::string& text, const char* value) {
  text += '"';
  for (const char* p = value; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  text += '"';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What tells one state of the file from another: its identity, size and
// modification time, or its absence.
std::string fileStamp(const char* path) {
  struct stat st {};
  // The errno is part of the absent stamp, so a missing file and an unreachable one count as
  // different states.
  if (stat(path, &st) != 0) return "absent " + std::to_string(errno);
  // Device and inode tell a replaced file from the old one, while size and nanosecond mtime tell
  // an edited one; any difference resets the warnings.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// Distinct warnings kept for one state of the file; past this many the
// record starts afresh (a service whose devices keep changing repeats a
// line rather than growing without end).
constexpr size_t kMaxWarned = 64;
// Devices of each kind (USB devices, serial ports) named in the warning that
// none was accepted; the rest are counted.
constexpr size_t kMaxDevicesNamed = 8;

// One attached device of an enumeration: its name and the device types the
// library offered it under, in enumeration order.
struct FoundDevice {
  std::string name;
  std::vector<uint32_t> types;
};

// "a, b, c and 2 more": the first kMaxDevicesNamed devices as `describe`
// names them, then how many more there are.
template <class Describe>
std::string nameFound(const std::vector<FoundDevice>& devices, Describe describe) {
  std::string text;
  for (size_t i = 0; i < devices.size() && i < kMaxDevicesNamed; ++i)
    text += (i == 0 ? "" : ", ") + describe(devices[i]);
  if (devices.size() > kMaxDevicesNamed) text += " and " + std::to_string(devices.size() - kMaxDevicesNamed) + " more";
  return text;
}

}  // namespace

deviceConfig* deviceConfig::getInstance() {
  // Created on the first call and never deleted; C++ initialises a function-local static once,
  // even when threads call concurrently.
  static deviceConfig* instance = new deviceConfig(DEVICE_CONFIG_PATH);
  return instance;
}

// A null path falls back to DEVICE_CONFIG_PATH; the copy is owned by the object and freed by the
// destructor.
deviceConfig::deviceConfig(const char* path) : m_path(strdup(path != nullptr ? path : DEVICE_CONFIG_PATH)) {}

deviceConfig::~deviceConfig() {
  clearCache();
  free(m_path);
}

// Frees every cached list and forgets both keys, leaving all counts at zero; loadConfig calls it
// before each parse so readNumberArray and parseTree can fill from index zero.
void deviceConfig::clearCache() {
  free(m_cos_types);
  m_cos_types = nullptr;
  m_cos_type_count = 0;
  free(m_cos_pids);
  m_cos_pids = nullptr;
  m_cos_pid_count = 0;
  if (m_uart_paths != nullptr) {
    for (uint64_t i = 0; i < m_uart_path_count; ++i) free(m_uart_paths[i]);
    free(m_uart_paths);
  }
  m_uart_paths = nullptr;
  m_uart_path_count = 0;
  m_has_device_verify_key = 0;
  memset(m_device_verify_key, 0, sizeof(m_device_verify_key));
  m_has_module_key = 0;
  memset(m_module_key, 0, sizeof(m_module_key));
}

// Stores the reason for the failed-load warning and passes the code through, so callers can write
// return problem(code, text).
uint32_t deviceConfig::problem(uint32_t code, const std::string& text) {
  m_problem = text;
  return code;
}

void deviceConfig::warnOnce(const std::string& text) {
  // The stat call runs before the lock is taken; a changed stamp means a new file state, which
  // forgets every warning already given.
  const std::string stamp = fileStamp(m_path);
  std::lock_guard<std::mutex> lock(m_warn_mutex);
  if (stamp != m_warn_stamp) {
    m_warn_stamp = stamp;
    m_warned.clear();
  }
  if (m_warned.count(text) != 0) return;
  if (m_warned.size() >= kMaxWarned) m_warned.clear();
  m_warned.insert(text);
  ORB_LOG_WARNING("configuration %s: %s", m_path, text.c_str());
}

void deviceConfig::warnUnusable() {
  const std::string never = ", so no device is ever found (ENUM_FAIL)";
  // Runs only after a successful load and looks at what parseTree cached, e.g. hw_type usb with
  // usb_support_types [] warns that no type is accepted.
  if (m_hw_type == DEV_CONFIG_HW_USB && m_cos_type_count == 0)
    warnOnce(quoted("usb_support_types") + " is empty: no device type is accepted" + never);
  if (m_hw_type != DEV_CONFIG_HW_USB && m_uart_path_count == 0)
    warnOnce(quoted("uart_paths") + " is empty: hw_type " + quoted(getHwTypeString(m_hw_type)) +
             " then accepts no serial port" + never);
  if (!m_has_device_verify_key)
    warnOnce(quoted(kDeviceVerifyKeyName) + " is missing: every device is refused when it is connected (CRYPTO_FAIL); "
             "set it to the " + std::to_string(2 * DEVICE_CONFIG_PUBKEY_SIZE) +
             " hex digits (X then Y) of the public key the devices sign with");
}

void deviceConfig::warnNoDeviceAccepted(const _COSAPI_ENUM_ELEMENT* found, uint64_t count) {
  // Before a successful load the cached lists say nothing about the file, so no warning is built.
  if (m_inited != 1) return;
  if (found == nullptr) count = 0;
  std::string text = "no attached device is accepted: looked for device type";
  // Plural unless exactly one type is listed, so zero types read "device types".
  if (m_cos_type_count != 1) text += 's';
  for (uint64_t i = 0; i < m_cos_type_count; ++i) text += (i == 0 ? " " : ", ") + std::to_string(m_cos_types[i]);
  const bool usb = m_hw_type == DEV_CONFIG_HW_USB;
  if (usb) {
    text += m_cos_type_count == 0 ? " (none: " + quoted("usb_support_types") + " is empty)"
                                  : " of " + quoted("usb_support_types");
  } else {
    text += " (hw_type " + quoted(getHwTypeString(m_hw_type)) + ") at " + quoted("uart_paths");
    if (m_uart_path_count == 0) text += " (empty)";
    for (uint64_t i = 0; i < m_uart_path_count; ++i) text += (i == 0 ? " " : ", ") + std::string(m_uart_paths[i]);
  }
  if (count == 0) {
    warnOnce(text + "; the library enumerated no device");
    return;
  }

  // The library lists an attached device once for each device type that can
  // serve it (a serial port once for every serial module type): name each
  // device once, the USB devices first, then the serial ports.
  std::vector<FoundDevice> devices;
  std::vector<FoundDevice> ports;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t type = static_cast<uint32_t>(found[i].cosType);
    // devName may fill its array without a terminator, so strnlen bounds the copy to the array
    // size.
    std::string name(found[i].devName, strnlen(found[i].devName, sizeof found[i].devName));
    _DEV_DEVTYPE transport = DEV_DEVTYPE_FREE;
    // An entry goes among the serial ports when the library reports the serial transport for its
    // device type; a failed lookup counts it as a USB device.
    const bool serial = COSAPI_DevTypeFromCOSType(found[i].cosType, &transport) == kOk &&
                        static_cast<uint32_t>(transport) == SERIALCOMM_DEVTYPE;
    std::vector<FoundDevice>& list = serial ? ports : devices;
    // A linear search keeps first-seen order: the same port listed under three serial types yields
    // one entry with three types, and a repeated type adds nothing.
    auto same = std::find_if(list.begin(), list.end(), [&](const FoundDevice& d) { return d.name == name; });
    if (same == list.end()) {
      list.push_back({std::move(name), {type}});
    } else if (std::find(same->types.begin(), same->types.end(), type) == same->types.end()) {
      same->types.push_back(type);
    }
  }

  text += "; the library found ";
  if (devices.empty()) {
    text += "no USB device";
  } else {
    text += std::to_string(devices.size()) + (devices.size() == 1 ? " USB device: " : " USB devices: ");
    text += nameFound(devices, [](const FoundDevice& d) {
      std::string named = d.name + (d.types.size() == 1 ? " (type " : " (types ");
      for (size_t t = 0; t < d.types.size(); ++t) named += (t == 0 ? "" : ", ") + std::to_string(d.types[t]);
      return named + ")";
    });
  }
  if (!ports.empty()) {
    // A serial port listed in "uart_paths" is always accepted under a serial
    // hardware type, so a port named here is one the file does not take.
    const bool one = ports.size() == 1;
    text += std::string(", and serial port") + (one ? " " : "s ");
    text += nameFound(ports, [](const FoundDevice& d) { return d.name; });
    if (usb) {
      text += std::string(one ? " (its" : " (their") + " device types are not in " + quoted("usb_support_types") + ")";
    } else {
      text += " (not in " + quoted("uart_paths") + ")";
    }
  }
  warnOnce(text);
}

uint32_t deviceConfig::loadConfig(unsigned char force) {
  // Without force a loaded cache is reused; a failed load leaves m_inited at 0, so the next call
  // reads the file again.
  if (force == 0 && m_inited == 1) {
    ORB_LOG("device config has inited");
    return kOk;
  }
  // Clearing first means a failed load never leaves values of an earlier load in the cache.
  clearCache();
  m_inited = 0;
  m_problem.clear();

  uint64_t length = 0;
  // With a null buffer readFile only reports the file size plus one byte for the terminator.
  uint32_t ret = readFile(nullptr, &length);
  char* buffer = nullptr;
  if (ret == kOk) {
    buffer = static_cast<char*>(malloc(length));
    if (buffer == nullptr) ret = problem(kHostMemory, "out of memory");
  }
  if (ret == kOk) ret = readFile(buffer, &length);
  // A file that grew between the size query and the read changed under us.
  if (ret == kBufferTooSmall) ret = problem(kInDataInvalid, "the file changed while it was read");
  // A zero byte inside the file would hide what follows it from the parser.
  if (ret == kOk && memchr(buffer, '\0', length - 1) != nullptr)
    ret = problem(kInDataInvalid, "the file holds a zero byte");
  // For an empty file the buffer holds only the terminator, and parsing fails as not JSON.
  if (ret == kOk) ret = parseJson(buffer);
  free(buffer);
  if (ret != kOk) {
    // The warning carries the recorded reason when there is one, else a generic text, followed by
    // the library name of the code.
    warnOnce((m_problem.empty() ? std::string("cannot be loaded") : m_problem) + " (" +
             COSCommon_GetCOSReturnString(ret) + ")");
    return ret;
  }
  // The load succeeds even when warnUnusable finds that no device can be accepted; those findings
  // are only logged.
  m_inited = 1;
  warnUnusable();
  return kOk;
}

uint32_t deviceConfig::readFile(char* buffer, uint64_t* ioLength) {
  if (ioLength == nullptr) return kArgumentBad;
  // Non-blocking, so that a pipe or device node put in place of the file
  // cannot hold the service; only a regular file is read.
  int fd = open(m_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return problem(kFileNotFound, errno == ENOENT ? std::string("the file is missing")
                                                  : std::string("the file cannot be opened: ") + strerror(errno));
  }
  uint32_t ret = kOk;
  struct stat st {};
  // fstat on the open descriptor checks the very file that will be read, not whatever the path
  // names afterwards.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  off_t end = regular ? lseek(fd, 0, SEEK_END) : -1;
  if (!regular) {
    ret = problem(kInDataInvalid, "it is not a regular file");
  } else if (end < 0) {
    ret = problem(kInDataInvalid, std::string("the file cannot be read: ") + strerror(errno));
  } else if (static_cast<uint64_t>(end) > DEVICE_CONFIG_MAX_FILE_SIZE) {
    ret = problem(kInDataInvalid, "the file is larger than " + std::to_string(DEVICE_CONFIG_MAX_FILE_SIZE) + " bytes");
  } else {
    uint64_t size = static_cast<uint64_t>(end);
    // A size query reports size+1, so the caller's buffer also has room for the terminator.
    if (buffer == nullptr) {
      *ioLength = size + 1;
    } else if (*ioLength < size + 1) {
      *ioLength = size + 1;
      // A buffer sized by an earlier query is too small when the file grew in between; loadConfig
      // turns this into "the file changed while it was read".
      ret = kBufferTooSmall;
    } else if (lseek(fd, 0, SEEK_SET) != 0) {
      ret = problem(kInDataInvalid, std::string("the file cannot be read: ") + strerror(errno));
    } else {
      // Read exactly `size` bytes, then make sure nothing follows: a file that
      // shrinks or grows while it is read is refused, never overrun.
      uint64_t done = 0;
      while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file before size bytes were read: the file shrank, and done stays
        // short.
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
      }
      char extra = 0;
      ssize_t more = 0;
      do {
        // A successful one-byte read past size means the file grew after its size was taken.
        more = read(fd, &extra, 1);
      } while (more < 0 && errno == EINTR);
      if (done != size || more != 0) {
        ret = problem(kInDataInvalid, "the file changed while it was read");
      } else {
        // The terminator goes at buffer[size], inside the size+1 bytes the caller provided.
        buffer[size] = '\0';
        *ioLength = size + 1;
      }
    }
  }
  close(fd);
  return ret;
}

uint32_t deviceConfig::parseKey(void* root, const char* name, unsigned char* out, unsigned char* present) {
  // A missing key is not an error and leaves *present at 0, as clearCache set it.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(static_cast<cJSON*>(root), name);
  if (item == nullptr) return kOk;
  const char* text = cJSON_GetStringValue(item);
  const std::string wrong = quoted(name) + " is not a text of " + std::to_string(2 * DEVICE_CONFIG_PUBKEY_SIZE) +
                            " hex digits";
  if (text == nullptr || strlen(text) != 2 * DEVICE_CONFIG_PUBKEY_SIZE) return problem(kInDataInvalid, wrong);
  for (size_t i = 0; i < 2 * DEVICE_CONFIG_PUBKEY_SIZE; ++i) {
    if (!isHexDigit(text[i])) return problem(kInDataInvalid, wrong);
  }
  // The length and digit checks run first, so the conversion only sees exactly
  // 2*DEVICE_CONFIG_PUBKEY_SIZE hex digits, and the converted length must come back as
  // DEVICE_CONFIG_PUBKEY_SIZE.
  uint64_t length = DEVICE_CONFIG_PUBKEY_SIZE;
  if (CommUtil_String2Hex(text, out, &length) != 0 || length != DEVICE_CONFIG_PUBKEY_SIZE)
    return problem(kInDataInvalid, wrong);
  *present = 1;
  return kOk;
}

uint32_t deviceConfig::parseJson(const char* text) {
  if (text == nullptr) return kArgumentBad;
  // The whole text must be one JSON value: trailing text is refused.
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithOpts(text, &end, 1);
  uint32_t ret = kOk;
  if (root == nullptr) {
    // The error pointer is reported only if it points into this text, e.g. a pointer at text + 5
    // gives "error at byte 5".
    const char* at = cJSON_GetErrorPtr();
    const size_t length = strlen(text);
    ret = problem(kInDataInvalid, at != nullptr && at >= text && at <= text + length
                                      ? "it is not JSON (error at byte " + std::to_string(at - text) + ")"
                                      : std::string("it is not JSON"));
  } else if (!cJSON_IsObject(root)) {
    ret = problem(kInDataInvalid, "it is not a JSON object");
  } else {
    ret = parseTree(root);
  }
  // cJSON_Delete accepts null, so the tree is freed on every path; the cached fields hold copies,
  // not pointers into it.
  cJSON_Delete(root);
  if (ret == kOk) printConfig();
  return ret;
}

uint32_t deviceConfig::parseTree(void* tree) {
  cJSON* root = static_cast<cJSON*>(tree);
  // Reasons of a wrong key, for the warning of a failed load.
  auto missing = [this](const char* key, const char* type) {
    return problem(kInDataInvalid, quoted(key) + " is missing or not " + type);
  };
  // Turns readNumberArray's bare codes into recorded reasons; other codes pass through unchanged.
  auto numbers = [this](const char* key, uint32_t ret) {
    if (ret == kInDataInvalid) return problem(ret, "an item of " + quoted(key) + " is not a number");
    return ret == kHostMemory ? problem(ret, "out of memory") : ret;
  };
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "hw_type");
  if (!cJSON_IsString(item)) return missing("hw_type", "a text");
  m_hw_type = static_cast<_devConfigHardwareType>(getHwTypeFromString(item->valuestring));
  // getHwTypeFromString returns 0 for any unknown text; the load then goes on as usb with a
  // warning instead of failing.
  if (m_hw_type == 0) {
    char text[256];
    // %.200s keeps a long hw_type value within the 256-byte buffer together with the rest of the
    // text.
    snprintf(text, sizeof text, "hw_type = %.200s, not supported, set to usb by default", item->valuestring);
    warnOnce(text);
    m_hw_type = DEV_CONFIG_HW_USB;
  }

  item = cJSON_GetObjectItemCaseSensitive(root, "support_pids");
  if (!cJSON_IsArray(item)) return missing("support_pids", "an array of numbers");
  // support_pids is required under every hw_type; an empty array is allowed and gives no PIDs.
  uint32_t ret = numbers("support_pids", readNumberArray(item, &m_cos_pids, &m_cos_pid_count));
  if (ret != kOk) return ret;

  if (m_hw_type == DEV_CONFIG_HW_USB) {
    item = cJSON_GetObjectItemCaseSensitive(root, "usb_support_types");
    if (!cJSON_IsArray(item)) return missing("usb_support_types", "an array of numbers (hw_type usb needs it)");
    // The device code asks for at most this many: a longer list would make
    // every later call fail instead of this file.
    if (cJSON_GetArraySize(item) > static_cast<int>(DEVICE_CONFIG_MAX_TYPES))
      return problem(kInDataInvalid, quoted("usb_support_types") + " lists more than " +
                                         std::to_string(DEVICE_CONFIG_MAX_TYPES) + " device types");
    ret = numbers("usb_support_types", readNumberArray(item, &m_cos_types, &m_cos_type_count));
    if (ret != kOk) return ret;
  } else {
    // Serial hw_types ignore usb_support_types and cache exactly one device type chosen from
    // hw_type, so m_cos_type_count is 1 for them.
    m_cos_types = static_cast<uint32_t*>(calloc(1, sizeof(uint32_t)));
    if (m_cos_types == nullptr) return problem(kHostMemory, "out of memory");
    // Unknown values were already mapped to usb, so m_hw_type is one of the three serial kinds
    // here and the last branch serves uart_mos.
    m_cos_types[0] = m_hw_type == DEV_CONFIG_HW_UART_MOC   ? kUartMocType
                     : m_hw_type == DEV_CONFIG_HW_UART_MOH ? kUartMohType
                                                           : kUartMosType;
    m_cos_type_count = 1;
  }

  item = cJSON_GetObjectItemCaseSensitive(root, "uart_baudrate");
  if (!cJSON_IsNumber(item)) return missing("uart_baudrate", "a number");
  m_uart_baudrate = numberValue(item);

  item = cJSON_GetObjectItemCaseSensitive(root, "uart_paths");
  if (!cJSON_IsArray(item)) return missing("uart_paths", "an array of texts");
  int size = cJSON_GetArraySize(item);
  // An empty uart_paths leaves m_uart_paths null and the count at 0, which warnUnusable reports
  // for serial hw_types.
  if (size > 0) {
    m_uart_paths = static_cast<char**>(calloc(static_cast<size_t>(size), sizeof(char*)));
    if (m_uart_paths == nullptr) return problem(kHostMemory, "out of memory");
    const cJSON* path = nullptr;
    cJSON_ArrayForEach(path, item) {
      if (!cJSON_IsString(path)) return problem(kInDataInvalid, "an item of " + quoted("uart_paths") + " is not a text");
      // The count rises only after strdup succeeds, so clearCache frees exactly the strings made
      // so far when a later item fails.
      m_uart_paths[m_uart_path_count] = strdup(path->valuestring);
      if (m_uart_paths[m_uart_path_count] == nullptr) return problem(kHostMemory, "out of memory");
      ++m_uart_path_count;
    }
  }

  // Keys are parsed last; a malformed key fails the whole load, while an absent one only leaves
  // its flag at 0.
  ret = parseKey(root, kDeviceVerifyKeyName, m_device_verify_key, &m_has_device_verify_key);
  if (ret != kOk) return ret;
  return parseKey(root, kModuleKeyName, m_module_key, &m_has_module_key);
}

uint32_t deviceConfig::printConfig() {
  // Logs the parsed cache; the keys themselves are never printed, only whether each is configured.
  ORB_LOG("m_hw_type = %s", getHwTypeString(m_hw_type));
  ORB_LOG("m_cos_pid_count = %zd", static_cast<ssize_t>(m_cos_pid_count));
  for (uint64_t i = 0; i < m_cos_pid_count; ++i) {
    ORB_LOG("m_cos_pids[%zd] = %d", static_cast<ssize_t>(i), static_cast<int>(m_cos_pids[i]));
  }
  ORB_LOG("m_cos_type_count = %zd", static_cast<ssize_t>(m_cos_type_count));
  for (uint64_t i = 0; i < m_cos_type_count; ++i) {
    ORB_LOG("m_cos_types[%zd] = %d", static_cast<ssize_t>(i), static_cast<int>(m_cos_types[i]));
  }
  ORB_LOG("m_uart_path_count = %zd", static_cast<ssize_t>(m_uart_path_count));
  for (uint64_t i = 0; i < m_uart_path_count; ++i) {
    ORB_LOG("m_uart_paths[%zd] = %s", static_cast<ssize_t>(i), m_uart_paths[i]);
  }
  ORB_LOG("m_uart_baudrate = %d", static_cast<int>(m_uart_baudrate));
  ORB_LOG("device verification public key %s", m_has_device_verify_key ? "configured" : "not configured");
  ORB_LOG("module public key %s", m_has_module_key ? "configured" : "not configured");
  return kOk;
}

// Each getter loads lazily first, so a load failure is returned before the argument is checked.
uint32_t deviceConfig::getHardwareType(_devConfigHardwareType* out) {
  uint32_t ret = loadConfig(0);
  if (ret != kOk) return ret;
  if (out == nullptr) return kArgumentBad;
  *out = m_hw_type;
  return kOk;
}

namespace {

// Copies u32 values out; `out` holds u32-sized items (u32 or _COSAPI_COSTYPE).
uint32_t copyList(const uint32_t* values, uint64_t count, void* out, uint64_t* ioCount) {
  if (ioCount == nullptr) return kArgumentBad;
  // Two-call protocol: a null out reports the count; a too-small *ioCount gets the needed count
  // and kBufferTooSmall; otherwise the values are copied and *ioCount set to how many.
  if (out == nullptr) {
    *ioCount = count;
    return kOk;
  }
  if (*ioCount < count) {
    *ioCount = count;
    return kBufferTooSmall;
  }
  if (count > 0) memcpy(out, values, count * sizeof(uint32_t));
  *ioCount = count;
  return kOk;
}

uint32_t copyKey(unsigned char present, const unsigned char* key, unsigned char* out, uint64_t* ioLength) {
  if (ioLength == nullptr) return kArgumentBad;
  // An absent key reports length 0 and kDevDataNotFound rather than an empty key.
  if (!present) {
    *ioLength = 0;
    return kDevDataNotFound;
  }
  if (out == nullptr) {
    *ioLength = DEVICE_CONFIG_PUBKEY_SIZE;
    return kOk;
  }
  if (*ioLength < DEVICE_CONFIG_PUBKEY_SIZE) {
    *ioLength = DEVICE_CONFIG_PUBKEY_SIZE;
    return kBufferTooSmall;
  }
  memcpy(out, key, DEVICE_CONFIG_PUBKEY_SIZE);
  *ioLength = DEVICE_CONFIG_PUBKEY_SIZE;
  return kOk;
}

}  // namespace

// copyList copies u32 values into _COSAPI_COSTYPE storage byte for byte, which needs equal sizes.
static_assert(sizeof(_COSAPI_COSTYPE) == sizeof(uint32_t), "device types are u32");

uint32_t deviceConfig::getSupportedCOSTypes(_COSAPI_COSTYPE* out, uint64_t* ioCount) {
  uint32_t ret = loadConfig(0);
  if (ret != kOk) return ret;
  return copyList(m_cos_types, m_cos_type_count, out, ioCount);
}

uint32_t deviceConfig::getSupportedCOSPIDs(uint32_t* out, uint64_t* ioCount) {
  uint32_t ret = loadConfig(0);
  if (ret != kOk) return ret;
  return copyList(m_cos_pids, m_cos_pid_count, out, ioCount);
}

uint32_t deviceConfig::getUartBaudrate(uint32_t* out) {
  uint32_t ret = loadConfig(0);
  if (ret != kOk) return ret;
  if (out == nullptr) return kArgumentBad;
  *out = m_uart_baudrate;
  return kOk;
}

uint32_t deviceConfig::getDeviceVerifyPublicKey(unsigned char* out, uint64_t* ioLength) {
  uint32_t ret = loadConfig(0);
  if (ret != kOk) return ret;
  return copyKey(m_has_device_verify_key, m_device_verify_key, out, ioLength);
}

uint32_t deviceConfig::getModulePublicKey(unsigned char* out, uint64_t* ioLength) {
  uint32_t ret = loadConfig(0);
  if (ret != kOk) return ret;
  return copyKey(m_has_module_key, m_module_key, out, ioLength);
}

const char* deviceConfig::getHwTypeString(uint32_t type) {
  switch (type) {
    case DEV_CONFIG_HW_USB:
      return "usb";
    case DEV_CONFIG_HW_UART_MOC:
      return "uart_moc";
    case DEV_CONFIG_HW_UART_MOH:
      return "uart_moh";
    case DEV_CONFIG_HW_UART_MOS:
      return "uart_mos";
    default:
      return "invalid";
  }
}

uint32_t deviceConfig::getHwTypeFromString(const char* text) {
  if (text == nullptr) return 0;
  // Tries each hw_type value from DEV_CONFIG_HW_USB to DEV_CONFIG_HW_UART_MOS by its name; a null
  // or unmatched text gives 0, which parseTree maps to usb.
  for (uint32_t type = DEV_CONFIG_HW_USB; type <= DEV_CONFIG_HW_UART_MOS; ++type) {
    if (strcmp(text, getHwTypeString(type)) == 0) return type;
  }
  return 0;
}

uint32_t deviceConfig::composeJson(char* buffer, uint64_t* ioLength) {
  if (ioLength == nullptr) return kArgumentBad;
  std::string text;
  // Writes the keys parseTree reads; usb_support_types is written under every hw_type, and for a
  // serial one it holds the single fixed type, which parseTree ignores on reload.
  text += "{\"hw_type\": \"";
  text += getHwTypeString(m_hw_type);
  text += "\", \"support_pids\": [";
  for (uint64_t i = 0; i < m_cos_pid_count; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<int>(m_cos_pids[i]));
  }
  text += "], \"usb_support_types\": [";
  for (uint64_t i = 0; i < m_cos_type_count; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<int>(m_cos_types[i]));
  }
  text += "], \"uart_baudrate\": ";
  text += std::to_string(static_cast<int>(m_uart_baudrate));
  text += ", \"uart_paths\": [";
  for (uint64_t i = 0; i < m_uart_path_count; ++i) {
    if (i > 0) text += ", ";
    appendQuoted(text, m_uart_paths[i]);
  }
  text += ']';
  // A key appears only when present, so a missing key stays missing after storing, and its
  // 2*DEVICE_CONFIG_PUBKEY_SIZE hex digits parse again through parseKey.
  if (m_has_device_verify_key) {
    text += ", \"";
    text += kDeviceVerifyKeyName;
    text += "\": \"";
    appendHex(text, m_device_verify_key, DEVICE_CONFIG_PUBKEY_SIZE);
    text += '"';
  }
  if (m_has_module_key) {
    text += ", \"";
    text += kModuleKeyName;
    text += "\": \"";
    appendHex(text, m_module_key, DEVICE_CONFIG_PUBKEY_SIZE);
    text += '"';
  }
  text += '}';
  // The length limit is checked before any buffer, so storeConfig's DEVICE_CONFIG_COMPOSE_SIZE
  // buffer always fits a text that passes.
  if (text.size() + 1 > DEVICE_CONFIG_COMPOSE_SIZE) return kDataLenError;
  ORB_LOG("json result: %s", text.c_str());

  // *ioLength always receives the needed size, terminator included, also when no buffer or too
  // small a buffer is given.
  uint64_t needed = text.size() + 1;
  uint64_t given = *ioLength;
  *ioLength = needed;
  if (buffer == nullptr) return kOk;
  if (given < needed) return kBufferTooSmall;
  memcpy(buffer, text.c_str(), needed);
  return kOk;
}

uint32_t deviceConfig::writeFile(const char* text) {
  if (text == nullptr) return kArgumentBad;
  // The temporary file sits beside the target, so rename replaces it in one step within one file
  // system and readers see either the old file or the new one.
  std::string temporary = std::string(m_path) + ".XXXXXX";
  // mkostemp replaces the six X characters with a unique name and creates the file exclusively.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return kFileNotFound;
  uint32_t ret = kOk;
  size_t length = strlen(text);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fchmod gives mode 0644 instead of the owner-only mode mkostemp creates, and fsync puts the
  // content on disk before the rename makes it visible.
  if (done != length || fchmod(fd, 0644) != 0 || fsync(fd) != 0) ret = kDataWriteError;
  if (close(fd) != 0) ret = kDataWriteError;
  if (ret == kOk && rename(temporary.c_str(), m_path) != 0) ret = kDataWriteError;
  // On any failure the temporary file is removed and the original file is left as it was.
  if (ret != kOk) unlink(temporary.c_str());
  return ret;
}

uint32_t deviceConfig::storeConfig() {
  // composeJson fails with kDataLenError before copying when the text does not fit this buffer, so
  // writeFile only ever sees complete text.
  char buffer[DEVICE_CONFIG_COMPOSE_SIZE] = {};
  uint64_t length = sizeof(buffer);
  uint32_t ret = composeJson(buffer, &length);
  if (ret != kOk) return ret;
  return writeFile(buffer);
}
