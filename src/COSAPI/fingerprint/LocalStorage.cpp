#include "LocalStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "CommUtil_Bytes.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Log.h"
#include "CommUtil_RetCode.h"
#include "CommUtil_StoreFile.h"
#include "CommUtil_Wipe.h"
#include "COSCommon.h"
#include "StoreKeyFile.h"

namespace {

constexpr uint32_t kOk = 0;
/* Warning level of the library's log. */
constexpr uint32_t kLogWarning = 2;

/* Largest content the cipher utilities take in one call (their lengths reach
 * the cipher library as 32-bit numbers), less room for the padding block. */
constexpr unsigned long kMaxCipherInput = static_cast<unsigned long>(INT_MAX) - 32;

StoreKeyFile& fileKeySetting() {
  static StoreKeyFile setting(LocalStorage::kDefaultKeyFile, LocalStorage::m_fileKey, LocalStorage::m_fileIV);
  return setting;
}

/* Fills key with the key and IV of the enciphered files: from the key file
 * when it exists, else the built-in ones. */
uint32_t loadFileKey(StoreKey& key) { return fileKeySetting().load(key); }

/* One SM4-CBC pass with padding over in; out must hold inLength + 16. */
uint32_t fileCipher(const StoreKey& key, const unsigned char* in, unsigned long inLength, unsigned char* out,
                    unsigned long outCapacity, unsigned long* outLength, bool encrypt) {
  uint64_t produced = outCapacity;
  uint32_t rc = CommUtil_sm4_cbc(key.key, key.iv, in, inLength, out, &produced, 1, encrypt ? 1 : 0);
  if (rc != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(rc);
  *outLength = static_cast<unsigned long>(produced);
  return kOk;
}

/* Names at warning level why a write into the file system failed (a
 * read-only file system, access refused, a full disk): the return codes
 * cannot tell it. */
void logWriteFailure(const char* what, const char* path, const StoreOutcome& why) {
  COMMUTIL_LOG(nullptr, kLogWarning, "%s %s failed: %s", what, path, why.reason().c_str());
}

/* Replaces path with data through a temporary file in the same directory,
 * done once the rename is on disk with its directory (storeCommitTemporary).
 * createFailure is returned when the temporary file cannot be made. A
 * failure of the file system is logged once, with its cause. */
uint32_t replaceFile(const char* path, const unsigned char* data, size_t length, uint32_t createFailure) {
  size_t pathLength = strnlen(path, LocalStorage::kPathMax);
  if (pathLength >= LocalStorage::kPathMax) return COS_ERR_BUFFER_TOO_SMALL;
  const char* slash = std::strrchr(path, '/');
  size_t dirLength = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  const char* base = path + dirLength;
  if (*base == '\0') return createFailure;

  // ".<name>.tmp.<pid>.<6 random characters>": the writer's pid tells a
  // leftover of a killed process from a write in flight.
  char temp[LocalStorage::kPathMax] = {};
  int n = std::snprintf(temp, sizeof(temp), "%.*s.%s.tmp.%ld.XXXXXX", static_cast<int>(dirLength), path, base,
                        static_cast<long>(getpid()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof(temp)) return COS_ERR_BUFFER_TOO_SMALL;
  int fd = mkostemp(temp, O_CLOEXEC);
  if (fd < 0) {
    logWriteFailure("writing", path, {StoreStatus::Failed, errno});
    return createFailure;
  }
  const StoreOutcome stored = storeCommitTemporary(AT_FDCWD, fd, temp, path, data, length);
  if (!stored.done()) {
    logWriteFailure("writing", path, stored);
    return COS_ERR_UNKOWN;
  }
  return kOk;
}

/* Opens a regular file for reading (a fifo would block the caller, a
 * directory yields nothing): a stream, or null with what kept it from being
 * opened (Missing, Refused for no regular file, Failed). */
FILE* openRegularFile(const char* path, StoreStatus* status) {
  StoreFd fd;
  uint64_t size = 0;
  StoreOutcome opened = storeOpenFile(AT_FDCWD, path, true, &fd, &size);
  *status = opened.status;
  if (!opened.done()) return nullptr;
  const int flags = fcntl(fd.get(), F_GETFL);
  FILE* f = flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd.get(), "rb");
  if (f == nullptr) {
    *status = StoreStatus::Failed;
    return nullptr;
  }
  (void)fd.release();
  return f;
}

/* Reads a whole file into a fresh buffer; *length is the content size.
 * openFailure is returned when the file cannot be opened, allocFailure when
 * the buffer cannot be had. */
uint32_t readWholeFile(const char* path, WipedBytes& content, unsigned long* length, uint32_t openFailure,
                       uint32_t allocFailure) {
  StoreStatus opened;
  FILE* f = openRegularFile(path, &opened);
  if (f == nullptr) return openFailure;
  unsigned long size = 0;
  uint32_t rc = LocalStorage::readFileData(f, nullptr, &size);
  if (rc == kOk && size > kMaxCipherInput) rc = COS_ERR_FILE_SIZE_OVERFLOW;
  if (rc == kOk && !content.allocate(size)) rc = allocFailure;
  if (rc == kOk) {
    rc = LocalStorage::readFileData(f, content.data(), &size);
    if (rc == COS_ERR_BUFFER_TOO_SMALL) rc = COS_ERR_UNKOWN; /* grew while being read */
    *length = size;
  }
  std::fclose(f);
  return rc;
}

/* Deciphers (or enciphers) src into dst. */
uint32_t transformFile(const char* src, const char* dst, bool encrypt) {
  if (src == nullptr || dst == nullptr) return COS_ERR_ARGUMENTBAD;
  StoreKey key;
  uint32_t rc = loadFileKey(key);
  if (rc != kOk) return rc;
  WipedBytes in;
  unsigned long inLength = 0;
  rc = readWholeFile(src, in, &inLength, COS_ERR_ARGUMENTBAD, COS_ERR_ARGUMENTBAD);
  if (rc != kOk) return rc;
  WipedBytes out;
  if (!out.allocate(inLength + 16)) return COS_ERR_ARGUMENTBAD;
  unsigned long outLength = 0;
  rc = fileCipher(key, in.data(), inLength, out.data(), out.size(), &outLength, encrypt);
  if (rc != kOk) return rc;
  return replaceFile(dst, out.data(), outLength, COS_ERR_ARGUMENTBAD);
}

/* Makes one directory of a path, private (0700) whatever the umask, unless
 * something exists there already; a failure is logged with its cause. */
uint32_t makeDirectory(const char* path) {
  if (access(path, F_OK) == 0) return kOk;
  bool made = false;
  const StoreOutcome outcome = storeMakePrivateDirectory(AT_FDCWD, path, &made);
  if (outcome.done()) return kOk;
  logWriteFailure("making", path, outcome);
  return COS_ERR_FILE_NOT_FOUND;
}

/* Removes every regular file and subdirectory below the open directory fd
 * (owned by this call), never following a symbolic link. pathLength is the
 * length of the directory's path with its trailing '/', kept so that a tree
 * too deep for a path buffer is refused. */
uint32_t removeTreeContents(int fd, size_t pathLength) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return COS_ERR_UNKOWN;
  }
  int dfd = dirfd(d);
  uint32_t rc = kOk;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) rc = COS_ERR_UNKOWN;
      break;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    size_t nameLength = std::strlen(name);
    if (pathLength + nameLength + 1 >= LocalStorage::kPathMax) {
      rc = COS_ERR_BUFFER_TOO_SMALL;
      break;
    }
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        rc = COS_ERR_UNKOWN;
        break;
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      if (unlinkat(dfd, name, 0) != 0 && errno != ENOENT) {
        rc = COS_ERR_UNKOWN;
        break;
      }
    } else if (type == DT_DIR) {
      int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        rc = COS_ERR_UNKOWN;
        break;
      }
      rc = removeTreeContents(sub, pathLength + nameLength + 1);
      if (rc != kOk) break;
      if (unlinkat(dfd, name, AT_REMOVEDIR) != 0) {
        rc = COS_ERR_UNKOWN;
        break;
      }
    }
    /* Links, devices, fifos and sockets stay where they are. */
  }
  closedir(d);
  return rc;
}

}  // namespace

const unsigned char LocalStorage::m_fileKey[16] = {0x7b, 0xe4, 0x1c, 0x09, 0xd2, 0xa6, 0x5f, 0x38,
                                                   0xc1, 0xe0, 0x7b, 0x94, 0xa3, 0xd2, 0x5e, 0x6f};
const unsigned char LocalStorage::m_fileIV[16] = {0xe2, 0x9c, 0x5b, 0x71, 0xa0, 0x4f, 0x86, 0xd3,
                                                  0xb7, 0x5e, 0x0c, 0x1a, 0x94, 0xf2, 0xd8, 0x63};

LocalStorage::LocalStorage(const std::string& dir) {
  char path[kPathMax] = {};
  if (getRealPath(dir.c_str(), path, sizeof(path)) == kOk) m_dirPath = path;
}

LocalStorage::~LocalStorage() = default;

const std::string& LocalStorage::getDirPath() const { return m_dirPath; }

uint32_t LocalStorage::setKeyFilePath(const char* path) { return fileKeySetting().setPath(path, kPathMax); }

std::string LocalStorage::getKeyFilePath() { return fileKeySetting().path(); }

uint32_t LocalStorage::getAbsolutePath(char* out, unsigned long outSize) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  char exe[kPathMax] = {};
  ssize_t n = readlink("/proc/self/exe", exe, kPathMax - 1);
  if (n < 1) return COS_ERR_UNKOWN;
  if (static_cast<size_t>(n) >= kPathMax - 1) return COS_ERR_BUFFER_TOO_SMALL; /* may be cut */
  const char* slash = std::strrchr(exe, '/');
  if (slash == nullptr) return kOk;
  size_t keep = static_cast<size_t>(slash - exe) + 1;
  if (outSize < keep + 1) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, exe, keep);
  out[keep] = '\0';
  return kOk;
}

uint32_t LocalStorage::getRealPath(const char* path, char* out, unsigned long outSize) {
  if (path == nullptr || out == nullptr) return COS_ERR_ARGUMENTBAD;
  size_t pathLength = strnlen(path, kPathMax);
  if (pathLength >= kPathMax) return COS_ERR_BUFFER_TOO_SMALL;
  if (path[0] == '/') {
    if (outSize < pathLength + 1) return COS_ERR_BUFFER_TOO_SMALL;
    std::memcpy(out, path, pathLength + 1);
    return kOk;
  }
  char dir[kPathMax] = {};
  uint32_t rc = getAbsolutePath(dir, sizeof(dir));
  if (rc != kOk) return rc;
  size_t dirLength = std::strlen(dir);
  size_t needed = dirLength + pathLength + 1;
  if (needed > kPathMax || outSize < needed) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, dir, dirLength);
  std::memcpy(out + dirLength, path, pathLength + 1);
  return kOk;
}

uint32_t LocalStorage::mkdirs(const char* path) {
  if (path == nullptr) return COS_ERR_ARGUMENTBAD;
  size_t length = strnlen(path, kPathMax);
  if (length == 0) return kOk;
  if (length >= kPathMax) return COS_ERR_BUFFER_TOO_SMALL;
  char buf[kPathMax] = {};
  std::memcpy(buf, path, length);
  for (size_t i = 1; i < length; ++i) {
    char c = buf[i];
    if (c != '/' && c != '\\') continue;
    buf[i] = '\0';
    uint32_t rc = makeDirectory(buf);
    buf[i] = c;
    if (rc != kOk) return rc;
  }
  return makeDirectory(buf);
}

uint32_t LocalStorage::rmdirs(const char* dir) {
  if (dir == nullptr) return COS_ERR_ARGUMENTBAD;
  size_t length = strnlen(dir, kPathMax);
  if (length >= kPathMax) return COS_ERR_BUFFER_TOO_SMALL;
  char top[kPathMax] = {};
  std::memcpy(top, dir, length);
  size_t trimmed = length;
  while (trimmed > 0 && top[trimmed - 1] == '/') top[--trimmed] = '\0';
  if (trimmed == 0) return length == 0 ? COS_ERR_FILE_NOT_FOUND : COS_ERR_ARGUMENTBAD; /* "" or "/" */
  /* O_NOFOLLOW on the path without its trailing '/': a link is not opened. */
  int fd = open(top, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return COS_ERR_FILE_NOT_FOUND;
  uint32_t rc = removeTreeContents(fd, trimmed + 1);
  if (rc != kOk) return rc;
  return rmdir(top) == 0 ? kOk : COS_ERR_UNKOWN;
}

uint32_t LocalStorage::fileExists(const char* path) {
  if (path == nullptr) return COS_ERR_ARGUMENTBAD;
  // The effective ids and capabilities: those the process opens files with.
  if (faccessat(AT_FDCWD, path, F_OK, AT_EACCESS) == 0) return kOk;
  return errno == ENOENT ? COS_ERR_FILE_NOT_FOUND : COS_ERR_UNKOWN;
}

uint32_t LocalStorage::removeFile(const char* path) {
  if (path == nullptr) return COS_ERR_ARGUMENTBAD;
  if (unlink(path) == 0 || errno == ENOENT) return kOk;
  return COS_ERR_UNKOWN;
}

uint32_t LocalStorage::readFile(const char* path, unsigned char* buf, unsigned long* len) {
  if (path == nullptr || len == nullptr) return COS_ERR_ARGUMENTBAD;
  StoreStatus opened;
  FILE* f = openRegularFile(path, &opened);
  // Only a file that is not there (or nothing to read) is FILE_NOT_FOUND: a
  // caller may take it for absent and write a fresh one in its place.
  if (f == nullptr) return opened == StoreStatus::Failed ? COS_ERR_UNKOWN : COS_ERR_FILE_NOT_FOUND;
  uint32_t rc = readFileData(f, buf, len);
  std::fclose(f);
  return rc;
}

uint32_t LocalStorage::writeFile(const char* path, const unsigned char* data, unsigned long len) {
  if (path == nullptr || (data == nullptr && len != 0)) return COS_ERR_ARGUMENTBAD;
  return replaceFile(path, data, len, COS_ERR_FILE_NOT_FOUND);
}

uint32_t LocalStorage::readFileData(FILE* f, unsigned char* buf, unsigned long* len) {
  if (f == nullptr || len == nullptr) return COS_ERR_ARGUMENTBAD;
  if (fseeko(f, 0, SEEK_END) != 0) return COS_ERR_UNKOWN;
  off_t end = ftello(f);
  if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return COS_ERR_UNKOWN;
  clearerr(f);
  unsigned long size = static_cast<unsigned long>(end);
  if (buf == nullptr) {
    *len = size;
    return kOk;
  }
  if (*len < size) {
    *len = size;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  unsigned long done = 0;
  while (done < size) {
    size_t n = std::fread(buf + done, 1, size - done, f);
    if (n == 0) return COS_ERR_UNKOWN; /* end of file or error before the size was read */
    done += n;
  }
  *len = size;
  return kOk;
}

uint32_t LocalStorage::writeFileData(FILE* f, const unsigned char* data, unsigned long len) {
  if (f == nullptr || (data == nullptr && len != 0)) return COS_ERR_ARGUMENTBAD;
  unsigned long done = 0;
  while (done < len) {
    size_t n = std::fwrite(data + done, 1, len - done, f);
    if (n == 0 || std::ferror(f)) return COS_ERR_UNKOWN;
    done += n;
  }
  return std::fflush(f) == 0 ? kOk : COS_ERR_UNKOWN;
}

uint32_t LocalStorage::readEncFile(FILE* f, unsigned char* out, unsigned long* len) {
  if (f == nullptr || len == nullptr) return COS_ERR_ARGUMENTBAD;
  StoreKey key;
  uint32_t rc = loadFileKey(key);
  if (rc != kOk) return rc;
  unsigned long size = 0;
  rc = readFileData(f, nullptr, &size);
  if (rc != kOk) return rc;
  if (size > kMaxCipherInput) return COS_ERR_FILE_SIZE_OVERFLOW;
  WipedBytes enc;
  if (!enc.allocate(size)) return COS_ERR_HOST_MEMORY;
  rc = readFileData(f, enc.data(), &size);
  if (rc == COS_ERR_BUFFER_TOO_SMALL) rc = COS_ERR_UNKOWN; /* grew while being read */
  if (rc != kOk) return rc;
  WipedBytes plain;
  if (!plain.allocate(size + 16)) return COS_ERR_HOST_MEMORY;
  unsigned long plainLength = 0;
  rc = fileCipher(key, enc.data(), size, plain.data(), plain.size(), &plainLength, false);
  if (rc != kOk) return rc;
  if (out == nullptr) {
    *len = plainLength;
    return kOk;
  }
  if (*len < plainLength) {
    *len = plainLength;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, plain.data(), plainLength);
  *len = plainLength;
  return kOk;
}

uint32_t LocalStorage::writeEncFile(FILE* f, const unsigned char* data, unsigned long len) {
  if (f == nullptr || data == nullptr || len == 0) return COS_ERR_ARGUMENTBAD;
  if (len > kMaxCipherInput) return COS_ERR_FILE_SIZE_OVERFLOW;
  StoreKey key;
  uint32_t rc = loadFileKey(key);
  if (rc != kOk) return rc;
  WipedBytes enc;
  if (!enc.allocate(len + 16)) return COS_ERR_HOST_MEMORY;
  unsigned long encLength = 0;
  rc = fileCipher(key, data, len, enc.data(), enc.size(), &encLength, true);
  if (rc != kOk) return rc;
  return writeFileData(f, enc.data(), encLength);
}

uint32_t LocalStorage::encryptFile(const char* src, const char* dst) { return transformFile(src, dst, true); }

uint32_t LocalStorage::decryptFile(const char* src, const char* dst) { return transformFile(src, dst, false); }
