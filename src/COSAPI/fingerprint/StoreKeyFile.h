/*
 * Key setting of a host store: the path of a root-only key file that holds
 * the SM4 key and IV of the store's enciphered files, and the built-in key
 * and IV used when that file does not exist (so files written before a key
 * file existed stay readable).
 *
 * Key file format: text lines "key=<32 hex digits>" and "iv=<32 hex digits>",
 * each exactly once; blank lines and lines starting with '#' are ignored;
 * surrounding blanks are allowed. The file must be a regular file that is not
 * a symbolic link, owned by root or by the effective user, with no group or
 * other permission bits.
 *
 * Keys are never logged, and every buffer that held key text or key bytes is
 * wiped before it is released. The file is read at every load: nothing is
 * cached. The setting may be changed and loaded from any thread.
 */
#ifndef STOREKEYFILE_H
#define STOREKEYFILE_H

#include <cstdint>
#include <mutex>
#include <string>

/* The key and IV of one cipher operation, wiped when it ends. */
struct StoreKey {
  unsigned char key[16];
  unsigned char iv[16];

  StoreKey() = default;
  StoreKey(const StoreKey&) = delete;
  StoreKey& operator=(const StoreKey&) = delete;
  ~StoreKey();
};

class StoreKeyFile {
public:
  /* defaultPath: the key file when none is set; defaultKey and defaultIv
   * (16 bytes each, static storage) are used when the key file is missing. */
  StoreKeyFile(const char* defaultPath, const unsigned char* defaultKey, const unsigned char* defaultIv);

  StoreKeyFile(const StoreKeyFile&) = delete;
  StoreKeyFile& operator=(const StoreKeyFile&) = delete;

  /* Null or "" restores the default path. ARGUMENTBAD for a path of
   * maxPath characters or more (the setting keeps its value). */
  uint32_t setPath(const char* path, unsigned long maxPath);
  std::string path() const;

  /* Fills key from the key file, or with the built-in key and IV when the
   * file does not exist. PERMISSION_INVALID when the file cannot be opened
   * or is not a private regular file; IN_DATA_INVALID when its text is
   * malformed or longer than 4096 bytes; HOST_MEMORY when no memory. */
  uint32_t load(StoreKey& key) const;

private:
  const char* m_defaultPath;
  const unsigned char* m_defaultKey;
  const unsigned char* m_defaultIv;
  mutable std::mutex m_mutex;
  std::string m_path;
};

#endif
