/*
 * Keeps a process-wide registry that maps each name to a heap record holding a recursive pthread
 * mutex and a reference count, reached through a singleton made on first use. m_contextMutex
 * guards the singleton pointer and the registry, and create, destroy and referenceCount hold it
 * throughout. lock and unlock touch only the record's own mutex, through a handle that is the
 * record pointer itself. At static destruction the garbage collector detaches the instance and
 * deletes it, freeing the records still registered.
 */
#include "CommUtil_Mutex.h"

#include <sys/select.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "CommUtil_RetCode.h"
#include "CommUtil_Time.h"

// Allocated with calloc and released with free, so no constructor or destructor runs; create and
// destroy set up and tear down the pthread objects by hand.
struct CommMutex::Record {
  char name[COMMUTIL_MUTEX_NAME_MAX + 1];
  pthread_mutex_t mutex;
  pthread_mutexattr_t attr;
  uint64_t refCount;
};

CommMutex* CommMutex::m_instance = nullptr;
pthread_mutex_t CommMutex::m_contextMutex = PTHREAD_MUTEX_INITIALIZER;
CommMutex::_GarbageCollector CommMutex::m_gc;

// The pointer is cleared under m_contextMutex but deleted only after the unlock, because the
// destructor locks m_contextMutex again and that default mutex is not recursive.
CommMutex::_GarbageCollector::~_GarbageCollector() {
  pthread_mutex_lock(&m_contextMutex);
  CommMutex* instance = m_instance;
  m_instance = nullptr;
  pthread_mutex_unlock(&m_contextMutex);
  delete instance;
}

CommMutex* CommMutex::getInstance() {
  pthread_mutex_lock(&m_contextMutex);
  // A failed allocation leaves m_instance null, so this caller gets null and the next call tries
  // again.
  if (m_instance == nullptr) m_instance = new (std::nothrow) CommMutex();
  CommMutex* instance = m_instance;
  pthread_mutex_unlock(&m_contextMutex);
  return instance;
}

CommMutex::~CommMutex() {
  pthread_mutex_lock(&m_contextMutex);
  for (auto& entry : m_registry) {
    pthread_mutexattr_destroy(&entry.second->attr);
    pthread_mutex_destroy(&entry.second->mutex);
    std::free(entry.second);
  }
  m_registry.clear();
  pthread_mutex_unlock(&m_contextMutex);
}

uint32_t CommMutex::create(const char* name, COMMUTIL_MUTEX_HANDLE* handle) {
  if (name == nullptr || handle == nullptr) return COMMUTIL_ERR_ARGUMENT;
  // strnlen stops at MAX + 1, so a name of 4095 bytes passes and any longer one is refused without
  // reading past byte 4096.
  if (strnlen(name, COMMUTIL_MUTEX_NAME_MAX + 1) > COMMUTIL_MUTEX_NAME_MAX) return COMMUTIL_ERR_ARGUMENT;

  pthread_mutex_lock(&m_contextMutex);
  auto found = m_registry.find(name);
  if (found != m_registry.end()) {
    found->second->refCount += 1;
    *handle = found->second;
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_OK;
  }

  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  if (record == nullptr) {
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_ERR_MEMORY;
  }
  if (pthread_mutexattr_init(&record->attr) != 0) {
    std::free(record);
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_ERR_MUTEX_CREATE;
  }
  if (pthread_mutexattr_settype(&record->attr, PTHREAD_MUTEX_RECURSIVE) != 0 ||
      pthread_mutex_init(&record->mutex, &record->attr) != 0) {
    pthread_mutexattr_destroy(&record->attr);
    std::free(record);
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_ERR_MUTEX_CREATE;
  }
  // The length check above makes the name and its terminator fit the array.
  std::strcpy(record->name, name);
  record->refCount = 1;
  try {
    // The map copies the name into its std::string key; a throw from that copy becomes
    // COMMUTIL_ERR_MEMORY, so no exception reaches the C callers.
    m_registry.emplace(record->name, record);
  } catch (...) {
    pthread_mutex_destroy(&record->mutex);
    pthread_mutexattr_destroy(&record->attr);
    std::free(record);
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_ERR_MEMORY;
  }
  *handle = record;
  pthread_mutex_unlock(&m_contextMutex);
  return COMMUTIL_OK;
}

uint32_t CommMutex::destroy(COMMUTIL_MUTEX_HANDLE handle) {
  if (handle == nullptr) return COMMUTIL_ERR_ARGUMENT;
  auto* record = static_cast<Record*>(handle);
  pthread_mutex_lock(&m_contextMutex);
  // Example: after two creates of one name the count is 2; the first destroy leaves 1 and returns,
  // and the second reaches 0 and falls through to free the record.
  if (record->refCount > 0) {
    record->refCount -= 1;
    if (record->refCount > 0) {
      pthread_mutex_unlock(&m_contextMutex);
      return COMMUTIL_OK;
    }
  }
  if (pthread_mutexattr_destroy(&record->attr) != 0 || pthread_mutex_destroy(&record->mutex) != 0) {
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_ERR_MUTEX_DESTROY;
  }
  // Erased before the free, because erase reads record->name.
  m_registry.erase(record->name);
  std::free(record);
  pthread_mutex_unlock(&m_contextMutex);
  return COMMUTIL_OK;
}

uint32_t CommMutex::lock(COMMUTIL_MUTEX_HANDLE handle) {
  if (handle == nullptr) return COMMUTIL_ERR_ARGUMENT;
  return pthread_mutex_lock(&static_cast<Record*>(handle)->mutex) == 0 ? COMMUTIL_OK : COMMUTIL_ERR_MUTEX_LOCK;
}

uint32_t CommMutex::unlock(COMMUTIL_MUTEX_HANDLE handle) {
  if (handle == nullptr) return COMMUTIL_ERR_ARGUMENT;
  return pthread_mutex_unlock(&static_cast<Record*>(handle)->mutex) == 0 ? COMMUTIL_OK : COMMUTIL_ERR_MUTEX_UNLOCK;
}

uint64_t CommMutex::referenceCount(const char* name) {
  if (name == nullptr) return 0;
  pthread_mutex_lock(&m_contextMutex);
  auto found = m_registry.find(name);
  uint64_t count = found == m_registry.end() ? 0 : found->second->refCount;
  pthread_mutex_unlock(&m_contextMutex);
  return count;
}

void CommMutex::sleep(uint32_t ms) { CommUtil_Sleep(static_cast<int32_t>(ms)); }

uint64_t CommMutex::getTickCount() { return CommUtil_GetTickCount(); }

// select with no descriptors serves as a sleep: 2500000 us becomes tv_sec 2 and tv_usec 500000.
void CommMutex::sleepBusy(uint32_t us) {
  if (us == 0) return;
  struct timeval tv;
  tv.tv_sec = us / 1000000u;
  tv.tv_usec = us % 1000000u;
  select(0, nullptr, nullptr, nullptr, &tv);
}

// Only Init and Destroy need the singleton; Lock and Unlock work on the handle alone.
extern "C" uint32_t CommUtil_Mutex_Init(const char* name, COMMUTIL_MUTEX_HANDLE* handle) {
  CommMutex* instance = CommMutex::getInstance();
  if (instance == nullptr) return COMMUTIL_ERR_MEMORY;
  return instance->create(name, handle);
}

extern "C" uint32_t CommUtil_Mutex_Destroy(COMMUTIL_MUTEX_HANDLE handle) {
  CommMutex* instance = CommMutex::getInstance();
  if (instance == nullptr) return COMMUTIL_ERR_MEMORY;
  return instance->destroy(handle);
}

extern "C" uint32_t CommUtil_Mutex_Lock(COMMUTIL_MUTEX_HANDLE handle) { return CommMutex::lock(handle); }

extern "C" uint32_t CommUtil_Mutex_Unlock(COMMUTIL_MUTEX_HANDLE handle) { return CommMutex::unlock(handle); }
