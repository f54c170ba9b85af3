// The reset: the store set aside in one step, removed afterwards (see
// fingerStorage.h). The records lock is held for the first step only: a
// rename of the root (and the note of templates written back into view),
// or in the fallback one rename per entry of the root;
// the removal, seconds for thousands of users on a real disk, runs without
// it, under the leftovers lock, so that no call on records (a list request
// on the main loop among them) waits for it. Lock order: fingerStorageFiles.h.
//
// The trash's names are one series of the store's own names
// (fingerStorageFiles.h): ".<root name>.reset", ".<root name>.reset.1" ...,
// beside the root and in it. The store's trash is a directory that holds
// nothing but the numbered directories set aside in it; whatever else holds
// one of those names (a file, a link, a fifo, a directory with other
// entries) is not the store's: a reset takes the next name, and neither the
// set-aside nor the removal ever enters, follows, moves or removes it. They
// name it at warning level each time they meet it (the removal at every
// start of the service too).
//
// The removal takes everything in the store's trash that is no directory by
// unlinking it (a symbolic link goes, its target stays; a fifo is never
// opened). What it still cannot remove (an immutable file, a mount point, a
// tree nested deeper than RMDIR_MAX_DEPTH) stays in its set, is named at
// warning level at every removal, and is tried again at every start and
// reset; it counts only against the reset whose own set it is in.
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
// and its name (empty for a root that has none, such as "/" or a path
// ending in ".."), and the base of its trash names, ".<name>.reset", in the
// parent and in the root.
struct storePlace {
  std::string path, parent, name, trash;
};

storePlace placeOf(const std::string& root) {
  storePlace place;
  place.path = root;
  while (place.path.size() > 1 && place.path.back() == '/') place.path.pop_back();
  if (!splitPath(place.path.c_str(), &place.parent, &place.name) || place.name == "." || place.name == "..")
    place.name.clear();
  if (!place.name.empty()) place.trash = "." + place.name + ".reset";
  return place;
}

// A root without a name of its own is some directory that holds other
// things: setting aside "every entry" of it would take them all.
uint32_t refuseNameless(const storePlace& place) {
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store %s has no name of its own: it is not reset", place.path.c_str());
  return COS_ERR_ARGUMENTBAD;
}

bool isTrashName(const storePlace& place, const std::string& name) {
  for (int i = 0; i < OWN_NAMES; ++i)
    if (name == ownName(place.trash, i)) return true;
  return false;
}

enum class trashHeld { Free, Ours, Other };

// What holds the trash name `name` below dirFd (`dirPath` for the log).
// Ours: the store's trash, open in *out, its sets in *sets. Other: anything
// else, named at warning level; it is to be passed by.
trashHeld examineTrash(int dirFd, const std::string& dirPath, const std::string& name, StoreFd* out,
                       std::vector<StoreEntry>* sets) {
  out->reset();
  sets->clear();
  const std::string where = dirPath + "/" + name;
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return trashHeld::Free;
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be examined (%s): it is passed by", where.c_str(),
                 strerror(errno));
    return trashHeld::Other;
  }
  std::string why;
  if (!S_ISDIR(st.st_mode)) {
    why = std::string("it is ") + entryKind(st.st_mode);
  } else {
    StoreOutcome opened = storeOpenDirectory(dirFd, name.c_str(), false, out);
    if (opened.done()) opened = storeListDirectory(out->get(), sets);
    if (!opened.done()) {
      why = "it cannot be read: " + opened.reason();
    } else {
      uint64_t number;
      for (const StoreEntry& set : *sets)
        if (set.type != DT_DIR || !isCanonicalNumber(set.name.c_str(), &number)) {
          why = "it is a directory that holds " + set.name;
          break;
        }
    }
  }
  if (why.empty()) return trashHeld::Ours;
  out->reset();
  sets->clear();
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s is no trash of the store (%s): it is passed by and left alone",
               where.c_str(), why.c_str());
  return trashHeld::Other;
}

// Opens the trash below dirFd that a reset sets the store aside into: the
// first trash name that holds the store's trash or is free (the trash is
// made there, mode 0700); its name in *as. 0 or the errno; EEXIST when
// every trash name holds something else.
int openTrash(int dirFd, const std::string& dirPath, const storePlace& place, StoreFd* out, std::string* as) {
  std::vector<StoreEntry> sets;
  for (int i = 0; i < OWN_NAMES; ++i) {
    *as = ownName(place.trash, i);
    trashHeld held = examineTrash(dirFd, dirPath, *as, out, &sets);
    if (held == trashHeld::Ours) return 0;
    if (held == trashHeld::Other) continue;
    if (mkdirat(dirFd, as->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile: not known to be ours
      return errno;
    }
    StoreOutcome opened = storeOpenDirectory(dirFd, as->c_str(), false, out);
    return opened.done() ? 0 : opened.error != 0 ? opened.error : ENOTDIR;
  }
  return EEXIST;
}

// Whether a trash name in the root, up to the first free one, is held by
// something that is not the store's trash: renaming the root aside would
// take it along. One look-up while the first name is free.
bool rootHoldsOthersUnderTrashNames(const storePlace& place) {
  struct stat st;
  if (lstat((place.path + "/" + place.trash).c_str(), &st) != 0 && errno == ENOENT) return false;
  StoreFd root;
  if (!storeOpenDirectory(AT_FDCWD, place.path.c_str(), false, &root).done()) return false;
  StoreFd trash;
  std::vector<StoreEntry> sets;
  for (int i = 0; i < OWN_NAMES; ++i) {
    trashHeld held = examineTrash(root.get(), place.path, ownName(place.trash, i), &trash, &sets);
    if (held == trashHeld::Other) return true;
    if (held == trashHeld::Free) return false;
  }
  return false;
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

// Removes one entry below dirFd (`where` is dirFd's path): a directory
// tree, or anything else by unlinking it (never following it). 0 or UNKOWN
// (what stayed is logged).
uint32_t removeEntry(int dirFd, const std::string& where, const StoreEntry& entry, int depth) {
  const std::string path = where + "/" + entry.name;
  if (entry.type == DT_DIR) return removeTree(dirFd, entry.name.c_str(), path, depth, false, true);
  if (unlinkat(dirFd, entry.name.c_str(), 0) == 0 || errno == ENOENT) return COS_OK;
  COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", path.c_str(), strerror(errno));
  return COS_ERR_UNKOWN;
}

// Adds the note of templates that the set-aside store `setFd` (at
// `setPath`, ending in "/") holds to the note in view in `root`, and
// removes it there; a file that is no note tells nothing and is removed.
// Under the records lock. 0 when no note is left there.
uint32_t carryNoteIntoView(int setFd, const std::string& setPath, const std::string& root) {
  std::string name;
  bool present = false;
  uint32_t rc = findNote(setFd, setPath, &name, &present);
  if (rc != COS_OK || !present) return rc;
  std::vector<uint64_t> noted;
  rc = readTemplateNote(setFd, setPath, &noted, &present);
  if (rc == COS_OK && !present) return COS_OK;
  if (rc == COS_OK) rc = addToTemplateNote(root, noted);
  if ((rc == COS_OK || rc == COS_ERR_IN_DATA_INVALID) && unlinkat(setFd, name.c_str(), 0) != 0 && errno != ENOENT)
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
// under one of the note's names, see findNote), which must not go with the
// store. A store whose names cannot be examined is taken to hold one.
bool holdsNote(int setFd, const std::string& setPath) {
  std::string name;
  bool present = false;
  return findNote(setFd, setPath, &name, &present) != COS_OK || present;
}

// The fallback of setAsideAllFingers: the root stays, its entries move into
// a new numbered directory of the trash inside it (named in *set); an entry
// that cannot be moved (or every entry, when no trash can be made there) is
// removed in place. Entries under the trash names stay: the store's own
// trash (older sets, whose removal is not this reset's), and whatever else
// holds such a name. The note of templates stays where it is, and so does
// whatever else holds one of its names.
uint32_t setAsideEntries(const storePlace& place, fingerStoreSet* set) {
  StoreFd root;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, place.path.c_str(), true, &root);
  if (opened.status == StoreStatus::Missing) return COS_OK;
  if (!opened.done()) return cannotRead(place.path, opened);
  std::vector<StoreEntry> entries;
  StoreOutcome listed = storeListDirectory(root.get(), &entries);
  if (!listed.done()) return cannotRead(place.path, listed);
  StoreFd trash, into;
  std::string trashName, as;
  int error = openTrash(root.get(), place.path, place, &trash, &trashName);
  if (error == 0) error = makeInTrash(trash.get(), &into, &as);
  if (error != 0) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s has no trash for the store's entries (%s): they are removed",
                 place.path.c_str(), strerror(error));
  } else {
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s: its entries are set aside in %s/%s", place.path.c_str(),
                 trashName.c_str(), as.c_str());
    set->trash = place.path + "/" + trashName;
    set->name = as;
  }
  bool failed = false;
  for (const StoreEntry& entry : entries) {
    if (isTrashName(place, entry.name) || isNoteName(entry.name)) continue;
    if (into.valid() && renameat(root.get(), entry.name.c_str(), into.get(), entry.name.c_str()) == 0) continue;
    if (removeEntry(root.get(), place.path, entry, 0) != COS_OK) failed = true;
  }
  // Out of view for good before the device's fingers go.
  const StoreOutcome flushed = storeFlushDirectory(root.get());
  if (!flushed.done()) return removalNotOnDisk(place.path, flushed);
  return failed ? COS_ERR_UNKOWN : COS_OK;
}

// Removes the set-aside store `name` of a trash directory, one user
// directory at a time, asking `stopAsked` before each. What stays is named
// at warning level.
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
  if (holdsNote(store.get(), where + "/")) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s holds a note of templates: it stays until the note is kept",
                 where.c_str());
    *failed = true;
    return;
  }
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removing %s (%zd entries)", where.c_str(), entries.size());
  bool left = false;
  for (const StoreEntry& entry : entries) {
    if (stopAsked && stopAsked()) {
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removal of %s stopped: the rest goes the next time", where.c_str());
      *stopped = true;
      return;
    }
    if (removeEntry(store.get(), where, entry, 1) != COS_OK) left = true;
  }
  store.reset();
  if (!left && unlinkat(trashFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", where.c_str(), strerror(errno));
    left = true;
  }
  if (left) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING,
                 "finger store: %s keeps what could not be removed (named above): it is tried again at the next "
                 "start or reset",
                 where.c_str());
    *failed = true;
  }
}

// Removes the store's trash `name` below dirFd with everything set aside in
// it, but the set `skip` (already removed by the caller). Something else
// under the name is passed by.
void removeTrash(int dirFd, const std::string& dirPath, const std::string& name, const fingerStoreSet& skip,
                 const std::function<bool()>& stopAsked, bool* failed, bool* stopped) {
  const std::string trashPath = dirPath + "/" + name;
  StoreFd trash;
  std::vector<StoreEntry> sets;
  if (examineTrash(dirFd, dirPath, name, &trash, &sets) != trashHeld::Ours) return;
  for (const StoreEntry& set : sets) {
    if (trashPath == skip.trash && set.name == skip.name) continue;
    removeSetAsideStore(trash.get(), trashPath, set.name, stopAsked, failed, stopped);
    if (*stopped) return;
  }
  trash.reset();
  // Not empty: something stayed (named above), or a reset set its store
  // aside meanwhile, which its own removal takes.
  if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
      errno != EEXIST) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be removed: %s", trashPath.c_str(), strerror(errno));
    *failed = true;
  }
}

// Removes the set a reset just made. The trash it is in is examined anew:
// a trash that is no longer the store's is passed by.
void removeOwnSet(const fingerStoreSet& own, const std::function<bool()>& stopAsked, bool* failed, bool* stopped) {
  std::string dirPath, name;
  if (!splitPath(own.trash.c_str(), &dirPath, &name)) return;
  StoreFd dir;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, dirPath.c_str(), true, &dir);
  if (opened.status == StoreStatus::Missing) return;
  if (!opened.done()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be opened to remove %s: %s", dirPath.c_str(),
                 name.c_str(), opened.reason().c_str());
    *failed = true;
    return;
  }
  StoreFd trash;
  std::vector<StoreEntry> sets;
  trashHeld held = examineTrash(dir.get(), dirPath, name, &trash, &sets);
  if (held == trashHeld::Free) return;
  if (held == trashHeld::Other) {
    *failed = true;
    return;
  }
  removeSetAsideStore(trash.get(), own.trash, own.name, stopAsked, failed, stopped);
}

}  // namespace

uint32_t fingerStorage::setAsideAllFingers(fingerStoreSet* set) const {
  fingerStoreSet made;
  if (set == nullptr) set = &made;
  *set = fingerStoreSet{};
  const storePlace place = placeOf(m_root);
  if (place.name.empty()) return refuseNameless(place);
  std::lock_guard<std::mutex> lock(recordsMutex());
  struct stat st;
  if (lstat(place.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return COS_OK;  // no store: no record in view
    StoreOutcome why;
    why.status = StoreStatus::Failed;
    why.error = errno;
    return cannotRead(place.path, why);
  }
  // A root of its own (not a link, whose target would stay in view) goes in
  // one step, unless it holds something else under a trash name, which
  // would go with it.
  if (S_ISDIR(st.st_mode) && !rootHoldsOthersUnderTrashNames(place)) {
    StoreFd parent(open(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StoreFd trash;
    std::string trashName, as;
    int error = parent.valid() ? openTrash(parent.get(), place.parent, place, &trash, &trashName) : errno;
    if (error == 0) error = renameIntoTrash(parent.get(), place.name.c_str(), trash.get(), &as);
    if (error == 0) {
      set->trash = place.parent + "/" + trashName;
      set->name = as;
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s set aside as %s/%s", place.path.c_str(), set->trash.c_str(),
                   as.c_str());
      // Out of view for good before the device's fingers go.
      const StoreOutcome flushed = storeFlushDirectory(parent.get());
      // The note of templates went along: it comes back into view, in a
      // root made for it. Until then (a kill) the store set aside keeps it.
      StoreFd setFd;
      if (storeOpenDirectory(trash.get(), as.c_str(), false, &setFd).done())
        carryNoteIntoView(setFd.get(), set->trash + "/" + as + "/", m_root);
      return flushed.done() ? COS_OK : removalNotOnDisk(place.parent, flushed);
    }
    // A mount point (EBUSY), a parent that refuses, another file system.
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s cannot be renamed aside (%s): its entries are set aside",
                 place.path.c_str(), strerror(error));
    // A trash left empty beside the root holds nothing to remove later.
    if (trash.valid()) {
      trash.reset();
      unlinkat(parent.get(), trashName.c_str(), AT_REMOVEDIR);
    }
  } else if (S_ISDIR(st.st_mode)) {
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "finger store %s is not renamed aside: its entries are set aside one by one",
                 place.path.c_str());
  }
  return setAsideEntries(place, set);
}

uint32_t fingerStorage::keepSetAsideNotes() const {
  const storePlace place = placeOf(m_root);
  if (place.name.empty()) return refuseNameless(place);
  std::lock_guard<std::mutex> lock(recordsMutex());
  uint32_t rc = COS_OK;
  for (const std::string* dir : {&place.parent, &place.path}) {
    StoreFd dirFd;
    StoreOutcome opened = storeOpenDirectory(AT_FDCWD, dir->c_str(), true, &dirFd);
    if (opened.status == StoreStatus::Missing) continue;
    if (!opened.done()) {
      rc = cannotRead(*dir, opened);
      continue;
    }
    for (int i = 0; i < OWN_NAMES; ++i) {
      const std::string trashPath = *dir + "/" + ownName(place.trash, i);
      StoreFd trash;
      std::vector<StoreEntry> sets;
      if (examineTrash(dirFd.get(), *dir, ownName(place.trash, i), &trash, &sets) != trashHeld::Ours) continue;
      for (const StoreEntry& set : sets) {
        StoreFd fd;
        opened = storeOpenDirectory(trash.get(), set.name.c_str(), false, &fd);
        if (opened.status == StoreStatus::Missing) continue;
        uint32_t carried = opened.done() ? carryNoteIntoView(fd.get(), trashPath + "/" + set.name + "/", m_root)
                                         : cannotRead(trashPath + "/" + set.name, opened);
        if (carried != COS_OK) rc = carried;
      }
    }
  }
  return rc;
}

bool fingerStorage::hasSetAside() const {
  const storePlace place = placeOf(m_root);
  if (place.name.empty()) return false;
  struct stat st;
  for (const std::string* dir : {&place.parent, &place.path})
    for (int i = 0; i < OWN_NAMES; ++i)
      if (lstat((*dir + "/" + ownName(place.trash, i)).c_str(), &st) == 0) return true;
  return false;
}

uint32_t fingerStorage::removeSetAside(const std::function<bool()>& stopAsked, const fingerStoreSet* own) const {
  const storePlace place = placeOf(m_root);
  if (place.name.empty()) return refuseNameless(place);
  // Under the records lock, which is never held with the leftovers lock.
  keepSetAsideNotes();
  std::lock_guard<std::mutex> lock(leftoversMutex());
  const fingerStoreSet none;
  if (own == nullptr) own = &none;
  // The reset's own set first: the reset's answer is about it alone.
  bool ownFailed = false;
  bool stopped = false;
  if (!own->name.empty()) removeOwnSet(*own, stopAsked, &ownFailed, &stopped);
  if (stopped) return COS_ERR_DEV_OP_CANCEL;
  // Then whatever earlier resets left.
  bool failed = false;
  for (const std::string* dir : {&place.parent, &place.path}) {
    StoreFd fd;
    StoreOutcome opened = storeOpenDirectory(AT_FDCWD, dir->c_str(), true, &fd);
    if (opened.done()) {
      for (int i = 0; i < OWN_NAMES && !stopped; ++i)
        removeTrash(fd.get(), *dir, ownName(place.trash, i), *own, stopAsked, &failed, &stopped);
    } else if (opened.status != StoreStatus::Missing) {
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be opened to remove %s: %s", dir->c_str(),
                   place.trash.c_str(), opened.reason().c_str());
      failed = true;
    }
    if (stopped) break;
  }
  if (!own->name.empty()) return ownFailed ? COS_ERR_UNKOWN : COS_OK;
  if (stopped) return COS_ERR_DEV_OP_CANCEL;
  return failed ? COS_ERR_UNKOWN : COS_OK;
}

uint32_t fingerStorage::deleteAllFingers() const {
  fingerStoreSet set;
  const uint32_t rc = setAsideAllFingers(&set);
  if (rc == COS_ERR_ARGUMENTBAD) return rc;
  const uint32_t removed = removeSetAside(nullptr, &set);
  return rc != COS_OK ? rc : removed;
}
