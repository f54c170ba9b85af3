/*
 * ko_fsfault: a preload library that makes one chosen file-system call of a
 * process fail, for tests that walk a failure through every call an
 * operation makes (FsFaultShared.h describes the control page).
 *
 *   LD_PRELOAD=/path/libko_fsfault.so:$LD_PRELOAD KO_FSFAULT_CONTROL=/path/page program
 *
 * Without KO_FSFAULT_CONTROL (or with a page that is not one) every call is
 * passed on unchanged. The library must come before any other preload
 * library that calls the C library directly rather than through the next
 * definition (umockdev's does): each wrapper passes its call on to the next
 * definition of the same name (dlsym(RTLD_NEXT)), which may be that
 * library's, a sanitizer's interceptor or the C library's own.
 *
 * Which calls count: those that name a path at or below one of the page's
 * roots (at it only for a root marked so), relative paths resolved against
 * the directory descriptor or the working directory; and those on a
 * descriptor opened on such a path, or on a directory stream or stream that
 * holds one (descriptors are followed through dup and fcntl's F_DUPFD and
 * F_DUPFD_CLOEXEC, counted as dup, and forgotten at close,
 * fclose and closedir; a descriptor's device and inode are checked at each
 * use, so a number reused by another file is never taken for the old one).
 * Each numbered call is described in the page: its function, its path, and
 * for a call on a descriptor whether that is a directory's (the flush of a
 * directory, say). The failed call also carries its errno, which is the
 * page's error for the call's kind (or its one error for every kind).
 * A failed call makes no change: it returns the error as the C library
 * reports one (-1, NULL, 0 or EOF with errno set; a failed fread also sets
 * the stream's error indicator), except close and fclose, which release the
 * descriptor as Linux does before they report the error.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FsFaultShared.h"

#define EXPORT __attribute__((visibility("default")))

/* ---------------------------------------------------------------------- */
/* The next definitions */

static void* next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == NULL) abort(); /* a C library without it: nothing sensible to call */
  return f;
}

#define NEXT(type, name)                                                 \
  static type next_##name(void) {                                        \
    static type f;                                                       \
    type g = __atomic_load_n(&f, __ATOMIC_ACQUIRE);                      \
    if (g == NULL) {                                                     \
      g = (type)next(#name);                                             \
      __atomic_store_n(&f, g, __ATOMIC_RELEASE);                         \
    }                                                                    \
    return g;                                                            \
  }

typedef int (*open_t)(const char*, int, ...);
typedef int (*openat_t)(int, const char*, int, ...);
typedef FILE* (*fopen_t)(const char*, const char*);
typedef DIR* (*opendir_t)(const char*);
typedef DIR* (*fdopendir_t)(int);
typedef struct dirent* (*readdir_t)(DIR*);
typedef struct dirent64* (*readdir64_t)(DIR*);
typedef int (*closedir_t)(DIR*);
typedef int (*fd_t)(int);
typedef int (*fcntl_t)(int, int, ...);
typedef int (*fclose_t)(FILE*);
typedef ssize_t (*read_t)(int, void*, size_t);
typedef ssize_t (*pread_t)(int, void*, size_t, off_t);
typedef ssize_t (*pread64_t)(int, void*, size_t, off64_t);
typedef ssize_t (*write_t)(int, const void*, size_t);
typedef ssize_t (*pwrite_t)(int, const void*, size_t, off_t);
typedef ssize_t (*pwrite64_t)(int, const void*, size_t, off64_t);
typedef size_t (*fread_t)(void*, size_t, size_t, FILE*);
typedef size_t (*fwrite_t)(const void*, size_t, size_t, FILE*);
typedef int (*fflush_t)(FILE*);
typedef int (*fseeko_t)(FILE*, off_t, int);
typedef int (*fseeko64_t)(FILE*, off64_t, int);
typedef off_t (*ftello_t)(FILE*);
typedef off64_t (*ftello64_t)(FILE*);
typedef int (*fseek_t)(FILE*, long, int);
typedef long (*ftell_t)(FILE*);
typedef int (*rename_t)(const char*, const char*);
typedef int (*renameat_t)(int, const char*, int, const char*);
typedef int (*renameat2_t)(int, const char*, int, const char*, unsigned int);
typedef int (*path_t)(const char*);
typedef int (*unlinkat_t)(int, const char*, int);
typedef int (*mkdir_t)(const char*, mode_t);
typedef int (*mkdirat_t)(int, const char*, mode_t);
typedef int (*stat_t)(const char*, struct stat*);
typedef int (*stat64_t)(const char*, struct stat64*);
typedef int (*fstat_t)(int, struct stat*);
typedef int (*fstat64_t)(int, struct stat64*);
typedef int (*fstatat_t)(int, const char*, struct stat*, int);
typedef int (*fstatat64_t)(int, const char*, struct stat64*, int);
typedef int (*access_t)(const char*, int);
typedef int (*faccessat_t)(int, const char*, int, int);
typedef int (*fchmod_t)(int, mode_t);
typedef int (*chmod_t)(const char*, mode_t);
typedef int (*mkstemp_t)(char*);
typedef int (*mkostemp_t)(char*, int);
typedef int (*mkstemps_t)(char*, int);
typedef int (*mkostemps_t)(char*, int, int);

NEXT(open_t, open)
NEXT(open_t, open64)
NEXT(openat_t, openat)
NEXT(openat_t, openat64)
NEXT(fopen_t, fopen)
NEXT(fopen_t, fopen64)
NEXT(opendir_t, opendir)
NEXT(fdopendir_t, fdopendir)
NEXT(readdir_t, readdir)
NEXT(readdir64_t, readdir64)
NEXT(closedir_t, closedir)
NEXT(fd_t, dup)
NEXT(fcntl_t, fcntl)
NEXT(fcntl_t, fcntl64)
NEXT(fd_t, close)
NEXT(fclose_t, fclose)
NEXT(read_t, read)
NEXT(pread_t, pread)
NEXT(pread64_t, pread64)
NEXT(write_t, write)
NEXT(pwrite_t, pwrite)
NEXT(pwrite64_t, pwrite64)
NEXT(fread_t, fread)
NEXT(fwrite_t, fwrite)
NEXT(fflush_t, fflush)
NEXT(fseeko_t, fseeko)
NEXT(fseeko64_t, fseeko64)
NEXT(ftello_t, ftello)
NEXT(ftello64_t, ftello64)
NEXT(fseek_t, fseek)
NEXT(ftell_t, ftell)
NEXT(fd_t, fsync)
NEXT(fd_t, fdatasync)
NEXT(rename_t, rename)
NEXT(renameat_t, renameat)
NEXT(renameat2_t, renameat2)
NEXT(path_t, unlink)
NEXT(unlinkat_t, unlinkat)
NEXT(path_t, rmdir)
NEXT(mkdir_t, mkdir)
NEXT(mkdirat_t, mkdirat)
NEXT(stat_t, stat)
NEXT(stat64_t, stat64)
NEXT(stat_t, lstat)
NEXT(stat64_t, lstat64)
NEXT(fstat_t, fstat)
NEXT(fstat64_t, fstat64)
NEXT(fstatat_t, fstatat)
NEXT(fstatat64_t, fstatat64)
NEXT(access_t, access)
NEXT(faccessat_t, faccessat)
NEXT(fchmod_t, fchmod)
NEXT(chmod_t, chmod)
NEXT(mkstemp_t, mkstemp)
NEXT(mkstemp_t, mkstemp64)
NEXT(mkostemp_t, mkostemp)
NEXT(mkostemp_t, mkostemp64)
NEXT(mkstemps_t, mkstemps)
NEXT(mkostemps_t, mkostemps)

/* ---------------------------------------------------------------------- */
/* The control page and the roots */

#define ROOTS_MAX 16

static struct ko_fsfault_control* g_page;
static char g_roots[ROOTS_MAX][KO_FSFAULT_ROOTS_MAX];
static size_t g_rootLength[ROOTS_MAX];
static int g_rootExact[ROOTS_MAX]; /* the root itself only, nothing below */
static int g_rootCount;

__attribute__((constructor)) static void attach(void) {
  const char* file = getenv("KO_FSFAULT_CONTROL");
  if (file == NULL || *file == '\0') return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  void* p = mmap(NULL, sizeof(struct ko_fsfault_control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  syscall(SYS_close, fd);
  if (p == MAP_FAILED) return;
  struct ko_fsfault_control* page = p;
  if (page->magic != KO_FSFAULT_MAGIC || page->size != sizeof(*page)) {
    munmap(p, sizeof(*page));
    return;
  }
  const char* at = page->roots;
  const char* end = page->roots + strnlen(page->roots, sizeof(page->roots));
  while (at < end && g_rootCount < ROOTS_MAX) {
    const char* colon = memchr(at, ':', (size_t)(end - at));
    size_t length = (size_t)((colon != NULL ? colon : end) - at);
    const int exact = length > 0 && at[0] == '=';
    const char* root = at + exact;
    const size_t rootLength = length - (size_t)exact;
    if (rootLength > 1 && root[0] == '/' && rootLength < sizeof(g_roots[0])) {
      memcpy(g_roots[g_rootCount], root, rootLength);
      g_roots[g_rootCount][rootLength] = '\0';
      g_rootExact[g_rootCount] = exact;
      g_rootLength[g_rootCount++] = rootLength;
    }
    at += length + 1;
  }
  __atomic_store_n(&g_page, page, __ATOMIC_RELEASE);
}

static struct ko_fsfault_control* page(void) { return __atomic_load_n(&g_page, __ATOMIC_ACQUIRE); }

static int armed(void) {
  struct ko_fsfault_control* c = page();
  return c != NULL && __atomic_load_n(&c->armed, __ATOMIC_ACQUIRE) != 0;
}

static int underRoot(const char* path) {
  for (int i = 0; i < g_rootCount; ++i) {
    size_t n = g_rootLength[i];
    if (strncmp(path, g_roots[i], n) == 0 && (path[n] == '\0' || (path[n] == '/' && !g_rootExact[i]))) return 1;
  }
  return 0;
}

/* Writes the absolute form of `path` into out: "//" and "/./" collapsed,
 * no trailing '/'. `base` (absolute) is the directory a relative path is
 * taken from. False when it does not fit. */
static int normalise(const char* base, const char* path, char* out, size_t size) {
  char joined[2 * PATH_MAX];
  int n = path[0] == '/' ? snprintf(joined, sizeof joined, "%s", path)
                         : snprintf(joined, sizeof joined, "%s/%s", base, path);
  if (n < 0 || (size_t)n >= sizeof joined) return 0;
  size_t o = 0;
  for (const char* p = joined; *p != '\0';) {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const char* q = p;
    while (*q != '\0' && *q != '/') ++q;
    size_t length = (size_t)(q - p);
    if (!(length == 1 && p[0] == '.')) {
      if (o + 1 + length + 1 > size) return 0;
      out[o++] = '/';
      memcpy(out + o, p, length);
      o += length;
    }
    p = q;
  }
  if (o == 0) out[o++] = '/';
  out[o] = '\0';
  return 1;
}

/* ---------------------------------------------------------------------- */
/* Descriptors opened on counted paths */

#define FD_MAX 65536

struct tracked {
  int active; /* read without the lock; written under it */
  int writable;
  dev_t dev;
  ino_t ino;
  char* path;
};

static struct tracked g_fds[FD_MAX];
static pthread_mutex_t g_fdLock = PTHREAD_MUTEX_INITIALIZER;

static void forget(int fd) {
  if (fd < 0 || fd >= FD_MAX || !__atomic_load_n(&g_fds[fd].active, __ATOMIC_ACQUIRE)) return;
  pthread_mutex_lock(&g_fdLock);
  __atomic_store_n(&g_fds[fd].active, 0, __ATOMIC_RELEASE);
  free(g_fds[fd].path);
  g_fds[fd].path = NULL;
  pthread_mutex_unlock(&g_fdLock);
}

/* Follows `fd` as opened on `path` (counted), or forgets what the number
 * stood for before (path NULL). */
static void track(int fd, const char* path, int writable) {
  if (fd < 0 || fd >= FD_MAX) return;
  if (path == NULL) {
    forget(fd);
    return;
  }
  struct stat st;
  if (next_fstat()(fd, &st) != 0) return;
  char* copy = strdup(path);
  if (copy == NULL) return;
  pthread_mutex_lock(&g_fdLock);
  free(g_fds[fd].path);
  g_fds[fd].path = copy;
  g_fds[fd].writable = writable;
  g_fds[fd].dev = st.st_dev;
  g_fds[fd].ino = st.st_ino;
  __atomic_store_n(&g_fds[fd].active, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_fdLock);
}

/* Copies the path `fd` was opened on into out when it is a counted
 * descriptor that still refers to the file it was opened on; *flags (when
 * given) gets KO_FSFAULT_CALL_DIRECTORY for a directory's. */
static int trackedPath(int fd, char* out, size_t size, int* writable, uint32_t* flags) {
  if (fd < 0 || fd >= FD_MAX || !__atomic_load_n(&g_fds[fd].active, __ATOMIC_ACQUIRE)) return 0;
  struct stat st;
  if (next_fstat()(fd, &st) != 0) return 0;
  if (flags != NULL) *flags = S_ISDIR(st.st_mode) ? KO_FSFAULT_CALL_DIRECTORY : 0;
  int found = 0;
  pthread_mutex_lock(&g_fdLock);
  struct tracked* t = &g_fds[fd];
  if (t->active && t->path != NULL && t->dev == st.st_dev && t->ino == st.st_ino) {
    snprintf(out, size, "%s", t->path);
    if (writable != NULL) *writable = t->writable;
    found = 1;
  }
  pthread_mutex_unlock(&g_fdLock);
  return found;
}

/* The directory a relative path given with `dirfd` is taken from. */
static int baseOf(int dirfd, char* out, size_t size) {
  if (dirfd == AT_FDCWD) {
    long n = syscall(SYS_getcwd, out, size);
    return n > 0;
  }
  if (trackedPath(dirfd, out, size, NULL, NULL)) return 1;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  if (n <= 0 || out[0] != '/') return 0;
  out[n] = '\0';
  return 1;
}

/* True with the absolute path in out when (dirfd, path) names a counted
 * path. Nothing is resolved without a control page. */
static int countedAt(int dirfd, const char* path, char* out, size_t size) {
  if (page() == NULL || path == NULL || g_rootCount == 0) return 0;
  char base[PATH_MAX] = "/";
  if (path[0] != '/' && !baseOf(dirfd, base, sizeof base)) return 0;
  return normalise(base, path, out, size) && underRoot(out);
}

/* ---------------------------------------------------------------------- */
/* Counting */

static void describe(struct ko_fsfault_call* call, int kind, uint32_t flags, int error, const char* name,
                     const char* path) {
  call->kind = (uint32_t)kind;
  call->flags = flags;
  call->error = error;
  snprintf(call->name, sizeof call->name, "%s", name);
  size_t length = strlen(path);
  /* The end of a long path tells more than its start. */
  const char* shown = length < sizeof call->path ? path : path + length - (sizeof call->path - 1);
  snprintf(call->path, sizeof call->path, "%s", shown);
}

/* Counts one call of `kind` on `path` (made on a descriptor with `flags`)
 * when armed; the errno it must fail with, or 0 to make it. */
static int faultWith(int kind, uint32_t flags, const char* name, const char* path) {
  struct ko_fsfault_control* c = page();
  if (c == NULL || !__atomic_load_n(&c->armed, __ATOMIC_ACQUIRE)) return 0;
  if ((__atomic_load_n(&c->mask, __ATOMIC_RELAXED) & (1u << kind)) == 0) return 0;
  uint64_t n = __atomic_add_fetch(&c->count, 1, __ATOMIC_SEQ_CST);
  if (n <= KO_FSFAULT_TRACE_MAX) describe(&c->trace[n - 1], kind, flags, 0, name, path);
  if (n != __atomic_load_n(&c->target, __ATOMIC_RELAXED)) return 0;
  int error = __atomic_load_n(&c->errors[kind], __ATOMIC_RELAXED);
  if (error == 0) error = __atomic_load_n(&c->error, __ATOMIC_RELAXED);
  describe(&c->failed, kind, flags, error, name, path);
  __atomic_store_n(&c->fired, 1, __ATOMIC_RELEASE);
  return error;
}

static int fault(int kind, const char* name, const char* path) { return faultWith(kind, 0, name, path); }

static int faultPath(int kind, const char* name, int dirfd, const char* path) {
  char full[PATH_MAX];
  if (!armed() || !countedAt(dirfd, path, full, sizeof full)) return 0;
  return fault(kind, name, full);
}

static int faultFd(int kind, const char* name, int fd) {
  char path[PATH_MAX];
  int writable = 0;
  uint32_t flags = 0;
  if (!armed() || !trackedPath(fd, path, sizeof path, &writable, &flags)) return 0;
  if (kind == KO_FSFAULT_CLOSE && !writable) return 0;
  return faultWith(kind, flags, name, path);
}

static int faultStream(int kind, const char* name, FILE* f) {
  if (f == NULL || !armed()) return 0;
  return faultFd(kind, name, fileno(f));
}

#define FAIL_WITH(e, value) \
  do {                      \
    errno = (e);            \
    return (value);         \
  } while (0)

/* ---------------------------------------------------------------------- */
/* Opening */

static int writableFlags(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

static int openCommon(const char* name, int dirfd, const char* path, int flags, mode_t mode, int at,
                      open_t plain, openat_t relative) {
  char full[PATH_MAX];
  int counted = countedAt(dirfd, path, full, sizeof full);
  if (counted) {
    int e = fault((flags & O_CREAT) != 0 ? KO_FSFAULT_CREATE : KO_FSFAULT_OPEN, name, full);
    if (e != 0) FAIL_WITH(e, -1);
  }
  int fd = at ? relative(dirfd, path, flags, mode) : plain(path, flags, mode);
  if (fd >= 0) track(fd, counted ? full : NULL, writableFlags(flags));
  return fd;
}

static mode_t modeArgument(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArgument(flags, ap);
  va_end(ap);
  return openCommon("open", AT_FDCWD, path, flags, mode, 0, next_open(), NULL);
}

EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArgument(flags, ap);
  va_end(ap);
  return openCommon("open64", AT_FDCWD, path, flags, mode, 0, next_open64(), NULL);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArgument(flags, ap);
  va_end(ap);
  return openCommon("openat", dirfd, path, flags, mode, 1, NULL, next_openat());
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArgument(flags, ap);
  va_end(ap);
  return openCommon("openat64", dirfd, path, flags, mode, 1, NULL, next_openat64());
}

static FILE* fopenCommon(const char* name, const char* path, const char* how, fopen_t real) {
  char full[PATH_MAX];
  int counted = countedAt(AT_FDCWD, path, full, sizeof full);
  int writes = how != NULL && (strchr(how, 'w') != NULL || strchr(how, 'a') != NULL || strchr(how, '+') != NULL);
  int creates = how != NULL && (how[0] == 'w' || how[0] == 'a');
  if (counted) {
    int e = fault(creates ? KO_FSFAULT_CREATE : KO_FSFAULT_OPEN, name, full);
    if (e != 0) FAIL_WITH(e, NULL);
  }
  FILE* f = real(path, how);
  if (f != NULL) track(fileno(f), counted ? full : NULL, writes);
  return f;
}

EXPORT FILE* fopen(const char* path, const char* how) { return fopenCommon("fopen", path, how, next_fopen()); }

EXPORT FILE* fopen64(const char* path, const char* how) {
  return fopenCommon("fopen64", path, how, next_fopen64());
}

EXPORT DIR* opendir(const char* path) {
  char full[PATH_MAX];
  int counted = countedAt(AT_FDCWD, path, full, sizeof full);
  if (counted) {
    int e = fault(KO_FSFAULT_OPEN, "opendir", full);
    if (e != 0) FAIL_WITH(e, NULL);
  }
  DIR* d = next_opendir()(path);
  if (d != NULL) track(dirfd(d), counted ? full : NULL, 0);
  return d;
}

EXPORT DIR* fdopendir(int fd) {
  int e = faultFd(KO_FSFAULT_FDOPENDIR, "fdopendir", fd);
  if (e != 0) FAIL_WITH(e, NULL);
  return next_fdopendir()(fd);
}

static int faultDir(const char* name, DIR* d) {
  if (d == NULL || !armed()) return 0;
  return faultFd(KO_FSFAULT_READDIR, name, dirfd(d));
}

EXPORT struct dirent* readdir(DIR* d) {
  int e = faultDir("readdir", d);
  if (e != 0) FAIL_WITH(e, NULL);
  return next_readdir()(d);
}

EXPORT struct dirent64* readdir64(DIR* d) {
  int e = faultDir("readdir64", d);
  if (e != 0) FAIL_WITH(e, NULL);
  return next_readdir64()(d);
}

EXPORT int closedir(DIR* d) {
  forget(dirfd(d));
  return next_closedir()(d);
}

EXPORT int dup(int fd) {
  char path[PATH_MAX];
  int writable = 0;
  uint32_t flags = 0;
  int counted = trackedPath(fd, path, sizeof path, &writable, &flags);
  if (counted) {
    int e = faultWith(KO_FSFAULT_DUP, flags, "dup", path);
    if (e != 0) FAIL_WITH(e, -1);
  }
  int copy = next_dup()(fd);
  if (copy >= 0) track(copy, counted ? path : NULL, writable);
  return copy;
}

/* Every command passes its one argument, whatever its type, on as the C
 * library's own fcntl reads it; only the duplicating ones are counted. */
static int fcntlCommon(const char* name, int fd, int cmd, void* argument, fcntl_t real) {
  if (cmd != F_DUPFD && cmd != F_DUPFD_CLOEXEC) return real(fd, cmd, argument);
  char path[PATH_MAX];
  int writable = 0;
  uint32_t flags = 0;
  int counted = trackedPath(fd, path, sizeof path, &writable, &flags);
  if (counted) {
    int e = faultWith(KO_FSFAULT_DUP, flags, name, path);
    if (e != 0) FAIL_WITH(e, -1);
  }
  int copy = real(fd, cmd, argument);
  if (copy >= 0) track(copy, counted ? path : NULL, writable);
  return copy;
}

EXPORT int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  return fcntlCommon("fcntl", fd, cmd, argument, next_fcntl());
}

EXPORT int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  return fcntlCommon("fcntl", fd, cmd, argument, next_fcntl64());
}

EXPORT int close(int fd) {
  int e = faultFd(KO_FSFAULT_CLOSE, "close", fd);
  forget(fd);
  int rc = next_close()(fd);
  if (e != 0) FAIL_WITH(e, -1);
  return rc;
}

EXPORT int fclose(FILE* f) {
  int e = faultStream(KO_FSFAULT_CLOSE, "fclose", f);
  if (f != NULL) forget(fileno(f));
  int rc = next_fclose()(f);
  if (e != 0) FAIL_WITH(e, EOF);
  return rc;
}

/* ---------------------------------------------------------------------- */
/* Reading and writing */

EXPORT ssize_t read(int fd, void* buffer, size_t length) {
  int e = faultFd(KO_FSFAULT_READ, "read", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_read()(fd, buffer, length);
}

EXPORT ssize_t pread(int fd, void* buffer, size_t length, off_t at) {
  int e = faultFd(KO_FSFAULT_READ, "pread", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_pread()(fd, buffer, length, at);
}

EXPORT ssize_t pread64(int fd, void* buffer, size_t length, off64_t at) {
  int e = faultFd(KO_FSFAULT_READ, "pread64", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_pread64()(fd, buffer, length, at);
}

EXPORT ssize_t write(int fd, const void* buffer, size_t length) {
  int e = faultFd(KO_FSFAULT_WRITE, "write", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_write()(fd, buffer, length);
}

EXPORT ssize_t pwrite(int fd, const void* buffer, size_t length, off_t at) {
  int e = faultFd(KO_FSFAULT_WRITE, "pwrite", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_pwrite()(fd, buffer, length, at);
}

EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t at) {
  int e = faultFd(KO_FSFAULT_WRITE, "pwrite64", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_pwrite64()(fd, buffer, length, at);
}

/* The stream's error indicator, as a failed read of the C library sets it
 * (glibc's _IO_ERR_SEEN). */
static void setStreamError(FILE* f) { f->_flags |= 0x20; }

EXPORT size_t fread(void* buffer, size_t size, size_t count, FILE* f) {
  int e = faultStream(KO_FSFAULT_READ, "fread", f);
  if (e != 0) {
    setStreamError(f);
    FAIL_WITH(e, 0);
  }
  return next_fread()(buffer, size, count, f);
}

EXPORT size_t fwrite(const void* buffer, size_t size, size_t count, FILE* f) {
  int e = faultStream(KO_FSFAULT_WRITE, "fwrite", f);
  if (e != 0) {
    setStreamError(f);
    FAIL_WITH(e, 0);
  }
  return next_fwrite()(buffer, size, count, f);
}

EXPORT int fflush(FILE* f) {
  int e = faultStream(KO_FSFAULT_WRITE, "fflush", f);
  if (e != 0) {
    setStreamError(f);
    FAIL_WITH(e, EOF);
  }
  return next_fflush()(f);
}

EXPORT int fseeko(FILE* f, off_t offset, int whence) {
  int e = faultStream(KO_FSFAULT_SEEK, "fseeko", f);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fseeko()(f, offset, whence);
}

EXPORT int fseeko64(FILE* f, off64_t offset, int whence) {
  int e = faultStream(KO_FSFAULT_SEEK, "fseeko64", f);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fseeko64()(f, offset, whence);
}

EXPORT off_t ftello(FILE* f) {
  int e = faultStream(KO_FSFAULT_SEEK, "ftello", f);
  if (e != 0) FAIL_WITH(e, -1);
  return next_ftello()(f);
}

EXPORT off64_t ftello64(FILE* f) {
  int e = faultStream(KO_FSFAULT_SEEK, "ftello64", f);
  if (e != 0) FAIL_WITH(e, -1);
  return next_ftello64()(f);
}

EXPORT int fseek(FILE* f, long offset, int whence) {
  int e = faultStream(KO_FSFAULT_SEEK, "fseek", f);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fseek()(f, offset, whence);
}

EXPORT long ftell(FILE* f) {
  int e = faultStream(KO_FSFAULT_SEEK, "ftell", f);
  if (e != 0) FAIL_WITH(e, -1);
  return next_ftell()(f);
}

EXPORT int fsync(int fd) {
  int e = faultFd(KO_FSFAULT_SYNC, "fsync", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fsync()(fd);
}

EXPORT int fdatasync(int fd) {
  int e = faultFd(KO_FSFAULT_SYNC, "fdatasync", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fdatasync()(fd);
}

/* ---------------------------------------------------------------------- */
/* Names */

/* A rename counts when either name is counted; the first counted one is
 * the one reported. */
static int faultTwo(int kind, const char* name, int fromDir, const char* from, int toDir, const char* to) {
  if (!armed()) return 0;
  char full[PATH_MAX];
  if (countedAt(fromDir, from, full, sizeof full) || countedAt(toDir, to, full, sizeof full))
    return fault(kind, name, full);
  return 0;
}

EXPORT int rename(const char* from, const char* to) {
  int e = faultTwo(KO_FSFAULT_RENAME, "rename", AT_FDCWD, from, AT_FDCWD, to);
  if (e != 0) FAIL_WITH(e, -1);
  return next_rename()(from, to);
}

EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
  int e = faultTwo(KO_FSFAULT_RENAME, "renameat", fromDir, from, toDir, to);
  if (e != 0) FAIL_WITH(e, -1);
  return next_renameat()(fromDir, from, toDir, to);
}

EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  int e = faultTwo(KO_FSFAULT_RENAME, "renameat2", fromDir, from, toDir, to);
  if (e != 0) FAIL_WITH(e, -1);
  return next_renameat2()(fromDir, from, toDir, to, flags);
}

EXPORT int unlink(const char* path) {
  int e = faultPath(KO_FSFAULT_UNLINK, "unlink", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_unlink()(path);
}

EXPORT int unlinkat(int dirfd, const char* path, int flags) {
  int e = faultPath(KO_FSFAULT_UNLINK, "unlinkat", dirfd, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_unlinkat()(dirfd, path, flags);
}

EXPORT int rmdir(const char* path) {
  int e = faultPath(KO_FSFAULT_UNLINK, "rmdir", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_rmdir()(path);
}

EXPORT int mkdir(const char* path, mode_t mode) {
  int e = faultPath(KO_FSFAULT_MKDIR, "mkdir", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_mkdir()(path, mode);
}

EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
  int e = faultPath(KO_FSFAULT_MKDIR, "mkdirat", dirfd, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_mkdirat()(dirfd, path, mode);
}

/* ---------------------------------------------------------------------- */
/* Attributes */

EXPORT int stat(const char* path, struct stat* st) {
  int e = faultPath(KO_FSFAULT_STAT, "stat", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_stat()(path, st);
}

EXPORT int stat64(const char* path, struct stat64* st) {
  int e = faultPath(KO_FSFAULT_STAT, "stat64", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_stat64()(path, st);
}

EXPORT int lstat(const char* path, struct stat* st) {
  int e = faultPath(KO_FSFAULT_STAT, "lstat", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_lstat()(path, st);
}

EXPORT int lstat64(const char* path, struct stat64* st) {
  int e = faultPath(KO_FSFAULT_STAT, "lstat64", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_lstat64()(path, st);
}

EXPORT int fstat(int fd, struct stat* st) {
  int e = faultFd(KO_FSFAULT_STAT, "fstat", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fstat()(fd, st);
}

EXPORT int fstat64(int fd, struct stat64* st) {
  int e = faultFd(KO_FSFAULT_STAT, "fstat64", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fstat64()(fd, st);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  int e = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0'
              ? faultFd(KO_FSFAULT_STAT, "fstatat", dirfd)
              : faultPath(KO_FSFAULT_STAT, "fstatat", dirfd, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fstatat()(dirfd, path, st, flags);
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  int e = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0'
              ? faultFd(KO_FSFAULT_STAT, "fstatat64", dirfd)
              : faultPath(KO_FSFAULT_STAT, "fstatat64", dirfd, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fstatat64()(dirfd, path, st, flags);
}

EXPORT int access(const char* path, int how) {
  int e = faultPath(KO_FSFAULT_STAT, "access", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_access()(path, how);
}

EXPORT int faccessat(int dirfd, const char* path, int how, int flags) {
  int e = faultPath(KO_FSFAULT_STAT, "faccessat", dirfd, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_faccessat()(dirfd, path, how, flags);
}

EXPORT int fchmod(int fd, mode_t mode) {
  int e = faultFd(KO_FSFAULT_CHMOD, "fchmod", fd);
  if (e != 0) FAIL_WITH(e, -1);
  return next_fchmod()(fd, mode);
}

EXPORT int chmod(const char* path, mode_t mode) {
  int e = faultPath(KO_FSFAULT_CHMOD, "chmod", AT_FDCWD, path);
  if (e != 0) FAIL_WITH(e, -1);
  return next_chmod()(path, mode);
}

/* ---------------------------------------------------------------------- */
/* Temporary files: the name is made by the C library; the template's
 * directory decides whether the call counts. */

static int tempCounted(const char* pattern, char* out, size_t size) {
  return pattern != NULL && countedAt(AT_FDCWD, pattern, out, size);
}

static int tempDone(int fd, int counted, const char* pattern) {
  if (fd >= 0) {
    char full[PATH_MAX];
    track(fd, counted && countedAt(AT_FDCWD, pattern, full, sizeof full) ? full : NULL, 1);
  }
  return fd;
}

#define TEMP_FAULT(name, pattern)                                                 \
  char full[PATH_MAX];                                                            \
  int counted = tempCounted(pattern, full, sizeof full);                          \
  if (counted) {                                                                  \
    int e = fault(KO_FSFAULT_CREATE, name, full);                                 \
    if (e != 0) FAIL_WITH(e, -1);                                                 \
  }

EXPORT int mkstemp(char* pattern) {
  TEMP_FAULT("mkstemp", pattern)
  return tempDone(next_mkstemp()(pattern), counted, pattern);
}

EXPORT int mkstemp64(char* pattern) {
  TEMP_FAULT("mkstemp64", pattern)
  return tempDone(next_mkstemp64()(pattern), counted, pattern);
}

EXPORT int mkostemp(char* pattern, int flags) {
  TEMP_FAULT("mkostemp", pattern)
  return tempDone(next_mkostemp()(pattern, flags), counted, pattern);
}

EXPORT int mkostemp64(char* pattern, int flags) {
  TEMP_FAULT("mkostemp64", pattern)
  return tempDone(next_mkostemp64()(pattern, flags), counted, pattern);
}

EXPORT int mkstemps(char* pattern, int suffix) {
  TEMP_FAULT("mkstemps", pattern)
  return tempDone(next_mkstemps()(pattern, suffix), counted, pattern);
}

EXPORT int mkostemps(char* pattern, int suffix, int flags) {
  TEMP_FAULT("mkostemps", pattern)
  return tempDone(next_mkostemps()(pattern, suffix, flags), counted, pattern);
}
