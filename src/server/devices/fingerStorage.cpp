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
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_StoreFile.h"

namespace {

constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;
constexpr uint32_t LOG_WARNING = 2;

// Held by every call that reads or changes the records of a user: a list
// request renumbers a user's records while a deletion on another thread
// reads every user's records to find the templates they name, and each
// record must be seen under one name. Taken before the connected device's
// exchange lock, which the device filter takes (see koStoreFilter).
std::mutex& recordsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Deepest directory tree rmdir descends into.
constexpr int RMDIR_MAX_DEPTH = 32;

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

// Whether a record names a device index: an index record (kind 1, length 4).
bool namesAnIndex(const _ko_store_data& record) {
  return record.kind == COSAPI_FP_INDEX && koStoreRefLength(record) == 4;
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

// Logs why a file or directory of the store cannot be used this time, at
// warning level, and gives the store's code for it.
uint32_t cannotRead(const std::string& path, const StoreOutcome& why) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be read: %s", path.c_str(), why.reason().c_str());
  return COS_ERR_FILE_NOT_FOUND;
}

// A record file that can never be read as a record (a link, no regular
// file, longer than a record) names no finger: it is passed over.
void passOver(const std::string& path, const StoreOutcome& why) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: record %s passed over: it %s", path.c_str(),
               why.reason().c_str());
}

// Store indexes of the record entries in an open directory, ascending: every
// entry under a record name, whatever it is. One that is no regular file
// holds no record (reading it passes it over), but its number is taken all
// the same: a new record never goes under it. Failed when the directory
// cannot be listed to its end.
StoreOutcome scanRecordNumbers(int dirFd, std::vector<uint64_t>* numbers) {
  numbers->clear();
  std::vector<StoreEntry> entries;
  StoreOutcome listed = storeListDirectory(dirFd, &entries);
  if (!listed.done()) return listed;
  for (const StoreEntry& entry : entries) {
    uint64_t value;
    if (!isCanonicalNumber(entry.name.c_str(), &value)) continue;
    numbers->push_back(value);
  }
  std::sort(numbers->begin(), numbers->end());
  return listed;
}

// Name of a temporary file of writeRecordAt:
// ".<record>.tmp.<pid>.<counter>.<nanoseconds>". True with the writer's pid.
bool parseTemporaryName(const std::string& name, uint64_t* pid) {
  std::string_view record, tail;
  if (!storeParseTemporaryName(name, &record, pid, &tail)) return false;
  return std::all_of(record.begin(), record.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporary files that an interrupted write (a process killed
// while it wrote) left in a user directory (see storeRemoveLeftover). This
// is housekeeping: what cannot be listed or removed is logged and left for
// the next time.
void removeStaleTemporaries(int dirFd, const std::string& where) {
  std::vector<StoreEntry> entries;
  StoreOutcome listed = storeListDirectory(dirFd, &entries);
  if (!listed.done()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be listed for leftover temporary files: %s",
                 where.c_str(), listed.reason().c_str());
    return;
  }
  const time_t now = time(nullptr);
  for (const StoreEntry& entry : entries) {
    uint64_t pid = 0;
    if (entry.type != DT_REG || !parseTemporaryName(entry.name, &pid)) continue;
    int error = 0;
    switch (storeRemoveLeftover(dirFd, entry.name.c_str(), pid, now, &error)) {
      case StoreLeftover::Removed:
        COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removed stale temporary file %s", entry.name.c_str());
        break;
      case StoreLeftover::RemoveFailed:
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: stale temporary file %s/%s cannot be removed: %s",
                     where.c_str(), entry.name.c_str(), strerror(error));
        break;
      case StoreLeftover::Kept:
        break;
    }
  }
}

// Reads one record file relative to a directory, never through a link. The
// store writes whole records only (write and rename), so a file of any other
// size is damaged for good: cut short by a failing disk, a repair or an
// interrupted copy, its missing bytes would read as zeros, and zeros name
// index 0, somebody else's finger. *how tells what kept a record from being
// read: Missing (it vanished), Refused (it never reads as a record: a link,
// no regular file, not the size of a record) or Failed (it may pass: an I/O
// error, a file that changed size while it was read). Codes:
// FILE_SIZE_OVERFLOW for a file longer than a record, DATA_LEN_ERROR for a
// shorter one, else FILE_NOT_FOUND.
uint32_t readRecordAt(int dirFd, const char* name, _ko_store_data* record, StoreOutcome* how) {
  std::memset(record, 0, sizeof(*record));
  StoreFd file;
  uint64_t size = 0;
  *how = storeOpenFile(dirFd, name, false, &file, &size);
  if (!how->done()) return COS_ERR_FILE_NOT_FOUND;
  if (size != sizeof(*record)) {
    how->status = StoreStatus::Refused;
    how->detail = size > sizeof(*record) ? "is longer than a record" : "is shorter than a record";
    return size > sizeof(*record) ? COS_ERR_FILE_SIZE_OVERFLOW : COS_ERR_DATA_LEN_ERROR;
  }
  size_t got = 0;
  *how = storeReadAll(file.get(), reinterpret_cast<unsigned char*>(record), sizeof(*record), &got);
  if (!how->done()) return COS_ERR_FILE_NOT_FOUND;
  unsigned char more = 0;
  size_t beyond = 0;
  if (got == sizeof(*record)) *how = storeReadAll(file.get(), &more, 1, &beyond);
  if (how->done() && (got != sizeof(*record) || beyond != 0)) {
    how->status = StoreStatus::Failed;
    how->detail = "changed size while it was read";
  }
  if (how->done()) return COS_OK;
  std::memset(record, 0, sizeof(*record));
  return COS_ERR_FILE_NOT_FOUND;
}

// Writes a file of the store relative to a directory: a temporary file whose
// name starts with "." (so scans ignore it), mode 0600, flushed and renamed
// over the name, and the directory flushed. On failure the temporary file is
// removed and the old file stays, except when only the directory's flush
// failed: the new file is in place then, but the answer is an error.
uint32_t writeFileAt(int dirFd, const char* name, const unsigned char* data, size_t length) {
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
  const StoreOutcome stored = storeCommitTemporary(dirFd, fd, temp.c_str(), name, data, length);
  if (stored.done()) return COS_OK;
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: writing %s failed: %s", name, stored.reason().c_str());
  return COS_ERR_DATA_WRITE_ERROR;
}

uint32_t writeRecordAt(int dirFd, const char* name, const _ko_store_data* record) {
  return writeFileAt(dirFd, name, reinterpret_cast<const unsigned char*>(record), sizeof(*record));
}

// The note of an enrolment under way, in the store's root (a dot name: no
// user's): the device index, in decimal, and a line end.
constexpr const char* kEnrolmentNote = ".enrolling";
constexpr size_t kEnrolmentNoteMax = 32;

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

// Makes one directory, private (0700) whatever the umask; an existing
// directory is left as it is.
uint32_t makeDirectory(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? COS_OK : COS_ERR_FILE_NOT_FOUND;
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "mkdir %s", path.c_str());
  bool made = false;
  if (!storeMakePrivateDirectory(AT_FDCWD, path.c_str(), &made).done()) return COS_ERR_FILE_NOT_FOUND;
  if (!made && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return COS_ERR_FILE_NOT_FOUND;
  return COS_OK;
}

// Removes the directory `name` below `parentFd` with its contents, following
// no symbolic link. Entries other than regular files and directories stay.
// An entry that cannot be removed, or a directory that cannot be listed to
// its end, does not stop the walk: everything else that can go goes, and the
// answer is then UNKOWN.
uint32_t removeTree(int parentFd, const char* name, int depth, bool top) {
  if (depth > RMDIR_MAX_DEPTH) return COS_ERR_UNKOWN;
  StoreFd dir;
  if (!storeOpenDirectory(parentFd, name, false, &dir).done()) return top ? COS_ERR_FILE_NOT_FOUND : COS_ERR_UNKOWN;
  std::vector<StoreEntry> entries;
  bool failed = !storeListDirectory(dir.get(), &entries).done();
  for (const StoreEntry& entry : entries) {
    uint32_t rc = COS_OK;
    if (entry.type == DT_REG) {
      if (unlinkat(dir.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) rc = COS_ERR_UNKOWN;
    } else if (entry.type == DT_DIR) {
      rc = removeTree(dir.get(), entry.name.c_str(), depth + 1, false);
    }
    if (rc != COS_OK) {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "cannot remove %s from the finger store", entry.name.c_str());
      failed = true;
    }
  }
  dir.reset();
  if (unlinkat(parentFd, name, AT_REMOVEDIR) == 0) return failed ? COS_ERR_UNKOWN : COS_OK;
  return COS_ERR_UNKOWN;
}

uint32_t removePath(const char* path) {
  std::string dir, base;
  if (!splitPath(path, &dir, &base) || base == "." || base == "..") return COS_ERR_ARGUMENTBAD;
  StoreFd parent(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return COS_ERR_FILE_NOT_FOUND;
  return removeTree(parent.get(), base.c_str(), 0, true);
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
  StoreFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.valid()) return COS_ERR_FILE_NOT_FOUND;
  return writeRecordAt(dirFd.get(), base.c_str(), record);
}

uint32_t fingerStorage::read_file(const char* path, _ko_store_data* record) {
  if (!path || !record) return COS_ERR_ARGUMENTBAD;
  StoreOutcome how;
  return readRecordAt(AT_FDCWD, path, record, &how);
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
  // A leading dot: "." and "..", and the names the store keeps for itself.
  if (userId[0] == '.') return COS_ERR_ARGUMENTBAD;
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
// With `create`, makes the root and the user directory when missing. Only a
// root or user directory that does not exist sets *missing (the user has no
// records); it and every other failure answer FILE_NOT_FOUND, the others
// logged with their reason.
uint32_t openUserDirectory(const std::string& root, const char* userId, bool create, StoreFd* out, bool* missing) {
  *missing = false;
  if (create) {
    uint32_t rc = fingerStorage::mkdirs(root.c_str());
    if (rc != COS_OK) return rc;
  }
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, root.c_str(), true, &rootFd);
  if (!opened.done()) {
    if (opened.status != StoreStatus::Missing) return cannotRead(root, opened);
    *missing = true;
    return COS_ERR_FILE_NOT_FOUND;
  }
  if (create) {
    bool made = false;
    if (!storeMakePrivateDirectory(rootFd.get(), userId, &made).done()) return COS_ERR_FILE_NOT_FOUND;
    if (made) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "mkdir %s%s", root.c_str(), userId);
  }
  opened = storeOpenDirectory(rootFd.get(), userId, false, out);
  if (opened.done()) return COS_OK;
  if (opened.status != StoreStatus::Missing || create) return cannotRead(root + userId, opened);
  *missing = true;
  return COS_ERR_FILE_NOT_FOUND;
}

// The user's record numbers, ascending; an error (logged) when the directory
// cannot be listed to its end.
uint32_t scanUserRecords(int dirFd, const std::string& where, std::vector<uint64_t>* numbers) {
  StoreOutcome listed = scanRecordNumbers(dirFd, numbers);
  return listed.done() ? COS_OK : cannotRead(where, listed);
}

// Reads one record of a user for a call of that user: COS_OK with the record;
// kPassOver for a record that vanished meanwhile or can never be read as one
// (passed over, with a warning); an error for one that cannot be read this
// time.
constexpr uint32_t kPassOver = 1;
uint32_t readUserRecord(int dirFd, const std::string& where, uint64_t number, _ko_store_data* record) {
  const std::string name = std::to_string(number);
  StoreOutcome how;
  if (readRecordAt(dirFd, name.c_str(), record, &how) == COS_OK) return COS_OK;
  if (how.status == StoreStatus::Missing) return kPassOver;
  if (how.status == StoreStatus::Refused) {
    passOver(where + "/" + name, how);
    return kPassOver;
  }
  return cannotRead(where + "/" + name, how);
}

// Reads the records of the given numbers; the numbers of records passed over
// are dropped from the list. `records` has room for numbers->size() records.
uint32_t readRecords(int dirFd, const std::string& where, std::vector<uint64_t>* numbers, _ko_store_data* records) {
  size_t kept = 0;
  for (uint64_t number : *numbers) {
    uint32_t rc = readUserRecord(dirFd, where, number, &records[kept]);
    if (rc == kPassOver) continue;
    if (rc != COS_OK) return rc;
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
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, true, &dir, &missing);
  if (rc != COS_OK) return rc;
  removeStaleTemporaries(dir.get(), where);
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  uint64_t index = 0;
  rc = findFreeIndex(0, numbers.data(), numbers.size(), &index);
  if (rc != COS_OK) return rc;
  std::string name = std::to_string(index);
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "store record in file: %s/%s", where.c_str(), name.c_str());
  return writeRecordAt(dir.get(), name.c_str(), record);
}

uint32_t fingerStorage::readFingers(const char* userId, _ko_store_data* records, uint64_t* ioCount) const {
  if (!userId || !ioCount) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) {
    if (!missing) return rc;
    *ioCount = 0;
    return COS_OK;
  }
  removeStaleTemporaries(dir.get(), where);
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  if (!records) {
    *ioCount = numbers.size();
    return COS_OK;
  }
  if (*ioCount < numbers.size()) {
    *ioCount = numbers.size();
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  rc = readRecords(dir.get(), where, &numbers, records);
  if (rc != COS_OK) return rc;
  *ioCount = numbers.size();
  return COS_OK;
}

uint32_t fingerStorage::reorderFinger(const char* userId) const {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) return missing ? COS_OK : rc;
  removeStaleTemporaries(dir.get(), where);
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  for (uint64_t j = 0; j < numbers.size(); ++j) {
    if (numbers[j] == j) continue;
    std::string from = std::to_string(numbers[j]);
    std::string to = std::to_string(j);
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "rename file: %s/%s to %s/%s", where.c_str(), from.c_str(), where.c_str(),
                 to.c_str());
    // A failed rename leaves the record under its number: still found, only
    // not renumbered.
    if (renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), RENAME_NOREPLACE) != 0)
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s/%s keeps its number: %s", where.c_str(), from.c_str(),
                   strerror(errno));
  }
  return COS_OK;
}

uint32_t fingerStorage::deleteFingers(const char* userId, const _ko_store_data* records, uint64_t count) const {
  if (!userId || !records || count == 0) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) return rc;
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  recordArray record;
  record.data = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record.data) return COS_ERR_HOST_MEMORY;
  for (uint64_t number : numbers) {
    rc = readUserRecord(dir.get(), where, number, record.data);
    if (rc == kPassOver) continue;
    if (rc != COS_OK) return rc;
    for (uint64_t i = 0; i < count; ++i) {
      if (std::memcmp(record.data, &records[i], sizeof(_ko_store_data)) != 0) continue;
      std::string name = std::to_string(number);
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
      if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return COS_ERR_UNKOWN;
      break;
    }
  }
  return COS_OK;
}

namespace {

// The user entries of the store's root, sorted by name: every entry whose
// name validateUserId accepts, whatever it is. The per-user calls reach
// exactly these (an id the validation refuses is never a user, so dot names
// are free for the store's own use); one that is no directory is a user whose
// records cannot be read, never a user without records.
StoreOutcome scanUserEntries(int rootFd, std::vector<StoreEntry>* users) {
  users->clear();
  StoreOutcome listed = storeListDirectory(rootFd, users);
  if (!listed.done()) return listed;
  users->erase(std::remove_if(users->begin(), users->end(),
                              [](const StoreEntry& entry) {
                                return fingerStorage::validateUserId(entry.name.c_str()) != COS_OK;
                              }),
               users->end());
  std::sort(users->begin(), users->end(),
            [](const StoreEntry& a, const StoreEntry& b) { return a.name < b.name; });
  return listed;
}

// Why a scan of every record could not be completed, at warning level: a
// template sweep or an index choice that relies on it does not go ahead.
uint32_t incompleteScan(const std::string& what, const std::string& why) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s %s: not every finger record could be read", what.c_str(),
               why.c_str());
  return COS_ERR_FILE_NOT_FOUND;
}

// What tells that a directory's entries changed: a rename, a removal or a
// new entry changes its times.
struct directoryStamp {
  struct timespec modified {};
  struct timespec changed {};
  bool operator==(const directoryStamp& o) const {
    return modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

bool stampOf(int dirFd, directoryStamp* stamp) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return false;
  stamp->modified = st.st_mtim;
  stamp->changed = st.st_ctim;
  return true;
}

// Called with the directory, its path and the name of a record of any user,
// and the record; a nonzero answer ends the walk with it.
using recordVisitor =
    std::function<uint32_t(int dirFd, const std::string& where, const std::string& name, const _ko_store_data&)>;

// Visits every record of every user under the root, users and records in
// order. A store that does not exist has none. A record
// entry that can never be read as a record (passed over, with a warning) is
// no record (counted in scan->passedOver). Anything else that keeps a record
// unread ends the walk with an error, its reason logged: a user entry that
// is no directory (a symbolic link or a file in a user's place: per-user
// calls refuse it, and its records come back with it), a directory that
// cannot be opened or listed, a record that cannot be read or vanishes. With
// `unchanged`, a directory whose entries change during the walk does too: a
// record renamed meanwhile may have been seen under neither name.
uint32_t visitEveryRecord(const std::string& root, bool unchanged, const recordVisitor& visit,
                          fingerStoreScan* scan) {
  *scan = fingerStoreScan{};
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, root.c_str(), true, &rootFd);
  if (!opened.done()) {
    return opened.status == StoreStatus::Missing ? COS_OK : incompleteScan(root, opened.reason());
  }
  directoryStamp rootBefore;
  if (unchanged && !stampOf(rootFd.get(), &rootBefore)) return incompleteScan(root, strerror(errno));
  std::vector<StoreEntry> users;
  StoreOutcome listed = scanUserEntries(rootFd.get(), &users);
  if (!listed.done()) return incompleteScan(root, "cannot be listed: " + listed.reason());
  recordArray record;
  record.data = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record.data) return COS_ERR_HOST_MEMORY;

  for (const StoreEntry& user : users) {
    const std::string where = root + user.name;
    StoreFd dir;
    opened = storeOpenDirectory(rootFd.get(), user.name.c_str(), false, &dir);
    if (!opened.done())
      return incompleteScan(where, opened.status == StoreStatus::Missing ? "vanished during the scan" : opened.reason());
    directoryStamp before;
    if (unchanged && !stampOf(dir.get(), &before)) return incompleteScan(where, strerror(errno));
    std::vector<uint64_t> numbers;
    listed = scanRecordNumbers(dir.get(), &numbers);
    if (!listed.done()) return incompleteScan(where, "cannot be listed: " + listed.reason());
    for (uint64_t number : numbers) {
      const std::string name = std::to_string(number);
      StoreOutcome how;
      if (readRecordAt(dir.get(), name.c_str(), record.data, &how) != COS_OK) {
        if (how.status == StoreStatus::Refused) {
          passOver(where + "/" + name, how);
          ++scan->passedOver;
          continue;
        }
        return incompleteScan(where + "/" + name,
                              how.status == StoreStatus::Missing ? "vanished during the scan" : how.reason());
      }
      uint32_t rc = visit(dir.get(), where, name, *record.data);
      if (rc != COS_OK) return rc;
    }
    directoryStamp after;
    if (unchanged && (!stampOf(dir.get(), &after) || !(after == before)))
      return incompleteScan(where, "changed during the scan");
  }
  directoryStamp rootAfter;
  if (unchanged && (!stampOf(rootFd.get(), &rootAfter) || !(rootAfter == rootBefore)))
    return incompleteScan(root, "changed during the scan");
  return COS_OK;
}

}  // namespace

uint32_t fingerStorage::namedIndexes(koStoreFilter filter, const void* context, std::vector<uint64_t>* indexes,
                                     fingerStoreScan* scan) const {
  if (!filter || !indexes) return COS_ERR_ARGUMENTBAD;
  indexes->clear();
  std::lock_guard<std::mutex> lock(recordsMutex());
  std::vector<uint64_t> found;
  fingerStoreScan met;
  uint32_t rc = visitEveryRecord(
      m_root, true,
      [&](int, const std::string&, const std::string&, const _ko_store_data& record) {
        if (namesAnIndex(record) && filter(&record, context) == COS_OK) found.push_back(storedIndex(record));
        return COS_OK;
      },
      &met);
  if (scan) *scan = met;
  if (rc != COS_OK) return rc;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  *indexes = std::move(found);
  return COS_OK;
}

uint32_t fingerStorage::removeRecordsNaming(koStoreFilter filter, const void* context, uint64_t index,
                                            uint64_t* removed) const {
  if (!filter || !removed) return COS_ERR_ARGUMENTBAD;
  *removed = 0;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fingerStoreScan scan;
  return visitEveryRecord(
      m_root, false,
      [&](int dirFd, const std::string& where, const std::string& name, const _ko_store_data& record) {
        if (!namesAnIndex(record) || storedIndex(record) != index || filter(&record, context) != COS_OK) return COS_OK;
        COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return COS_ERR_UNKOWN;
        ++*removed;
        return COS_OK;
      },
      &scan);
}

uint32_t fingerStorage::deleteAllFingers() const {
  const uint32_t rc = setAsideAllFingers();
  const uint32_t removed = removeSetAside();
  return rc != COS_OK ? rc : removed;
}

uint32_t fingerStorage::deleteUser(const char* userId) const {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return COS_ERR_FILE_NOT_FOUND;
  return removeTree(rootFd.get(), userId, 0, true);
}

uint32_t fingerStorage::noteEnrolment(uint64_t index) const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  uint32_t rc = mkdirs(m_root.c_str());
  if (rc != COS_OK) return rc;
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (!opened.done()) return cannotRead(m_root, opened);
  const std::string text = std::to_string(index) + "\n";
  return writeFileAt(rootFd.get(), kEnrolmentNote, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

uint32_t fingerStorage::notedEnrolment(uint64_t* index, bool* present) const {
  if (!index || !present) return COS_ERR_ARGUMENTBAD;
  *present = false;
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root, opened);
  StoreFd file;
  uint64_t size = 0;
  opened = storeOpenFile(rootFd.get(), kEnrolmentNote, false, &file, &size);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root + kEnrolmentNote, opened);
  char text[kEnrolmentNoteMax + 1] = {};
  size_t got = 0;
  if (size <= kEnrolmentNoteMax) {
    opened = storeReadAll(file.get(), reinterpret_cast<unsigned char*>(text), kEnrolmentNoteMax, &got);
    if (!opened.done()) return cannotRead(m_root + kEnrolmentNote, opened);
  }
  std::string_view digits(text, got);
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  uint64_t value = 0;
  if (size > kEnrolmentNoteMax || !isCanonicalNumber(std::string(digits).c_str(), &value)) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s is no note of an enrolment: it is left alone",
                 m_root.c_str(), kEnrolmentNote);
    return COS_ERR_IN_DATA_INVALID;
  }
  *index = value;
  *present = true;
  return COS_OK;
}

uint32_t fingerStorage::clearEnrolment() const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root, opened);
  if (unlinkat(rootFd.get(), kEnrolmentNote, 0) == 0 || errno == ENOENT) return COS_OK;
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s cannot be removed: %s", m_root.c_str(), kEnrolmentNote,
               strerror(errno));
  return COS_ERR_UNKOWN;
}

uint32_t fingerStorage::renameFinger(const char* userId, const char* fingerName, const char* newName,
                                     koStoreFilter filter, const void* context) const {
  if (!userId || !fingerName || !newName) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK || validateFingerName(fingerName) != COS_OK ||
      validateFingerName(newName) != COS_OK)
    return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) return rc;
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  recordArray record;
  record.data = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record.data) return COS_ERR_HOST_MEMORY;
  for (uint64_t number : numbers) {
    rc = readUserRecord(dir.get(), where, number, record.data);
    if (rc == kPassOver) continue;
    if (rc != COS_OK) return rc;
    if (koStoreName(*record.data) != fingerName) continue;
    if (filter && filter(record.data, context) != COS_OK) continue;
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "rename %s to %s", fingerName, newName);
    std::memset(record.data->name, 0, sizeof(record.data->name));
    std::memcpy(record.data->name, newName, std::strlen(newName));
    return writeRecordAt(dir.get(), std::to_string(number).c_str(), record.data);
  }
  return COS_OK;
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
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  std::vector<uint64_t> numbers;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc == COS_OK) rc = scanUserRecords(dir.get(), where, &numbers);
  // Only a user without a directory has no records; a directory that cannot
  // be read leaves them unknown, and none may be taken as stale.
  if (rc != COS_OK && !missing) return rc;
  if (numbers.empty()) {
    *ioCount = 0;
    return COS_OK;
  }
  recordArray host;
  host.data = static_cast<_ko_store_data*>(calloc(numbers.size(), sizeof(_ko_store_data)));
  if (!host.data) return COS_ERR_HOST_MEMORY;
  rc = readRecords(dir.get(), where, &numbers, host.data);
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
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
      if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return COS_ERR_UNKOWN;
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

// ---------------------------------------------------------------------------
// Reset: the store set aside in one step, removed afterwards (see
// fingerStorage.h). The records lock is held for the first step only: a
// rename of the root, or in the fallback one rename per entry of the root;
// the removal, seconds for thousands of users on a real disk, runs without
// it, so that no call on records (a list request on the main loop among
// them) waits for it.

namespace {

// Held by the removals of set-aside stores, one at a time (a reset's and the
// sweep of what a reset cut short left). Never taken with the records lock.
std::mutex& leftoversMutex() {
  static std::mutex mutex;
  return mutex;
}

// Numbered names tried in a trash directory ("1", "2", ...) before it is
// given up: one is free unless earlier removals left that many behind.
constexpr int kSetAsideNames = 64;

// A store's place: the root without its trailing "/", its parent directory
// and its name (empty for a root that has none, such as "/"), and the name
// of its trash directories, ".<name>.reset", in the parent and in the root.
struct storePlace {
  std::string path, parent, name, trash;
};

storePlace placeOf(const std::string& root) {
  storePlace place;
  place.path = root;
  while (place.path.size() > 1 && place.path.back() == '/') place.path.pop_back();
  if (!splitPath(place.path.c_str(), &place.parent, &place.name) || place.name == "." || place.name == "..")
    place.name.clear();
  place.trash = "." + (place.name.empty() ? std::string("store") : place.name) + ".reset";
  return place;
}

// Opens the trash directory `name` below dirFd, making it (mode 0700) when
// missing; a link or a file under its name is never used. 0 or the errno.
int openTrash(int dirFd, const std::string& name, StoreFd* out) {
  if (mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  StoreOutcome opened = storeOpenDirectory(dirFd, name.c_str(), false, out);
  return opened.done() ? 0 : opened.error != 0 ? opened.error : ENOTDIR;
}

// Renames `from` (below fromFd) into the trash under the lowest free
// number, named in *as. 0 or the errno of the rename.
int renameIntoTrash(int fromFd, const char* from, int trashFd, std::string* as) {
  for (int n = 1; n <= kSetAsideNames; ++n) {
    *as = std::to_string(n);
    int rc = renameat2(fromFd, from, trashFd, as->c_str(), RENAME_NOREPLACE);
    // A file system without RENAME_NOREPLACE: a directory replaces only an
    // empty directory, which holds nothing to keep.
    if (rc != 0 && errno == EINVAL) rc = renameat(fromFd, from, trashFd, as->c_str());
    if (rc == 0) return 0;
    if (errno != EEXIST && errno != ENOTEMPTY) return errno;
  }
  return EEXIST;
}

// Makes an empty directory in the trash under the lowest free number.
int makeInTrash(int trashFd, StoreFd* out, std::string* as) {
  for (int n = 1; n <= kSetAsideNames; ++n) {
    *as = std::to_string(n);
    if (mkdirat(trashFd, as->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    StoreOutcome opened = storeOpenDirectory(trashFd, as->c_str(), false, out);
    return opened.done() ? 0 : opened.error != 0 ? opened.error : ENOTDIR;
  }
  return EEXIST;
}

// Removes one entry below dirFd the way rmdir does: a regular file, a
// directory tree; anything else stays. 0 or UNKOWN (logged).
uint32_t removeEntry(int dirFd, const std::string& where, const StoreEntry& entry, int depth) {
  uint32_t rc = COS_ERR_UNKOWN;
  if (entry.type == DT_REG)
    rc = unlinkat(dirFd, entry.name.c_str(), 0) == 0 || errno == ENOENT ? COS_OK : COS_ERR_UNKOWN;
  else if (entry.type == DT_DIR)
    rc = removeTree(dirFd, entry.name.c_str(), depth, false);
  if (rc != COS_OK)
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s/%s cannot be removed", where.c_str(), entry.name.c_str());
  return rc;
}

// The fallback of setAsideAllFingers: the root stays, its entries move into
// a new numbered directory of the trash inside it; an entry that cannot be
// moved (or every entry, when no trash can be made there) is removed in
// place.
uint32_t setAsideEntries(const storePlace& place) {
  StoreFd root;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, place.path.c_str(), true, &root);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(place.path, opened);
  std::vector<StoreEntry> entries;
  StoreOutcome listed = storeListDirectory(root.get(), &entries);
  if (!listed.done()) return cannotRead(place.path, listed);
  StoreFd trash, into;
  std::string as;
  int error = openTrash(root.get(), place.trash, &trash);
  if (error == 0) error = makeInTrash(trash.get(), &into, &as);
  if (error != 0)
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s/%s cannot take the store's entries (%s): they are removed",
                 place.path.c_str(), place.trash.c_str(), strerror(error));
  else
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s: its entries are set aside in %s/%s", place.path.c_str(),
                 place.trash.c_str(), as.c_str());
  bool failed = false;
  for (const StoreEntry& entry : entries) {
    if (entry.name == place.trash) continue;
    if (into.valid() && renameat(root.get(), entry.name.c_str(), into.get(), entry.name.c_str()) == 0) continue;
    if (removeEntry(root.get(), place.path, entry, 0) != COS_OK) failed = true;
  }
  fsync(root.get());  // out of view for good before the device's fingers go
  return failed ? COS_ERR_UNKOWN : COS_OK;
}

// Removes the set-aside store `name` of a trash directory, one user
// directory at a time, asking `stopAsked` before each.
void removeSetAsideStore(int trashFd, const std::string& trashPath, const std::string& name,
                         const std::function<bool()>& stopAsked, bool* failed, bool* stopped) {
  const std::string where = trashPath + "/" + name;
  StoreFd store;
  StoreOutcome opened = storeOpenDirectory(trashFd, name.c_str(), false, &store);
  if (opened.status == StoreStatus::Missing) return;
  std::vector<StoreEntry> entries;
  if (opened.done()) opened = storeListDirectory(store.get(), &entries);
  if (!opened.done()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", where.c_str(),
                 opened.reason().c_str());
    *failed = true;
    return;
  }
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removing %s (%zd entries)", where.c_str(), entries.size());
  for (const StoreEntry& entry : entries) {
    if (stopAsked && stopAsked()) {
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removal of %s stopped: the rest goes the next time", where.c_str());
      *stopped = true;
      return;
    }
    if (removeEntry(store.get(), where, entry, 1) != COS_OK) *failed = true;
  }
  store.reset();
  if (unlinkat(trashFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) *failed = true;
}

// Removes the trash directory `name` below dirFd with everything set aside
// in it.
void removeTrash(int dirFd, const std::string& dirPath, const std::string& name,
                 const std::function<bool()>& stopAsked, bool* failed, bool* stopped) {
  const std::string trashPath = dirPath + "/" + name;
  StoreFd trash;
  StoreOutcome opened = storeOpenDirectory(dirFd, name.c_str(), false, &trash);
  if (opened.status == StoreStatus::Missing) return;
  std::vector<StoreEntry> sets;
  if (opened.done()) opened = storeListDirectory(trash.get(), &sets);
  if (!opened.done()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", trashPath.c_str(),
                 opened.reason().c_str());
    *failed = true;
    return;
  }
  for (const StoreEntry& set : sets) {
    if (set.type == DT_DIR)
      removeSetAsideStore(trash.get(), trashPath, set.name, stopAsked, failed, stopped);
    else if (removeEntry(trash.get(), trashPath, set, 1) != COS_OK)
      *failed = true;
    if (*stopped) return;
  }
  trash.reset();
  // Not empty: something stayed (counted above), or a reset set its store
  // aside meanwhile, which its own removal takes.
  if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
      errno != EEXIST)
    *failed = true;
}

}  // namespace

uint32_t fingerStorage::setAsideAllFingers() const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  const storePlace place = placeOf(m_root);
  struct stat st;
  if (lstat(place.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return COS_OK;  // no store: no record in view
    StoreOutcome why;
    why.status = StoreStatus::Failed;
    why.error = errno;
    return cannotRead(place.path, why);
  }
  // A root of its own (not a link, whose target would stay in view) goes in
  // one step.
  if (S_ISDIR(st.st_mode) && !place.name.empty()) {
    StoreFd parent(open(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StoreFd trash;
    std::string as;
    int error = parent.valid() ? openTrash(parent.get(), place.trash, &trash) : errno;
    if (error == 0) error = renameIntoTrash(parent.get(), place.name.c_str(), trash.get(), &as);
    if (error == 0) {
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s set aside as %s/%s/%s", place.path.c_str(),
                   place.parent.c_str(), place.trash.c_str(), as.c_str());
      fsync(parent.get());  // out of view for good before the device's fingers go
      return COS_OK;
    }
    // A mount point (EBUSY), a parent that refuses, another file system.
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s cannot be renamed aside (%s): its entries are set aside",
                 place.path.c_str(), strerror(error));
  }
  return setAsideEntries(place);
}

bool fingerStorage::hasSetAside() const {
  const storePlace place = placeOf(m_root);
  struct stat st;
  if (!place.name.empty() && lstat((place.parent + "/" + place.trash).c_str(), &st) == 0) return true;
  return lstat((place.path + "/" + place.trash).c_str(), &st) == 0;
}

uint32_t fingerStorage::removeSetAside(const std::function<bool()>& stopAsked) const {
  std::lock_guard<std::mutex> lock(leftoversMutex());
  const storePlace place = placeOf(m_root);
  bool failed = false;
  bool stopped = false;
  for (const std::string* dir : {&place.parent, &place.path}) {
    if (dir == &place.parent && place.name.empty()) continue;
    StoreFd fd;
    StoreOutcome opened = storeOpenDirectory(AT_FDCWD, dir->c_str(), true, &fd);
    if (opened.done()) {
      removeTrash(fd.get(), *dir, place.trash, stopAsked, &failed, &stopped);
    } else if (opened.status != StoreStatus::Missing) {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be opened to remove %s: %s", dir->c_str(),
                   place.trash.c_str(), opened.reason().c_str());
      failed = true;
    }
    if (stopped) return COS_ERR_DEV_OP_CANCEL;
  }
  return failed ? COS_ERR_UNKOWN : COS_OK;
}
