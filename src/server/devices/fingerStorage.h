/*
 * Host finger store: the service's record of which user enrolled which named
 * finger on which device.
 *
 * Layout under the root (default "/etc/korvane/ko210/storage/"): one
 * directory per user id, named by the id itself, holding one record file per
 * finger (`_ko_store_data`, koStoreData.h) named by its store index in
 * canonical decimal ("0", "7"; never "007"). Entries of the root whose names
 * are no user ids (see validateUserId: a leading dot among others) are no
 * users: every call and every scan leaves them alone, so such names are free
 * for the store's own use. Entries of a user directory under other names than
 * record names (a leading dot, non-canonical numbers) are ignored and left in
 * place.
 *
 * What the store promises:
 *  - A user id that is empty, longer than 134 bytes, begins with "." (so "."
 *    and ".." too) or holds "/" is refused with ARGUMENTBAD before any file
 *    is touched; so is a finger name that is empty or longer than 127 bytes.
 *    The same rule tells which entries of the root are users for the scans
 *    over every user: a user that the per-user calls reach is one that the
 *    scans see, and the reverse.
 *  - Directories it makes get mode 0700 and record files 0600, whatever the
 *    umask.
 *  - A record is written to a temporary file in the same directory, flushed
 *    and renamed over its name: readers see the old record or the new one,
 *    never a part, also after a crash or a full disk. Temporary files that a
 *    killed writer left behind (older than ten minutes, or of another
 *    process that no longer runs) are removed when the store next writes,
 *    reads or renumbers that user's records.
 *  - Only a user directory (or store) that does not exist holds no records.
 *    One that exists but cannot be opened or listed to its end (no
 *    descriptor left, an I/O error, a symbolic link or a file in its place)
 *    is an error (FILE_NOT_FOUND, the reason logged at warning level), never
 *    "no records", and no record is taken as stale or removed on it.
 *  - A record file that can never be read as a record names no finger: a
 *    symbolic link, no regular file (a directory, a fifo), or a file of any
 *    size but that of a record (read_file refuses it with FILE_NOT_FOUND,
 *    FILE_SIZE_OVERFLOW or DATA_LEN_ERROR). The store writes only whole
 *    records, so such a file is damaged for good (a failing disk, a repair,
 *    an interrupted copy): every call passes it over with a warning naming
 *    it and leaves it in place, and its number stays taken (a new record
 *    never goes under it). What it named once is not known: while it is
 *    there, nothing that must know that no record names a finger takes it
 *    for naming none (namedIndexes and recordsNamingIndexes report it to
 *    their callers: a template store that lists nothing is not taken for
 *    an empty one beside it; a record that does not tell its road, below).
 *    A record that cannot be read this time (descriptors or memory used
 *    up, an I/O error, a file that changes size while it is read) is an
 *    error of the call.
 *  - A record names a finger on one road: a slot of a match-on-card module
 *    or a template of the host (its place, koStoreData.h). A record that
 *    does not tell its road (written before records told it), and that the
 *    device filter cannot take for the connected device's by its serial
 *    number, is unsure (KO_STORE_UNSURE): it names the finger of its index
 *    for its user only when no other record names that finger on this road,
 *    neither one the filter takes for sure (of any user, the user's own
 *    included) nor an unsure one of another user. Otherwise it names no
 *    finger (not listed, matched, renamed or deleted), with a warning that
 *    names both files and the mend (delete the finger or reset the device),
 *    and it stays in place; two unsure records of one user naming one finger
 *    are no conflict. What another user's record file names is known only
 *    when it can be read: while one cannot (this time, or ever: a file cut
 *    short, a link or a directory in a record's place), it may name that
 *    finger, and the unsure record names none this time either, with a
 *    warning that names the unsure record and the files passed over. A
 *    record file of the user's own that cannot be read does not count: it
 *    names whatever it names for that user alone. An unsure record is never
 *    removed as stale (it may name a slot of a module that is not attached),
 *    and no call of another user removes it. Records that tell their road
 *    cost nothing of this: only a user with an unsure record that names a
 *    listed finger has every user's records read.
 *  - A file that vanishes while a user's directory is scanned for that user
 *    is skipped.
 *  - A removal is on disk before the call answers: the directory a record
 *    (or a user's directory) was removed from is flushed, and a failed flush
 *    is an error of the call (DATA_WRITE_ERROR), as a failed write is. A
 *    directory the store makes is flushed into its parent before anything
 *    is stored in it. Until a failed flush is made good, no index is handed
 *    out (namedIndexes fails): a removed record that came back after a power
 *    loss would name the finger its index was given to since. (The failed
 *    directories are remembered by the running service only.)
 *  - Tree removal never follows symbolic links.
 *  - Finger data (kind 2) is never written to the log.
 *
 * The store keeps nothing in memory between calls. Within the process, the
 * calls on records (the members below that take a user id, and
 * namedIndexes, removeRecordsNaming, the note of templates, the set-aside
 * and deleteAllFingers) run one at a time,
 * whatever thread makes them: a scan waits for a renumbering and never meets
 * a record half renumbered. Every function returns a library return code.
 */
#ifndef FINGER_STORAGE_H
#define FINGER_STORAGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI_Records.h"
#include "koStoreData.h"

/* Device filter: 0 when the host record belongs to the connected device,
 * KO_STORE_UNSURE when the record does not tell whether it does (see the
 * promises above and checkInThisDevice), any other nonzero value (a return
 * code) when it belongs to another device.
 *
 * The store calls the filter while it holds its records lock, so the lock
 * order is: the records lock, then whatever the filter takes (the service's
 * filter takes the device's exchange lock). A filter must therefore never
 * call the store (the records lock is not recursive), and no code may call
 * the store while it holds a lock that a filter takes. */
using koStoreFilter = uint32_t (*)(const _ko_store_data* record, const void* context);

/* The device filter's answer for a record that may name a finger of the
 * connected device or of a device of the other road: it tells no road and
 * carries no serial number that settles it. It is no library code, and no
 * call of the store hands it to its caller (isSameRecord aside). The
 * reconciliation lets such a record name its finger only when no other
 * record names that finger (see the promises above); namedIndexes counts
 * its index as named; removeRecordsNaming and renameFinger leave it alone. */
constexpr uint32_t KO_STORE_UNSURE = 0x00000001u;

/* Where a reset set the store aside: the trash directory's path and the
 * set's number in it; both empty when nothing was set aside. */
struct fingerStoreSet {
  std::string trash;
  std::string name;
};

/* What a scan of every user's records met beside the records it read. */
struct fingerStoreScan {
  /* The paths of the record files passed over (they can never be read as
   * records), in the order the scan met them. */
  std::vector<std::string> passedOverFiles;

  /* Those paths for a log line: the first few, and how many more. */
  std::string passedOverText() const;
};

class fingerStorage {
 public:
  static constexpr const char* DEFAULT_ROOT = "/etc/korvane/ko210/storage/";

  /* `root` is the store's directory; a missing trailing "/" is added. */
  explicit fingerStorage(std::string root = DEFAULT_ROOT);

  const std::string& root() const { return m_root; }

  /* --- Single files and directories (paths as given, no user-id checks) --- */

  /* Writes all 30893 bytes atomically (temporary file, flush, rename).
   * Null arguments or a path ending in "/" ARGUMENTBAD; the directory or the temporary file cannot be
   * opened FILE_NOT_FOUND; a short or failed write or flush DATA_WRITE_ERROR,
   * with the old file left as it was. */
  static uint32_t write_file(const char* path, const _ko_store_data* record);

  /* Zeroes the record, then reads the file into it. Null arguments
   * ARGUMENTBAD; a file that cannot be opened or is no regular file
   * FILE_NOT_FOUND; a file longer than a record FILE_SIZE_OVERFLOW, a
   * shorter one DATA_LEN_ERROR (the record stays zero). */
  static uint32_t read_file(const char* path, _ko_store_data* record);

  /* Creates every missing directory of the path with mode 0700 (logging
   * "mkdir %s"). Null ARGUMENTBAD; a directory that cannot be made, or a
   * component that exists but is no directory, FILE_NOT_FOUND. */
  static uint32_t mkdirs(const char* path);

  /* Removes a directory tree: regular files and subdirectories; symbolic
   * links and other entries are neither followed nor removed, so their
   * directory stays. An entry that cannot be removed is passed over (and
   * logged): everything else goes. Null ARGUMENTBAD; a path that cannot be
   * opened as a directory (a symbolic link included) FILE_NOT_FOUND; UNKOWN
   * when anything could not be removed. */
  static uint32_t rmdir(const char* path);

  /* 0 for a canonical decimal name that fits 64 bits ("0", "17"),
   * IN_DATA_INVALID for any other name, ARGUMENTBAD for null. */
  static uint32_t validateRecordFileName(const char* name);

  /* 0 for an acceptable user id, else ARGUMENTBAD (see above). */
  static uint32_t validateUserId(const char* userId);

  /* 0 for an acceptable finger name (1..127 bytes), else ARGUMENTBAD. */
  static uint32_t validateFingerName(const char* fingerName);

  /* --- Records --- */

  /* Builds a host record from the device information (its version word and
   * serial number), the finger name and the finger record. Null arguments or
   * a bad name ARGUMENTBAD; a data record of length 0, longer than 30720
   * bytes or without a buffer DATA_LEN_ERROR; a kind other than index or
   * data NOT_SUPPORTED. An index record stores the low 32 bits of its index,
   * most significant byte first. */
  static uint32_t fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* fingerName,
                                     const _COSAPI_FPRecord* record, _ko_store_data* out);

  /* Whether a host record refers to a device finger: null arguments
   * ARGUMENTBAD; a nonzero filter result (KO_STORE_UNSURE included: an
   * unsure record refers to a finger only after the reconciliation's check)
   * is returned as it is; otherwise 0 when kind, length and reference agree,
   * IN_DATA_INVALID when not. */
  static uint32_t isSameRecord(const _ko_store_data* record, const _COSAPI_FPRecord* deviceRecord,
                               koStoreFilter filter, const void* context);

  /* The lowest value >= start that is not in the list (in any order). Null
   * `out`, or a null list with a nonzero count, ARGUMENTBAD; UNKOWN when no
   * value is free. The record form reads each record's index. */
  static uint32_t findFreeIndex(uint64_t start, const _COSAPI_FPRecord* list, uint64_t count, uint64_t* out);
  static uint32_t findFreeIndex(uint64_t start, const uint64_t* values, uint64_t count, uint64_t* out);

  /* --- A user's records --- */

  /* Path of the user's directory (root + id + "/"), or "" for an id that
   * validateUserId refuses. */
  std::string userDirectory(const char* userId) const;

  /* Writes the record under the lowest store index of the user that no
   * entry of the user's directory holds (whatever the entry is), creating
   * the root and the user directory when missing.
   * A call that fails leaves no record of its own behind: when only the
   * flush of the user's directory failed (the record is in place, but not
   * known to be on disk), that record file, the one this call wrote and no
   * other, is removed again and the removal flushed, by the removal rule
   * above; the answer is the write's error (DATA_WRITE_ERROR) all the same.
   * A user directory the call made stays, empty. *recordLeft, when given,
   * is set when that removal failed, or its flush did (the directory is then
   * remembered as for any removal): the record may still name the finger,
   * now or after a crash, so the caller must keep that finger (on the host
   * road its template; see fingerDevice). It is cleared in every other
   * case. */
  uint32_t storeFinger(const char* userId, const _ko_store_data* record, bool* recordLeft = nullptr) const;

  /* All records of the user in ascending index order. Null `records`: the
   * number of record files in *ioCount. A smaller *ioCount: the number needed
   * and BUFFER_TOO_SMALL. Otherwise *ioCount becomes the number read (files
   * that vanished meanwhile and records passed over are skipped). A missing
   * user directory holds none; one that cannot be read is an error. */
  uint32_t readFingers(const char* userId, _ko_store_data* records, uint64_t* ioCount) const;

  /* Renumbers the user's record entries to 0, 1, 2 ... in their order; a
   * rename never replaces an entry, and a failed rename is skipped (logged). A
   * missing user directory: 0; one that cannot be read: its error. */
  uint32_t reorderFinger(const char* userId) const;

  /* Deletes the user's record files whose 30893 bytes equal one of the given
   * records. Null records or count 0 ARGUMENTBAD; a missing or unreadable
   * user directory FILE_NOT_FOUND; a failed removal UNKOWN; a removal not
   * known to be on disk DATA_WRITE_ERROR. */
  uint32_t deleteFingers(const char* userId, const _ko_store_data* records, uint64_t count) const;

  /* The device indexes that finger records of any user name: index records
   * (kind 1, length 4) that the filter assigns to the connected device or
   * answers KO_STORE_UNSURE for (an index an unsure record names is never
   * handed out again), in *indexes, ascending, each once. A store that does
   * not exist names none; entries of the root whose names are no user ids
   * (a leading dot, too long) are no users and name none; record files that
   * can never be read as records (passed over with a warning) name none
   * (named in scan->passedOverFiles: the indexes they once named are not known
   * either, so a caller that removes what no record names holds back while
   * it is not empty). Otherwise every record must be read: a user entry that is
   * no directory (a symbolic link or a file in a user's place), a store or
   * user directory that cannot be opened or listed, a record that cannot be
   * read this time or vanishes, or a directory whose entries change during
   * the scan gives an error (the entry and the reason are logged at warning
   * level) and no indexes, since it is then not known which indexes are
   * named. DATA_WRITE_ERROR while an earlier removal is not known to be on
   * disk (see above). Null filter or indexes ARGUMENTBAD. */
  uint32_t namedIndexes(koStoreFilter filter, const void* context, std::vector<uint64_t>* indexes,
                        fingerStoreScan* scan = nullptr) const;

  /* The number of finger records of any user that name a device index and
   * that the filter answers 0 for, in *count: records the filter cannot
   * place (any other answer) are not counted, nor are the record files
   * namedIndexes passes over. Those are named in scan->passedOverFiles
   * instead: what they named is not known, so each may be a record of any
   * user that names any index of the connected device, and a caller that
   * must know that no record names one holds back while there is one.
   * Every record is read, as in namedIndexes, or the answer is an error
   * (logged) with *count 0. A store that does not exist holds none. Null
   * filter or count ARGUMENTBAD. */
  uint32_t recordsNamingIndexes(koStoreFilter filter, const void* context, uint64_t* count,
                                fingerStoreScan* scan = nullptr) const;

  /* The note of the templates that may be left without a record, kept in
   * the store's root under a name that is no user's (".enrolling"; one
   * device index a line). A device whose templates the host keeps holds a
   * template and its records apart, and a crash (a kill, a power loss)
   * between changing the one and the other leaves a template that no record
   * names: it matches nobody, but it is somebody's biometric data, which an
   * enrolment that failed or a deletion was to leave behind nowhere. So
   * whatever is about to part a template from its records notes its index
   * first:
   *  - an enrolment, before its template can be written; the index is
   *    dropped once its record is written, or once its template is known
   *    not to exist (never written, or deleted again);
   *  - a deletion, before its records go: the indexes of the fingers it
   *    deletes, dropped once their templates are deleted;
   *  - a reset, before its records are set aside: every index the device
   *    lists; the note stays in view while the store is set aside (see
   *    setAsideAllFingers) and goes once the device's fingers are deleted.
   * The next reconciliation with the device's finger list (the service's
   * fingerDevice::removeNotedTemplates) removes each noted template that no
   * record names and drops the indexes that need the note no more. Without
   * a note nothing is taken for such a leftover: a template no record names
   * for any other reason may belong to records that cannot be seen now.
   *
   * noteTemplates adds indexes to the note (creating the root when
   * missing); a file that is no note is replaced. It answers once the note
   * is on disk, and holds the records lock while it writes the note but not
   * while the root is flushed: no call on records waits for that, and one
   * made meanwhile finds the note in place. notedTemplates reads it,
   * ascending (none without a note; IN_DATA_INVALID, logged, for a file
   * that is no note, which is left alone; FILE_NOT_FOUND when it cannot be
   * read). dropNotedTemplates takes indexes out of it and removes it once
   * none is left; a file that is no note stays (IN_DATA_INVALID).
   * clearNotedTemplates removes the note whatever it holds, and the root
   * when nothing else is left in it. A note that would not fit
   * kTemplateNoteMax bytes (fingerStorageFiles.h) is not written
   * (FILE_SIZE_OVERFLOW). Null output ARGUMENTBAD.
   * The note's name is one of the store's own (fingerStorageFiles.h):
   * ".enrolling", ".enrolling.1" ..., tried in order up to the first that is
   * free (a new note goes there) or holds a regular file (the note). An
   * empty directory under one of them is removed; anything else there (a
   * directory with entries, a link, a fifo) is named at warning level and
   * passed by, never opened or removed, so it refuses no enrolment.
   * noteTemplates answers FILE_NOT_FOUND only when every name is held so. */
  uint32_t noteTemplates(const std::vector<uint64_t>& indexes) const;
  uint32_t notedTemplates(std::vector<uint64_t>* indexes) const;
  uint32_t dropNotedTemplates(const std::vector<uint64_t>& indexes) const;
  uint32_t clearNotedTemplates() const;

  /* Removes every record, of any user, that names device index `index` and
   * that the filter assigns to the connected device for sure (an unsure
   * record stays: a new record naming the index then outweighs it; logging
   * "deleting <file>"); *removed is their number. What keeps the scan from
   * reading every record is an error, as in namedIndexes (records removed
   * before it stay removed). Null arguments ARGUMENTBAD; a failed removal
   * UNKOWN; a removal not known to be on disk DATA_WRITE_ERROR. */
  uint32_t removeRecordsNaming(koStoreFilter filter, const void* context, uint64_t index, uint64_t* removed) const;

  /* --- Reset ---
   *
   * A reset takes the store out of view at once and removes it afterwards,
   * so that calls on records never wait for the removal of thousands of
   * users' directories:
   *  - setAsideAllFingers renames the root into the trash directory beside
   *    it, "<parent>/.<root name>.reset/", under the lowest free number:
   *    one rename under the records lock, and the store is empty for every
   *    call. A root that cannot be renamed (a mount point, a parent that
   *    refuses, a symbolic link, which is not moved) stays: its entries are
   *    moved into "<root>/.<root name>.reset/<number>/", whose dot name is
   *    never a user's; an entry that cannot be moved is removed in place.
   *  - removeSetAside then removes what the trash directories hold, without
   *    the records lock, following no link: a symbolic link, a fifo or any
   *    other entry that is no directory is unlinked, never opened.
   * A reset cut short (the service killed between the two) leaves its store
   * in a trash directory: no call reads it, and the next removeSetAside
   * removes it. setAsideAllFingers is a call on records (one at a time with
   * the others); removeSetAside is not.
   *
   * The trash's names are the store's own (see fingerStorageFiles.h): the
   * series ".<root name>.reset", ".<root name>.reset.1" ... beside the root
   * and in it. The store's trash is a directory holding nothing but the
   * numbered directories set aside in it. Whatever else holds a trash name
   * (a file, a link, a fifo, a directory with other entries) is not the
   * store's: a reset sets the store aside under the next name, the removal
   * looks under every name, and neither ever enters, follows, moves or
   * removes it; both name it at warning level. A root holding such a thing
   * under a trash name is not renamed aside (it would take it along): its
   * other entries are set aside one by one.
   *
   * A reset answers for the set it made itself (fingerStoreSet): what stays
   * of it makes the reset's answer UNKOWN. What earlier resets left and
   * cannot be removed (an immutable file, a mount point, a tree nested
   * deeper than the removal descends) is named at warning level each time
   * it is tried, at every start of the service and every reset, and never
   * changes a later reset's answer.
   *
   * A root without a name of its own ("/", a path ending in "..") is some
   * directory that holds other things: the reset's calls refuse it
   * (ARGUMENTBAD) and touch nothing.
   *
   * The note of templates (noteTemplates) stays in view: the fallback leaves
   * it where it is, and after the rename of the root it is written again in
   * a new root made for it, then removed from the store set aside. A kill
   * between the two leaves it in the store set aside only: keepSetAsideNotes
   * carries such notes into the store in view, and removeSetAside, which
   * calls it first, removes no set-aside store that still holds one. */

  /* Takes every record of every user out of view; *set, when given, tells
   * where (empty when nothing was set aside). 0 when none is left in view
   * (also for a store that does not exist); UNKOWN when an entry could be
   * neither moved nor removed (it stays, with its records); FILE_NOT_FOUND
   * when the root cannot be examined or opened; ARGUMENTBAD for a root
   * without a name; DATA_WRITE_ERROR when the step is not known to be on
   * disk (the directory it was made in cannot be flushed). */
  uint32_t setAsideAllFingers(fingerStoreSet* set = nullptr) const;

  /* Adds the notes of templates that stores set aside hold to the note in
   * view and removes them there (a file that is no note tells nothing and is
   * removed). 0 when none is left set aside; the error of the note in view,
   * or FILE_NOT_FOUND when a trash directory cannot be read, otherwise. A
   * call on records. */
  uint32_t keepSetAsideNotes() const;

  /* Whether anything holds a trash name (the store's trash, or something
   * else that the removal names): at most 2 x OWN_NAMES look-ups. False for
   * a root without a name. */
  bool hasSetAside() const;

  /* Removes the trash directories with what they hold: first `own`, when
   * given (the set a reset just made), then every other set. `stopAsked`,
   * when given, is asked between users: once it answers true the removal
   * stops and the rest stays for the next time. With `own`: 0 when nothing
   * of it remains, UNKOWN when something of it could not be removed,
   * DEV_OP_CANCEL when stopped before it was removed; the other sets are
   * only logged. Without: 0 when nothing of the store's trash remains,
   * UNKOWN when something could not be removed, DEV_OP_CANCEL when stopped.
   * ARGUMENTBAD for a root without a name. Removals run one at a time; they
   * never wait for the records lock, nor it for them. */
  uint32_t removeSetAside(const std::function<bool()>& stopAsked = nullptr,
                          const fingerStoreSet* own = nullptr) const;

  /* Removes the whole store: setAsideAllFingers, then removeSetAside of the
   * set it made (its code when the first succeeded). */
  uint32_t deleteAllFingers() const;

  /* Removes the user's directory with everything in it, and flushes the
   * root (DATA_WRITE_ERROR when that fails). */
  uint32_t deleteUser(const char* userId) const;

  /* Renames the first record, in ascending index order, named `fingerName`
   * (and, with a filter, one it answers 0 for) to `newName`. No
   * such record: 0 and nothing changes. A missing user directory
   * FILE_NOT_FOUND. */
  uint32_t renameFinger(const char* userId, const char* fingerName, const char* newName,
                        koStoreFilter filter = nullptr, const void* context = nullptr) const;

  /* Reconciliation with the device's finger list (`deviceList`, `deviceCount`
   * records as the device lists them, e.g. by COSAPI_GetFPList).
   *
   * Walks the user's records in ascending index order, only those named
   * `fingerName` when it is not null. A record the filter assigns to this
   * device that refers to a finger in the list is valid; one whose finger is
   * not in the list is stale and deleted (logging "delete records that not
   * exists in device"); records of other devices are kept and not counted.
   * A record the filter answers KO_STORE_UNSURE for is valid when it refers
   * to a finger in the list and no other record names that finger (see the
   * promises above; every user's records are read to tell); otherwise, and
   * when not every record of the other users can be read (this time, or
   * ever: passed over as no record; the reason logged), it is not valid,
   * and it is never deleted.
   *
   * Null output: the number of valid records in *ioCount. A smaller *ioCount
   * (deletions stay done): the number needed and BUFFER_TOO_SMALL.
   * Otherwise getValidStores copies each valid host record, getValidRecords
   * the device record it refers to (COSAPI_CopyFPRecord into the caller's
   * records, whose failure is returned), and *ioCount becomes the number
   * copied. A missing user directory has no records (0); one that cannot be
   * read, or a record that cannot be read this time, is an error and nothing
   * is deleted. Null count or filter, a null list with a nonzero count, or a
   * bad user id or finger name ARGUMENTBAD. */
  uint32_t getValidStores(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                          _ko_store_data* out, uint64_t* ioCount, koStoreFilter filter, const void* context,
                          const char* fingerName) const;
  uint32_t getValidRecords(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                           _COSAPI_FPRecord* out, uint64_t* ioCount, koStoreFilter filter, const void* context,
                           const char* fingerName) const;

 private:
  uint32_t reconcile(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                     _ko_store_data* outStores, _COSAPI_FPRecord* outRecords, bool wantOutput, uint64_t* ioCount,
                     koStoreFilter filter, const void* context, const char* fingerName) const;

  /* For the reconciliation, under the records lock: reads every record of
   * every user (as namedIndexes does: any record that cannot be read this
   * time is an error) and sets (*by)[k] to the path of the first record that
   * names fingers[k] on this road besides the unsure records of `userId`:
   * one the filter answers 0 for, or KO_STORE_UNSURE for in another user's
   * directory. "" when none does. *unread holds the record files of other
   * users that were passed over as no record: what they name is not known,
   * so each may name any of the fingers. Those of `userId`'s own directory
   * are left out: whatever they name, they name it for that user alone. */
  uint32_t challengers(const char* userId, const std::vector<const _COSAPI_FPRecord*>& fingers, koStoreFilter filter,
                       const void* context, std::vector<std::string>* by, std::vector<std::string>* unread) const;

  std::string m_root;
};

#endif
