/*
 * Checks the named mutex and thread wrappers. Mutexes are looked up by name in the CommMutex
 * singleton: Init on a name already in use returns the same handle and raises its reference count.
 * Destroy lowers that count, and once it reaches zero a later Init on the name starts again at 1.
 * The holding thread may lock the mutex again, and it must unlock as many times as it locked
 * before another thread gets in. The thread tests check that Terminate and Join both return only
 * after the thread function has finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "CommUtil_Mutex.h"
#include "CommUtil_RetCode.h"
#include "CommUtil_Thread.h"
#include "CommUtil_Time.h"

namespace {

TEST(CommUtilMutex, SameNameSharesOneMutexUntilLastDestroy) {
  COMMUTIL_MUTEX_HANDLE first = nullptr;
  COMMUTIL_MUTEX_HANDLE second = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("shared-name", &first), COMMUTIL_OK);
  ASSERT_EQ(CommUtil_Mutex_Init("shared-name", &second), COMMUTIL_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("shared-name"), 2u);

  ASSERT_EQ(CommUtil_Mutex_Destroy(first), COMMUTIL_OK);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("shared-name"), 1u);
  EXPECT_EQ(CommUtil_Mutex_Lock(second), COMMUTIL_OK);  // still usable
  EXPECT_EQ(CommUtil_Mutex_Unlock(second), COMMUTIL_OK);
  ASSERT_EQ(CommUtil_Mutex_Destroy(second), COMMUTIL_OK);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("shared-name"), 0u);

  COMMUTIL_MUTEX_HANDLE fresh = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("shared-name", &fresh), COMMUTIL_OK);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("shared-name"), 1u);
  EXPECT_EQ(CommUtil_Mutex_Destroy(fresh), COMMUTIL_OK);
}

TEST(CommUtilMutex, Arguments) {
  COMMUTIL_MUTEX_HANDLE handle = nullptr;
  // A name of exactly COMMUTIL_MUTEX_NAME_MAX characters is accepted, and one more character is an
  // argument error.
  std::string longest(COMMUTIL_MUTEX_NAME_MAX, 'n');
  ASSERT_EQ(CommUtil_Mutex_Init(longest.c_str(), &handle), COMMUTIL_OK);
  EXPECT_EQ(CommUtil_Mutex_Destroy(handle), COMMUTIL_OK);
  std::string tooLong(COMMUTIL_MUTEX_NAME_MAX + 1, 'n');
  EXPECT_EQ(CommUtil_Mutex_Init(tooLong.c_str(), &handle), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Mutex_Init(nullptr, &handle), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Mutex_Init("x", nullptr), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Mutex_Destroy(nullptr), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Mutex_Lock(nullptr), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Mutex_Unlock(nullptr), COMMUTIL_ERR_ARGUMENT);
}

TEST(CommUtilMutex, RecursiveForHolderBlocksOthers) {
  COMMUTIL_MUTEX_HANDLE handle = nullptr;
  ASSERT_EQ(CommUtil_Mutex_Init("recursive", &handle), COMMUTIL_OK);
  ASSERT_EQ(CommUtil_Mutex_Lock(handle), COMMUTIL_OK);
  ASSERT_EQ(CommUtil_Mutex_Lock(handle), COMMUTIL_OK);  // the holder locks again

  // The other thread opens the same name, so it gets the shared mutex and must block in Lock until
  // both of the main thread's locks are released. The 50 ms sleeps give it time to slip through
  // wrongly.
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    COMMUTIL_MUTEX_HANDLE mine = nullptr;
    CommUtil_Mutex_Init("recursive", &mine);
    CommUtil_Mutex_Lock(mine);
    acquired = true;
    CommUtil_Mutex_Unlock(mine);
    CommUtil_Mutex_Destroy(mine);
  });
  CommUtil_Sleep(50);
  EXPECT_FALSE(acquired);
  CommUtil_Mutex_Unlock(handle);
  CommUtil_Sleep(50);
  EXPECT_FALSE(acquired);  // still held once
  CommUtil_Mutex_Unlock(handle);
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(CommUtil_Mutex_Destroy(handle), COMMUTIL_OK);
}

// Shared between the test and workerMain; atomic because each side reads what the other writes.
struct Worker {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
};

// Polls stop every 5 ms, then runs 30 ms longer before setting finished, so a Terminate that
// returned early or cancelled the thread would leave finished false; the return value 7 is never
// checked.
int32_t workerMain(void* raw) {
  auto* worker = static_cast<Worker*>(raw);
  while (!worker->stop) CommUtil_Sleep(5);
  CommUtil_Sleep(30);  // still busy after being told to stop
  worker->finished = true;
  return 7;
}

TEST(CommUtilThread, TerminateWaitsAndNeverCancels) {
  Worker worker;
  COMMUTIL_THREAD_HANDLE handle = nullptr;
  ASSERT_EQ(CommUtil_Thread_Create(workerMain, &worker, &handle), COMMUTIL_OK);
  worker.stop = true;
  ASSERT_EQ(CommUtil_Thread_Terminate(handle), COMMUTIL_OK);
  EXPECT_TRUE(worker.finished);  // the function ran to its end

  // stop is set before creation, so the thread goes straight to its final 30 ms, and Join must
  // wait that out.
  Worker second;
  second.stop = true;
  ASSERT_EQ(CommUtil_Thread_Create(workerMain, &second, &handle), COMMUTIL_OK);
  ASSERT_EQ(CommUtil_Thread_Join(handle), COMMUTIL_OK);
  EXPECT_TRUE(second.finished);

  // A null thread function or a null handle pointer is refused, as is a null handle for Join or
  // Terminate.
  EXPECT_EQ(CommUtil_Thread_Create(nullptr, nullptr, &handle), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Thread_Create(workerMain, nullptr, nullptr), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Thread_Join(nullptr), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_Thread_Terminate(nullptr), COMMUTIL_ERR_ARGUMENT);
}

}  // namespace
