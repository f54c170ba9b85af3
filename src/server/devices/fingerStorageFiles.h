/*
 * What the parts of the host finger store share (fingerStorage.h is the
 * store's interface). The store lives in four files, one job each:
 *
 *  - fingerStorageFiles.cpp: single record files and directories, and the
 *    helpers below that every part uses;
 *  - fingerStorage.cpp: one user's records (write, read, renumber, delete,
 *    rename) and their reconciliation with the device's finger list;
 *  - fingerStorageScans.cpp: every user's records at once (the indexes they
 *    name, the take-back of an index) and the note of the templates that
 *    may be left without a record;
 *  - fingerStorageReset.cpp: the reset, which sets the store aside in one
 *    step and removes it afterwards, and the removal of what a reset cut
 *    short left behind.
 *
 * Locks, in the one order every part keeps:
 *  1. the records lock (recordsMutex): held by every call that reads or
 *     changes records, one call at a time;
 *  2. whatever the device filter takes (the service's filter takes the
 *     connected device's exchange lock), only ever under the records lock.
 * The leftovers lock (leftoversMutex) serialises the removals of set-aside
 * stores and is never held together with the records lock, in either order.
 *
 * The store's own names: the store keeps a few dot names for itself (no
 * user id begins with a dot): the note of templates in the root
 * (fingerStorageScans.cpp) and the reset's trash beside the root and in it
 * (fingerStorageReset.cpp). Something else may come to hold such a name (a
 * directory an administrator made, a file, a link, a fifo). It never stops
 * the store: each own name is a series, "<base>", "<base>.1" ...
 * "<base>.<OWN_NAMES - 1>", and an entry under one of them that is not the
 * store's is named at warning level and passed by, never followed, entered
 * or removed, and the store takes the next name of the series. The names
 * are tried in order up to the first free one (one look-up while nothing
 * else holds the first); only the removal of the reset's trash looks under
 * every name, so that what was set aside under a later name is found also
 * once the names before it are free again.
 */
#ifndef FINGER_STORAGE_FILES_H
#define FINGER_STORAGE_FILES_H

#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI_Records.h"
#include "CommUtil_StoreFile.h"
#include "koStoreData.h"

namespace fingerStore {

inline constexpr const char* LOG_TAG = "kobio";
inline constexpr uint32_t LOG_LEVEL = 4;
inline constexpr uint32_t LOG_WARNING = 2;

// Held by every call that reads or changes the records of a user: a list
// request renumbers a user's records while a deletion on another thread
// reads every user's records to find the templates they name, and each
// record must be seen under one name. Taken before the connected device's
// exchange lock, which the device filter takes (see koStoreFilter).
std::mutex& recordsMutex();

// Held by the removals of set-aside stores, one at a time (a reset's and the
// removal of what a reset cut short left). Never taken with the records lock.
std::mutex& leftoversMutex();

// Deepest directory tree rmdir descends into.
constexpr int RMDIR_MAX_DEPTH = 32;

// Names in each series of the store's own names (see above).
constexpr int OWN_NAMES = 8;

// The name number `i` (0 .. OWN_NAMES - 1) of the series `base`: `base`
// itself, then "<base>.1", "<base>.2" ...
std::string ownName(const std::string& base, int i);

// What an entry of mode `mode` is, for a log line ("a symbolic link", "a
// fifo", "a directory" ...).
const char* entryKind(mode_t mode);

// Array of records from calloc; nothing here throws.
struct recordArray {
  _ko_store_data* data = nullptr;
  recordArray() = default;
  recordArray(const recordArray&) = delete;
  recordArray& operator=(const recordArray&) = delete;
  ~recordArray() { free(data); }
};

// The device index an index record (kind 1) holds, most significant byte first.
inline uint64_t storedIndex(const _ko_store_data& record) {
  return static_cast<uint64_t>(record.data[0]) << 24 | static_cast<uint64_t>(record.data[1]) << 16 |
         static_cast<uint64_t>(record.data[2]) << 8 | record.data[3];
}

// Whether a record names a device index: an index record (kind 1, length 4).
inline bool namesAnIndex(const _ko_store_data& record) {
  return record.kind == COSAPI_FP_INDEX && koStoreRefLength(record) == 4;
}

// Whether a host record refers to a device finger by its reference alone:
// the same kind, and the same index (kind 1, length 4) or the same data
// bytes (kind 2). The device filter is not asked.
bool sameReference(const _ko_store_data& record, const _COSAPI_FPRecord& deviceRecord);

// True for a canonical decimal number that fits 64 bits ("0", "17"; never
// "007"), with its value.
bool isCanonicalNumber(const char* name, uint64_t* value);

// Logs why a file or directory of the store cannot be used this time, at
// warning level, and gives the store's code for it (FILE_NOT_FOUND).
uint32_t cannotRead(const std::string& path, const StoreOutcome& why);

// A record file that can never be read as a record (a link, no regular
// file, not the size of a record) names no finger: it is passed over, with a
// warning naming it.
void passOver(const std::string& path, const StoreOutcome& why);

// Store indexes of the record entries in an open directory, ascending: every
// entry under a record name, whatever it is. One that is no regular file
// holds no record (reading it passes it over), but its number is taken all
// the same: a new record never goes under it. Failed when the directory
// cannot be listed to its end.
StoreOutcome scanRecordNumbers(int dirFd, std::vector<uint64_t>* numbers);

// Reads one record file relative to a directory, never through a link; *how
// tells what kept a record from being read: Missing (it vanished), Refused
// (it never reads as a record: a link, no regular file, not the size of a
// record) or Failed (it may pass: an I/O error, a file that changed size
// while it was read). Codes: FILE_SIZE_OVERFLOW for a file longer than a
// record, DATA_LEN_ERROR for a shorter one, else FILE_NOT_FOUND.
uint32_t readRecordAt(int dirFd, const char* name, _ko_store_data* record, StoreOutcome* how);

// Writes a file of the store relative to a directory, whole: a temporary
// file whose name starts with "." (so scans ignore it), mode 0600, flushed
// and renamed over the name, and the directory flushed (without
// `flushDirectory`, the caller flushes it: see storeCommitTemporary).
// DATA_WRITE_ERROR (logged) when any of it fails, FILE_NOT_FOUND when no
// temporary file can be made. On a failure the old file stays, except when
// only the directory's flush failed: the new file is in place then, not
// known to be on disk. *inPlace, when given, tells whether the new file is
// in place.
uint32_t writeFileAt(int dirFd, const char* name, const unsigned char* data, size_t length,
                     bool* inPlace = nullptr, bool flushDirectory = true);
uint32_t writeRecordAt(int dirFd, const char* name, const _ko_store_data* record, bool* inPlace = nullptr);

// The note of the templates that may be left without a record, in the
// store's root under a name that is no user's (fingerStorage.h says who
// writes it and why): each device index in canonical decimal on a line of
// its own (written ascending, each once; read in any order). A note written
// for one index ("7\n") is a note of that index. A file of more than
// kTemplateNoteMax bytes, or one whose lines are not all such indexes (an
// empty file among them), is no note. Its names are a series of the store's
// own: ".enrolling", ".enrolling.1" ... (findNote).
inline constexpr const char* kTemplateNote = ".enrolling";
inline constexpr size_t kTemplateNoteMax = 64 * 1024;

// Finds the note in the directory `dirFd` (`where`, ending in "/", for the
// log). The note's names are tried in order up to the first that is free or
// holds a regular file: a regular file is the note (*present); a free name
// is where a note goes (*name empty when every name is held). On the way, an
// empty directory under a name is removed (it holds nothing) and the name
// taken; anything else (a directory with entries, a symbolic link, a fifo, a
// device) is not the store's: it is named at warning level and passed by,
// never opened, followed or removed. So the note costs one look-up while its
// first name is free or the note's, and a note under a later name is found
// as long as the names before it stay held. FILE_NOT_FOUND when a name
// cannot be examined (logged).
uint32_t findNote(int dirFd, const std::string& where, std::string* name, bool* present);

// Whether `name` is one of the note's names.
bool isNoteName(const std::string& name);

// Reads the note in the directory `dirFd` (`where`: that directory's path,
// ending in "/", for the log; found by findNote) into *indexes, ascending; *present is false
// without one (and *indexes empty). A file that is no note IN_DATA_INVALID
// (logged: it is left alone); one that cannot be read (a link, no regular
// file, an I/O error) FILE_NOT_FOUND.
uint32_t readTemplateNote(int dirFd, const std::string& where, std::vector<uint64_t>* indexes, bool* present);

// Writes the note of `indexes` (ascending, each once) whole in the
// directory `dirFd` (writeFileAt, under the name findNote gives;
// FILE_NOT_FOUND when every name is held by something else); no index
// removes it (none there is no error; a removal that fails UNKOWN, logged).
// With `unflushed`, a note written is not flushed into its directory
// (writeFileAt without `flushDirectory`), and *unflushed is its name.
uint32_t writeTemplateNote(int dirFd, const std::string& where, const std::vector<uint64_t>& indexes,
                           std::string* unflushed = nullptr);

// A file written and renamed into place whose directory is yet to be
// flushed: the directory, and the file's name there.
struct unflushedFile {
  StoreFd dir;
  std::string name;
};

// Adds `indexes` to the note in the store's root `root` (made when
// missing); a file that is no note is replaced. Under the records lock.
// With `unflushed`, a note written is not flushed into the root: it is
// handed over in *unflushed for the caller to flush (its `dir` stays
// invalid when nothing was written).
uint32_t addToTemplateNote(const std::string& root, const std::vector<uint64_t>& indexes,
                           unflushedFile* unflushed = nullptr);

// Splits "dir/base" (trailing slashes dropped); the directory of a bare name
// is ".". False when no base name is left.
bool splitPath(const char* path, std::string* dir, std::string* base);

// Removes the directory `name` below `parentFd` (`path` is its path, for
// the log) with its contents, following no symbolic link and descending at
// most RMDIR_MAX_DEPTH levels below depth 0. Entries other than regular
// files and directories (symbolic links, fifos, sockets, devices) are
// unlinked with `everyEntry`, never followed or opened, and stay without it.
// An entry that cannot be removed, or a directory that cannot be listed to
// its end, does not stop the walk: everything else that can go goes, the
// entry is named at warning level (a directory that stays only because
// something in it stayed is not named again), and the answer is then UNKOWN.
// A `top` directory that cannot be opened is FILE_NOT_FOUND.
uint32_t removeTree(int parentFd, const char* name, const std::string& path, int depth, bool top, bool everyEntry);

// Removals of record files (or of a user's directory) from one directory of
// the store. A removal is on disk only once its directory is flushed: until
// then a crash or a power loss may bring the record back, and it would name a
// finger whose index was handed out since (to another user, whose record is
// on disk in another directory). So every call that removes records flushes
// their directory before it answers, and a failed flush is an error of the
// call (as for writes: one flush rule). The directory is then remembered,
// and flushPendingRemovals tries it again before an index may be handed out.
// Used under the records lock.
class removalBatch {
 public:
  removalBatch(int dirFd, std::string where) : m_dirFd(dirFd), m_where(std::move(where)) {}
  removalBatch(const removalBatch&) = delete;
  removalBatch& operator=(const removalBatch&) = delete;
  // Removes the entry `name`: a file (one that is gone already counts as
  // removed), or with `tree` a directory tree (removeTree's answer). 0, or
  // UNKOWN when it could not be removed.
  uint32_t remove(const std::string& name, bool tree = false);
  // The call's answer: `rc` once whatever was removed is on disk, else
  // DATA_WRITE_ERROR (logged). Nothing removed: `rc` as it is.
  uint32_t finish(uint32_t rc);

 private:
  int m_dirFd;
  std::string m_where;
  bool m_removed = false;
};

// A removal from the directory `where` whose flush failed (`why`): logged,
// the directory remembered for flushPendingRemovals; DATA_WRITE_ERROR.
uint32_t removalNotOnDisk(const std::string& where, const StoreOutcome& why);

// Flushes the directories whose flush after a removal failed earlier (see
// removalBatch). 0 when none is left; DATA_WRITE_ERROR (logged) when one
// still cannot be flushed: then no index may be handed out, since a removed
// record may still come back. Under the records lock.
uint32_t flushPendingRemovals();

}  // namespace fingerStore

#endif
