// A private temporary device-secret file (mode 0600 in $TMPDIR), in force for
// DeviceSecrets while the object lives.
#ifndef KO_TESTS_TEMPSECRETFILE_H
#define KO_TESTS_TEMPSECRETFILE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "DeviceSecrets.h"

// Keeps one secret file in force for DeviceSecrets while the object lives: the constructor points
// DeviceSecrets at the new file, and the destructor switches it back to the default path and then
// deletes the file.
class TempSecretFile {
 public:
  explicit TempSecretFile(const std::string& text) {
    const char* dir = std::getenv("TMPDIR");
    m_path = std::string(dir && *dir ? dir : "/tmp") + "/ko-secrets-XXXXXX";
    // mkstemp replaces the XXXXXX in place, which is why the string's own buffer is passed. On
    // failure the gtest expectation fails, but the override below is still set.
    const int fd = mkstemp(m_path.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      // The 0600 mode matters because DeviceSecrets ignores a file that others can read;
      // disk_secrets_test shows this with 0640.
      fchmod(fd, 0600);
      close(fd);
    }
    DeviceSecrets::overridePath(m_path.c_str());
  }
  ~TempSecretFile() {
    DeviceSecrets::overridePath(nullptr);
    unlink(m_path.c_str());
  }
  TempSecretFile(const TempSecretFile&) = delete;
  TempSecretFile& operator=(const TempSecretFile&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

#endif
