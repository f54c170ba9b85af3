/*
 * Wraps POSIX clocks and ids: a sleep that survives signals, wall-clock and monotonic
 * milliseconds, thread and process ids, and two stubs that only check their first two pointers.
 */
#include "CommUtil_Time.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "CommUtil_RetCode.h"

extern "C" uint32_t CommUtil_Sleep(int32_t ms) {
  // The count handed to the system is ms * 1000 as an unsigned 32-bit number.
  uint32_t us = static_cast<uint32_t>(ms) * 1000u;
  struct timespec wait;
  wait.tv_sec = us / 1000000u;
  wait.tv_nsec = static_cast<long>(us % 1000000u) * 1000L;
  // nanosleep writes the time still left into wait, so after EINTR the loop sleeps only the rest;
  // 1500 ms gives 1 s and 500,000,000 ns.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  return COMMUTIL_OK;
}

extern "C" uint64_t CommUtil_GetTickCount(void) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

extern "C" uint64_t CommUtil_GetMonotonicMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The kernel's thread id through the raw syscall, not the pthread_t.
extern "C" int64_t CommUtil_GetTID(void) { return static_cast<int64_t>(syscall(SYS_gettid)); }

extern "C" int64_t CommUtil_GetPID(void) { return static_cast<int64_t>(getpid()); }

extern "C" uint32_t CommUtil_Inner_EntryStub(const void* p, const void* q, const void* /*r*/) {
  return (p != nullptr && q != nullptr) ? COMMUTIL_OK : COMMUTIL_ERR_ARGUMENT;
}

extern "C" uint32_t CommUtil_Inner_ExitStub(const void* p, const void* q, const void* /*r*/) {
  return (p != nullptr && q != nullptr) ? COMMUTIL_OK : COMMUTIL_ERR_ARGUMENT;
}
