/*
 * Named recursive mutexes shared by name within the process.
 *
 * CommUtil_Mutex_Init of a live name hands back the same mutex with its
 * reference count raised; every Init is paired with one Destroy, and the last
 * Destroy frees the mutex. The thread that holds a mutex may lock it again and
 * must unlock it as often as it locked it. Nothing is shared with other
 * processes.
 */
#ifndef COMMUTIL_MUTEX_H
#define COMMUTIL_MUTEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest accepted name (the record keeps it with its terminator in 4096 bytes). */
#define COMMUTIL_MUTEX_NAME_MAX 4095u

typedef void* COMMUTIL_MUTEX_HANDLE;

/* 0, or 0x80000002 (null argument, name too long), 0x8000000A, 0x80000003. */
uint32_t CommUtil_Mutex_Init(const char* name, COMMUTIL_MUTEX_HANDLE* handle);
/* 0, or 0x80000002 (null handle), 0x80000004. */
uint32_t CommUtil_Mutex_Destroy(COMMUTIL_MUTEX_HANDLE handle);
/* Blocks until held. 0, or 0x80000002, 0x80000012. */
uint32_t CommUtil_Mutex_Lock(COMMUTIL_MUTEX_HANDLE handle);
/* 0, or 0x80000002, 0x80000008. */
uint32_t CommUtil_Mutex_Unlock(COMMUTIL_MUTEX_HANDLE handle);

#ifdef __cplusplus
}

#include <pthread.h>

#include <cstddef>
#include <map>
#include <string>

/* The process-wide registry behind the C functions above. */
class CommMutex {
 public:
  static CommMutex* getInstance();

  uint32_t create(const char* name, COMMUTIL_MUTEX_HANDLE* handle);
  uint32_t destroy(COMMUTIL_MUTEX_HANDLE handle);
  /* Locking takes only the named mutex, never the registry's. */
  static uint32_t lock(COMMUTIL_MUTEX_HANDLE handle);
  static uint32_t unlock(COMMUTIL_MUTEX_HANDLE handle);

  /* Timing helpers kept with the registry; nothing in the system needs them. */
  static void sleep(uint32_t ms);
  static uint64_t getTickCount();
  static void sleepBusy(uint32_t us);

  /* Reference count of a live name, 0 when the name is free. */
  uint64_t referenceCount(const char* name);

  ~CommMutex();

 private:
  struct Record;
  CommMutex() = default;
  CommMutex(const CommMutex&) = delete;
  CommMutex& operator=(const CommMutex&) = delete;

  struct _GarbageCollector {
    ~_GarbageCollector();
  };

  std::map<std::string, Record*> m_registry;
  static CommMutex* m_instance;
  static pthread_mutex_t m_contextMutex;
  static _GarbageCollector m_gc;
};

/* RAII holder of a named mutex for C++ callers. */
class CommMutexGuard {
 public:
  explicit CommMutexGuard(COMMUTIL_MUTEX_HANDLE handle) : m_handle(handle), m_code(CommUtil_Mutex_Lock(handle)) {}
  ~CommMutexGuard() {
    if (m_code == 0) CommUtil_Mutex_Unlock(m_handle);
  }
  CommMutexGuard(const CommMutexGuard&) = delete;
  CommMutexGuard& operator=(const CommMutexGuard&) = delete;
  /* 0 when the lock is held, else the lock's failure code. */
  uint32_t code() const { return m_code; }

 private:
  COMMUTIL_MUTEX_HANDLE m_handle;
  uint32_t m_code;
};
#endif

#endif
