/*
 * Keeps one process-wide prefix string behind a mutex and builds each store root by appending the
 * fixed root constant to a copy of the prefix. The copy is taken under the lock, so a root never
 * sees a half-written setting.
 */
#include "MOHStorePaths.h"

#include <cstring>
#include <mutex>

#include "COSCommon.h"

namespace {

constexpr size_t kMaxPrefix = 1024;

std::mutex& prefixMutex() {
  static std::mutex m;
  return m;
}

std::string& prefixSetting() {
  static std::string prefix;
  return prefix;
}

}  // namespace

uint32_t MOHStorePaths::setPrefix(const char* prefix) {
  // The length check runs before locking, and strnlen stops after 1024 characters.
  if (prefix != nullptr && strnlen(prefix, kMaxPrefix) >= kMaxPrefix) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(prefixMutex());
  prefixSetting() = prefix == nullptr ? "" : prefix;
  return COS_OK;
}

std::string MOHStorePaths::prefix() {
  std::lock_guard<std::mutex> lock(prefixMutex());
  return prefixSetting();
}

std::string MOHStorePaths::templateRoot() { return prefix() + kTemplateRoot; }

std::string MOHStorePaths::algorithmRoot() { return prefix() + kAlgorithmRoot; }

std::string MOHStorePaths::imageRoot() { return prefix() + kImageRoot; }
