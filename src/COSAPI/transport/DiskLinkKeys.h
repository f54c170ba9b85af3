/*
 * DiskLinkKeys: the two 32-byte AES-256 link keys of the secure-disk sector
 * links, read from a root-only setting file.
 *
 * The disks' firmware fixes the keys; the defaults below are the values the
 * disks ship with, so the wire format matches without any file. A site that
 * has disks with other keys lists them in kDiskLinkKeysPath:
 *
 *   # comment
 *   safedisk=<32 characters>    the secure-disk (and fingerprint-disk) key
 *   plover=<32 characters>      the Plover disk key
 *
 * The 32 characters are the key bytes as they are. A file that is not a
 * regular file, is owned by neither root nor the process's effective user,
 * or grants any access to group or others, is ignored as a whole; a line
 * whose value is not exactly 32 bytes is ignored. A key that is not given
 * keeps its default. Key values are never logged. The destructor wipes them.
 */
#ifndef COSAPI_TRANSPORT_DISKLINKKEYS_H
#define COSAPI_TRANSPORT_DISKLINKKEYS_H

#include <cstddef>
#include <cstdint>

/* Where the service looks for the keys. */
inline constexpr const char kDiskLinkKeysPath[] = "/etc/korvane/ko210/disk-link-keys";

class DiskLinkKeys {
 public:
  static constexpr size_t kKeyLength = 32;

  /* The default keys. */
  DiskLinkKeys();
  ~DiskLinkKeys();
  DiskLinkKeys(const DiskLinkKeys& other);
  DiskLinkKeys& operator=(const DiskLinkKeys& other);

  /* The defaults, overridden by what a valid file at `path` gives. A missing
   * or refused file leaves the defaults. */
  static DiskLinkKeys load(const char* path = kDiskLinkKeysPath);

  uint8_t m_safeDisk[kKeyLength];
  uint8_t m_plover[kKeyLength];
};

#endif
