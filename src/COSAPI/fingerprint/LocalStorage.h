/*
 * Host file store: the base of the match-on-host template and image stores,
 * and the file utilities that those stores and the fingerprint classes use.
 *
 * Every operation returns a library return code (0 on success). Paths are
 * NUL-terminated byte strings of at most LocalStorage::kPathMax - 1
 * characters; longer ones are refused with BUFFER_TOO_SMALL, never cut.
 *
 * Files this store writes are created with mode 0600 and directories with
 * mode 0700, whatever the process umask. A whole-file write never rewrites
 * the target in place: the content goes to a temporary file in the target's
 * directory, named ".<target name>.tmp.<writer's pid>.<6 random letters and
 * digits>", is flushed to disk, and is renamed over the target, so a crash
 * or a full disk leaves either the old file or the new one. A crash may leave
 * the temporary file behind (LocalStorage_MOH removes its own leftovers).
 *
 * Enciphered files are the whole plain content, SM4-CBC enciphered with
 * PKCS#7 padding (1 to 16 bytes longer than the plain content, a multiple of
 * 16 bytes), without header or length field. The key and IV come from the
 * key file (see setKeyFilePath); without a key file the built-in default key
 * and IV are used, so files written before a key file existed stay readable.
 *
 * The utilities keep no state between calls and take no locks: they may be
 * called from any thread on distinct files; two writers of one file are not
 * coordinated (the last rename wins).
 */
#ifndef LOCALSTORAGE_H
#define LOCALSTORAGE_H

#include <cstdint>
#include <cstdio>
#include <string>

class LocalStorage {
public:
  /* Size of every path buffer, terminator included. */
  static constexpr unsigned long kPathMax = 2048;

  /* Key file used when no other is set: owned by root, mode 0600 or 0400.
   * Text lines "key=<32 hex digits>" and "iv=<32 hex digits>"; blank lines
   * and lines starting with '#' are ignored. */
  static constexpr const char* kDefaultKeyFile = "/etc/korvane/ko210/filestore.key";

  /* Built-in key and IV of the enciphered files, used when the key file does
   * not exist. */
  static const unsigned char m_fileKey[16];
  static const unsigned char m_fileIV[16];

  /* Root directory = getRealPath(dir); the empty string when that fails. */
  explicit LocalStorage(const std::string& dir);
  virtual ~LocalStorage();

  LocalStorage(const LocalStorage&) = delete;
  LocalStorage& operator=(const LocalStorage&) = delete;

  const std::string& getDirPath() const;

  /* Process-wide setting: the key file of the enciphered files. Null or ""
   * restores kDefaultKeyFile. The file is read at every cipher operation
   * (nothing is cached). It must be a regular file that is not a symbolic
   * link, owned by root or by the effective user, with no group or other
   * permission bits; otherwise cipher operations fail with
   * PERMISSION_INVALID. A file with any other line, a missing or repeated
   * key or IV, or bad hex fails them with IN_DATA_INVALID. Returns
   * ARGUMENTBAD for a path of kPathMax characters or more. */
  static uint32_t setKeyFilePath(const char* path);
  static std::string getKeyFilePath();

  /* Directory of the running executable with its trailing '/'. When the
   * executable's path has no '/', returns 0 and leaves out untouched.
   * UNKOWN when "/proc/self/exe" cannot be read, BUFFER_TOO_SMALL when out
   * cannot hold the directory and its terminator or the link does not fit a
   * path buffer. */
  static uint32_t getAbsolutePath(char* out, unsigned long outSize);

  /* An absolute path is copied unchanged; a relative one is appended to the
   * executable's directory. BUFFER_TOO_SMALL when the result and its
   * terminator do not fit out or a path buffer. */
  static uint32_t getRealPath(const char* path, char* out, unsigned long outSize);

  /* Creates every missing directory on the path (separators '/' and '\'),
   * each with mode 0700; existing ones are left as they are. "" gives 0.
   * FILE_NOT_FOUND when a directory cannot be created, logged at warning
   * level with its cause ("making <path> failed: Read-only file system"). */
  static uint32_t mkdirs(const char* path);

  /* Removes the directory (argument conventionally ending in '/') with every
   * regular file and subdirectory below it. Symbolic links are never
   * followed: a link, device, fifo or socket is left in place, and the
   * directories holding it then cannot be removed (UNKOWN). FILE_NOT_FOUND
   * when the directory cannot be opened (missing, or itself a link);
   * UNKOWN when any removal fails; BUFFER_TOO_SMALL when the tree is nested
   * deeper than a path buffer can name. */
  static uint32_t rmdirs(const char* dir);

  /* 0 when the path exists, FILE_NOT_FOUND when it does not, UNKOWN when
   * that cannot be told (an I/O error, say). */
  static uint32_t fileExists(const char* path);

  /* Removes the file; 0 when it does not exist, UNKOWN when removal fails. */
  static uint32_t removeFile(const char* path);

  /* Reads the whole file. *len: in the capacity of buf, out the file size.
   * A null buf only reports the size. A buf smaller than the file gives
   * BUFFER_TOO_SMALL with the size in *len. FILE_NOT_FOUND when the file
   * does not exist or is no regular file (a fifo is never waited on);
   * UNKOWN when it exists but cannot be opened this time (no descriptor
   * left, an I/O error), the size cannot be taken, or the file stops
   * yielding data before the size is read. */
  static uint32_t readFile(const char* path, unsigned char* buf, unsigned long* len);

  /* Replaces the file with the content (temporary file + rename; mode 0600).
   * FILE_NOT_FOUND when the temporary file cannot be created; UNKOWN when
   * writing, flushing or renaming fails (the old file is then untouched).
   * Either failure is logged once, at warning level, with its cause, which
   * the code does not tell ("writing <path> failed: Read-only file system",
   * "... Permission denied", "... No space left on device"). */
  static uint32_t writeFile(const char* path, const unsigned char* data, unsigned long len);

  /* readFile on an open stream, from its start whatever its position. */
  static uint32_t readFileData(FILE* f, unsigned char* buf, unsigned long* len);

  /* Writes the content at the stream position and flushes the stream.
   * UNKOWN when the stream reports an error or stops taking data. */
  static uint32_t writeFileData(FILE* f, const unsigned char* data, unsigned long len);

  /* Reads the whole stream and deciphers it. *len: in the capacity of out,
   * out the plain size; a null out only reports the plain size. A short out
   * gives BUFFER_TOO_SMALL with the plain size in *len. */
  static uint32_t readEncFile(FILE* f, unsigned char* out, unsigned long* len);

  /* Enciphers the content and writes it at the stream position. Empty
   * content gives ARGUMENTBAD. */
  static uint32_t writeEncFile(FILE* f, const unsigned char* data, unsigned long len);

  /* Replaces dst with the enciphered (decryptFile: deciphered) form of src;
   * src and dst may be the same file. ARGUMENTBAD when a path is null, src
   * cannot be opened, memory runs out or dst's temporary file cannot be
   * created; UNKOWN when reading src or writing dst fails, with dst left as
   * it was. decryptFile inverts encryptFile under the same key file. */
  static uint32_t encryptFile(const char* src, const char* dst);
  static uint32_t decryptFile(const char* src, const char* dst);

private:
  std::string m_dirPath;
};

#endif
