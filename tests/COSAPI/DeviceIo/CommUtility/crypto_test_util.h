// Helpers of the cryptographic wrapper tests.
#ifndef CRYPTO_TEST_UTIL_H
#define CRYPTO_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "TestHex.h"

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

// Reads two characters at a time. An odd trailing digit is ignored, and std::stoul throws if a
// pair does not start with a hex digit.
inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Hex output is lower case, matching the expected strings in the tests.
inline std::string toHex(const unsigned char* p, size_t n) { return lowerHex(p, n); }
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

inline Bytes fromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// If the file cannot be opened, the write does nothing and reports nothing. Empty data creates an
// empty file.
inline void writeFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Reads in 4096-byte chunks until fread returns 0. A file that cannot be opened gives an empty
// result.
inline Bytes readFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  unsigned char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

// Runs a shell command under a 30-second bound; its exit status, or -1.
inline int runBounded(const std::string& command) {
  // The command's output is discarded. A failure to start the shell, or a child that did not exit
  // normally (for example one killed by a signal), gives -1.
  int status = std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace crypto_test

#endif
