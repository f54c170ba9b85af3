/*
 * Runs worker functions on joinable POSIX threads behind opaque handles. invoke puts the function
 * and its argument in a zeroed heap record, starts threadMain on it and hands the record out as
 * the handle. join waits for that thread and frees the record, and terminate does just the same.
 * createThread, joinThread and terminateThread work on bare pthread ids instead, and the C entry
 * points forward to invoke, join and terminate.
 */
#include "CommUtil_Thread.h"

#include <cstdlib>

#include "CommUtil_RetCode.h"

namespace {

// calloc leaves started false; invoke sets id and started only after pthread_create has succeeded.
struct ThreadHandle {
  COMMUTIL_THREAD_FUNC function;
  void* argument;
  pthread_t id;
  bool started;
};

// The function's int32 result is dropped and the thread returns null.
void* threadMain(void* raw) {
  // Reads only the function and its argument: the id is written by the
  // creating thread after the start.
  auto* handle = static_cast<ThreadHandle*>(raw);
  COMMUTIL_THREAD_FUNC function = handle->function;
  void* argument = handle->argument;
  (void)function(argument);
  return nullptr;
}

}  // namespace

pthread_t CommThread::createThread(void* (*routine)(void*), void* argument, int detached) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  pthread_t id{};
  int rc = pthread_create(&id, &attr, routine, argument);
  // The attribute is destroyed whether or not the thread started; a started thread keeps the
  // settings it was created with.
  pthread_attr_destroy(&attr);
  return rc == 0 ? id : 0;
}

int CommThread::joinThread(pthread_t id) { return pthread_join(id, nullptr); }

int CommThread::terminateThread(pthread_t id, int cancel) {
  // With cancel set, a cancellation request goes out first, and the join then waits until the
  // thread acts on it or finishes.
  if (cancel) pthread_cancel(id);
  return pthread_join(id, nullptr);
}

uint32_t CommThread::invoke(COMMUTIL_THREAD_FUNC function, void* argument, COMMUTIL_THREAD_HANDLE* handle) {
  if (function == nullptr || handle == nullptr) return COMMUTIL_ERR_ARGUMENT;
  auto* record = static_cast<ThreadHandle*>(std::calloc(1, sizeof(ThreadHandle)));
  if (record == nullptr) return COMMUTIL_ERR_MEMORY;
  record->function = function;
  record->argument = argument;
  pthread_t id{};
  // On failure the record is freed and *handle is left untouched.
  if (pthread_create(&id, nullptr, threadMain, record) != 0) {
    std::free(record);
    return COMMUTIL_ERR_MEMORY;
  }
  record->id = id;
  record->started = true;
  *handle = record;
  return COMMUTIL_OK;
}

uint32_t CommThread::join(COMMUTIL_THREAD_HANDLE handle) {
  if (handle == nullptr) return COMMUTIL_ERR_ARGUMENT;
  auto* record = static_cast<ThreadHandle*>(handle);
  if (record->started) pthread_join(record->id, nullptr);
  std::free(record);
  return COMMUTIL_OK;
}

uint32_t CommThread::terminate(COMMUTIL_THREAD_HANDLE handle) {
  // Same as join: a worker is stopped through its own flags, never cancelled.
  return join(handle);
}

extern "C" uint32_t CommUtil_Thread_Create(COMMUTIL_THREAD_FUNC function, void* argument,
                                           COMMUTIL_THREAD_HANDLE* handle) {
  return CommThread::invoke(function, argument, handle);
}

extern "C" uint32_t CommUtil_Thread_Join(COMMUTIL_THREAD_HANDLE handle) { return CommThread::join(handle); }

extern "C" uint32_t CommUtil_Thread_Terminate(COMMUTIL_THREAD_HANDLE handle) { return CommThread::terminate(handle); }
