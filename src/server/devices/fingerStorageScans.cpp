// Every user's records at once: the device indexes they name (so that no
// index that a record names is handed out again), how many records name one
// (so that a template store that is away is not taken for an empty one),
// the take-back of an index whose records name a finger the device lost,
// the other records that name the finger of a record that does not tell its
// road (which names it only when none does), and the note of an enrolment
// under way. A scan either reads every record or answers an error: it never
// takes a store it could not see whole for one that names nothing (see
// fingerStorage.h; fingerStorageFiles.h for the lock order). Whatever else
// holds the note's name never refuses an enrolment: the note passes it by
// and takes the next of its names (findNote).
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
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_StoreFile.h"
#include "fingerStorageFiles.h"

using namespace fingerStore;

namespace {

// The note of an enrolment under way, in the store's root (a dot name: no
// user's): the device index, in decimal, and a line end. Its names are a
// series of the store's own (fingerStorageFiles.h): ".enrolling",
// ".enrolling.1" ...; findNote tells which one it is under.
constexpr const char* kEnrolmentNote = ".enrolling";
constexpr size_t kEnrolmentNoteMax = 32;

// Finds the note in the open root (`root` is its path, for the log). The
// note's names are tried in order up to the first that is free or holds a
// regular file: a regular file is the note (*present; one the store did not
// write is a damaged note, which the next note replaces); a free name is
// where a note goes (*name empty when every name is held). On the way, an
// empty directory under a name is removed (it holds nothing) and the name
// taken; anything else (a directory with entries, a symbolic link, a fifo, a
// device) is not the store's: it is named at warning level and passed by,
// never opened, followed or removed. So the note costs one look-up while
// its first name is free or the note's, and a note under a later name is
// found as long as the names before it stay held. Every note function finds
// the note here, under the records lock. FILE_NOT_FOUND when a name cannot
// be examined (logged).
uint32_t findNote(int rootFd, const std::string& root, std::string* name, bool* present) {
  name->clear();
  *present = false;
  for (int i = 0; i < OWN_NAMES; ++i) {
    const std::string candidate = ownName(kEnrolmentNote, i);
    struct stat st;
    if (fstatat(rootFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s cannot be examined: %s", root.c_str(),
                     candidate.c_str(), strerror(errno));
        return COS_ERR_FILE_NOT_FOUND;
      }
      *name = candidate;
      return COS_OK;
    }
    if (S_ISREG(st.st_mode)) {
      *name = candidate;
      *present = true;
      return COS_OK;
    }
    if (S_ISDIR(st.st_mode) && unlinkat(rootFd, candidate.c_str(), AT_REMOVEDIR) == 0) {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s was an empty directory: it is removed", root.c_str(),
                   candidate.c_str());
      *name = candidate;
      return COS_OK;
    }
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s is no note of an enrolment (it is %s): it is passed by",
                 root.c_str(), candidate.c_str(), entryKind(st.st_mode));
  }
  return COS_OK;
}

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
  // The indexes named are those of the records on disk: a removal whose
  // flush failed may still come back, and its index is not free until it
  // is flushed.
  uint32_t pending = flushPendingRemovals();
  if (pending != COS_OK) return pending;
  std::vector<uint64_t> found;
  fingerStoreScan met;
  uint32_t rc = visitEveryRecord(
      m_root, true,
      [&](int, const std::string&, const std::string&, const _ko_store_data& record) {
        if (!namesAnIndex(record)) return COS_OK;
        // An unsure record may name a finger of this device: its index is
        // named all the same.
        const uint32_t road = filter(&record, context);
        if (road == COS_OK || road == KO_STORE_UNSURE) found.push_back(storedIndex(record));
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

uint32_t fingerStorage::recordsNamingIndexes(koStoreFilter filter, const void* context, uint64_t* count) const {
  if (!filter || !count) return COS_ERR_ARGUMENTBAD;
  *count = 0;
  std::lock_guard<std::mutex> lock(recordsMutex());
  uint64_t found = 0;
  fingerStoreScan scan;
  const uint32_t rc = visitEveryRecord(
      m_root, true,
      [&](int, const std::string&, const std::string&, const _ko_store_data& record) {
        if (namesAnIndex(record) && filter(&record, context) == COS_OK) ++found;
        return COS_OK;
      },
      &scan);
  if (rc == COS_OK) *count = found;
  return rc;
}

uint32_t fingerStorage::challengers(const char* userId, const std::vector<const _COSAPI_FPRecord*>& fingers,
                                    koStoreFilter filter, const void* context, std::vector<std::string>* by) const {
  by->assign(fingers.size(), std::string());
  const std::string own = m_root + userId;
  fingerStoreScan scan;
  return visitEveryRecord(
      m_root, true,
      [&](int, const std::string& where, const std::string& name, const _ko_store_data& record) {
        // The reference first: the filter is asked only about records that
        // name one of the fingers.
        bool names = false;
        for (size_t k = 0; k < fingers.size() && !names; ++k) names = sameReference(record, *fingers[k]);
        if (!names) return COS_OK;
        const uint32_t road = filter(&record, context);
        if (road != COS_OK && (road != KO_STORE_UNSURE || where == own)) return COS_OK;
        for (size_t k = 0; k < fingers.size(); ++k)
          if ((*by)[k].empty() && sameReference(record, *fingers[k])) (*by)[k] = where + "/" + name;
        return COS_OK;
      },
      &scan);
}

uint32_t fingerStorage::removeRecordsNaming(koStoreFilter filter, const void* context, uint64_t index,
                                            uint64_t* removed) const {
  if (!filter || !removed) return COS_ERR_ARGUMENTBAD;
  *removed = 0;
  std::lock_guard<std::mutex> lock(recordsMutex());
  fingerStoreScan scan;
  // Each removal is on disk before the index is taken back (see
  // removalBatch): the caller hands it out at once.
  return visitEveryRecord(
      m_root, false,
      [&](int dirFd, const std::string& where, const std::string& name, const _ko_store_data& record) {
        // Only records of this device for sure: an unsure record may name a
        // slot of another module, and its user's call decides about it.
        if (!namesAnIndex(record) || storedIndex(record) != index || filter(&record, context) != COS_OK) return COS_OK;
        COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
        removalBatch removal(dirFd, where);
        const uint32_t rc = removal.finish(removal.remove(name));
        if (rc == COS_OK) ++*removed;
        return rc;
      },
      &scan);
}

uint32_t fingerStorage::noteEnrolment(uint64_t index) const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  uint32_t rc = mkdirs(m_root.c_str());
  if (rc != COS_OK) return rc;
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (!opened.done()) return cannotRead(m_root, opened);
  std::string name;
  bool present = false;
  rc = findNote(rootFd.get(), m_root, &name, &present);
  if (rc != COS_OK) return rc;
  if (name.empty()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s has no name left for the note of an enrolment",
                 m_root.c_str());
    return COS_ERR_FILE_NOT_FOUND;
  }
  const std::string text = std::to_string(index) + "\n";
  return writeFileAt(rootFd.get(), name.c_str(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

uint32_t fingerStorage::notedEnrolment(uint64_t* index, bool* present) const {
  if (!index || !present) return COS_ERR_ARGUMENTBAD;
  *present = false;
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root, opened);
  std::string name;
  bool found = false;
  uint32_t rc = findNote(rootFd.get(), m_root, &name, &found);
  if (rc != COS_OK || !found) return rc;
  const std::string path = m_root + name;
  StoreFd file;
  uint64_t size = 0;
  opened = storeOpenFile(rootFd.get(), name.c_str(), false, &file, &size);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(path, opened);
  char text[kEnrolmentNoteMax + 1] = {};
  size_t got = 0;
  if (size <= kEnrolmentNoteMax) {
    opened = storeReadAll(file.get(), reinterpret_cast<unsigned char*>(text), kEnrolmentNoteMax, &got);
    if (!opened.done()) return cannotRead(path, opened);
  }
  std::string_view digits(text, got);
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  uint64_t value = 0;
  if (size > kEnrolmentNoteMax || !isCanonicalNumber(std::string(digits).c_str(), &value)) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s is no note of an enrolment: it is left alone", path.c_str());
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
  std::string name;
  bool present = false;
  uint32_t rc = findNote(rootFd.get(), m_root, &name, &present);
  if (rc != COS_OK || !present) return rc;
  if (unlinkat(rootFd.get(), name.c_str(), 0) == 0 || errno == ENOENT) return COS_OK;
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s cannot be removed: %s", m_root.c_str(), name.c_str(),
               strerror(errno));
  return COS_ERR_UNKOWN;
}
