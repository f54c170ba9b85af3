/*
 * DeviceSecrets: the fixed values that disks and tokens check before they
 * obey a command (authentication keys, guard words), which the library does
 * not carry. They are read from a root-only setting file, kPath:
 *
 *   # comment
 *   fpdisk.auth_key.0 = 00112233...     one name = hex digits per line
 *
 * The file must be a regular file owned by root or the process's effective
 * user with no access for group or others (SettingFile::readProtected); a
 * refused file counts as absent. Each value is read from the file when it
 * is needed, must decode to exactly the length its user asks for, and is
 * held in a Secret that wipes it when it goes away. A value that is not set,
 * not hexadecimal or of another length is "unset": get() returns false and
 * logs the name (never a value).
 *
 * Names used by the library: fpdisk.auth_key.0, fpdisk.auth_key.1 (32 bytes
 * each), fpdisk.loader_word (7); safedisk.auth_key.0, safedisk.auth_key.1
 * (32 each), safedisk.loader_word (7); plover.auth_marker (18),
 * plover.auth_byte (1), plover.auth_word (10); tamsk.guard_block (128);
 * ewallet.verify_modulus (128: the RSA modulus, exponent 65537, that signs
 * the HID e-wallets' own moduli; public, kept here because the library does
 * not carry it).
 */
#ifndef COSAPI_DEVICES_DEVICESECRETS_H
#define COSAPI_DEVICES_DEVICESECRETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

class DeviceSecrets {
 public:
  static constexpr const char kPath[] = "/etc/korvane/ko210/device-secrets";

  /* Bytes of one secret; wiped on destruction and on reset. */
  class Secret {
   public:
    Secret() = default;
    ~Secret() { reset(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    void reset();

   private:
    friend class DeviceSecrets;
    std::vector<uint8_t> m_bytes;
  };

  /* The value of `name`, exactly `length` bytes, into `out` (reset first).
   * False when it is unset; the refusal is logged with the name. */
  static bool get(const char* name, size_t length, Secret& out);

  /* Library-internal: reads the values from `path` instead of kPath (null:
   * kPath again). Not part of the library's exported interface. */
  static void overridePath(const char* path);
};

#endif
