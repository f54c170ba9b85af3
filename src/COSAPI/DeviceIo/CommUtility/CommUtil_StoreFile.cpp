#include "CommUtil_StoreFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

StoreOutcome outcome(StoreStatus status, int error, const char* detail = nullptr) {
  StoreOutcome o;
  o.status = status;
  o.error = error;
  o.detail = detail;
  return o;
}

/* The outcome of an open that failed with `error`: only ENOENT is missing. */
StoreOutcome openFailure(int error, bool wantDirectory) {
  if (error == ENOENT) return outcome(StoreStatus::Missing, error);
  if (error == ELOOP) return outcome(StoreStatus::Refused, error, "is a symbolic link");
  if (wantDirectory && error == ENOTDIR) return outcome(StoreStatus::Refused, error, "is not a directory");
  // A socket or a device node without its device.
  if (!wantDirectory && error == ENXIO) return outcome(StoreStatus::Refused, error, "is not a regular file");
  return outcome(StoreStatus::Failed, error);
}

unsigned char typeOf(mode_t mode) {
  if (S_ISREG(mode)) return DT_REG;
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISLNK(mode)) return DT_LNK;
  if (S_ISFIFO(mode)) return DT_FIFO;
  if (S_ISSOCK(mode)) return DT_SOCK;
  if (S_ISCHR(mode)) return DT_CHR;
  return DT_BLK;
}

bool writeAll(int fd, const unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

/* Flushes the directory that holds `target` (relative to `dirFd`) to disk;
 * 0 or the errno of the failure. A file system that offers no flush of a
 * directory (EINVAL, ENOTSUP) has no more to give: that is no failure. */
int flushDirectoryOf(int dirFd, const char* target) {
  const char* slash = strrchr(target, '/');
  StoreFd own;
  int fd = dirFd;
  if (slash != nullptr || dirFd == AT_FDCWD) {
    const std::string dir = slash == nullptr ? "." : slash == target ? "/" : std::string(target, slash);
    own.reset(openat(dirFd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) return errno;
    fd = own.get();
  }
  if (fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return 0;
  return errno;
}

/* Whether a process with this pid runs (EPERM: it runs as someone else). */
bool processRuns(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

/* Gives the directory of the O_PATH descriptor `pathFd` mode 0700. A
 * descriptor that reads it serves for root and under any umask that left the
 * owner's bits. Without them and without root the directory cannot be
 * opened at all; its mode is then set through the descriptor's entry in
 * /proc/self/fd, which asks for ownership only. */
bool setPrivateMode(int pathFd) {
  StoreFd readable(openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) return fchmod(readable.get(), 0700) == 0;
  if (errno != EACCES) return false;
  char entry[32];
  snprintf(entry, sizeof entry, "/proc/self/fd/%d", pathFd);
  return chmod(entry, 0700) == 0;
}

}  // namespace

std::string StoreOutcome::reason() const {
  if (detail != nullptr) return detail;
  if (status == StoreStatus::Missing) return "does not exist";
  if (error == 0) return "failed";
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

StoreFd& StoreFd::operator=(StoreFd&& other) noexcept {
  if (this != &other) {
    reset(other.m_fd);
    other.m_fd = -1;
  }
  return *this;
}

void StoreFd::reset(int fd) {
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
}

StoreOutcome storeOpenDirectory(int atFd, const char* path, bool followLink, StoreFd* out) {
  out->reset();
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = openat(atFd, path, flags);
  if (fd < 0) return openFailure(errno, true);
  out->reset(fd);
  return {};
}

StoreOutcome storeMakeDirectoryPrivate(int atFd, const char* path) {
  // O_PATH asks for no access to the directory; O_NOFOLLOW with O_DIRECTORY
  // refuses a link or a file that replaced it.
  StoreFd dir(openat(atFd, path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return outcome(StoreStatus::Failed, errno);
  // Another directory put in its place meanwhile (in a parent that others
  // may write) is not ours to change.
  struct stat st;
  if (fstat(dir.get(), &st) != 0) return outcome(StoreStatus::Failed, errno);
  if (st.st_uid != geteuid()) return outcome(StoreStatus::Refused, EPERM, "belongs to another user");
  if (!setPrivateMode(dir.get())) return outcome(StoreStatus::Failed, errno);
  return {};
}

StoreOutcome storeMakePrivateDirectory(int atFd, const char* path, bool* made) {
  *made = false;
  if (mkdirat(atFd, path, 0700) != 0) {
    if (errno == EEXIST) return {};
    return errno == ENOENT ? outcome(StoreStatus::Missing, errno) : outcome(StoreStatus::Failed, errno);
  }
  // The umask may have taken bits away and a set-group-ID parent adds one:
  // the mode is set again, exactly. Then the new entry goes to disk with its
  // parent, so that what is stored in it later is not lost with it.
  StoreOutcome result = storeMakeDirectoryPrivate(atFd, path);
  if (result.done()) {
    const int error = flushDirectoryOf(atFd, path);
    if (error == 0) {
      *made = true;
      return {};
    }
    result = outcome(StoreStatus::Failed, error, "was made, but is not known to be on disk");
  }
  // What this call made goes again (an empty directory only), unless what
  // stands under the name now is not its own.
  if (result.status == StoreStatus::Refused) return outcome(StoreStatus::Failed, result.error, result.detail);
  unlinkat(atFd, path, AT_REMOVEDIR);
  return result;
}

StoreOutcome storeFlushDirectory(int dirFd) {
  if (fsync(dirFd) == 0 || errno == EINVAL || errno == ENOTSUP) return {};
  return outcome(StoreStatus::Failed, errno, "is changed, but the change is not known to be on disk");
}

StoreOutcome storeListDirectory(int dirFd, std::vector<StoreEntry>* entries) {
  entries->clear();
  // The stream gets a descriptor of its own, which closedir closes: the
  // directory opened again through "." (always the directory itself,
  // whatever is renamed meanwhile), so that its position is shared with no
  // other descriptor and no two listings of one directory move each other's.
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return outcome(StoreStatus::Failed, errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return outcome(StoreStatus::Failed, error);
  }
  StoreOutcome result;
  for (;;) {
    errno = 0;
    const struct dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) result = outcome(StoreStatus::Failed, errno);
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        result = outcome(StoreStatus::Failed, errno);
        break;
      }
      type = typeOf(st.st_mode);
    }
    try {
      entries->push_back({e->d_name, type});
    } catch (const std::exception&) {
      result = outcome(StoreStatus::Failed, ENOMEM);
      break;
    }
  }
  closedir(dir);
  if (!result.done()) entries->clear();
  return result;
}

StoreOutcome storeOpenFile(int atFd, const char* path, bool followLink, StoreFd* out, uint64_t* size) {
  out->reset();
  // O_NONBLOCK: a fifo under the name is not waited on.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  StoreFd fd(openat(atFd, path, flags));
  if (!fd.valid()) return openFailure(errno, false);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return outcome(StoreStatus::Failed, errno);
  if (!S_ISREG(st.st_mode)) return outcome(StoreStatus::Refused, 0, "is not a regular file");
  *size = static_cast<uint64_t>(st.st_size);
  *out = std::move(fd);
  return {};
}

StoreOutcome storeReadAll(int fd, unsigned char* buffer, size_t capacity, size_t* got) {
  *got = 0;
  while (*got < capacity) {
    const ssize_t n = read(fd, buffer + *got, capacity - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return outcome(StoreStatus::Failed, errno);
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return {};
}

StoreOutcome storeCommitTemporary(int dirFd, int fd, const char* temporary, const char* target,
                                  const unsigned char* data, size_t length, bool* renamed, bool flushDirectory) {
  if (renamed != nullptr) *renamed = false;
  int error = 0;
  bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, data, length) && fsync(fd) == 0;
  if (!ok) error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && renameat(dirFd, temporary, dirFd, target) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlinkat(dirFd, temporary, 0);
    return outcome(StoreStatus::Failed, error);
  }
  if (renamed != nullptr) *renamed = true;
  // The rename is on disk once its directory is. Until then a crash may
  // take the new file back, so a failed flush is a failure like any other;
  // the new file stays where it is (the old one is gone already).
  if (!flushDirectory) return {};
  error = flushDirectoryOf(dirFd, target);
  if (error != 0) return outcome(StoreStatus::Failed, error, "is in place, but not known to be on disk");
  return {};
}

bool storeParseTemporaryName(std::string_view name, std::string_view* target, uint64_t* pid,
                             std::string_view* tail) {
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t dot = name.find('.', 1);
  if (dot == std::string_view::npos || dot == 1) return false;
  std::string_view rest = name.substr(dot);
  constexpr std::string_view kTmp = ".tmp.";
  if (rest.substr(0, kTmp.size()) != kTmp) return false;
  rest.remove_prefix(kTmp.size());
  uint64_t value = 0;
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    if (digits == 19) return false;  // more than a pid can be
    value = value * 10 + static_cast<uint64_t>(rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || value == 0 || digits + 1 >= rest.size() || rest[digits] != '.') return false;
  *target = name.substr(1, dot - 1);
  *pid = value;
  *tail = rest.substr(digits + 1);
  return true;
}

StoreLeftover storeRemoveLeftover(int dirFd, const char* name, uint64_t pid, time_t now, int* error) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return StoreLeftover::Kept;
  if (now - st.st_mtime < kStoreTemporaryMaxAgeSeconds) {
    // Fresh: a write in flight unless its writer is known to be gone.
    if (pid == 0 || pid == static_cast<uint64_t>(getpid()) || processRuns(pid)) return StoreLeftover::Kept;
  }
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return StoreLeftover::Removed;
  *error = errno;
  return StoreLeftover::RemoveFailed;
}
