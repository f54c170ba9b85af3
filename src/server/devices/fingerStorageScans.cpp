// Every user's records at once: the device indexes they name (so that no
// index that a record names is handed out again), how many records name one
// and which record files cannot be read (so that a template store that is
// away is not taken for an empty one), the take-back of an index whose
// records name a finger the device lost, the other records that name the
// finger of a record that does not tell its road (which names it only when
// none does, nor may: another user's record file that cannot be read), and
// the note of the templates that may be left without a record. A scan
// either reads every record or answers an error: it never takes a store it
// could not see whole for one that names nothing (see fingerStorage.h;
// fingerStorageFiles.h for the lock order). Whatever else holds the note's
// name never refuses an enrolment: the note passes it by and takes the next
// of its names (findNote).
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
#include <iterator>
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
// no record (counted and named in *scan). Anything else that keeps a record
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
          scan->passedOverFiles.push_back(where + "/" + name);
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

uint32_t fingerStorage::recordsNamingIndexes(koStoreFilter filter, const void* context, uint64_t* count,
                                             fingerStoreScan* scan) const {
  if (!filter || !count) return COS_ERR_ARGUMENTBAD;
  *count = 0;
  std::lock_guard<std::mutex> lock(recordsMutex());
  uint64_t found = 0;
  fingerStoreScan met;
  const uint32_t rc = visitEveryRecord(
      m_root, true,
      [&](int, const std::string&, const std::string&, const _ko_store_data& record) {
        if (namesAnIndex(record) && filter(&record, context) == COS_OK) ++found;
        return COS_OK;
      },
      &met);
  if (scan) *scan = met;
  if (rc == COS_OK) *count = found;
  return rc;
}

uint32_t fingerStorage::challengers(const char* userId, const std::vector<const _COSAPI_FPRecord*>& fingers,
                                    koStoreFilter filter, const void* context, std::vector<std::string>* by,
                                    std::vector<std::string>* unread) const {
  by->assign(fingers.size(), std::string());
  unread->clear();
  const std::string own = m_root + userId;
  fingerStoreScan scan;
  const uint32_t rc = visitEveryRecord(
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
  // A file cut short, or a link or a directory in a record's place, may
  // have named any of the fingers; only the user's own name none for
  // another user.
  for (const std::string& file : scan.passedOverFiles)
    if (file.compare(0, own.size() + 1, own + "/") != 0) unread->push_back(file);
  return rc;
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

namespace fingerStore {

bool isNoteName(const std::string& name) {
  for (int i = 0; i < OWN_NAMES; ++i)
    if (name == ownName(kTemplateNote, i)) return true;
  return false;
}

uint32_t findNote(int dirFd, const std::string& where, std::string* name, bool* present) {
  name->clear();
  *present = false;
  for (int i = 0; i < OWN_NAMES; ++i) {
    const std::string candidate = ownName(kTemplateNote, i);
    struct stat st;
    if (fstatat(dirFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s cannot be examined: %s", where.c_str(),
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
    if (S_ISDIR(st.st_mode) && unlinkat(dirFd, candidate.c_str(), AT_REMOVEDIR) == 0) {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s was an empty directory: it is removed", where.c_str(),
                   candidate.c_str());
      *name = candidate;
      return COS_OK;
    }
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s is no note of templates (it is %s): it is passed by",
                 where.c_str(), candidate.c_str(), entryKind(st.st_mode));
  }
  return COS_OK;
}

uint32_t readTemplateNote(int dirFd, const std::string& where, std::vector<uint64_t>* indexes, bool* present) {
  indexes->clear();
  *present = false;
  std::string name;
  bool found = false;
  uint32_t rc = findNote(dirFd, where, &name, &found);
  if (rc != COS_OK || !found) return rc;
  const std::string path = where + name;
  StoreFd file;
  uint64_t size = 0;
  StoreOutcome opened = storeOpenFile(dirFd, name.c_str(), false, &file, &size);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(path, opened);
  std::string text;
  bool isNote = size <= kTemplateNoteMax;
  if (isNote) {
    text.resize(kTemplateNoteMax + 1);
    size_t got = 0;
    opened = storeReadAll(file.get(), reinterpret_cast<unsigned char*>(text.data()), text.size(), &got);
    if (!opened.done()) return cannotRead(path, opened);
    text.resize(got);
    isNote = got <= kTemplateNoteMax && !text.empty();
  }
  if (isNote && text.back() == '\n') text.pop_back();
  for (size_t at = 0; isNote && at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    uint64_t value = 0;
    isNote = isCanonicalNumber(text.substr(at, end - at).c_str(), &value);
    if (isNote) indexes->push_back(value);
    at = end + 1;
  }
  if (!isNote) {
    indexes->clear();
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s is no note of templates: it tells nothing", path.c_str());
    return COS_ERR_IN_DATA_INVALID;
  }
  std::sort(indexes->begin(), indexes->end());
  indexes->erase(std::unique(indexes->begin(), indexes->end()), indexes->end());
  *present = true;
  return COS_OK;
}

uint32_t writeTemplateNote(int dirFd, const std::string& where, const std::vector<uint64_t>& indexes,
                           std::string* unflushed) {
  std::string name;
  bool present = false;
  uint32_t rc = findNote(dirFd, where, &name, &present);
  if (rc != COS_OK) return rc;
  if (indexes.empty()) {
    if (!present || unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return COS_OK;
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s%s cannot be removed: %s", where.c_str(), name.c_str(),
                 strerror(errno));
    return COS_ERR_UNKOWN;
  }
  if (name.empty()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s has no name left for the note of templates", where.c_str());
    return COS_ERR_FILE_NOT_FOUND;
  }
  std::string text;
  for (uint64_t index : indexes) text += std::to_string(index) + "\n";
  if (text.size() > kTemplateNoteMax) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: a note of %zd templates does not fit %s%s", indexes.size(),
                 where.c_str(), name.c_str());
    return COS_ERR_FILE_SIZE_OVERFLOW;
  }
  if (unflushed != nullptr) *unflushed = name;
  return writeFileAt(dirFd, name.c_str(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     unflushed == nullptr);
}

uint32_t addToTemplateNote(const std::string& root, const std::vector<uint64_t>& indexes, unflushedFile* unflushed) {
  uint32_t rc = fingerStorage::mkdirs(root.c_str());
  if (rc != COS_OK) return rc;
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, root.c_str(), true, &rootFd);
  if (!opened.done()) return cannotRead(root, opened);
  std::vector<uint64_t> noted;
  bool present = false;
  rc = readTemplateNote(rootFd.get(), root, &noted, &present);
  // A file that is no note tells nothing: the note takes its place.
  if (rc != COS_OK && rc != COS_ERR_IN_DATA_INVALID) return rc;
  std::vector<uint64_t> added(indexes);
  std::sort(added.begin(), added.end());
  std::vector<uint64_t> merged;
  std::set_union(noted.begin(), noted.end(), added.begin(), added.end(), std::back_inserter(merged));
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  if (present && merged == noted) return COS_OK;
  rc = writeTemplateNote(rootFd.get(), root, merged, unflushed != nullptr ? &unflushed->name : nullptr);
  if (rc == COS_OK && unflushed != nullptr) unflushed->dir = std::move(rootFd);
  return rc;
}

}  // namespace fingerStore

uint32_t fingerStorage::noteTemplates(const std::vector<uint64_t>& indexes) const {
  if (indexes.empty()) return COS_OK;
  unflushedFile note;
  uint32_t rc;
  {
    std::lock_guard<std::mutex> lock(recordsMutex());
    rc = addToTemplateNote(m_root, indexes, &note);
  }
  // The note is in place; the flush that puts its rename on disk needs no
  // lock, and no call on records waits for it. The caller parts no template
  // from its records before this answers.
  if (rc != COS_OK || !note.dir.valid()) return rc;
  const StoreOutcome flushed = storeFlushDirectory(note.dir.get());
  if (flushed.done()) return COS_OK;
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: writing %s failed: %s", note.name.c_str(),
               flushed.reason().c_str());
  return COS_ERR_DATA_WRITE_ERROR;
}

uint32_t fingerStorage::notedTemplates(std::vector<uint64_t>* indexes) const {
  if (!indexes) return COS_ERR_ARGUMENTBAD;
  indexes->clear();
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root, opened);
  bool present = false;
  return readTemplateNote(rootFd.get(), m_root, indexes, &present);
}

uint32_t fingerStorage::dropNotedTemplates(const std::vector<uint64_t>& indexes) const {
  if (indexes.empty()) return COS_OK;
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root, opened);
  std::vector<uint64_t> noted;
  bool present = false;
  uint32_t rc = readTemplateNote(rootFd.get(), m_root, &noted, &present);
  if (rc != COS_OK || !present) return rc;
  std::vector<uint64_t> dropped(indexes);
  std::sort(dropped.begin(), dropped.end());
  std::vector<uint64_t> left;
  std::set_difference(noted.begin(), noted.end(), dropped.begin(), dropped.end(), std::back_inserter(left));
  if (left == noted) return COS_OK;
  return writeTemplateNote(rootFd.get(), m_root, left);
}

uint32_t fingerStorage::clearNotedTemplates() const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, m_root.c_str(), true, &rootFd);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(m_root, opened);
  uint32_t rc = writeTemplateNote(rootFd.get(), m_root, {});
  rootFd.reset();
  // A root that held nothing but the note (a reset made it for the note
  // alone) goes with it; one that holds anything else, is a mount point or
  // a link stays.
  std::string path = m_root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (rc == COS_OK) ::rmdir(path.c_str());
  return rc;
}
