// The reset: the store set aside in one step, removed afterwards (see
// fingerStorage.h). The records lock is held for the first step only: a
// rename of the root (and the note of templates written back into view),
// or in the fallback one rename per entry of the root;
// the removal, seconds for thousands of users on a real disk, runs without
// it, under the leftovers lock, so that no call on records (a list request
// on the main loop among them) waits for it. Lock order: fingerStorageFiles.h.
#include "fingerStorage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_StoreFile.h"
#include "fingerStorageFiles.h"

using namespace fingerStore;

namespace {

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

// Adds the note of templates that the set-aside store `setFd` (at
// `setPath`, ending in "/") holds to the note in view in `root`, and
// removes it there; a file that is no note tells nothing and is removed.
// Under the records lock. 0 when no note is left there.
uint32_t carryNoteIntoView(int setFd, const std::string& setPath, const std::string& root) {
  std::vector<uint64_t> noted;
  bool present = false;
  uint32_t rc = readTemplateNote(setFd, setPath, &noted, &present);
  if (rc == COS_OK && !present) return COS_OK;
  if (rc == COS_OK) rc = addToTemplateNote(root, noted);
  if ((rc == COS_OK || rc == COS_ERR_IN_DATA_INVALID) && unlinkat(setFd, kTemplateNote, 0) != 0 && errno != ENOENT)
    rc = COS_ERR_UNKOWN;
  if (rc == COS_ERR_IN_DATA_INVALID) return COS_OK;
  if (rc == COS_OK) {
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store: the note of templates in %s is carried into %s", setPath.c_str(),
                 root.c_str());
  } else {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING,
                 "finger store: the note of templates in %s cannot be carried into %s: the store set aside keeps it",
                 setPath.c_str(), root.c_str());
  }
  return rc;
}

// Whether a set-aside store still holds a note of templates (a regular file
// under the note's name), which must not go with the store.
bool holdsNote(int setFd) {
  struct stat st;
  return fstatat(setFd, kTemplateNote, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The fallback of setAsideAllFingers: the root stays, its entries move into
// a new numbered directory of the trash inside it; an entry that cannot be
// moved (or every entry, when no trash can be made there) is removed in
// place. The note of templates stays where it is.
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
    // The note of templates stays in view (see fingerStorage.h).
    if (entry.name == place.trash || entry.name == kTemplateNote) continue;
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
  // Its note names templates that may have lost their records with it: the
  // store stays until the note is carried into view (keepSetAsideNotes).
  if (holdsNote(store.get())) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s holds a note of templates: it stays until the note is kept",
                 where.c_str());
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
      // The note of templates went along: it comes back into view, in a
      // root made for it. Until then (a kill) the store set aside keeps it.
      StoreFd set;
      if (storeOpenDirectory(trash.get(), as.c_str(), false, &set).done())
        carryNoteIntoView(set.get(), place.parent + "/" + place.trash + "/" + as + "/", m_root);
      return COS_OK;
    }
    // A mount point (EBUSY), a parent that refuses, another file system.
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s cannot be renamed aside (%s): its entries are set aside",
                 place.path.c_str(), strerror(error));
  }
  return setAsideEntries(place);
}

uint32_t fingerStorage::keepSetAsideNotes() const {
  std::lock_guard<std::mutex> lock(recordsMutex());
  const storePlace place = placeOf(m_root);
  uint32_t rc = COS_OK;
  for (const std::string* dir : {&place.parent, &place.path}) {
    if (dir == &place.parent && place.name.empty()) continue;
    const std::string trashPath = *dir + "/" + place.trash;
    StoreFd trash;
    StoreOutcome opened = storeOpenDirectory(AT_FDCWD, trashPath.c_str(), false, &trash);
    if (opened.status == StoreStatus::Missing) continue;
    std::vector<StoreEntry> sets;
    if (opened.done()) opened = storeListDirectory(trash.get(), &sets);
    if (!opened.done()) {
      rc = cannotRead(trashPath, opened);
      continue;
    }
    for (const StoreEntry& set : sets) {
      if (set.type != DT_DIR) continue;
      StoreFd fd;
      opened = storeOpenDirectory(trash.get(), set.name.c_str(), false, &fd);
      if (opened.status == StoreStatus::Missing) continue;
      uint32_t carried = opened.done() ? carryNoteIntoView(fd.get(), trashPath + "/" + set.name + "/", m_root)
                                       : cannotRead(trashPath + "/" + set.name, opened);
      if (carried != COS_OK) rc = carried;
    }
  }
  return rc;
}

bool fingerStorage::hasSetAside() const {
  const storePlace place = placeOf(m_root);
  struct stat st;
  if (!place.name.empty() && lstat((place.parent + "/" + place.trash).c_str(), &st) == 0) return true;
  return lstat((place.path + "/" + place.trash).c_str(), &st) == 0;
}

uint32_t fingerStorage::removeSetAside(const std::function<bool()>& stopAsked) const {
  // Under the records lock, which is never held with the leftovers lock.
  keepSetAsideNotes();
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

uint32_t fingerStorage::deleteAllFingers() const {
  const uint32_t rc = setAsideAllFingers();
  const uint32_t removed = removeSetAside();
  return rc != COS_OK ? rc : removed;
}
