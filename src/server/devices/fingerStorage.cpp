#include "fingerStorage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"

namespace {

constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;

// Held by every call that reads or changes the records of a user: a list
// request renumbers a user's records while a deletion on another thread
// reads every user's records to find the templates they name, and each
// record must be seen under one name.
std::mutex& recordsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Deepest directory tree rmdir descends into.
constexpr int RMDIR_MAX_DEPTH = 32;

// Owns one file descriptor.
struct fdHolder {
  int fd = -1;
  fdHolder() = default;
  explicit fdHolder(int f) : fd(f) {}
  fdHolder(const fdHolder&) = delete;
  fdHolder& operator=(const fdHolder&) = delete;
  ~fdHolder() {
    if (fd >= 0) close(fd);
  }
};

// Array of records from calloc; nothing here throws.
struct recordArray {
  _ko_store_data* data = nullptr;
  recordArray() = default;
  recordArray(const recordArray&) = delete;
  recordArray& operator=(const recordArray&) = delete;
  ~recordArray() { free(data); }
};

// The device index an index record (kind 1) holds, most significant byte first.
uint64_t storedIndex(const _ko_store_data& record) {
  return static_cast<uint64_t>(record.data[0]) << 24 | static_cast<uint64_t>(record.data[1]) << 16 |
         static_cast<uint64_t>(record.data[2]) << 8 | record.data[3];
}

// The data buffer of a data record (kind 2), whose value holds its address.
const unsigned char* recordData(const _COSAPI_FPRecord& record) {
  return reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(record.value));
}

bool isCanonicalNumber(const char* name, uint64_t* value) {
  if (name[0] < '0' || name[0] > '9') return false;
  if (name[0] == '0') {
    if (name[1] != '\0') return false;
    *value = 0;
    return true;
  }
  uint64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Store indexes of the regular record files in an open directory, ascending.
// Entries that vanish while they are examined are skipped.
uint32_t scanRecordNumbers(int dirFd, std::vector<uint64_t>* numbers) {
  numbers->clear();
  int scanFd = dup(dirFd);
  if (scanFd < 0) return COS_ERR_FILE_NOT_FOUND;
  DIR* dir = fdopendir(scanFd);
  if (!dir) {
    close(scanFd);
    return COS_ERR_FILE_NOT_FOUND;
  }
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    uint64_t value;
    if (entry->d_name[0] == '.' || !isCanonicalNumber(entry->d_name, &value)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) numbers->push_back(value);
  }
  closedir(dir);
  std::sort(numbers->begin(), numbers->end());
  return COS_OK;
}

// Name of a temporary file of writeRecordAt:
// ".<record>.tmp.<pid>.<counter>.<nanoseconds>". True with the writer's pid.
bool parseTemporaryName(const char* name, uint64_t* pid) {
  if (name[0] != '.') return false;
  const char* p = name + 1;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || std::strncmp(p, ".tmp.", 5) != 0) return false;
  p += 5;
  uint64_t value = 0;
  digits = p;
  while (*p >= '0' && *p <= '9') {
    if (value > UINT64_MAX / 10 - 1) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  if (p == digits || *p != '.') return false;
  *pid = value;
  return true;
}

// A temporary file older than this is stale even when its writer's pid is
// ours (a pid can come again after a restart); a write in flight takes
// milliseconds.
constexpr time_t kTemporaryMaxAgeSeconds = 600;

// Removes the temporary files that an interrupted write (a process killed
// while it wrote) left in a user directory: those of another process, and
// old ones. Only regular files are removed; a failure is ignored.
void removeStaleTemporaries(int dirFd) {
  int scanFd = dup(dirFd);
  if (scanFd < 0) return;
  DIR* dir = fdopendir(scanFd);
  if (!dir) {
    close(scanFd);
    return;
  }
  const uint64_t self = static_cast<uint64_t>(getpid());
  const time_t now = time(nullptr);
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    uint64_t pid = 0;
    if (!parseTemporaryName(entry->d_name, &pid)) continue;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (pid == self && now - st.st_mtime < kTemporaryMaxAgeSeconds) continue;  // may be a write in flight
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removing stale temporary file %s", entry->d_name);
    unlinkat(dirFd, entry->d_name, 0);
  }
  closedir(dir);
}

// Reads one record file relative to a directory. *vanished tells a file that
// no longer exists apart from other failures.
uint32_t readRecordAt(int dirFd, const char* name, _ko_store_data* record, bool* vanished) {
  *vanished = false;
  std::memset(record, 0, sizeof(*record));
  fdHolder file(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    *vanished = errno == ENOENT;
    return COS_ERR_FILE_NOT_FOUND;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return COS_ERR_FILE_NOT_FOUND;
  if (st.st_size > static_cast<off_t>(sizeof(*record))) return COS_ERR_FILE_SIZE_OVERFLOW;
  size_t want = static_cast<size_t>(st.st_size);
  size_t have = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(record);
  while (have < want) {
    ssize_t n = read(file.fd, out + have, want - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return COS_ERR_FILE_NOT_FOUND;
    }
    if (n == 0) break;  // the file shrank: the rest stays zero
    have += static_cast<size_t>(n);
  }
  return COS_OK;
}

bool writeAll(int fd, const unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes a record file relative to a directory: a temporary file whose name
// starts with "." (so scans ignore it), mode 0600, flushed and renamed over
// the name. On failure the temporary file is removed and the old file stays.
uint32_t writeRecordAt(int dirFd, const char* name, const _ko_store_data* record) {
  static std::atomic<uint64_t> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    temp = std::string(".") + name + ".tmp." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + "." + std::to_string(now.tv_nsec);
    fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return COS_ERR_FILE_NOT_FOUND;

  bool ok = fchmod(fd, 0600) == 0 &&
            writeAll(fd, reinterpret_cast<const unsigned char*>(record), sizeof(*record)) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || renameat(dirFd, temp.c_str(), dirFd, name) != 0) {
    unlinkat(dirFd, temp.c_str(), 0);
    return COS_ERR_DATA_WRITE_ERROR;
  }
  fsync(dirFd);  // make the rename itself durable; the record is in place either way
  return COS_OK;
}

// Splits "dir/base" (trailing slashes dropped); the directory of a bare name
// is ".". False when no base name is left.
bool splitPath(const char* path, std::string* dir, std::string* base) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    dir->assign(1, '.');
    *base = std::move(p);
  } else {
    *dir = slash == 0 ? "/" : p.substr(0, slash);
    *base = p.substr(slash + 1);
  }
  return !base->empty();
}

// Makes one directory with mode 0700 whatever the umask; an existing
// directory is left as it is.
uint32_t makeDirectory(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? COS_OK : COS_ERR_FILE_NOT_FOUND;
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "mkdir %s", path.c_str());
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return COS_OK;
    return COS_ERR_FILE_NOT_FOUND;
  }
  fdHolder dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0 || fchmod(dir.fd, 0700) != 0) return COS_ERR_FILE_NOT_FOUND;
  return COS_OK;
}

// Removes the directory `name` below `parentFd` with its contents, following
// no symbolic link. Entries other than regular files and directories stay.
// An entry that cannot be removed does not stop the walk: everything else
// that can go goes, and the answer is then UNKOWN.
uint32_t removeTree(int parentFd, const char* name, int depth, bool top) {
  if (depth > RMDIR_MAX_DEPTH) return COS_ERR_UNKOWN;
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return top ? COS_ERR_FILE_NOT_FOUND : COS_ERR_UNKOWN;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return top ? COS_ERR_FILE_NOT_FOUND : COS_ERR_UNKOWN;
  }
  bool failed = false;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) failed = true;
      continue;
    }
    uint32_t rc = COS_OK;
    if (S_ISREG(st.st_mode)) {
      if (unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) rc = COS_ERR_UNKOWN;
    } else if (S_ISDIR(st.st_mode)) {
      rc = removeTree(fd, entry->d_name, depth + 1, false);
    }
    if (rc != COS_OK) {
      COMMUTIL_LOG(LOG_TAG, 2, "cannot remove %s from the finger store", entry->d_name);
      failed = true;
    }
  }
  closedir(dir);
  if (unlinkat(parentFd, name, AT_REMOVEDIR) == 0) return failed ? COS_ERR_UNKOWN : COS_OK;
  return COS_ERR_UNKOWN;
}

uint32_t removePath(const char* path) {
  std::string dir, base;
  if (!splitPath(path, &dir, &base) || base == "." || base == "..") return COS_ERR_ARGUMENTBAD;
  fdHolder parent(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return COS_ERR_FILE_NOT_FOUND;
  return removeTree(parent.fd, base.c_str(), 0, true);
}

}  // namespace

fingerStorage::fingerStorage(std::string root) : m_root(std::move(root)) {
  if (m_root.empty() || m_root.back() != '/') m_root.push_back('/');
}

uint32_t fingerStorage::write_file(const char* path, const _ko_store_data* record) {
  if (!path || !record) return COS_ERR_ARGUMENTBAD;
  size_t length = std::strlen(path);
  if (length == 0 || path[length - 1] == '/') return COS_ERR_ARGUMENTBAD;  // names a directory
  std::string dir, base;
  if (!splitPath(path, &dir, &base)) return COS_ERR_ARGUMENTBAD;
  fdHolder dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd < 0) return COS_ERR_FILE_NOT_FOUND;
  return writeRecordAt(dirFd.fd, base.c_str(), record);
}

uint32_t fingerStorage::read_file(const char* path, _ko_store_data* record) {
  if (!path || !record) return COS_ERR_ARGUMENTBAD;
  bool vanished;
  return readRecordAt(AT_FDCWD, path, record, &vanished);
}

uint32_t fingerStorage::mkdirs(const char* path) {
  if (!path) return COS_ERR_ARGUMENTBAD;
  std::string p(path);
  if (p.empty()) return COS_ERR_FILE_NOT_FOUND;
  for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    uint32_t rc = makeDirectory(p.substr(0, slash));
    if (rc != COS_OK) return rc;
  }
  return makeDirectory(p);
}

uint32_t fingerStorage::rmdir(const char* path) {
  if (!path) return COS_ERR_ARGUMENTBAD;
  return removePath(path);
}

uint32_t fingerStorage::validateRecordFileName(const char* name) {
  if (!name) return COS_ERR_ARGUMENTBAD;
  uint64_t value;
  return isCanonicalNumber(name, &value) ? COS_OK : COS_ERR_IN_DATA_INVALID;
}

uint32_t fingerStorage::validateUserId(const char* userId) {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  size_t length = strnlen(userId, KO_STORE_USER_ID_MAX + 1);
  if (length == 0 || length > KO_STORE_USER_ID_MAX) return COS_ERR_ARGUMENTBAD;
  if (std::strcmp(userId, ".") == 0 || std::strcmp(userId, "..") == 0) return COS_ERR_ARGUMENTBAD;
  if (std::memchr(userId, '/', length)) return COS_ERR_ARGUMENTBAD;
  return COS_OK;
}

uint32_t fingerStorage::validateFingerName(const char* fingerName) {
  if (!fingerName) return COS_ERR_ARGUMENTBAD;
  size_t length = strnlen(fingerName, KO_STORE_NAME_MAX + 1);
  return length == 0 || length > KO_STORE_NAME_MAX ? COS_ERR_ARGUMENTBAD : COS_OK;
}

uint32_t fingerStorage::fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* fingerName,
                                           const _COSAPI_FPRecord* record, _ko_store_data* out) {
  if (!info || !record || !out) return COS_ERR_ARGUMENTBAD;
  if (validateFingerName(fingerName) != COS_OK) return COS_ERR_ARGUMENTBAD;
  if (record->kind == COSAPI_FP_DATA &&
      (record->length == 0 || record->length > KO_STORE_DATA_MAX || record->value == 0))
    return COS_ERR_DATA_LEN_ERROR;
  if (record->kind != COSAPI_FP_INDEX && record->kind != COSAPI_FP_DATA) return COS_ERR_NOT_SUPPORTED;

  std::memset(out, 0, sizeof(*out));
  std::memcpy(out->version, info->version, sizeof(out->version));
  std::memcpy(out->serial, info->serialNumber, sizeof(out->serial));
  std::memcpy(out->name, fingerName, std::strlen(fingerName));
  out->kind = static_cast<unsigned char>(record->kind);
  if (record->kind == COSAPI_FP_DATA) {
    koStoreSetU32LE(out->length, static_cast<uint32_t>(record->length));
    std::memcpy(out->data, recordData(*record), static_cast<size_t>(record->length));
  } else {
    koStoreSetU32LE(out->length, 4);
    uint32_t index = static_cast<uint32_t>(record->value);
    out->data[0] = static_cast<unsigned char>(index >> 24);
    out->data[1] = static_cast<unsigned char>(index >> 16);
    out->data[2] = static_cast<unsigned char>(index >> 8);
    out->data[3] = static_cast<unsigned char>(index);
  }
  return COS_OK;
}

uint32_t fingerStorage::isSameRecord(const _ko_store_data* record, const _COSAPI_FPRecord* deviceRecord,
                                     koStoreFilter filter, const void* context) {
  if (!record || !deviceRecord || !filter) return COS_ERR_ARGUMENTBAD;
  uint32_t rc = filter(record, context);
  if (rc != COS_OK) return rc;
  if (record->kind != deviceRecord->kind) return COS_ERR_IN_DATA_INVALID;
  uint32_t length = koStoreRefLength(*record);
  if (record->kind == COSAPI_FP_INDEX) {
    if (length != 4) return COS_ERR_IN_DATA_INVALID;
    return storedIndex(*record) == deviceRecord->value ? COS_OK : COS_ERR_IN_DATA_INVALID;
  }
  if (record->kind == COSAPI_FP_DATA) {
    if (length == UINT32_MAX || length != deviceRecord->length || deviceRecord->value == 0)
      return COS_ERR_IN_DATA_INVALID;
    return std::memcmp(record->data, recordData(*deviceRecord), length) == 0 ? COS_OK : COS_ERR_IN_DATA_INVALID;
  }
  return COS_ERR_IN_DATA_INVALID;
}

uint32_t fingerStorage::findFreeIndex(uint64_t start, const uint64_t* values, uint64_t count, uint64_t* out) {
  if (!out || (!values && count != 0)) return COS_ERR_ARGUMENTBAD;
  std::vector<uint64_t> sorted(values, values + count);
  std::sort(sorted.begin(), sorted.end());
  uint64_t candidate = start;
  for (uint64_t v : sorted) {
    if (v < candidate) continue;
    if (v != candidate) break;
    if (candidate == UINT64_MAX) return COS_ERR_UNKOWN;
    ++candidate;
  }
  *out = candidate;
  return COS_OK;
}

uint32_t fingerStorage::findFreeIndex(uint64_t start, const _COSAPI_FPRecord* list, uint64_t count,
                                      uint64_t* out) {
  if (!out || (!list && count != 0)) return COS_ERR_ARGUMENTBAD;
  std::vector<uint64_t> values;
  values.reserve(count);
  for (uint64_t i = 0; i < count; ++i) values.push_back(list[i].value);
  return findFreeIndex(start, values.data(), count, out);
}

std::string fingerStorage::userDirectory(const char* userId) const {
  if (validateUserId(userId) != COS_OK) return std::string();
  return m_root + userId + "/";
}

namespace {

// Opens the user's directory below the root, never through a symbolic link.
// With `create`, makes the root and the user directory when missing.
uint32_t openUserDirectory(const std::string& root, const char* userId, bool create, fdHolder* out) {
  if (create) {
    uint32_t rc = fingerStorage::mkdirs(root.c_str());
    if (rc != COS_OK) return rc;
  }
  fdHolder rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0) return COS_ERR_FILE_NOT_FOUND;
  if (create) {
    if (mkdirat(rootFd.fd, userId, 0700) == 0) {
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "mkdir %s%s", root.c_str(), userId);
      fdHolder made(openat(rootFd.fd, userId, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (made.fd < 0 || fchmod(made.fd, 0700) != 0) return COS_ERR_FILE_NOT_FOUND;
    } else if (errno != EEXIST) {
      return COS_ERR_FILE_NOT_FOUND;
    }
  }
  out->fd = openat(rootFd.fd, userId, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return out->fd >= 0 ? COS_OK : COS_ERR_FILE_NOT_FOUND;
}

// Reads the records of the given numbers; numbers whose file vanished are
// dropped from the list. `records` has room for numbers->size() records.
uint32_t readRecords(int dirFd, std::vector<uint64_t>* numbers, _ko_store_data* records) {
  size_t kept = 0;
  for (uint64_t number : *numbers) {
    bool vanished;
    uint32_t rc = readRecordAt(dirFd, std::to_string(number).c_str(), &records[kept], &vanished);
    if (rc != COS_OK) {
      if (vanished) continue;
      return rc;
    }
    (*numbers)[kept++] = number;
  }
  numbers->resize(kept);
  return COS_OK;
}

}  // namespace

uint32_t fingerStorage::storeFinger(const char* userId, const _ko_store_data* record) const {
  if (!userId || !record) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder dir;
  uint32_t rc = openUserDirectory(m_root, userId, true, &dir);
  if (rc != COS_OK) return rc;
  removeStaleTemporaries(dir.fd);
  std::vector<uint64_t> numbers;
  rc = scanRecordNumbers(dir.fd, &numbers);
  if (rc != COS_OK) return rc;
  uint64_t index = 0;
  rc = findFreeIndex(0, numbers.data(), numbers.size(), &index);
  if (rc != COS_OK) return rc;
  std::string name = std::to_string(index);
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "store record in file: %s%s/%s", m_root.c_str(), userId, name.c_str());
  return writeRecordAt(dir.fd, name.c_str(), record);
}

uint32_t fingerStorage::readFingers(const char* userId, _ko_store_data* records, uint64_t* ioCount) const {
  if (!userId || !ioCount) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder dir;
  if (openUserDirectory(m_root, userId, false, &dir) != COS_OK) {
    *ioCount = 0;
    return COS_OK;
  }
  removeStaleTemporaries(dir.fd);
  std::vector<uint64_t> numbers;
  uint32_t rc = scanRecordNumbers(dir.fd, &numbers);
  if (rc != COS_OK) return rc;
  if (!records) {
    *ioCount = numbers.size();
    return COS_OK;
  }
  if (*ioCount < numbers.size()) {
    *ioCount = numbers.size();
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  rc = readRecords(dir.fd, &numbers, records);
  if (rc != COS_OK) return rc;
  *ioCount = numbers.size();
  return COS_OK;
}

uint32_t fingerStorage::reorderFinger(const char* userId) const {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder dir;
  if (openUserDirectory(m_root, userId, false, &dir) != COS_OK) return COS_OK;
  removeStaleTemporaries(dir.fd);
  std::vector<uint64_t> numbers;
  if (scanRecordNumbers(dir.fd, &numbers) != COS_OK) return COS_OK;
  for (uint64_t j = 0; j < numbers.size(); ++j) {
    if (numbers[j] == j) continue;
    std::string from = std::to_string(numbers[j]);
    std::string to = std::to_string(j);
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "rename file: %s%s/%s to %s%s/%s", m_root.c_str(), userId, from.c_str(),
                 m_root.c_str(), userId, to.c_str());
    renameat2(dir.fd, from.c_str(), dir.fd, to.c_str(), RENAME_NOREPLACE);  // a failure leaves the file as it is
  }
  return COS_OK;
}

uint32_t fingerStorage::deleteFingers(const char* userId, const _ko_store_data* records, uint64_t count) const {
  if (!userId || !records || count == 0) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder dir;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir);
  if (rc != COS_OK) return rc;
  std::vector<uint64_t> numbers;
  rc = scanRecordNumbers(dir.fd, &numbers);
  if (rc != COS_OK) return rc;
  _ko_store_data* record = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record) return COS_ERR_HOST_MEMORY;
  for (uint64_t number : numbers) {
    std::string name = std::to_string(number);
    bool vanished;
    rc = readRecordAt(dir.fd, name.c_str(), record, &vanished);
    if (rc != COS_OK) {
      if (vanished) continue;
      break;
    }
    for (uint64_t i = 0; i < count; ++i) {
      if (std::memcmp(record, &records[i], sizeof(*record)) != 0) continue;
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s%s/%s", m_root.c_str(), userId, name.c_str());
      if (unlinkat(dir.fd, name.c_str(), 0) != 0 && errno != ENOENT) rc = COS_ERR_UNKOWN;
      break;
    }
    if (rc != COS_OK) break;
  }
  free(record);
  return rc;
}

namespace {

// Names of the entries of the store's root that may be user directories
// (names validateUserId accepts, no leading dot), sorted.
uint32_t scanUserNames(int rootFd, std::vector<std::string>* names) {
  names->clear();
  int scanFd = dup(rootFd);
  DIR* dir = scanFd >= 0 ? fdopendir(scanFd) : nullptr;
  if (!dir) {
    if (scanFd >= 0) close(scanFd);
    return COS_ERR_FILE_NOT_FOUND;
  }
  rewinddir(dir);
  uint32_t rc = COS_OK;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) rc = COS_ERR_FILE_NOT_FOUND;
      break;
    }
    if (entry->d_name[0] == '.' || fingerStorage::validateUserId(entry->d_name) != COS_OK) continue;
    names->emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return rc;
}

// Why a scan of every record could not be completed, at warning level: a
// template sweep or an index choice that relies on it does not go ahead.
void warnIncompleteScan(const std::string& what, const char* why) {
  COMMUTIL_LOG(LOG_TAG, 2, "finger store: %s %s: not every finger record could be read", what.c_str(), why);
}

}  // namespace

uint32_t fingerStorage::namedIndexes(koStoreFilter filter, const void* context, std::vector<uint64_t>* indexes) const {
  if (!filter || !indexes) return COS_ERR_ARGUMENTBAD;
  indexes->clear();
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder rootFd(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0) {
    if (errno == ENOENT) return COS_OK;  // no store: no record names anything
    warnIncompleteScan(m_root, strerror(errno));
    return COS_ERR_FILE_NOT_FOUND;
  }
  std::vector<std::string> users;
  uint32_t rc = scanUserNames(rootFd.fd, &users);
  if (rc != COS_OK) {
    warnIncompleteScan(m_root, "cannot be listed");
    return rc;
  }
  recordArray record;
  record.data = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record.data) return COS_ERR_HOST_MEMORY;

  std::vector<uint64_t> found;
  for (const std::string& user : users) {
    const std::string where = m_root + user;
    fdHolder dir(openat(rootFd.fd, user.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
      // A file or a symbolic link is no user directory the store reads
      // records from. Anything else (gone meanwhile, no descriptors, no
      // access, an I/O error) leaves its records unknown.
      if (errno == ENOTDIR || errno == ELOOP) continue;
      warnIncompleteScan(where, strerror(errno));
      return COS_ERR_FILE_NOT_FOUND;
    }
    std::vector<uint64_t> numbers;
    rc = scanRecordNumbers(dir.fd, &numbers);
    if (rc != COS_OK) {
      warnIncompleteScan(where, "cannot be listed");
      return rc;
    }
    for (uint64_t number : numbers) {
      const std::string name = std::to_string(number);
      bool vanished;
      rc = readRecordAt(dir.fd, name.c_str(), record.data, &vanished);
      if (rc != COS_OK) {
        warnIncompleteScan(where + "/" + name, vanished ? "vanished during the scan" : "cannot be read");
        return rc;
      }
      if (record.data->kind != COSAPI_FP_INDEX || koStoreRefLength(*record.data) != 4) continue;
      if (filter(record.data, context) != COS_OK) continue;
      found.push_back(storedIndex(*record.data));
    }
    // A record renamed while the directory was read may have been seen under
    // neither name: the records must be the same after the reads as before.
    std::vector<uint64_t> again;
    if (scanRecordNumbers(dir.fd, &again) != COS_OK || again != numbers) {
      warnIncompleteScan(where, "changed during the scan");
      return COS_ERR_FILE_NOT_FOUND;
    }
  }
  std::vector<std::string> usersAgain;
  if (scanUserNames(rootFd.fd, &usersAgain) != COS_OK || usersAgain != users) {
    warnIncompleteScan(m_root, "changed during the scan");
    return COS_ERR_FILE_NOT_FOUND;
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  *indexes = std::move(found);
  return COS_OK;
}

uint32_t fingerStorage::deleteAllFingers() const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  return removePath(m_root.c_str());
}

uint32_t fingerStorage::deleteUser(const char* userId) const {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder rootFd(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.fd < 0) return COS_ERR_FILE_NOT_FOUND;
  return removeTree(rootFd.fd, userId, 0, true);
}

uint32_t fingerStorage::renameFinger(const char* userId, const char* fingerName, const char* newName,
                                     koStoreFilter filter, const void* context) const {
  if (!userId || !fingerName || !newName) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK || validateFingerName(fingerName) != COS_OK ||
      validateFingerName(newName) != COS_OK)
    return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder dir;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir);
  if (rc != COS_OK) return rc;
  std::vector<uint64_t> numbers;
  rc = scanRecordNumbers(dir.fd, &numbers);
  if (rc != COS_OK) return rc;
  _ko_store_data* record = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record) return COS_ERR_HOST_MEMORY;
  rc = COS_OK;
  for (uint64_t number : numbers) {
    std::string name = std::to_string(number);
    bool vanished;
    rc = readRecordAt(dir.fd, name.c_str(), record, &vanished);
    if (rc != COS_OK) {
      if (vanished) {
        rc = COS_OK;
        continue;
      }
      break;
    }
    if (koStoreName(*record) != fingerName) continue;
    if (filter && filter(record, context) != COS_OK) continue;
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "rename %s to %s", fingerName, newName);
    std::memset(record->name, 0, sizeof(record->name));
    std::memcpy(record->name, newName, std::strlen(newName));
    rc = writeRecordAt(dir.fd, name.c_str(), record);
    break;
  }
  free(record);
  return rc;
}

uint32_t fingerStorage::getValidStores(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                                       _ko_store_data* out, uint64_t* ioCount, koStoreFilter filter,
                                       const void* context, const char* fingerName) const {
  return reconcile(userId, deviceList, deviceCount, out, nullptr, out != nullptr, ioCount, filter, context,
                   fingerName);
}

uint32_t fingerStorage::getValidRecords(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                                        _COSAPI_FPRecord* out, uint64_t* ioCount, koStoreFilter filter,
                                        const void* context, const char* fingerName) const {
  return reconcile(userId, deviceList, deviceCount, nullptr, out, out != nullptr, ioCount, filter, context,
                   fingerName);
}

uint32_t fingerStorage::reconcile(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                                  _ko_store_data* outStores, _COSAPI_FPRecord* outRecords, bool wantOutput,
                                  uint64_t* ioCount, koStoreFilter filter, const void* context,
                                  const char* fingerName) const {
  if (!userId || !ioCount || !filter || (!deviceList && deviceCount != 0)) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  if (fingerName && validateFingerName(fingerName) != COS_OK) return COS_ERR_ARGUMENTBAD;

  std::lock_guard<std::mutex> lock(recordsMutex());
  fdHolder dir;
  std::vector<uint64_t> numbers;
  if (openUserDirectory(m_root, userId, false, &dir) == COS_OK) {
    uint32_t rc = scanRecordNumbers(dir.fd, &numbers);
    if (rc != COS_OK) return rc;
  }
  if (numbers.empty()) {
    *ioCount = 0;
    return COS_OK;
  }
  recordArray host;
  host.data = static_cast<_ko_store_data*>(calloc(numbers.size(), sizeof(_ko_store_data)));
  if (!host.data) return COS_ERR_HOST_MEMORY;
  uint32_t rc = readRecords(dir.fd, &numbers, host.data);
  if (rc != COS_OK) return rc;

  // First pass: match every record against the device list; delete the
  // stale records of this device.
  constexpr uint64_t NO_MATCH = UINT64_MAX;
  std::vector<uint64_t> match(numbers.size(), NO_MATCH);
  uint64_t valid = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const _ko_store_data& record = host.data[i];
    if (fingerName && koStoreName(record) != fingerName) continue;
    for (uint64_t j = 0; j < deviceCount; ++j) {
      if (isSameRecord(&record, &deviceList[j], filter, context) == COS_OK) {
        match[i] = j;
        break;
      }
    }
    if (match[i] != NO_MATCH) {
      ++valid;
      continue;
    }
    if (filter(&record, context) != COS_OK) continue;  // another device's record
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "delete records that not exists in device");
    // Every file with this content goes, as deleteFingers would remove it.
    for (size_t k = 0; k < numbers.size(); ++k) {
      if (std::memcmp(&host.data[k], &record, sizeof(record)) != 0) continue;
      std::string name = std::to_string(numbers[k]);
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s%s/%s", m_root.c_str(), userId, name.c_str());
      if (unlinkat(dir.fd, name.c_str(), 0) != 0 && errno != ENOENT) return COS_ERR_UNKOWN;
    }
  }

  if (!wantOutput) {
    *ioCount = valid;
    return COS_OK;
  }
  if (*ioCount < valid) {
    *ioCount = valid;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  uint64_t copied = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (match[i] == NO_MATCH) continue;
    if (outStores) std::memcpy(&outStores[copied], &host.data[i], sizeof(_ko_store_data));
    if (outRecords) {
      rc = COSAPI_CopyFPRecord(&outRecords[copied], &deviceList[match[i]]);
      if (rc != COS_OK) return rc;
    }
    ++copied;
  }
  *ioCount = copied;
  return COS_OK;
}
