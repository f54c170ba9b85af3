// fingerDevice: the enrolment, verification and reset workers and their
// start operations.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_Time.h"
#include "fingerDevice.h"
#include "fingerStorage.h"
#include "fingerThreadParam.h"

namespace {

constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;
constexpr uint32_t LOG_LEVEL_WARNING = 2;
#define FD_LOG(...) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, __VA_ARGS__)
#define FD_ENTER() FD_LOG("enter function %s", __func__)
#define FD_LEAVE(code) FD_LOG("leave function %s, return code 0x%x", __func__, (code))

const char* codeName(uint32_t code) { return COSCommon_GetCOSReturnString(code); }

/* Pause between two status polls whose answer asks only to poll again: the
 * device answers a poll at once, so polling back to back would keep a core
 * and the link busy for nothing. */
constexpr uint32_t kPollPauseMs = 10;

void sleepMs(uint32_t ms) { usleep(ms * 1000u); }

/* Waits in 20 ms steps while a request flag is raised. */
void waitWhileRaised(const std::atomic<unsigned>& flag) {
  while (flag.load() != 0) sleepMs(FINGER_DEVICE_YIELD_STEP_MS);
}

void report(fingerStatusCallback callback, uint32_t code, const char* id, void* data) {
  if (callback != nullptr) callback(static_cast<int>(code), id, data);
}

bool isEnrollNotice(uint32_t status) {
  switch (status) {
    case COS_ERR_DEV_FP_GOOD_FINGER:
    case COS_ERR_DEV_FP_BAD_IMAGE:
    case COS_ERR_DEV_FP_REDUNDANT:
    case COS_ERR_DEV_FP_NO_FINGER:
    case COS_ERR_DEV_FP_NOT_FULL_FINGER:
    case COS_ERR_DEV_FP_NOT_FULL_FINGER_ACCEPT:
      return true;
    default:
      return false;
  }
}

bool isVerifyNotice(uint32_t status) {
  switch (status) {
    case COS_ERR_DEV_FP_NO_FINGER:
    case COS_ERR_DEV_FP_NOT_FULL_FINGER:
    case COS_ERR_DEV_FP_NO_FINGER_FEATURE:
    case COS_ERR_DEV_FP_BAD_IMAGE:
      return true;
    default:
      return false;
  }
}

/* Statuses a verification survives by connecting the device again. */
bool isCommunicationFailure(uint32_t status) {
  switch (status) {
    case COS_ERR_UNKOWN:
    case COS_ERR_COMMUNICATE_FAIL:
    case COS_ERR_DEV_TIMEOUT:
    case COS_ERR_DEV_BUSY:
      return true;
    default:
      return false;
  }
}

/* Statuses after which a whole verification pass is run once more. */
bool needsReconnect(uint32_t status) { return isCommunicationFailure(status) || status == COS_ERR_CRYPTO_FAIL; }

/* Copies a text that was checked to fit (the field keeps a terminator). */
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text != nullptr) std::strncpy(field, text, N - 1);
}

bool sameFinger(const _COSAPI_FPRecord& a, const _COSAPI_FPRecord& b) {
  return a.kind == COSAPI_FP_INDEX && b.kind == COSAPI_FP_INDEX && a.value == b.value;
}

/* Whether `found` is one of the `count` records. */
bool oneOf(const _COSAPI_FPRecord& found, const _COSAPI_FPRecord* records, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    if (sameFinger(found, records[i])) return true;
  }
  return false;
}

}  // namespace

bool fingerDevice::breaksLink(uint32_t code) { return needsReconnect(code); }

// ---------------------------------------------------------------------------
// Yield check

uint32_t fingerDevice::yieldCheck() {
  if (m_aborting.load() != 0) {
    FD_LOG("start waiting abort...");
    CommUtil_Mutex_Unlock(m_abort_mutex);
    waitWhileRaised(m_aborting);
    CommUtil_Mutex_Lock(m_abort_mutex);
    FD_LOG("stop wait abort");
    return COS_ERR_DEV_OP_CANCEL;
  }
  if (m_getting_list.load() != 0) {
    FD_LOG("start waiting get list...");
    CommUtil_Mutex_Unlock(m_get_list_mutex);
    waitWhileRaised(m_getting_list);
    CommUtil_Mutex_Lock(m_get_list_mutex);
    FD_LOG("stop wait get list");
  }
  if (m_claiming.load() != 0) {
    FD_LOG("start waiting claim...");
    CommUtil_Mutex_Unlock(m_op_mutex);
    waitWhileRaised(m_claiming);
    CommUtil_Mutex_Lock(m_op_mutex);
    FD_LOG("stop wait claim");
    return COS_ERR_DEV_OP_CANCEL;
  }
  if (m_connecting.load() != 0) {
    FD_LOG("start connectting...");
    CommUtil_Mutex_Unlock(m_abort_mutex);
    waitWhileRaised(m_connecting);
    CommUtil_Mutex_Lock(m_abort_mutex);
    FD_LOG("stop wait connectting");
  }
  return COS_OK;
}

// ---------------------------------------------------------------------------
// Starts

template <class Prepare>
uint32_t fingerDevice::startWorker(const char* claimer, int32_t (*entry)(void*), fingerThreadParam* param,
                                   Prepare&& prepare) {
  std::unique_ptr<fingerThreadParam> owned(param);
  std::lock_guard<std::mutex> startLock(m_start_mutex);

  uint32_t ret = checkClaimer(claimer);
  if (ret != COS_OK) return ret;
  // A worker that has given its final report ends in bounded time (its stop
  // sequence: one abort command), so a client that starts again as soon as
  // it hears the end is served: the worker is waited for, holding no lock it
  // needs. (Starts never come from a status callback, which runs on the
  // worker itself.)
  if (m_thread != nullptr && m_worker_state != WORKER_RUNNING) {
    CommUtil_Thread_Join(m_thread);
    m_thread = nullptr;
  }
  // A running operation is answered at once, never waited for.
  if (m_closed || m_capturing || m_worker_state == WORKER_RUNNING) {
    FD_LOG("capture has already started");
    return COS_ERR_DEV_STATE_INVALID;
  }

  CommUtil_Mutex_Lock(m_op_mutex);
  ret = checkClaimer(claimer);
  if (ret == COS_OK) ret = prepare();
  if (ret == COS_OK) {
    delete m_thread_param;
    m_thread_param = owned.release();
    m_capturing = 1;
    m_worker_state = WORKER_RUNNING;
    {
      std::lock_guard<std::mutex> ready(m_ready_mutex);
      m_worker_ready = false;
    }
    ret = CommUtil_Thread_Create(entry, m_thread_param, &m_thread);
    FD_LOG("CommUtil_Thread_Create return 0x%x", ret);
    if (ret != COS_OK) {
      m_thread = nullptr;
      m_capturing = 0;
      m_worker_state = WORKER_IDLE;
      ret = COS_ERR_UNKOWN;
    }
  }
  CommUtil_Mutex_Unlock(m_op_mutex);
  if (ret == COS_OK) {
    std::unique_lock<std::mutex> ready(m_ready_mutex);
    if (!m_ready_cv.wait_for(ready, std::chrono::milliseconds(kWorkerReadyWaitMs), [this] { return m_worker_ready; }))
      FD_LOG("worker has not taken its locks yet");
  }
  return ret;
}

void fingerDevice::announceWorkerReady() {
  std::lock_guard<std::mutex> ready(m_ready_mutex);
  m_worker_ready = true;
  m_ready_cv.notify_all();
}

uint32_t fingerDevice::enrolAtFreeIndex(const _COSAPI_FPRecord* list, uint64_t count) {
  const _cosDeviceContext ctx = queryContext();
  const _COSAPI_DevInfo info = devInfoSnapshot();
  const bool hostTemplates = featureSnapshot().m_sn_binding == 0;
  // The new finger's index is free on the device and named by no record of
  // any user on this device: a record left behind by a deletion that failed
  // halfway, or by a device that lost its fingers, must never come to name
  // somebody else's finger. Such an index stays unused until the record is
  // reconciled away, or until the module has no other index left (below).
  // When not every record can be read it is not known which indexes are
  // named, and nothing is enrolled.
  std::vector<uint64_t> taken;
  uint32_t rc = m_storage->namedIndexes(checkInThisDevice, this, &taken);
  FD_LOG("namedIndexes return %s, count = %zd", codeName(rc), taken.size());
  uint64_t deviceFree = 0;  // the lowest index free on the device
  if (rc == COS_OK) rc = fingerStorage::findFreeIndex(0, list, count, &deviceFree);
  uint64_t freeIndex = 0;
  if (rc == COS_OK) {
    for (uint64_t i = 0; i < count; ++i) taken.push_back(list[i].value);
    rc = fingerStorage::findFreeIndex(0, taken.data(), taken.size(), &freeIndex);
    FD_LOG("findFreeIndex return %s, freeIndex = %zd", codeName(rc), static_cast<size_t>(freeIndex));
  }
  auto enrolAt = [&](uint64_t index) -> uint32_t {
    enrollRequest message;
    uint32_t r = COSAPI_NewEnrollFPMessage(1, &message.data);
    message.count = 1;
    FD_LOG("COSAPI_NewEnrollFPMessage return %s", codeName(r));
    if (r == COS_OK) {
      r = COSAPI_InitFPRecord_Index(&message.data->target, index);
      FD_LOG("COSAPI_InitFPRecord_Index return %s", codeName(r));
    }
    // Where the host keeps the templates, the index is noted before the
    // template can be written (see removeNotedTemplates); the worker drops
    // it once the record is written or the template known not to exist.
    if (r == COS_OK && hostTemplates) {
      r = m_storage->noteTemplates({index});
      FD_LOG("noteTemplates return %s", codeName(r));
      m_enrol_index = index;
    }
    if (r == COS_OK) {
      message.data->enrollCount = info.enrollCount;
      message.data->flag1 = message.data->flag2 = message.data->flag3 = 0;
      r = exchange([&](_COSAPIContext* h) { return COSAPI_EnrollFP(h, &ctx, message.data); });
      FD_LOG("COSAPI_EnrollFP return %s", codeName(r));
      // Not started: no template was written.
      if (r != COS_OK && hostTemplates) m_storage->dropNotedTemplates({index});
    }
    return r;
  };
  if (rc == COS_OK) rc = enrolAt(freeIndex);
  // A module refuses an index beyond its storage. When the indexes free on
  // it are all named by records (records of fingers it lost, whose users
  // have not called since), the lowest of them is taken back: its records go
  // first, as their users' next call would remove them, and the finger is
  // enrolled there. Records of other indexes stay. A module that is really
  // full has no such index and keeps its refusal.
  if (rc == COS_ERR_DEV_STORAGE_ERROR && deviceFree < freeIndex) {
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                 "index %zd is beyond the module's storage: the records naming index %zd, free on the module, "
                 "are removed and the finger is enrolled there",
                 static_cast<size_t>(freeIndex), static_cast<size_t>(deviceFree));
    uint64_t removed = 0;
    rc = m_storage->removeRecordsNaming(checkInThisDevice, this, deviceFree, &removed);
    FD_LOG("removeRecordsNaming return %s, count = %zd", codeName(rc), static_cast<size_t>(removed));
    if (rc == COS_OK) rc = enrolAt(deviceFree);
  }
  return rc;
}

uint32_t fingerDevice::startEnroll(const char* claimer, const char* userId, const char* fingerName,
                                   fingerStatusCallback callback, void* user) {
  FD_ENTER();
  uint32_t ret = COS_OK;
  if (userId == nullptr || fingerName == nullptr || fingerStorage::validateUserId(userId) != COS_OK ||
      fingerStorage::validateFingerName(fingerName) != COS_OK) {
    ret = COS_ERR_ARGUMENTBAD;
    FD_LEAVE(ret);
    return ret;
  }
  FD_LOG("userId: %s, fingerName: %s", userId, fingerName);

  auto* param = new fingerThreadParam{};
  param->callback = callback;
  param->user = user;
  param->device = this;
  copyText(param->fingerName, fingerName);
  copyText(param->userId, userId);
  param->tryCount = 0;

  ret = startWorker(claimer, enrollThread, param, [this, userId, fingerName]() -> uint32_t {
    recordArray list;
    list.count = FINGER_DEVICE_MAX_FINGERS;
    uint64_t count = 0;
    // No worker runs: the store is still.
    uint32_t rc = readDeviceList(&list.data, &count, true);
    if (rc == COS_OK) {
      // A name names one finger of the user: refused, as a rename onto it is.
      uint64_t named = FINGER_DEVICE_MAX_FINGERS;
      rc = m_storage->getValidStores(userId, list.data, count, nullptr, &named, checkInThisDevice, this, fingerName);
      FD_LOG("getValidStores return %s, storeCount = %zd", codeName(rc), static_cast<size_t>(named));
      if (rc == COS_OK && named != 0) {
        FD_LOG("finger with this name exists");
        rc = COS_ERR_IN_DATA_INVALID;
      }
    }
    if (rc == COS_OK) rc = enrolAtFreeIndex(list.data, count);
    return rc;
  });
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::startVerify(const char* claimer, const char* userId, uint64_t tryCount,
                                   fingerStatusCallback callback, void* user) {
  FD_ENTER();
  uint32_t ret = COS_OK;
  if (userId == nullptr || fingerStorage::validateUserId(userId) != COS_OK) {
    ret = COS_ERR_ARGUMENTBAD;
    FD_LEAVE(ret);
    return ret;
  }
  FD_LOG("userId: %s, tryCount: %zd", userId, static_cast<size_t>(tryCount));
  auto* param = new fingerThreadParam{};
  param->callback = callback;
  param->user = user;
  param->device = this;
  copyText(param->userId, userId);
  param->tryCount = tryCount;
  ret = startWorker(claimer, verifyThread, param, []() -> uint32_t { return COS_OK; });
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::startReset(const char* claimer, fingerStatusCallback callback, void* user) {
  FD_ENTER();
  auto* param = new fingerThreadParam{};
  param->callback = callback;
  param->user = user;
  param->device = this;
  uint32_t ret = startWorker(claimer, resetThread, param, []() -> uint32_t { return COS_OK; });
  FD_LEAVE(ret);
  return ret;
}

// ---------------------------------------------------------------------------
// Worker entries

int32_t fingerDevice::enrollThread(void* argument) {
  auto* param = static_cast<fingerThreadParam*>(argument);
  if (param == nullptr || param->device == nullptr) return static_cast<int32_t>(COS_ERR_ARGUMENTBAD);
  fingerDevice* self = param->device;
  FD_LOG("enter function %s", __func__);
  uint32_t ret = self->getEnrollStatus(param->userId, param->fingerName, param->callback, param->user);
  FD_LOG("getEnrollStatus return %s", codeName(ret));
  self->stopEnroll(nullptr);
  FD_LOG("leave function %s, return code 0x%x", __func__, COS_OK);
  self->m_worker_state = WORKER_IDLE;  // last act: nothing of the device is touched after this
  return 0;
}

int32_t fingerDevice::verifyThread(void* argument) {
  auto* param = static_cast<fingerThreadParam*>(argument);
  if (param == nullptr || param->device == nullptr) return static_cast<int32_t>(COS_ERR_ARGUMENTBAD);
  fingerDevice* self = param->device;
  FD_LOG("enter function %s", __func__);
  uint32_t ret = self->getVerifyStatus(param->userId, param->tryCount, param->callback, param->user);
  FD_LOG("getVerifyStatus return %s", codeName(ret));
  self->stopVerify(nullptr);
  FD_LOG("leave function %s, return code 0x%x", __func__, COS_OK);
  self->m_worker_state = WORKER_IDLE;
  return 0;
}

int32_t fingerDevice::resetThread(void* argument) {
  auto* param = static_cast<fingerThreadParam*>(argument);
  if (param == nullptr || param->device == nullptr) return static_cast<int32_t>(COS_ERR_ARGUMENTBAD);
  fingerDevice* self = param->device;
  FD_LOG("enter function %s", __func__);
  uint32_t ret = self->getResetStatus(param->callback, param->user);
  FD_LOG("getResetStatus return %s", codeName(ret));
  self->stopVerify(nullptr);
  FD_LOG("leave function %s, return code 0x%x", __func__, COS_OK);
  self->m_worker_state = WORKER_IDLE;
  return 0;
}

// ---------------------------------------------------------------------------
// Status loops

uint32_t fingerDevice::getEnrollStatus(const char* userId, const char* fingerName, fingerStatusCallback callback,
                                       void* user) {
  FD_ENTER();
  CommUtil_Mutex_Lock(m_op_mutex);
  CommUtil_Mutex_Lock(m_get_list_mutex);
  CommUtil_Mutex_Lock(m_abort_mutex);
  announceWorkerReady();

  const _cosDeviceContext ctx = queryContext();
  const uint32_t enrollCount = devInfoSnapshot().enrollCount;
  uint32_t previous = COS_ERR_UNKOWN;
  uint32_t good = 0;
  size_t progress = 0;
  uint32_t ret = COS_OK;
  // Whether the enrolment's template is known not to exist: deleted again
  // after its record could not be stored.
  bool templateGone = false;

  _COSAPI_FPRecord* record = nullptr;
  ret = COSAPI_NewFPRecord(1, &record);
  FD_LOG("COSAPI_NewFPRecord return %s", codeName(ret));
  if (ret == COS_OK) {
    record->kind = featureSnapshot().m_fpdata_type;
    for (;;) {
      uint32_t status = exchange([&](_COSAPIContext* h) { return COSAPI_GetEnrollFPState(h, &ctx, record); });
      if (status != previous) {
        FD_LOG("COSAPI_GetEnrollFPState return %s", codeName(status));
        if (status == COS_ERR_DEV_FP_GOOD_FINGER) {
          if (good != enrollCount) ++good;
          if (enrollCount != 0)
            progress = static_cast<size_t>(static_cast<double>(good) / static_cast<double>(enrollCount) * 100.0);
        }
        if (isEnrollNotice(status))
          report(callback, status, userId, reinterpret_cast<void*>(static_cast<uintptr_t>(progress)));
      }
      uint32_t y = yieldCheck();
      if (y != COS_OK) {
        ret = y;
        break;
      }
      if (status == COS_ERR_DEV_WAITING || status == COS_ERR_DEV_FP_WAIT_FINGEROFF || isEnrollNotice(status)) {
        if (status == previous) sleepMs(kPollPauseMs);
        previous = status;
        continue;
      }
      if (status != COS_OK) {
        ret = status;
        break;
      }
      // The touch that completes the enrolment is a good touch too: a device
      // that answers it with the final code alone (a match-on-host module)
      // has not had it counted, so the progress reaches 100 here, before the
      // final report, as it does where the device reports that touch first.
      if (progress != 100) {
        progress = 100;
        report(callback, COS_ERR_DEV_FP_GOOD_FINGER, userId, reinterpret_cast<void*>(static_cast<uintptr_t>(progress)));
      }
      // The record holds the enrolled finger: keep it on the host.
      bool recordLeft = false;
      _ko_store_data* stored = static_cast<_ko_store_data*>(calloc(1, sizeof(_ko_store_data)));
      if (stored == nullptr) {
        ret = COS_ERR_HOST_MEMORY;
      } else {
        const _COSAPI_DevInfo info = devInfoSnapshot();
        ret = fingerStorage::fpRecord2StoreData(&info, fingerName, record, stored);
        FD_LOG("fpRecord2StoreData return %s", codeName(ret));
        // The record tells where its finger is matched (see checkInThisDevice).
        if (ret == COS_OK) koStoreSetPlace(stored, featureSnapshot().m_match_place);
        if (ret == COS_OK) {
          ret = m_storage->storeFinger(userId, stored, &recordLeft);
          FD_LOG("storeFinger return %s", codeName(ret));
        }
        free(stored);
      }
      // The finger is taken back, its record first: a record that a failed
      // store left in place is removed by the store itself (storeFinger).
      // Where the host keeps the templates, a record that could not go keeps
      // its template, noted: deleted, it could take the template store with
      // it (the store's only template) and leave the record naming a
      // template of a store that lists none, which refuses every call until
      // a reset (checkTemplateStore). A module's slot goes all the same: a
      // record naming a free slot is stale, removed by the next
      // reconciliation, and no index it names is handed out meanwhile.
      if (ret != COS_OK && recordLeft && featureSnapshot().m_match_place == KO_STORE_PLACE_HOST) {
        COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                     "the record of the enrolled finger may be left: its template %zd is kept, noted",
                     static_cast<size_t>(record->value));
      } else if (ret != COS_OK) {
        FD_LOG("store finger to system failed, delete enrolled finger");
        uint32_t rc = exchange([&](_COSAPIContext* h) { return COSAPI_DeleteFP(h, &ctx, record, 1); });
        FD_LOG("COSAPI_DeleteFP return %s", codeName(rc));
        // A template that could not be deleted stays noted, for later.
        templateGone = rc == COS_OK;
      }
      break;
    }
    COSAPI_DeleteFPRecord(record, 1);
  }
  // The enrolment's record is written, or its template is deleted again:
  // nothing is left for the note to tell. Any other end keeps the note: the
  // template may be there without a record (written, and a later step of
  // the module's completion failed, its directory's flush among them; or
  // written just before an abort ended the loop). The next reconciliation
  // removes it, or drops the index when no such template is listed.
  if ((ret == COS_OK || templateGone) && featureSnapshot().m_sn_binding == 0) {
    uint32_t rc = m_storage->dropNotedTemplates({m_enrol_index});
    FD_LOG("dropNotedTemplates return %s", codeName(rc));
  }
  // Stopping before the final report: a start that follows the report at
  // once waits for the stop sequence instead of being refused.
  m_worker_state = WORKER_STOPPING;
  report(callback, ret, userId, user);

  CommUtil_Mutex_Unlock(m_abort_mutex);
  CommUtil_Mutex_Unlock(m_get_list_mutex);
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::printFPRecords(const _COSAPI_FPRecord* records, uint64_t count) {
  if (records == nullptr) return COS_ERR_ARGUMENTBAD;
  for (uint64_t i = 0; i < count; ++i) {
    if (records[i].kind == COSAPI_FP_INDEX) {
      FD_LOG("finger[%zd]: %zd", static_cast<size_t>(i), static_cast<size_t>(records[i].value));
    } else {
      // Finger data never goes to the log: only its kind and length.
      FD_LOG("finger[%zd]: kind %u, %zd bytes", static_cast<size_t>(i), static_cast<unsigned>(records[i].kind),
             static_cast<size_t>(records[i].length));
    }
  }
  return COS_OK;
}

uint32_t fingerDevice::userDeviceRecords(const char* userId, recordArray& records, uint64_t* count) {
  recordArray list;
  list.count = FINGER_DEVICE_MAX_FINGERS;
  uint64_t listed = 0;
  uint32_t ret = readDeviceList(&list.data, &listed, true);
  if (ret != COS_OK) return ret;
  ret = COSAPI_NewFPRecord(FINGER_DEVICE_MAX_FINGERS, &records.data);
  FD_LOG("COSAPI_NewFPRecord return %s", codeName(ret));
  if (ret != COS_OK) return ret;
  records.count = FINGER_DEVICE_MAX_FINGERS;
  const uint32_t kind = featureSnapshot().m_fpdata_type;
  for (uint64_t i = 0; i < FINGER_DEVICE_MAX_FINGERS; ++i) records.data[i].kind = kind;
  *count = FINGER_DEVICE_MAX_FINGERS;
  ret = m_storage->getValidRecords(userId, list.data, listed, records.data, count, checkInThisDevice, this, nullptr);
  FD_LOG("getValidRecords return %s, fpCount = %zd", codeName(ret), static_cast<size_t>(*count));
  if (ret == COS_OK && *count == 0) ret = COS_ERR_DEV_DATA_NOT_FOUND;
  return ret;
}

uint32_t fingerDevice::pollVerification(const _cosDeviceContext& ctx, const char* userId, uint64_t tryCount,
                                        fingerStatusCallback callback, void* user, _COSAPI_VerifyFPMessage* message,
                                        _COSAPI_VerifyFPResult* results, uint64_t* resultCount) {
  auto restart = [&]() {
    exchange([&](_COSAPIContext* h) { return COSAPI_AbortFP(h, &ctx); });
    uint32_t rc = exchange([&](_COSAPIContext* h) { return COSAPI_VerifyFP(h, &ctx, message); });
    FD_LOG("COSAPI_VerifyFP return %s", codeName(rc));
  };
  restart();
  uint32_t previous = COS_ERR_UNKOWN;
  uint64_t badImages = 0;
  uint64_t reconnects = 0;
  for (;;) {
    *resultCount = FINGER_DEVICE_MAX_FINGERS;
    uint32_t status =
        exchange([&](_COSAPIContext* h) { return COSAPI_GetVerifyFPState(h, &ctx, results, resultCount); });
    if (status != previous) {
      FD_LOG("COSAPI_GetVerifyFPState return %s", codeName(status));
      if (isVerifyNotice(status)) {
        report(callback, status, userId, user);
        FD_LOG("badImageCount = %zd / %zd", static_cast<size_t>(badImages + 1), static_cast<size_t>(tryCount));
        if (badImages >= tryCount) {
          FD_LOG("badImageCount is enough, treat as failure");
          return COS_ERR_DEV_FP_COMMON_ERROR;
        }
        uint32_t rc = exchange([&](_COSAPIContext* h) { return COSAPI_VerifyFP(h, &ctx, message); });
        FD_LOG("COSAPI_VerifyFP return %s", codeName(rc));
        ++badImages;
      }
    }
    uint32_t y = yieldCheck();
    if (y != COS_OK) return y;
    if (isCommunicationFailure(status)) {
      FD_LOG("communicate failed, reconnectCount = %zd", static_cast<size_t>(reconnects));
      if (reconnects > 2) return status;
      // A reconnection that fails leaves no connection to go on with: the
      // pass ends with the connection's own code.
      uint32_t rc = connect(1);
      if (rc != COS_OK) {
        FD_LOG("reconnected failed, %s", codeName(rc));
        return rc;
      }
      restart();
      ++reconnects;
      previous = status;
      continue;
    }
    if (status == COS_ERR_DEV_WAITING || status == COS_ERR_DEV_FP_WAIT_FINGEROFF || isVerifyNotice(status)) {
      if (status == previous) sleepMs(kPollPauseMs);
      previous = status;
      continue;
    }
    return status;
  }
}

uint32_t fingerDevice::verifyPass(const char* userId, uint64_t tryCount, fingerStatusCallback callback, void* user) {
  const _cosDeviceContext ctx = queryContext();
  recordArray records;  // the user's fingers on this device
  uint64_t count = 0;
  uint32_t ret = userDeviceRecords(userId, records, &count);
  verifyRequest message;
  if (ret == COS_OK) {
    ret = COSAPI_NewVerifyFPMessage(1, &message.data);
    message.count = 1;
    FD_LOG("COSAPI_NewVerifyFPMessage return %s", codeName(ret));
  }
  verifyResults results;
  if (ret == COS_OK) {
    message.data->kind = COSAPI_VERIFY_LIST;
    message.data->list.records = records.data;
    message.data->list.count = count;
    ret = COSAPI_NewVerifyFPResult(FINGER_DEVICE_MAX_FINGERS, &results.data);
    results.count = FINGER_DEVICE_MAX_FINGERS;
    FD_LOG("COSAPI_NewVerifyFPResult return %s", codeName(ret));
  }
  if (ret != COS_OK) return ret;

  uint64_t resultCount = 0;
  ret = pollVerification(ctx, userId, tryCount, callback, user, message.data, results.data, &resultCount);
  // Only a finger of this user counts as a match.
  if (ret == COS_OK && (resultCount < 1 || !oneOf(results.data[0].record, records.data, count))) {
    FD_LOG("matched finger is not one of the user's fingers");
    ret = COS_ERR_DEV_FP_COMMON_ERROR;
  }
  if (ret == COS_OK) {
    FD_LOG("*********** verify success ***********");
    printFPRecords(&results.data[0].record, 1);
  } else {
    exchange([&](_COSAPIContext* h) { return COSAPI_AbortFP(h, &ctx); });
  }
  return ret;
}

uint32_t fingerDevice::getVerifyStatus(const char* userId, uint64_t tryCount, fingerStatusCallback callback,
                                       void* user) {
  FD_ENTER();
  CommUtil_Mutex_Lock(m_op_mutex);
  CommUtil_Mutex_Lock(m_get_list_mutex);
  CommUtil_Mutex_Lock(m_abort_mutex);
  announceWorkerReady();

  bool reconnected = false;
  uint32_t ret;
  for (;;) {
    ret = verifyPass(userId, tryCount, callback, user);
    if (!needsReconnect(ret) || reconnected || m_closed) break;
    FD_LOG("need reconnected, %s", codeName(ret));
    uint32_t rc = connect(1);
    reconnected = true;
    if (rc != COS_OK) {
      FD_LOG("reconnected failed, %s", codeName(rc));
      ret = rc;
      break;
    }
  }
  m_worker_state = WORKER_STOPPING;  // before the final report, as above
  if (!isVerifyNotice(ret)) report(callback, ret, userId, user);

  CommUtil_Mutex_Unlock(m_abort_mutex);
  CommUtil_Mutex_Unlock(m_get_list_mutex);
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}

void fingerDevice::notePresentTemplates() {
  _COSAPI_FPRecord* list = nullptr;
  uint64_t count = 0;
  uint32_t rc = readDeviceList(&list, &count, false);
  std::vector<uint64_t> present;
  for (uint64_t i = 0; rc == COS_OK && i < count; ++i)
    if (list[i].kind == COSAPI_FP_INDEX) present.push_back(list[i].value);
  if (list != nullptr) COSAPI_DeleteFPRecord(list, FINGER_DEVICE_MAX_FINGERS);
  if (rc == COS_OK) rc = m_storage->noteTemplates(present);
  FD_LOG("noteTemplates return %s, count = %zd", codeName(rc), present.size());
  if (rc != COS_OK)
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                 "the templates to be reset cannot be noted (%s): a crash before they are deleted would leave them",
                 codeName(rc));
}

uint32_t fingerDevice::getResetStatus(fingerStatusCallback callback, void* user) {
  FD_ENTER();
  CommUtil_Mutex_Lock(m_op_mutex);
  announceWorkerReady();
  // The host records go first, as in the deletions: a record must never
  // outlive the finger it names, or a crash between the two steps would
  // leave it naming a free index that the next enrolment, of anyone, fills.
  // A finger left without a record (a crash after this step) matches nobody.
  // The records leave the store's view in one step (the store is set
  // aside), so the store's records lock is held for a rename, not for the
  // removal: a list request on the main loop never waits for the removal.
  // Where the host keeps the templates, every index the device lists is
  // noted first, as a deletion notes its own: a crash after the records went
  // leaves the templates noted, and the next reconciliation removes them.
  // The note stays in view while the store is set aside. A reset whose note
  // cannot be written goes on all the same: it is the way to clear a store
  // that takes no more writes.
  const bool hostTemplates = featureSnapshot().m_sn_binding == 0;
  if (hostTemplates) notePresentTemplates();
  fingerStoreSet set;
  uint32_t ret = m_storage->setAsideAllFingers(&set);
  FD_LOG("setAsideAllFingers return %s", codeName(ret));
  const _cosDeviceContext ctx = queryContext();
  uint32_t rc = COS_OK;
  bool templatesGone = false;
  if (ret != COS_OK && featureSnapshot().m_match_place == KO_STORE_PLACE_HOST) {
    // Where the host keeps the templates, records left in view would name
    // templates of a store that the deletion removes with its last one, and
    // an absent template store that records name templates of is taken for
    // one that is away (checkTemplateStore): every call would be refused
    // until the next reset. So the templates stay, with the records that
    // name them, for the next reset; those whose records went stay noted.
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                 "reset: not every finger record could be removed (%s): the templates are kept", codeName(ret));
  } else {
    rc = exchange([&](_COSAPIContext* h) { return COSAPI_DeleteFP(h, &ctx, nullptr, 0); });
    FD_LOG("COSAPI_DeleteFP return %s", codeName(rc));
    templatesGone = rc == COS_OK;
  }
  // The device's part has ended: the calls that wait for a running
  // operation on the device side (a claim, a deletion, a rename) no longer
  // wait for the removal. A start still finds this worker running.
  CommUtil_Mutex_Unlock(m_op_mutex);
  // What was set aside goes now, and what earlier resets left; a shutdown
  // stops the removal between two users (the rest goes at the next start or
  // reset), and the report then says that something remained. The report
  // answers for this reset's own set alone: what an earlier one left and
  // cannot be removed is logged, at every start and reset, and never makes
  // every later reset fail.
  uint32_t removed = m_storage->removeSetAside([this] { return m_closed != 0; }, &set);
  FD_LOG("removeSetAside return %s", codeName(removed));
  // Every template is gone: so is the note (after the removal, which may
  // have carried a note set aside back into view), and with it the root
  // the set-aside made for it. Under the operation lock, so that no deletion
  // is between noting and dropping its own indexes meanwhile.
  if (hostTemplates && templatesGone) {
    CommUtil_Mutex_Lock(m_op_mutex);
    uint32_t cleared = m_storage->clearNotedTemplates();
    FD_LOG("clearNotedTemplates return %s", codeName(cleared));
    CommUtil_Mutex_Unlock(m_op_mutex);
  }
  if (ret == COS_OK) ret = removed;
  if (ret == COS_OK) ret = rc;
  m_worker_state = WORKER_STOPPING;  // before the final report, as above
  report(callback, ret, "", user);
  FD_LEAVE(ret);
  return ret;
}

// ---------------------------------------------------------------------------
// Shutdown

void fingerDevice::shutdown() {
  FD_ENTER();
  m_closed = 1;
  {
    // Under the start lock no new worker can appear; the worker never needs
    // this lock, so waiting for it here is safe.
    std::lock_guard<std::mutex> startLock(m_start_mutex);
    // End a running operation: the abort request makes the worker leave its
    // status loop with DEV_OP_CANCEL; the device's abort ends a capture that
    // waits for a finger.
    if (m_worker_state == WORKER_RUNNING) abortRequest(nullptr, "operation");
    if (m_thread != nullptr) {
      CommUtil_Thread_Join(m_thread);
      m_thread = nullptr;
    }
    delete m_thread_param;
    m_thread_param = nullptr;
  }
  disconnect();
  FD_LEAVE(COS_OK);
}
