// The host finger store's single files and directories, and the helpers
// that its parts share (see fingerStorageFiles.h).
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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_StoreFile.h"
#include "fingerStorageFiles.h"

namespace fingerStore {

// Function-local static, so every caller shares one mutex that is built on first use. The
// pending-removal set below is kept under this lock.
std::mutex& recordsMutex() {
  static std::mutex mutex;
  return mutex;
}

// A second function-local mutex, separate from the records lock. Holding one does not hold the
// other.
std::mutex& leftoversMutex() {
  static std::mutex mutex;
  return mutex;
}

// A stored record matches a device record only if both are of the same kind. An index record
// matches when its reference is exactly 4 bytes and holds the same index. A data record matches
// when its bytes equal the device buffer byte for byte. Any other kind never matches.
bool sameReference(const _ko_store_data& record, const _COSAPI_FPRecord& deviceRecord) {
  if (record.kind != deviceRecord.kind) return false;
  const uint32_t length = koStoreRefLength(record);
  if (record.kind == COSAPI_FP_INDEX) return length == 4 && storedIndex(record) == deviceRecord.value;
  // A length of UINT32_MAX, a length that differs from the device record's, and a null address
  // (value 0) are all refused before memcmp would read through the address.
  if (record.kind != COSAPI_FP_DATA || length == UINT32_MAX || length != deviceRecord.length ||
      deviceRecord.value == 0)
    return false;
  // A data record's value holds the address of its data buffer.
  const void* data = reinterpret_cast<const void*>(static_cast<uintptr_t>(deviceRecord.value));
  return std::memcmp(record.data, data, length) == 0;
}

// Accepts only plain decimal with no sign, no spaces and no leading zero except "0" itself. So "0"
// gives 0, "007" and "" are refused (an empty name fails the first test on its terminator), and
// "12a" is refused. *value is written only on success.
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
    // This is the overflow test: v*10+digit fits exactly when v <= (UINT64_MAX-digit)/10. For
    // "18446744073709551616" the last step has v=1844674407370955161 and digit 6, the bound is
    // 1844674407370955160, so the name is refused; with final digit 5 the bound is ...161 and it
    // is accepted.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Logs the reason, then reports every kind of read failure to the caller as file-not-found.
uint32_t cannotRead(const std::string& path, const StoreOutcome& why) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be read: %s", path.c_str(), why.reason().c_str());
  return COS_ERR_FILE_NOT_FOUND;
}

void passOver(const std::string& path, const StoreOutcome& why) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: record %s passed over: it %s", path.c_str(),
               why.reason().c_str());
}

// The list is cleared first, so a failed listing leaves it empty. Names that are not canonical
// numbers, such as dot-prefixed temporaries or "007", are skipped. The result is sorted ascending.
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

// The store writes whole records only (write and rename), so a file of any
// other size is damaged for good: cut short by a failing disk, a repair or an
// interrupted copy, its missing bytes would read as zeros, and zeros name
// index 0, somebody else's finger.
uint32_t readRecordAt(int dirFd, const char* name, _ko_store_data* record, StoreOutcome* how) {
  // Zeroed first, so a size refusal or open failure below returns a zeroed record rather than
  // stale contents.
  std::memset(record, 0, sizeof(*record));
  StoreFd file;
  uint64_t size = 0;
  *how = storeOpenFile(dirFd, name, false, &file, &size);
  if (!how->done()) return COS_ERR_FILE_NOT_FOUND;
  // Checks the size from the open before reading, so a record file of the wrong length is never
  // parsed.
  if (size != sizeof(*record)) {
    how->status = StoreStatus::Refused;
    how->detail = size > sizeof(*record) ? "is longer than a record" : "is shorter than a record";
    return size > sizeof(*record) ? COS_ERR_FILE_SIZE_OVERFLOW : COS_ERR_DATA_LEN_ERROR;
  }
  size_t got = 0;
  *how = storeReadAll(file.get(), reinterpret_cast<unsigned char*>(record), sizeof(*record), &got);
  if (!how->done()) return COS_ERR_FILE_NOT_FOUND;
  // Asks for one byte past the record. If it gets one, the file grew after its size was taken; a
  // short read means it shrank. Either way the read counts as failed.
  unsigned char more = 0;
  size_t beyond = 0;
  if (got == sizeof(*record)) *how = storeReadAll(file.get(), &more, 1, &beyond);
  if (how->done() && (got != sizeof(*record) || beyond != 0)) {
    how->status = StoreStatus::Failed;
    how->detail = "changed size while it was read";
  }
  if (how->done()) return COS_OK;
  // Zeroed again so that a partial read never reaches the caller.
  std::memset(record, 0, sizeof(*record));
  return COS_ERR_FILE_NOT_FOUND;
}

// Writes through a hidden temporary in the same directory and hands it to storeCommitTemporary to
// put in place under name. The leading dot keeps the temporary out of scanRecordNumbers and away
// from user ids, which may not start with a dot.
uint32_t writeFileAt(int dirFd, const char* name, const unsigned char* data, size_t length, bool* inPlace,
                     bool flushDirectory) {
  // Cleared up front, so it reads false on every failure path.
  if (inPlace != nullptr) *inPlace = false;
  static std::atomic<uint64_t> counter{0};
  std::string temp;
  int fd = -1;
  // Tries up to 16 names built from the pid, a process-wide counter and monotonic nanoseconds.
  // Only EEXIST leads to another try. O_EXCL never reuses an existing entry, and O_NOFOLLOW
  // refuses a link at the name.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    temp = std::string(".") + name + ".tmp." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + "." + std::to_string(now.tv_nsec);
    fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return COS_ERR_FILE_NOT_FOUND;
  const StoreOutcome stored =
      storeCommitTemporary(dirFd, fd, temp.c_str(), name, data, length, inPlace, flushDirectory);
  if (stored.done()) return COS_OK;
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: writing %s failed: %s", name, stored.reason().c_str());
  return COS_ERR_DATA_WRITE_ERROR;
}

// Writes the struct's raw bytes, which is the exact size readRecordAt requires.
uint32_t writeRecordAt(int dirFd, const char* name, const _ko_store_data* record, bool* inPlace) {
  return writeFileAt(dirFd, name, reinterpret_cast<const unsigned char*>(record), sizeof(*record), inPlace);
}

// Trailing slashes are dropped, but a lone "/" is kept. Examples: "a/b/" gives ".../a" and "b",
// "/x" gives "/" and "x", "name" gives "." and "name", and "/" yields an empty base, so it returns
// false.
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

// For example, index 0 gives base unchanged and index 2 gives "base.2".
std::string ownName(const std::string& base, int i) { return i == 0 ? base : base + "." + std::to_string(i); }

const char* entryKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a fifo";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "an entry of an unknown kind";
}

// Removes a tree depth-first and keeps going past failures so as much as possible goes. With top
// set, a missing top directory returns not-found without a log. Regular files are always unlinked;
// other non-directories are unlinked only with everyEntry, and otherwise stay, which leaves their
// directory non-empty.
uint32_t removeTree(int parentFd, const char* name, const std::string& path, int depth, bool top, bool everyEntry) {
  if (depth > RMDIR_MAX_DEPTH) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: it is nested deeper than %d levels",
                 path.c_str(), RMDIR_MAX_DEPTH);
    return COS_ERR_UNKOWN;
  }
  StoreFd dir;
  StoreOutcome opened = storeOpenDirectory(parentFd, name, false, &dir);
  if (!opened.done()) {
    if (top) return COS_ERR_FILE_NOT_FOUND;
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", path.c_str(),
                 opened.reason().c_str());
    return COS_ERR_UNKOWN;
  }
  std::vector<StoreEntry> entries;
  StoreOutcome listed = storeListDirectory(dir.get(), &entries);
  bool failed = !listed.done();
  if (failed)
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be listed to its end: %s", path.c_str(),
                 listed.reason().c_str());
  for (const StoreEntry& entry : entries) {
    const std::string where = path + "/" + entry.name;
    if (entry.type == DT_DIR) {
      // Subdirectories recurse one level deeper, and the depth check above bounds how far this can
      // go.
      if (removeTree(dir.get(), entry.name.c_str(), where, depth + 1, false, everyEntry) != COS_OK) failed = true;
    } else if (entry.type == DT_REG || everyEntry) {
      // unlinkat never follows a link: the link goes, its target stays.
      if (unlinkat(dir.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", where.c_str(), strerror(errno));
        failed = true;
      }
    } else {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s is left in place: it is %s", where.c_str(),
                   entry.type == DT_LNK ? "a symbolic link" : "no file or directory");
      failed = true;
    }
  }
  // The listing descriptor is closed before the directory itself is removed.
  dir.reset();
  // Returns COS_OK only when the directory went and nothing inside failed.
  if (unlinkat(parentFd, name, AT_REMOVEDIR) == 0) return failed ? COS_ERR_UNKOWN : COS_OK;
  // Not empty because something in it stayed: that is named already.
  if (!failed || (errno != ENOTEMPTY && errno != EEXIST))
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", path.c_str(), strerror(errno));
  return COS_ERR_UNKOWN;
}

namespace {

// Directories whose flush after a removal failed, by path. Under the records
// lock.
std::set<std::string>& pendingRemovals() {
  static std::set<std::string> paths;
  return paths;
}

}  // namespace

uint32_t removalBatch::remove(const std::string& name, bool tree) {
  uint32_t rc = COS_OK;
  if (tree) {
    // Builds the logged path without a doubled slash when m_where already ends in one.
    rc = removeTree(m_dirFd, name.c_str(), m_where.ends_with('/') ? m_where + name : m_where + "/" + name, 0, true, false);
    // Any result other than not-found counts as a removal, since part of the tree may already be
    // gone.
    if (rc != COS_ERR_FILE_NOT_FOUND) m_removed = true;  // part of it may be gone
  } else if (unlinkat(m_dirFd, name.c_str(), 0) == 0) {
    m_removed = true;
  } else if (errno != ENOENT) {
    rc = COS_ERR_UNKOWN;
  }
  return rc;
}

// Flushes the directory once for every removal in the batch. When nothing was removed, rc passes
// through as given. The flag is cleared before the flush, so a second finish does not flush again.
uint32_t removalBatch::finish(uint32_t rc) {
  if (!m_removed) return rc;
  m_removed = false;
  const StoreOutcome flushed = storeFlushDirectory(m_dirFd);
  return flushed.done() ? rc : removalNotOnDisk(m_where, flushed);
}

// Remembers the path so flushPendingRemovals can retry. A set holds each path once, and an
// exception from insert is swallowed, since the answer is the same write error either way.
uint32_t removalNotOnDisk(const std::string& where, const StoreOutcome& why) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s %s: the removal is answered as failed", where.c_str(),
               why.reason().c_str());
  try {
    pendingRemovals().insert(where);
  } catch (const std::exception&) {
    // Remembered or not, the call fails.
  }
  return COS_ERR_DATA_WRITE_ERROR;
}

// Opens each remembered path relative to the working directory and flushes it, dropping it on
// success. It stops at the first failure and leaves that entry and the rest for a later call.
uint32_t flushPendingRemovals() {
  std::set<std::string>& pending = pendingRemovals();
  for (auto it = pending.begin(); it != pending.end();) {
    StoreFd dir;
    StoreOutcome outcome = storeOpenDirectory(AT_FDCWD, it->c_str(), false, &dir);
    // A directory gone since went with a flush of its own parent.
    if (outcome.status == StoreStatus::Missing) {
      it = pending.erase(it);
      continue;
    }
    if (outcome.done()) outcome = storeFlushDirectory(dir.get());
    if (!outcome.done()) {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING,
                   "finger store: %s cannot be flushed (%s): no index is handed out while a removed record may "
                   "come back",
                   it->c_str(), outcome.reason().c_str());
      return COS_ERR_DATA_WRITE_ERROR;
    }
    it = pending.erase(it);
  }
  return COS_OK;
}

}  // namespace fingerStore

using namespace fingerStore;

namespace {

// Makes one directory, private (0700) whatever the umask; an existing
// directory is left as it is.
uint32_t makeDirectory(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a directory counts as an existing directory. Anything else
  // already at the path is refused.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? COS_OK : COS_ERR_FILE_NOT_FOUND;
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "mkdir %s", path.c_str());
  bool made = false;
  if (!storeMakePrivateDirectory(AT_FDCWD, path.c_str(), &made).done()) return COS_ERR_FILE_NOT_FOUND;
  // When the helper reports that it did not make the directory, the path is checked again and must
  // now be a directory.
  if (!made && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return COS_ERR_FILE_NOT_FOUND;
  return COS_OK;
}

// rmdir of a path: its last component's tree.
uint32_t removePath(const char* path) {
  std::string dir, base;
  // "." and ".." are refused as the last component. "/" already fails splitPath.
  if (!splitPath(path, &dir, &base) || base == "." || base == "..") return COS_ERR_ARGUMENTBAD;
  StoreFd parent(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return COS_ERR_FILE_NOT_FOUND;
  return removeTree(parent.get(), base.c_str(), path, 0, true, false);
}

}  // namespace

uint32_t fingerStorage::write_file(const char* path, const _ko_store_data* record) {
  if (!path || !record) return COS_ERR_ARGUMENTBAD;
  size_t length = std::strlen(path);
  // Checked here because splitPath would strip the slash: "a/b/" would otherwise become the file
  // b.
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
  // The path is resolved from the working directory. The detailed outcome is dropped, so the
  // caller sees only the code.
  return readRecordAt(AT_FDCWD, path, record, &how);
}

uint32_t fingerStorage::mkdirs(const char* path) {
  if (!path) return COS_ERR_ARGUMENTBAD;
  std::string p(path);
  if (p.empty()) return COS_ERR_FILE_NOT_FOUND;
  // The search starts at index 1 so a leading "/" makes no empty prefix. "/a/b" makes "/a", then
  // "/a/b".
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
  // Uses the same canonical-number rule as scanRecordNumbers, so every name that passes is one the
  // scan finds.
  return isCanonicalNumber(name, &value) ? COS_OK : COS_ERR_IN_DATA_INVALID;
}

uint32_t fingerStorage::validateUserId(const char* userId) {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  // strnlen stops at KO_STORE_USER_ID_MAX+1 bytes, so an overlong id is refused without reading
  // further.
  size_t length = strnlen(userId, KO_STORE_USER_ID_MAX + 1);
  if (length == 0 || length > KO_STORE_USER_ID_MAX) return COS_ERR_ARGUMENTBAD;
  // A leading dot: "." and "..", and the names the store keeps for itself.
  if (userId[0] == '.') return COS_ERR_ARGUMENTBAD;
  // With no slash, the id is a single path component.
  if (std::memchr(userId, '/', length)) return COS_ERR_ARGUMENTBAD;
  return COS_OK;
}

uint32_t fingerStorage::validateFingerName(const char* fingerName) {
  if (!fingerName) return COS_ERR_ARGUMENTBAD;
  size_t length = strnlen(fingerName, KO_STORE_NAME_MAX + 1);
  // Only the length is checked; any bytes are allowed.
  return length == 0 || length > KO_STORE_NAME_MAX ? COS_ERR_ARGUMENTBAD : COS_OK;
}

