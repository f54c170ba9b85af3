/*
 * File helpers of the host store tests: byte patterns, whole-file reads and
 * writes, modes, hex and an independent SM4-CBC straight from the cipher
 * library.
 */
#ifndef KO_TESTS_STORETESTFILES_H
#define KO_TESTS_STORETESTFILES_H

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace storetest {

using Bytes = std::vector<unsigned char>;

// Byte i is (i x 31 + seed x 7) mod 256, so n = 3 with seed 1 gives 7, 38, 69, and each step of
// seed adds 7 to every byte.
inline Bytes pattern(size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31u + seed * 7u);
  return b;
}

// A missing or unreadable file yields an empty vector, the same as an empty file.
inline Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The inner scope closes the stream, flushing the data before chmod sets the mode; trunc drops any
// earlier content, and chmod's result is not checked.
inline void spit(const std::string& path, const Bytes& data, mode_t mode = 0600) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  ::chmod(path.c_str(), mode);
}

// lstat reports a symbolic link itself, not its target; the mask keeps the permission, setuid,
// setgid and sticky bits.
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline Bytes hexBytes(const char* hex) {
  Bytes b;
  // Pairs are read two characters at a time, so "0aff" gives 0x0A, 0xFF; an odd last digit is
  // dropped.
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    b.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return b;
}

/* Reference SM4-CBC with PKCS#7 padding, straight from the cipher library. */
inline Bytes sm4cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 16 spare bytes hold the extra padding block that encryption can add.
  Bytes out(in.size() + 16);
  int n1 = 0;
  int n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  // On failure the result is empty, and the expectation above has already failed the test.
  out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
  return out;
}

/* A fresh directory under $TMPDIR (or /tmp) named after `stem`. */
inline std::string makeTempDir(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp fills the six X's in place and creates the directory with mode 0700; on failure an
  // empty string comes back.
  return ::mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

}  // namespace storetest

#endif
