/*
 * File-system steps of the host stores: the service's finger records and the
 * library's template and image stores. Each step answers one of four
 * outcomes, and every store decides by the same rule:
 *
 *  - Done.
 *  - Missing: the file or directory does not exist (ENOENT, nothing else).
 *    A store lists a missing directory as empty and takes a missing record
 *    as gone.
 *  - Refused: it exists, but it is nothing the store reads, and it will not
 *    become one by itself: a symbolic link where none is followed, no
 *    regular file (or no directory where one is wanted), or a file larger
 *    than anything the store writes (the caller's check). Nothing of it is
 *    read; it stays as it is.
 *  - Failed: any other failure: no descriptor or memory left, an I/O error,
 *    access refused, a file that changed size while it was read. It may pass,
 *    and the caller answers an error for it, never "none" or success.
 *
 * A failing step keeps the errno it met, so that the caller's log line can
 * name the reason. No step follows a symbolic link unless told to.
 */
#ifndef COMMUTIL_STOREFILE_H
#define COMMUTIL_STOREFILE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

enum class StoreStatus { Done, Missing, Refused, Failed };

struct StoreOutcome {
  StoreStatus status = StoreStatus::Done;
  /* errno of the call that failed; 0 when inspection found the reason. */
  int error = 0;
  /* What inspection found ("is a symbolic link", "grew while it was read"),
   * or null. */
  const char* detail = nullptr;

  bool done() const { return status == StoreStatus::Done; }
  /* The reason as a log text: the detail, "does not exist", or the errno's
   * text. */
  std::string reason() const;
};

/* Owns one file descriptor and closes it when it goes. */
class StoreFd {
 public:
  StoreFd() = default;
  explicit StoreFd(int fd) : m_fd(fd) {}
  ~StoreFd() { reset(); }
  StoreFd(const StoreFd&) = delete;
  StoreFd& operator=(const StoreFd&) = delete;
  StoreFd(StoreFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  StoreFd& operator=(StoreFd&& other) noexcept;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  /* Closes the descriptor held and takes `fd` (-1: none). */
  void reset(int fd = -1);
  /* Gives the descriptor up without closing it. */
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

/* One entry of a directory; `type` is a DT_ value, never DT_UNKNOWN. */
struct StoreEntry {
  std::string name;
  unsigned char type;
};

/* Opens a directory for reading, relative to `atFd` (AT_FDCWD for a path).
 * Without `followLink` the last component must not be a symbolic link.
 * Missing (ENOENT); Refused for a symbolic link (ELOOP) or no directory
 * (ENOTDIR); Failed otherwise. */
StoreOutcome storeOpenDirectory(int atFd, const char* path, bool followLink, StoreFd* out);

/* Makes the directory `path`, relative to `atFd` (AT_FDCWD for a path),
 * private to its owner: mode 0700 whatever the process's umask, and usable
 * by a caller without root even when the umask takes the owner's own bits
 * away. The umask is left alone (it is the whole process's). The mode is set
 * on the directory this call made (see storeMakeDirectoryPrivate), and the
 * new entry is flushed to disk with its parent directory. Done with *made
 * when it made the directory; Done without *made when something exists
 * under the name already, which is left as it is (the caller opens it to see
 * whether it serves); Missing when a directory above it does not exist;
 * Failed otherwise (the parent's flush included), and a directory it made is
 * removed again, unless what stands under the name is not its own. */
StoreOutcome storeMakePrivateDirectory(int atFd, const char* path, bool* made);

/* Gives the directory `path` (relative to `atFd`), which the caller has just
 * made, mode 0700, reached without following a symbolic link: a link or a
 * file put in its place meanwhile is Failed, and a directory that belongs to
 * another user (one put in its place, in a parent that others may write) is
 * Refused and left as it is. */
StoreOutcome storeMakeDirectoryPrivate(int atFd, const char* path);

/* Flushes an open directory to disk, so that the entries made, renamed or
 * removed in it so far are there after a crash. Failed when that is not known
 * ("is changed, but the change is not known to be on disk"); a file system
 * that cannot flush a directory at all (EINVAL, ENOTSUP) does not fail it. */
StoreOutcome storeFlushDirectory(int dirFd);

/* Every entry of an open directory but "." and "..", read from its start
 * through a descriptor of its own (the directory opened again through
 * "."), so `dirFd`'s position is left as it is and listings of one
 * directory from several threads do not disturb each other. An entry whose
 * type the directory does not tell is examined without following a link;
 * one that vanishes meanwhile is left out. Failed, with no entries, when the
 * directory cannot be opened again (no descriptor left, no read access), the
 * listing cannot be read to its end (readdir reports errors through errno)
 * or an entry cannot be examined. */
StoreOutcome storeListDirectory(int dirFd, std::vector<StoreEntry>* entries);

/* Opens a file for reading relative to `atFd` (without `followLink` a
 * symbolic link is refused, not followed; a fifo is never waited on) and
 * takes its size. Missing (ENOENT); Refused for a symbolic link or no
 * regular file; Failed otherwise. */
StoreOutcome storeOpenFile(int atFd, const char* path, bool followLink, StoreFd* out, uint64_t* size);

/* Reads from `fd` into `buffer` until the end of the file or until
 * `capacity` bytes are in; *got is the number read. Failed on a read error. */
StoreOutcome storeReadAll(int fd, unsigned char* buffer, size_t capacity, size_t* got);

/* Finishes an atomic replacement: writes `data` to the temporary file `fd`
 * (owned: always closed), gives it mode 0600, flushes it to disk, renames
 * `temporary` over `target` (both relative to `dirFd`) and flushes the
 * target's directory, so that the rename itself is on disk. Done only when
 * all of it is: the caller may then answer that the data is stored.
 * On a failure before the rename the temporary file is removed, the target
 * is left as it was and the answer is Failed. When the directory cannot be
 * flushed the answer is Failed too ("is in place, but not known to be on
 * disk"): the target already holds the new data, which a crash may take
 * back; the caller answers an error all the same and must not take the
 * data for stored. A file system that cannot flush a directory at all
 * (EINVAL, ENOTSUP) does not fail it. *renamed, when given, tells whether
 * the target holds the new data (the rename was made), whatever the answer.
 * Without `flushDirectory` the rename is not flushed here: the caller
 * flushes the directory (storeFlushDirectory) before it takes the data for
 * stored, and may release a lock it holds over the directory's entries
 * first. */
StoreOutcome storeCommitTemporary(int dirFd, int fd, const char* temporary, const char* target,
                                  const unsigned char* data, size_t length, bool* renamed = nullptr,
                                  bool flushDirectory = true);

/* Temporary files that a writer killed before its rename leaves behind. */

/* A temporary file older than this is a leftover whoever wrote it: a write
 * in flight takes milliseconds, and a pid may come again after a restart. */
constexpr time_t kStoreTemporaryMaxAgeSeconds = 600;

/* Splits a temporary name ".<target>.tmp.<pid>.<tail>": `target` is not empty
 * and holds no '.', `pid` is a decimal number from 1 up, `tail` is not
 * empty. False for any other name. */
bool storeParseTemporaryName(std::string_view name, std::string_view* target, uint64_t* pid,
                             std::string_view* tail);

enum class StoreLeftover { Kept, Removed, RemoveFailed };

/* Removes the entry `name` of a store directory when it is a leftover: a
 * regular file (never a link), older than kStoreTemporaryMaxAgeSeconds, or
 * written by another process (`pid`, 0 when the name does not tell) that no
 * longer runs. A fresh one of this process, of a writer that still runs, or
 * of an unknown writer may be a write in flight and is Kept. `now` is the
 * time in seconds; *error is the errno of a failed removal. */
StoreLeftover storeRemoveLeftover(int dirFd, const char* name, uint64_t pid, time_t now, int* error);

#endif
