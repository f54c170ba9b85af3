/*
 * Looks up one named secret per call. The current path is copied under a lock, the protected file
 * is read and scanned line by line, a matching value is hex-decoded into the caller's Secret, and
 * the file text is wiped afterwards. overridePath swaps the path under the same lock.
 */
#include "DeviceSecrets.h"

#include <mutex>
#include <string>
#include <string_view>

#include "CommUtil_Log.h"
#include "CommUtil_Wipe.h"
#include "SettingFile.h"

namespace {

std::mutex g_pathLock;
// Shared by get and overridePath, and only touched while g_pathLock is held.
std::string g_path = DeviceSecrets::kPath;

std::string currentPath() {
  std::lock_guard<std::mutex> guard(g_pathLock);
  return g_path;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Hex digits, optionally separated by blanks, into exactly `length` bytes. */
bool decode(std::string_view text, size_t length, std::vector<uint8_t>& out) {
  // Decoding writes in place into a zeroed buffer. With length 2, "0a 1B" gives 0x0A 0x1B, "0a1"
  // fails on the dangling digit, and "0a1b2c" fails on the third byte.
  out.assign(length, 0);
  size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    const int d = hexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
      continue;
    }
    if (count == length) return false;
    out[count++] = static_cast<uint8_t>(high << 4 | d);
    high = -1;
  }
  return high < 0 && count == length;
}

}  // namespace

void DeviceSecrets::Secret::reset() {
  CommUtil_Wipe(m_bytes.data(), m_bytes.size());
  m_bytes.clear();
}

bool DeviceSecrets::get(const char* name, size_t length, Secret& out) {
  out.reset();
  if (name == nullptr || length == 0) return false;
  const std::string path = currentPath();
  std::string text;
  bool found = false;
  if (SettingFile::readProtected(path.c_str(), "device secret file", text)) {
    SettingFile::forEachLine(text, [&](std::string_view key, std::string_view value, int) {
      // Once a line decodes, later lines with the same name are skipped. A line that fails to
      // decode lets a later one with that name be tried.
      if (found || key != name) return;
      found = decode(value, length, out.m_bytes);
      // A failed decode can leave partial bytes in out; reset wipes them.
      if (!found) out.reset();
    });
    SettingFile::wipe(text);
  }
  if (!found) COMMUTIL_LOG(nullptr, 1, "device secret %s is not set in %s", name, path.c_str());
  return found;
}

void DeviceSecrets::overridePath(const char* path) {
  std::lock_guard<std::mutex> guard(g_pathLock);
  g_path = path != nullptr ? path : kPath;
}
