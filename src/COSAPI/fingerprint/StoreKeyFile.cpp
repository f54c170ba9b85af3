/*
 * Loads a host store's key setting. load opens the configured path without following links and
 * falls back to the built-in key and IV when the file is absent. It then checks the file's type,
 * owner and permission bits on the open descriptor, reads at most 4096 bytes into a buffer wiped
 * on release, and parses the key= and iv= lines into a StoreKey. The path is guarded by a mutex
 * and copied once per load, so a concurrent setPath only affects later loads.
 */
#include "StoreKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "CommUtil_Bytes.h"
#include "CommUtil_Log.h"
#include "CommUtil_RetCode.h"
#include "COSCommon.h"

namespace {

/* Largest key file read; anything longer is not a key file. */
constexpr size_t kMaxKeyFileSize = 4096;

/* Key file text, wiped before it is released. */
struct KeyText {
  std::vector<char> bytes;
  ~KeyText() {
    // The whole resized buffer is cleansed, not only the bytes read.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/* Parses "<32 hex digits>" into 16 bytes; false when malformed. */
bool parseKeyValue(const char* value, size_t valueLength, unsigned char out[16]) {
  if (valueLength != 32) return false;
  // The value is not terminated inside the file text, so the 32 digits are copied into a
  // terminated buffer, which is cleansed after conversion.
  char hex[33];
  std::memcpy(hex, value, 32);
  hex[32] = '\0';
  uint64_t outLength = 16;
  // Success needs both the library's OK code and exactly 16 output bytes.
  bool ok = CommUtil_String2Hex(hex, out, &outLength) == COMMUTIL_OK && outLength == 16;
  OPENSSL_cleanse(hex, sizeof(hex));
  return ok;
}

/* Parses the key file text. Returns 0 or IN_DATA_INVALID. */
uint32_t parseKeyFile(const char* text, size_t length, StoreKey& key) {
  bool haveKey = false;
  bool haveIv = false;
  size_t pos = 0;
  // Each pass takes one line up to '\n' or the end of the text, so a last line without a newline
  // is still parsed. For example, "  key=...\r" is trimmed to start at 'k' and to drop the '\r'.
  while (pos < length) {
    size_t end = pos;
    while (end < length && text[end] != '\n') ++end;
    size_t a = pos;
    size_t b = end;
    pos = end + 1;
    while (a < b && isBlank(text[a])) ++a;
    while (b > a && isBlank(text[b - 1])) --b;
    if (a == b || text[a] == '#') continue;
    const char* line = text + a;
    size_t lineLength = b - a;
    // A second key= line fails !haveKey and reaches the final else, so duplicates are rejected; a
    // bare "key=" (length 4) is rejected the same way.
    if (lineLength > 4 && std::memcmp(line, "key=", 4) == 0 && !haveKey) {
      if (!parseKeyValue(line + 4, lineLength - 4, key.key)) return COS_ERR_IN_DATA_INVALID;
      haveKey = true;
    } else if (lineLength > 3 && std::memcmp(line, "iv=", 3) == 0 && !haveIv) {
      if (!parseKeyValue(line + 3, lineLength - 3, key.iv)) return COS_ERR_IN_DATA_INVALID;
      haveIv = true;
    } else {
      return COS_ERR_IN_DATA_INVALID;
    }
  }
  // A file holding only comments or blank lines gives IN_DATA_INVALID.
  return haveKey && haveIv ? COS_OK : COS_ERR_IN_DATA_INVALID;
}

}  // namespace

StoreKey::~StoreKey() { OPENSSL_cleanse(this, sizeof(*this)); }

StoreKeyFile::StoreKeyFile(const char* defaultPath, const unsigned char* defaultKey, const unsigned char* defaultIv)
    : m_defaultPath(defaultPath), m_defaultKey(defaultKey), m_defaultIv(defaultIv), m_path(defaultPath) {}

uint32_t StoreKeyFile::setPath(const char* path, unsigned long maxPath) {
  if (path != nullptr && strnlen(path, maxPath) >= maxPath) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_path = (path == nullptr || *path == '\0') ? m_defaultPath : path;
  return COS_OK;
}

std::string StoreKeyFile::path() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_path;
}

uint32_t StoreKeyFile::load(StoreKey& key) const {
  std::string file = path();
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps a FIFO at
  // the path from blocking the open.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file or a missing directory component selects the built-in key; every other
    // open error is refused.
    if (errno == ENOENT || errno == ENOTDIR) {
      std::memcpy(key.key, m_defaultKey, 16);
      std::memcpy(key.iv, m_defaultIv, 16);
      return COS_OK;
    }
    COMMUTIL_LOG(nullptr, 1, "key setting %s cannot be opened (errno %d)", file.c_str(), errno);
    return COS_ERR_PERMISSION_INVALID;
  }
  struct stat st;
  // The checks use the opened descriptor, so the file checked is the file read. For example, mode
  // 0640 has 040 set and is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
      (st.st_uid != 0 && st.st_uid != geteuid())) {
    close(fd);
    COMMUTIL_LOG(nullptr, 1, "key setting %s refused: not a private regular file", file.c_str());
    return COS_ERR_PERMISSION_INVALID;
  }
  KeyText text;
  try {
    text.bytes.resize(kMaxKeyFileSize);
  } catch (const std::bad_alloc&) {
    close(fd);
    return COS_ERR_HOST_MEMORY;
  }
  size_t length = 0;
  for (;;) {
    // A file of exactly 4096 bytes is refused too: the buffer is full before the read that would
    // return end of file.
    if (length == kMaxKeyFileSize) {
      close(fd);
      COMMUTIL_LOG(nullptr, 1, "key setting %s refused: too long", file.c_str());
      return COS_ERR_IN_DATA_INVALID;
    }
    ssize_t n = read(fd, text.bytes.data() + length, kMaxKeyFileSize - length);
    // An interrupted read is retried; any other read error gives PERMISSION_INVALID.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return COS_ERR_PERMISSION_INVALID;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  // The parser is bounded by length, so the text needs no terminator.
  uint32_t rc = parseKeyFile(text.bytes.data(), length, key);
  if (rc != COS_OK) COMMUTIL_LOG(nullptr, 1, "key setting %s refused: malformed", file.c_str());
  return rc;
}
