/*
 * Reads and parses the library's protected setting files. readProtected checks the opened file and
 * copies its content into the caller's string through a stack buffer that is then cleansed.
 * forEachLine walks that text as name/value lines, and wipe clears it when the caller is done.
 */
#include "SettingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "CommUtil_Log.h"

namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r";
  const size_t first = s.find_first_not_of(blanks);
  // An all-blank line yields an empty view, which forEachLine then skips.
  if (first == std::string_view::npos) return std::string_view();
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

namespace SettingFile {

bool readProtected(const char* path, const char* label, std::string& text) {
  if (path == nullptr) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // absent: nothing to say
  struct stat st;
  // The checks run on the open descriptor, so they describe the very file that is read, not a path
  // that could change between a check and the open.
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
                  (st.st_mode & 077) == 0 && st.st_size >= 0 && static_cast<size_t>(st.st_size) <= kMaxSize;
  if (!ok) {
    COMMUTIL_LOG(nullptr, 1, "%s %s ignored: not a private regular file", label, path);
  } else {
    char buffer[kMaxSize];
    size_t total = 0;
    // The loop reads until the buffer is full or read returns 0 or an error; a short or failed
    // read keeps the bytes got so far.
    ssize_t n;
    while (total < sizeof buffer && (n = read(fd, buffer + total, sizeof buffer - total)) > 0) total += n;
    text.assign(buffer, total);
    OPENSSL_cleanse(buffer, sizeof buffer);
  }
  close(fd);
  return ok;
}

void forEachLine(std::string_view text,
                 const std::function<void(std::string_view name, std::string_view value, int lineNumber)>& visit) {
  size_t start = 0;
  int lineNumber = 0;
  // Using <= lets a final line without '\n' be visited; with text ending in '\n', the extra empty
  // piece is skipped. Example: "a = 1\n#x\nb" visits (a, 1, 1) and (b, empty, 3), since skipped
  // lines still count.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    ++lineNumber;
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string_view name = eq == std::string_view::npos ? line : trim(line.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
    visit(name, value, lineNumber);
  }
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

}  // namespace SettingFile
