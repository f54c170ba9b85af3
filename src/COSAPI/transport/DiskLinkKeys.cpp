/*
 * Builds the two link keys from fixed defaults, then overrides them per name from a protected
 * setting file; every instance wipes its key bytes when it is destroyed.
 */
#include "DiskLinkKeys.h"

#include <cstring>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "CommUtil_Log.h"
#include "SettingFile.h"

namespace {

constexpr char kDefaultSafeDisk[] = "GLENMORAVCIRTUWBLOQSZENDHYKAP739";
constexpr char kDefaultPlover[] = "MNBVPOIULKJHYTGQWEASDZXC13579246";
// Each literal must be exactly kKeyLength characters plus its terminator, because only kKeyLength
// bytes are copied and no terminator is stored.
static_assert(sizeof kDefaultSafeDisk == DiskLinkKeys::kKeyLength + 1);
static_assert(sizeof kDefaultPlover == DiskLinkKeys::kKeyLength + 1);

}  // namespace

DiskLinkKeys::DiskLinkKeys() {
  std::memcpy(m_safeDisk, kDefaultSafeDisk, kKeyLength);
  std::memcpy(m_plover, kDefaultPlover, kKeyLength);
}

DiskLinkKeys::~DiskLinkKeys() {
  OPENSSL_cleanse(m_safeDisk, sizeof m_safeDisk);
  OPENSSL_cleanse(m_plover, sizeof m_plover);
}

// Delegates to operator=, so a copy overwrites both arrays in full with the same fixed-length
// memcpy.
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
  if (!SettingFile::readProtected(path, "disk link key file", text)) return keys;

  // Views into `text` only: the key bytes live in no other buffer.
  SettingFile::forEachLine(text, [&](std::string_view name, std::string_view value, int lineNumber) {
    // Any other name leaves target null; a repeated name overwrites the earlier line, so the last
    // valid line for a key wins.
    uint8_t* target = name == "safedisk" ? keys.m_safeDisk : name == "plover" ? keys.m_plover : nullptr;
    if (target == nullptr || value.size() != kKeyLength) {
      // Only the path and the line number go to the log, never the value.
      COMMUTIL_LOG(nullptr, 1, "disk link key file %s: line %d ignored", path, lineNumber);
    } else {
      std::memcpy(target, value.data(), kKeyLength);
    }
  });
  // text held the file's key bytes, so wiping it leaves the copies in keys as the only ones.
  SettingFile::wipe(text);
  return keys;
}
