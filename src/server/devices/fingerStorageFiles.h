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
 */
#ifndef FINGER_STORAGE_FILES_H
#define FINGER_STORAGE_FILES_H

#include <stdint.h>
#include <stdlib.h>

#include <mutex>
#include <string>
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
// and renamed over the name, and the directory flushed. DATA_WRITE_ERROR
// (logged) when any of it fails, FILE_NOT_FOUND when no temporary file can
// be made.
uint32_t writeFileAt(int dirFd, const char* name, const unsigned char* data, size_t length);
uint32_t writeRecordAt(int dirFd, const char* name, const _ko_store_data* record);

// The note of the templates that may be left without a record, in the
// store's root under a name that is no user's (fingerStorage.h says who
// writes it and why): each device index in canonical decimal on a line of
// its own (written ascending, each once; read in any order). A note written
// for one index ("7\n") is a note of that index. A file of more than kTemplateNoteMax bytes, or one
// whose lines are not all such indexes (an empty file among them), is no
// note.
inline constexpr const char* kTemplateNote = ".enrolling";
inline constexpr size_t kTemplateNoteMax = 64 * 1024;

// Reads the note in the directory `dirFd` (`where`: that directory's path,
// ending in "/", for the log) into *indexes, ascending; *present is false
// without one (and *indexes empty). A file that is no note IN_DATA_INVALID
// (logged: it is left alone); one that cannot be read (a link, no regular
// file, an I/O error) FILE_NOT_FOUND.
uint32_t readTemplateNote(int dirFd, const std::string& where, std::vector<uint64_t>* indexes, bool* present);

// Writes the note of `indexes` (ascending, each once) whole in the
// directory `dirFd` (writeFileAt); no index removes it (none there is no
// error; a removal that fails UNKOWN, logged).
uint32_t writeTemplateNote(int dirFd, const std::string& where, const std::vector<uint64_t>& indexes);

// Adds `indexes` to the note in the store's root `root` (made when
// missing); a file that is no note is replaced. Under the records lock.
uint32_t addToTemplateNote(const std::string& root, const std::vector<uint64_t>& indexes);

// Splits "dir/base" (trailing slashes dropped); the directory of a bare name
// is ".". False when no base name is left.
bool splitPath(const char* path, std::string* dir, std::string* base);

// Removes the directory `name` below `parentFd` with its contents, following
// no symbolic link. Entries other than regular files and directories stay.
// An entry that cannot be removed, or a directory that cannot be listed to
// its end, does not stop the walk: everything else that can go goes, and the
// answer is then UNKOWN. A `top` directory that cannot be opened is
// FILE_NOT_FOUND.
uint32_t removeTree(int parentFd, const char* name, int depth, bool top);

}  // namespace fingerStore

#endif
