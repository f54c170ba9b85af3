// Device configuration JSON: any text as the configuration file's content,
// parsed, composed back into its canonical text, and that text parsed again
// to the same fields.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "deviceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL like the file reader
  deviceConfig config("/nonexistent/ko210.devconf");
  if (config.parseJson(text.c_str()) != 0) return 0;

  uint64_t length = 0;
  if (config.composeJson(nullptr, &length) != 0) return 0;
  std::vector<char> composed(length);
  if (config.composeJson(composed.data(), &length) != 0) __builtin_trap();

  deviceConfig again("/nonexistent/ko210.devconf");
  if (again.parseJson(composed.data()) != 0) __builtin_trap();
  uint64_t length2 = 0;
  again.composeJson(nullptr, &length2);
  std::vector<char> composed2(length2);
  if (again.composeJson(composed2.data(), &length2) != 0 || length2 != length ||
      std::memcmp(composed.data(), composed2.data(), length) != 0)
    __builtin_trap();
  return 0;
}
