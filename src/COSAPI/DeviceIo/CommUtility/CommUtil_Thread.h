/*
 * Joinable worker threads.
 *
 * CommUtil_Thread_Terminate waits for the thread like CommUtil_Thread_Join; it
 * never cancels it. A worker that must stop early is told so through its own
 * flags before the call. Join or Terminate is called exactly once for every
 * created thread; either frees the handle.
 */
#ifndef COMMUTIL_THREAD_H
#define COMMUTIL_THREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*COMMUTIL_THREAD_FUNC)(void* argument);
typedef void* COMMUTIL_THREAD_HANDLE;

/* 0; 0x80000002 for a null function or output; 0x8000000A when the handle
 * cannot be allocated or the thread cannot be started (nothing is kept). */
uint32_t CommUtil_Thread_Create(COMMUTIL_THREAD_FUNC function, void* argument, COMMUTIL_THREAD_HANDLE* handle);
uint32_t CommUtil_Thread_Join(COMMUTIL_THREAD_HANDLE handle);
uint32_t CommUtil_Thread_Terminate(COMMUTIL_THREAD_HANDLE handle);

#ifdef __cplusplus
}

#include <pthread.h>

class CommThread {
 public:
  /* Returns the new thread's id, 0 when it could not be started. */
  static pthread_t createThread(void* (*routine)(void*), void* argument, int detached);
  static int joinThread(pthread_t id);
  static int terminateThread(pthread_t id, int cancel);

  static uint32_t invoke(COMMUTIL_THREAD_FUNC function, void* argument, COMMUTIL_THREAD_HANDLE* handle);
  static uint32_t join(COMMUTIL_THREAD_HANDLE handle);
  static uint32_t terminate(COMMUTIL_THREAD_HANDLE handle);
};
#endif

#endif
