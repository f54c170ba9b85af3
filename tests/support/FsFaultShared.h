/*
 * The control page of the file-fault library (ko_fsfault, a preload library)
 * as the library and the test that drives it both see it: one file mapped
 * shared by both processes. C and C++ alike.
 *
 * The library counts the file-system calls that a process under test makes
 * on the paths at and below `roots` (and on the descriptors, directory streams and
 * streams it opened there). While `armed` is nonzero, a counted call whose
 * kind is in `mask` is numbered (1, 2, ...); the call numbered `target`
 * fails with `error` instead of being made, once. The test reads `count`
 * (how many such calls there were), `fired` and `failed` (the call that
 * failed) after the process has done its work.
 *
 * Writers: the test writes the arming fields before it stores `armed`; the
 * library writes `count`, `fired`, `failed` and `trace`. Every field shared
 * while the process runs is accessed with the __atomic builtins.
 */
#ifndef FSFAULTSHARED_H
#define FSFAULTSHARED_H

#include <stdint.h>

#define KO_FSFAULT_MAGIC 0x4b4f4653u /* "KOFS" */
#define KO_FSFAULT_ROOTS_MAX 1024
#define KO_FSFAULT_NAME_MAX 16
#define KO_FSFAULT_PATH_MAX 112
#define KO_FSFAULT_TRACE_MAX 1024

/* Kinds of counted calls. */
enum {
  KO_FSFAULT_OPEN = 0,  /* open, openat, fopen, opendir without O_CREAT */
  KO_FSFAULT_CREATE,    /* open, openat with O_CREAT; mkostemp and its kin */
  KO_FSFAULT_DUP,       /* dup, fcntl F_DUPFD(_CLOEXEC) of a counted descriptor */
  KO_FSFAULT_FDOPENDIR, /* fdopendir of a counted descriptor */
  KO_FSFAULT_READDIR,   /* readdir of a counted stream */
  KO_FSFAULT_READ,      /* read, pread, fread */
  KO_FSFAULT_WRITE,     /* write, pwrite, fwrite, fflush */
  KO_FSFAULT_SYNC,      /* fsync, fdatasync */
  KO_FSFAULT_RENAME,    /* rename, renameat, renameat2 */
  KO_FSFAULT_UNLINK,    /* unlink, unlinkat, rmdir */
  KO_FSFAULT_MKDIR,     /* mkdir, mkdirat */
  KO_FSFAULT_STAT,      /* stat, lstat, fstat, fstatat, access, faccessat */
  KO_FSFAULT_CHMOD,     /* fchmod, chmod */
  KO_FSFAULT_SEEK,      /* fseeko, ftello (and fseek, ftell) */
  KO_FSFAULT_CLOSE,     /* close, fclose of a descriptor opened for writing */
  KO_FSFAULT_KINDS
};

/* Flags of a counted call. */
#define KO_FSFAULT_CALL_DIRECTORY 1u /* made on a descriptor of a directory */

/* One counted call: its kind, the function's name and the path it named
 * (or that its descriptor was opened on), cut to fit; what it was made on
 * (KO_FSFAULT_CALL_*), and for the failed call the errno it failed with. */
struct ko_fsfault_call {
  uint32_t kind;
  uint32_t flags;
  int32_t error;
  char name[KO_FSFAULT_NAME_MAX];
  char path[KO_FSFAULT_PATH_MAX];
};

struct ko_fsfault_control {
  uint32_t magic;
  uint32_t size; /* sizeof(struct ko_fsfault_control) */
  /* Absolute paths, ':'-separated, without trailing '/': a path is counted
   * when it is one of them or lies below one; one written with a leading
   * '=' counts itself only (the directory that holds a store, say). Read
   * once when the library loads. */
  char roots[KO_FSFAULT_ROOTS_MAX];

  uint32_t armed;
  uint32_t mask;   /* 1 << kind for each kind counted */
  int32_t error;   /* the errno of the failed call */
  uint32_t unused;
  uint64_t target; /* the number of the call that fails; 0: none, count only */
  /* The errno of the failed call by its kind; 0 for a kind: `error`. */
  int32_t errors[KO_FSFAULT_KINDS];

  uint64_t count;  /* calls counted since arming */
  uint64_t fired;  /* 1 once the target call has failed */
  struct ko_fsfault_call failed;
  /* The first KO_FSFAULT_TRACE_MAX counted calls since arming, in order. */
  struct ko_fsfault_call trace[KO_FSFAULT_TRACE_MAX];
};

#endif
