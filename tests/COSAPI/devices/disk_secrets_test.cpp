// The device-secret setting file and the host's answer to a disk challenge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include "COSCommon.h"
#include "DeviceSecrets.h"
#include "DiskHostAuth.h"
#include "SimBytes.h"
#include "SimDiskPacket.h"

namespace {

// This works like TempSecretFile but takes the file mode from the caller, so that a test can make
// the file readable by its group.
struct TempSecrets {
  std::string path;
  TempSecrets(const std::string& text, mode_t mode) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/ko-secrets-XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    fchmod(fd, mode);
    close(fd);
    DeviceSecrets::overridePath(path.c_str());
  }
  ~TempSecrets() {
    DeviceSecrets::overridePath(nullptr);
    unlink(path.c_str());
  }
};

// get succeeds only when the value decodes to exactly the requested length. Seven spaced hex pairs
// satisfy length 7, and 64 hex digits in mixed case satisfy length 32.
TEST(DeviceSecrets, ValuesOfExactlyTheirLengthFromAPrivateFile) {
  TempSecrets file(
      "# device secrets\n"
      "fpdisk.loader_word = 42 4F 4F 54 4B 45 59\n"
      "fpdisk.auth_key.0=00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF\n"
      "short = 0011\n"
      "odd = 001\n"
      "text = zz\n",
      0600);
  DeviceSecrets::Secret s;
  ASSERT_TRUE(DeviceSecrets::get("fpdisk.loader_word", 7, s));
  EXPECT_EQ(SimBytes(s.data(), s.data() + s.size()), SimFromHex("42 4F 4F 54 4B 45 59").value());
  ASSERT_TRUE(DeviceSecrets::get("fpdisk.auth_key.0", 32, s));
  // The value's uppercase tail FF decodes to the last of the 32 bytes.
  EXPECT_EQ(s.data()[31], 0xFF);
  struct Case {
    const char* name;
    size_t length;
  };
  // These lookups fail: 8 or 6 for the 7-byte value, 3 for the 2-byte "0011", an odd digit count,
  // non-hex text and an absent name. Each failure leaves the output empty.
  for (const Case& c : {Case{"fpdisk.loader_word", 8}, Case{"fpdisk.loader_word", 6}, Case{"short", 3},
                        Case{"odd", 2}, Case{"text", 1}, Case{"absent", 1}}) {
    EXPECT_FALSE(DeviceSecrets::get(c.name, c.length, s)) << c.name << " " << c.length;
    EXPECT_EQ(s.size(), 0u);
  }
}

TEST(DeviceSecrets, AFileOthersCanReadIsNotUsed) {
  // Mode 0640 lets the group read the file, so the well-formed value is not used.
  TempSecrets file("fpdisk.loader_word = 42 4F 4F 54 4B 45 59\n", 0640);
  DeviceSecrets::Secret s;
  EXPECT_FALSE(DeviceSecrets::get("fpdisk.loader_word", 7, s));
}

// The 64-byte answer is R (32 random bytes) followed by E. The disk's check deciphers E under the
// key and xors it with R, and it must get back the challenge.
TEST(DiskHostAuth, AnswerIsRandomHalfAndItsCipherUnderTheKey) {
  SimBytes key(32), challenge(32);
  // Key byte i is i*7 and challenge byte i is 0xA0+i; for example, key[3] is 21 and challenge[3]
  // is 0xA3.
  for (size_t i = 0; i < 32; ++i) {
    key[i] = static_cast<uint8_t>(i * 7);
    challenge[i] = static_cast<uint8_t>(0xA0 + i);
  }
  uint8_t first[64], second[64];
  uint64_t length = sizeof first;
  ASSERT_EQ(DiskHostAuth::generate(key.data(), challenge.data(), 32, first, &length), COS_OK);
  EXPECT_EQ(length, 64u);
  // The disk's check: decipher E, xor R, find its challenge.
  SimBytes e(first + 32, first + 64);
  ASSERT_TRUE(SimDiskPacket::aes(key, e, false));
  for (size_t i = 0; i < 32; ++i) e[i] ^= first[i];
  EXPECT_EQ(e, challenge);
  length = sizeof second;
  ASSERT_EQ(DiskHostAuth::generate(key.data(), challenge.data(), 32, second, &length), COS_OK);
  // A second call draws a different R.
  EXPECT_NE(SimBytes(first, first + 32), SimBytes(second, second + 32));

  // The answer needs 64 bytes, so 63 is too small. A 31-byte challenge and a null key are both bad
  // arguments.
  length = 63;
  EXPECT_EQ(DiskHostAuth::generate(key.data(), challenge.data(), 32, first, &length), COS_ERR_BUFFER_TOO_SMALL);
  length = 64;
  EXPECT_EQ(DiskHostAuth::generate(key.data(), challenge.data(), 31, first, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(DiskHostAuth::generate(nullptr, challenge.data(), 32, first, &length), COS_ERR_ARGUMENTBAD);
}

}  // namespace
