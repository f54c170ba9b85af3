#include "DiskLinkKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "CommUtil_Log.h"

namespace {

constexpr char kDefaultSafeDisk[] = "GLENMORAVCIRTUWBLOQSZENDHYKAP739";
constexpr char kDefaultPlover[] = "MNBVPOIULKJHYTGQWEASDZXC13579246";
static_assert(sizeof kDefaultSafeDisk == DiskLinkKeys::kKeyLength + 1);
static_assert(sizeof kDefaultPlover == DiskLinkKeys::kKeyLength + 1);

/* Largest setting file read; the file holds two short lines. */
constexpr size_t kMaxFileSize = 4096;

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string_view();
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

/* Reads the whole file when it is a root-only (or own) regular file. */
bool readProtected(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // absent: the defaults hold, nothing to say
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
            (st.st_mode & 077) == 0 && st.st_size >= 0 && static_cast<size_t>(st.st_size) <= kMaxFileSize;
  if (!ok) {
    COMMUTIL_LOG(nullptr, 1, "disk link key file %s ignored: not a private regular file", path);
  } else {
    char buffer[kMaxFileSize];
    size_t total = 0;
    ssize_t n;
    while (total < sizeof buffer && (n = read(fd, buffer + total, sizeof buffer - total)) > 0) total += n;
    text.assign(buffer, total);
    OPENSSL_cleanse(buffer, sizeof buffer);
  }
  close(fd);
  return ok;
}

}  // namespace

DiskLinkKeys::DiskLinkKeys() {
  std::memcpy(m_safeDisk, kDefaultSafeDisk, kKeyLength);
  std::memcpy(m_plover, kDefaultPlover, kKeyLength);
}

DiskLinkKeys::~DiskLinkKeys() {
  OPENSSL_cleanse(m_safeDisk, sizeof m_safeDisk);
  OPENSSL_cleanse(m_plover, sizeof m_plover);
}

DiskLinkKeys::DiskLinkKeys(const DiskLinkKeys& other) { *this = other; }

DiskLinkKeys& DiskLinkKeys::operator=(const DiskLinkKeys& other) {
  if (this != &other) {
    std::memcpy(m_safeDisk, other.m_safeDisk, kKeyLength);
    std::memcpy(m_plover, other.m_plover, kKeyLength);
  }
  return *this;
}

DiskLinkKeys DiskLinkKeys::load(const char* path) {
  DiskLinkKeys keys;
  std::string text;
  if (path == nullptr || !readProtected(path, text)) return keys;

  // Views into `text` only: the key bytes live in no other buffer.
  const std::string_view all(text);
  size_t start = 0;
  int lineNumber = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = trim(all.substr(start, end - start));
    ++lineNumber;
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string_view name = eq == std::string_view::npos ? line : trim(line.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
    uint8_t* target = name == "safedisk" ? keys.m_safeDisk : name == "plover" ? keys.m_plover : nullptr;
    if (target == nullptr || value.size() != kKeyLength) {
      COMMUTIL_LOG(nullptr, 1, "disk link key file %s: line %d ignored", path, lineNumber);
    } else {
      std::memcpy(target, value.data(), kKeyLength);
    }
  }
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return keys;
}
