// The host file store's enciphered files: any bytes as an enciphered file,
// deciphered under the built-in key or (mode bit) under a key file whose
// text comes first in the input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "LocalStorage.h"

namespace {
const std::string& workDir() {
  static const std::string dir = fuzzScratchDir("files");
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const std::string keyFile = workDir() + "/filestore.key";
  if (mode & 1) {
    // The key file (one chunk): lines "key=<hex>" and "iv=<hex>", comments, blanks.
    const std::vector<uint8_t> text = in.chunk();
    FILE* k = std::fopen(keyFile.c_str(), "wb");
    if (k == nullptr) __builtin_trap();
    std::fwrite(text.data(), 1, text.size(), k);
    std::fclose(k);
    chmod(keyFile.c_str(), 0600);
    LocalStorage::setKeyFilePath(keyFile.c_str());
  } else {
    LocalStorage::setKeyFilePath((workDir() + "/absent.key").c_str());
  }
  std::vector<uint8_t> bytes = in.rest();

  FILE* f = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
  if (f == nullptr) {
    f = std::tmpfile();
    if (f == nullptr) __builtin_trap();
  }
  unsigned long plainLength = 0;
  if (LocalStorage::readEncFile(f, nullptr, &plainLength) == 0) {
    if (plainLength > bytes.size()) __builtin_trap();
    std::vector<unsigned char> plain(plainLength + 1);
    unsigned long capacity = plain.size();
    if (LocalStorage::readEncFile(f, plain.data(), &capacity) == 0 && capacity > plainLength) __builtin_trap();
  }
  std::fclose(f);
  return 0;
}
