/*
 * fingerDevice: the service's object for the one fingerprint device it drives.
 *
 * Life of a device: the service picks it among the library's enumeration by
 * the device configuration (enumDevice), creates the object with its three
 * named locks, and connect() opens the library connection with the device
 * context of the configuration, reads the device information, hands the
 * device a fresh random 16-byte communication key and accepts the device
 * only after it has signed 32 fresh random bytes with the key that the
 * configuration's "device_verify_pubkey" verifies. A configuration without
 * that key accepts no device (CRYPTO_FAIL, logged as not configured).
 *
 * Once connected, connect(0) is a liveness check that costs exactly one
 * device exchange (a device-information query with mask 0x10); when it fails
 * the device is connected afresh on the same device name.
 *
 * The session key and the challenge come from the cryptographic random
 * source of the crypto library and are wiped from memory after use.
 *
 * Claim and locks. The device is shared by the thread of the caller (the
 * service's main loop and its helper threads) and at most one worker thread
 * that runs an enrolment, a verification or a reset. A claimer text, once
 * set by claim(), must be given again by every operation that checks it
 * (DEV_BUSY otherwise). Three named recursive locks order the threads:
 * operation, list and abort. An enrolment or verification worker holds all
 * three for its whole status loop and, after every status poll, yields the
 * lock that a raised request flag asks for:
 *  - claim() (flag claiming, operation lock) and stopEnroll()/stopVerify()
 *    (flag aborting, abort lock) end the running operation with DEV_OP_CANCEL;
 *  - listFingers() (flag getting list, list lock) and connect() (flag
 *    connecting, abort lock) let it go on once they are done.
 * The reset worker holds the operation lock until the device's fingers are
 * deleted; the removal of the host store it set aside follows without it.
 *
 * Every public member may be called from any thread. Which ones wait:
 *  - startEnroll/startVerify/startReset never wait for a running operation:
 *    while one runs they answer DEV_STATE_INVALID at once; a start that
 *    succeeds returns once its worker holds its locks, so a claim or stop
 *    made after it always reaches the worker;
 *  - claim, listFingers, connect wait at most one status poll and the
 *    worker's reaction; stopEnroll/stopVerify wait for that and for the
 *    worker to leave its status loop;
 *  - unclaim, deleteFingerByName, deleteAllFingersByUserId and renameFinger
 *    wait until a running operation has ended on the device side, which may
 *    be never for a verification that waits for a finger: call them from a
 *    thread that may block (not the main loop).
 * Only one thread at a time talks to the device: every library call on the
 * connection is made under one per-device exchange lock.
 *
 * The destructor (and shutdown()) ends a running operation itself: it raises
 * the abort request, aborts the device operation, then waits for the worker,
 * which reports DEV_OP_CANCEL.
 */
#ifndef FINGER_DEVICE_H
#define FINGER_DEVICE_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "COSAPI.h"
#include "COSCommon.h"
#include "CommUtil_Mutex.h"
#include "CommUtil_Thread.h"
#include "fingerRecords.h"

class deviceConfig;
class fingerStorage;
struct _ko_store_data;
struct fingerThreadParam;

/* Status callback of the workers: called on the worker thread with each
 * library code that matters (progress and notices) and once with the final
 * code; `id` is the request's user id ("" for a reset); `data` is the
 * progress percentage (cast to a pointer) for enrolment progress notices,
 * and the request's user data otherwise. The result is ignored. */
typedef int (*fingerStatusCallback)(int code, const char* id, void* data);

/* Device filter of the host store: 0 when the host record belongs to
 * `device` (a fingerDevice*), 0x8000000E when it belongs to another device:
 * one whose fingers are matched elsewhere (the record's place is told and is
 * not the device's: a slot of a match-on-card module is never a template of
 * the host, nor the reverse), or, for a device that binds its records to its
 * serial number, another serial number. A record that does not tell its
 * place on a device that does not bind (a match-on-host module) belongs to
 * it when it carries the device's serial number (not all zeros), and is
 * KO_STORE_UNSURE otherwise: it may name a slot of a match-on-card module as
 * well as a template, and the store lets it name a template only when no
 * other record names that template (fingerStorage.h). ARGUMENTBAD for null. */
uint32_t checkInThisDevice(const _ko_store_data* record, const void* device);

/* Mask of the device-information query made at connection: serial number,
 * value 2, enrolment count and product id. */
#define FINGER_DEVICE_INFO_MASK 0x61008u
/* Mask of the liveness query. */
#define FINGER_DEVICE_ALIVE_MASK 0x10u
/* Enumeration capacity of the library call. */
#define FINGER_DEVICE_ENUM_CAPACITY 256u
/* Line speed used when the configuration gives none. */
#define FINGER_DEVICE_DEFAULT_BAUDRATE 57600u
/* Receive time-out of the connection's device context, in milliseconds. */
#define FINGER_DEVICE_TIMEOUT_MS 80u
/* Bound of every device query the service makes while connecting and
 * checking liveness: without one a device that stops answering would hold
 * the caller forever. */
#define FINGER_DEVICE_QUERY_TIMEOUT_MS 3000u
/* Session key and challenge lengths; the signature is r then s. */
#define FINGER_DEVICE_SESSION_KEY_SIZE 16u
#define FINGER_DEVICE_CHALLENGE_SIZE 32u
#define FINGER_DEVICE_SIGNATURE_SIZE 64u
/* Most fingers handled per user and request. */
#define FINGER_DEVICE_MAX_FINGERS 100u
/* Step of the waits for a request flag to drop, in milliseconds. */
#define FINGER_DEVICE_YIELD_STEP_MS 20u

/* Features derived at connection. */
struct fingerDevFeature {
  uint32_t m_fpdata_type;     /* finger-record kind the device lists and enrols: 1 */
  unsigned char m_sn_binding; /* 1: host records belong to a device by its serial number */
  uint32_t m_product_id;      /* from the device information; logged only */
  uint32_t m_match_place;     /* where its fingers are matched: the place its host records carry */
};

class fingerDevice {
 public:
  /* The candidates the configuration accepts, in enumeration order: with
   * hardware type usb every device of an accepted type; with a serial type
   * only a device whose name equals one of "uart_paths" exactly. Null
   * `out`: *ioCount = the number of candidates. A smaller *ioCount:
   * BUFFER_TOO_SMALL with the number. Null ioCount: ARGUMENTBAD.
   * Configuration and library codes pass through. No device: 0 with count 0. */
  static uint32_t enumDevice(_COSAPI_ENUM_ELEMENT* out, uint64_t* ioCount);
  static uint32_t enumDevice(deviceConfig* config, _COSAPI_ENUM_ELEMENT* out, uint64_t* ioCount);

  /* A device for `element`, configured by `config` (not owned; it must
   * outlive the device). The locks are named after the element's device
   * name. When one of them cannot be made the object is half-built:
   * constructionResult() tells, and connect() refuses with it. */
  explicit fingerDevice(const _COSAPI_ENUM_ELEMENT* element);
  fingerDevice(const _COSAPI_ENUM_ELEMENT* element, deviceConfig* config);
  /* As above, with the host finger store under `storageRoot` (the service
   * uses "/etc/korvane/ko210/storage/"). */
  fingerDevice(const _COSAPI_ENUM_ELEMENT* element, deviceConfig* config, const char* storageRoot);
  /* shutdown(), then destroys the locks. */
  ~fingerDevice();
  fingerDevice(const fingerDevice&) = delete;
  fingerDevice& operator=(const fingerDevice&) = delete;

  /* 0 when the three locks exist, else the lock's code (MUTEX_ERROR). */
  uint32_t constructionResult() const { return m_construct_result; }

  /* The device context of the connection: write then read, command 0, the
   * configuration's "uart_baudrate" (57600 when it cannot be read), no flow
   * control, 8 data bits (code 3), no parity, one stop bit, a receive
   * time-out of 80 ms; every other field 0. Null: ARGUMENTBAD. Returns the
   * code of the baud-rate query (the context is filled in any case). */
  uint32_t getDeviceContext(_cosDeviceContext* ctx);

  /* Makes the connection live. On a connected device without `force`: one
   * liveness query, and a full connection when it fails. With `force` or
   * when not connected: a full connection (connect, information, session
   * key, signature check). A failed full connection leaves the device
   * closed (MUTEX_ERROR for a half-built object, NOT_SUPPORTED for a device
   * type whose fingerprint object neither enrols, verifies nor lists fingers
   * (none, or an image-only sensor's), CRYPTO_FAIL for a signature
   * that does not verify or a missing verification key, else the library's
   * code). */
  uint32_t connect(unsigned char force);

  /* Closes the library connection when connected; returns 0. */
  uint32_t disconnect();

  /* Hook for refusing devices by their information: accepts every device. */
  uint32_t checkDeviceSupported();

  /* 0 for a device type listed as match-on-host, NOT_SUPPORTED otherwise. */
  static uint32_t isMOH(_COSAPI_COSTYPE type);

  /* Features of a device: kind 1, the product id of `info`, serial binding
   * unless the type is match-on-host and the device matches on the host too,
   * and the match place. `matchPlace` is COSAPI_GetFPMatchPlace's answer: a
   * device that keeps the templates in its own slots always binds its records
   * to its serial number, whatever its type, since a record names a slot of
   * that one device. Null arguments: ARGUMENTBAD. */
  static uint32_t getFeature(_COSAPI_COSTYPE type, uint32_t matchPlace, const _COSAPI_DevInfo* info,
                             fingerDevFeature* out);

  /* --- Claim, abort, list, delete, rename --- */

  /* 0 with no current claimer or an equal text; DEV_BUSY for another text;
   * ARGUMENTBAD for null. Takes no lock. */
  uint32_t checkClaimer(const char* claimer);

  /* Sets the claimer when there is none (a copy of the text), else checks
   * it (0 or DEV_BUSY). Ends a running enrolment or verification with
   * DEV_OP_CANCEL. Null: ARGUMENTBAD. */
  uint32_t claim(const char* claimer);

  /* Clears the claimer when `claimer` matches it (0; DEV_BUSY otherwise; 0
   * when there is none). Waits until a running operation has ended. */
  uint32_t unclaim(const char* claimer);

  /* Abort request: checks a non-null claimer (null: the worker's own use),
   * sends the device's abort command, waits until a running worker has left
   * its status loop (it ends with DEV_OP_CANCEL) and clears the capturing
   * state. 0 or the claimer's code. */
  uint32_t stopEnroll(const char* claimer);
  uint32_t stopVerify(const char* claimer);

  /* The names of the user's fingers valid on this device, in store order, as
   * one buffer of zero-terminated texts ended by an empty text (two zero
   * bytes when there are none), to be freed with freeFingerNames. Names that
   * are not valid UTF-8 are left out. Null user id or output ARGUMENTBAD;
   * more than 100 valid records BUFFER_TOO_SMALL; claimer, store and library
   * codes pass through (then *names is null). */
  uint32_t listFingers(const char* claimer, const char* userId, char** names);
  /* Frees a buffer of listFingers. Null: ARGUMENTBAD. */
  static uint32_t freeFingerNames(char* names);

  /* Deletes the user's fingers named `fingerName` that are valid on this
   * device from the host store and from the device. A name that does not
   * exist: 0, nothing changes. A failed deletion is returned. */
  uint32_t deleteFingerByName(const char* claimer, const char* userId, const char* fingerName);
  /* Deletes all the user's fingers valid on this device, host records and
   * device fingers, then the user's directory when at least one was found.
   * None found: 0, nothing changes. A failed deletion is returned. */
  uint32_t deleteAllFingersByUserId(const char* claimer, const char* userId);
  /* Renames the user's finger; IN_DATA_INVALID when a finger valid on this
   * device already has the new name; a name that does not exist: 0, nothing
   * changes. Null texts ARGUMENTBAD. */
  uint32_t renameFinger(const char* claimer, const char* userId, const char* fingerName, const char* newName);

  /* The device filter for `record` (a _ko_store_data*): see checkInThisDevice.
   * It takes the exchange lock (after the store's records lock, which the
   * store holds when it calls a filter) and never calls the store. */
  uint32_t isFingerInDevice(const void* record);

  /* --- Workers --- */

  /* Start an enrolment of a finger named `fingerName` for `userId`, a
   * verification of `userId`'s fingers (`tryCount` bad images restart it; a
   * count above every reachable value, such as a widened -1, never gives up),
   * or a reset (every finger on the device and the whole host store).
   * 0 when the worker runs; DEV_STATE_INVALID at once while an operation
   * runs; ARGUMENTBAD for null or over-long texts; IN_DATA_INVALID for an
   * enrolment under a name the user already has on this device; DEV_BUSY for a claimer
   * mismatch; library codes of the enrolment's preparation; UNKOWN when the
   * thread cannot be started. `callback` may be null; `user` comes back as
   * `data` of the final report. */
  uint32_t startEnroll(const char* claimer, const char* userId, const char* fingerName,
                       fingerStatusCallback callback, void* user);
  uint32_t startVerify(const char* claimer, const char* userId, uint64_t tryCount, fingerStatusCallback callback,
                       void* user);
  uint32_t startReset(const char* claimer, fingerStatusCallback callback, void* user);

  /* Ends a running operation (abort request and device abort; the worker
   * reports DEV_OP_CANCEL), waits for the worker and disconnects. Later
   * operations that need the device fail with CONNECT_FAIL.
   * Idempotent; the destructor calls it. */
  void shutdown();

  /* 1 from a successful start until the worker's stop sequence. */
  bool isCapturing() const { return m_capturing != 0; }

  const _COSAPI_ENUM_ELEMENT& element() const { return m_element; }
  const _COSAPI_DevInfo& deviceInfo() const { return m_dev_info; }
  const fingerDevFeature& feature() const { return m_feature; }
  _COSAPIContext* handle() const { return m_handle; }
  bool isConnected() const { return m_connected != 0; }
  /* Exchanges on this device that answered a broken link (the codes on
   * which a verification connects the device again: no answer, a reply that
   * cannot be read or deciphered, the device gone), counted since the object
   * was made. A check of the device vouches for it only while this count
   * stays as it was when the check began and isConnected() holds (a failed
   * reconnection leaves the device closed). Reading it costs no exchange. */
  uint64_t linkFaults() const { return m_link_faults.load(); }

 private:
  /* Worker entries (thread functions) and their status loops. */
  static int32_t enrollThread(void* param);
  static int32_t verifyThread(void* param);
  static int32_t resetThread(void* param);
  uint32_t getEnrollStatus(const char* userId, const char* fingerName, fingerStatusCallback callback, void* user);
  uint32_t getVerifyStatus(const char* userId, uint64_t tryCount, fingerStatusCallback callback, void* user);
  /* One verification of the user's fingers on this device; the final code. */
  uint32_t verifyPass(const char* userId, uint64_t tryCount, fingerStatusCallback callback, void* user);
  /* The user's host records of fingers this device holds, as device records
   * in `records` (*count of them); DEV_DATA_NOT_FOUND when there are none. */
  uint32_t userDeviceRecords(const char* userId, recordArray& records, uint64_t* count);
  /* Starts the verification of `message` and polls it to its end: reports the
   * notices, restarts after a bad image (up to tryCount) or a lost connection
   * (three times), stops on an abort or claim. The device's final code;
   * results and *resultCount hold its last answer. */
  uint32_t pollVerification(const _cosDeviceContext& ctx, const char* userId, uint64_t tryCount,
                            fingerStatusCallback callback, void* user, _COSAPI_VerifyFPMessage* message,
                            _COSAPI_VerifyFPResult* results, uint64_t* resultCount);
  uint32_t getResetStatus(fingerStatusCallback callback, void* user);
  /* Notes every template the device lists, before a reset parts them from
   * their records; a failure is logged only. */
  void notePresentTemplates();
  static uint32_t printFPRecords(const _COSAPI_FPRecord* records, uint64_t count);

  /* The part of a start shared by the three kinds: checks, the kind's own
   * preparation (`prepare`, run under the operation lock), the worker. */
  template <class Prepare>
  uint32_t startWorker(const char* claimer, int32_t (*entry)(void*), fingerThreadParam* param, Prepare&& prepare);
  /* Run after every status poll of an enrolment or verification worker:
   * 0 to go on, DEV_OP_CANCEL when an abort or a claim ends the operation. */
  uint32_t yieldCheck();
  uint32_t abortRequest(const char* claimer, const char* what);
  /* The device's finger list (kind m_fpdata_type), 100 records. With
   * `sweep`, the noted templates that no record names are removed first
   * (see removeNotedTemplates); the caller must hold the store
   * still: no enrolment may be between writing a template and writing its
   * record. The list, the verification, the enrolment's start, the deletions
   * and the renaming read it with the sweep; a list made while a worker runs
   * (an enrolment, a verification or a reset) reads it without.
   * On a device whose templates the host keeps, an empty list is a template
   * store that may be away, whatever its directory holds: while records of
   * this device name templates, or record files that cannot be read may, it
   * is DEV_STORAGE_ERROR (see checkTemplateStore), and on an empty list no
   * sweep runs at all (the note is kept for the store that may come
   * back). */
  uint32_t readDeviceList(_COSAPI_FPRecord** list, uint64_t* count, bool sweep);
  /* For an empty finger list. On the match-on-host road a template store
   * that lists no template may be away, whether its directory is missing or
   * exists (a mount point not mounted yet, a restore that has made the
   * directory and not its files, a file system holding only lost+found):
   * *absent is set (no noted template is settled on it), and while records
   * of this device (the device filter answers 0) name templates the answer
   * is DEV_STORAGE_ERROR, logged at warning level with the number of
   * records, whether the store is missing or lists no template, and the
   * mend (put the store back, or reset the device). So it is while a record
   * file of any user cannot be read (the store passes it over: cut short,
   * grown, a link, a directory or a fifo in a record's place), whatever
   * readable records there are: what it named is not known, so it may name
   * a template; the warning names such files (the first few) and adds
   * their mend (remove or mend them). With no such record and no such file
   * the store is empty: 0, and the next enrolment fills it. The failures of
   * the store's state query (PERMISSION_INVALID for a link or a file in its
   * place, DEV_STORAGE_ERROR for one that cannot be examined) and of the
   * records scan pass through. 0 (and *absent false) on the other road. The
   * store scan takes its records lock: not called with the exchange lock
   * held. */
  uint32_t checkTemplateStore(bool* absent);
  /* On a device whose templates the host keeps (no serial binding), what is
   * about to part a template from its records (an enrolment, a deletion, a
   * reset) notes its index in the store first and drops it once done
   * (fingerStorage::noteTemplates). An index left in the note (a crash, a
   * failure halfway) names a template that may be named by no record: each
   * noted template among the `count` listed ones is removed when every
   * record could be read and none names it. The indexes that need the note
   * no more (no longer listed, named by a record, or removed now) are
   * dropped from it. Nothing else is removed: a template that no record
   * names for any other reason stays (it matches nobody). A module that
   * keeps its fingers in its own slots never acts on the note. True when
   * something was removed. */
  bool removeNotedTemplates(const _COSAPI_FPRecord* list, uint64_t count);
  uint32_t deleteFingers(const char* claimer, const char* userId, const char* fingerName, bool wholeUser);
  /* Starts the module's enrolment under the lowest index free on the device
   * (`list`, its `count` fingers) that no record of any user names; when the
   * module refuses that index as beyond its storage (DEV_STORAGE_ERROR),
   * under the lowest index free on the device, whose records are removed
   * first. What keeps a record from being read (a user entry that is no
   * directory included: its records come back with it), and the module's
   * answer, are returned. The caller holds the operation lock, no worker runs. */
  uint32_t enrolAtFreeIndex(const _COSAPI_FPRecord* list, uint64_t count);

  /* Runs f(handle) under the exchange lock: one device exchange at a time.
   * Without an open connection (shut down, or a reconnection failed) nothing
   * is sent and the answer is CONNECT_FAIL. An answer that breaks the link
   * is counted in linkFaults().
   * Lock order: the host store's records lock comes before this one (the
   * store calls the device filter, isFingerInDevice, with its records lock
   * held, and the filter takes this lock). So `f` never calls the host store,
   * and nothing that holds this lock does. */
  template <class F>
  uint32_t exchange(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(m_exchange_mutex);
    if (m_handle == nullptr) return COS_ERR_CONNECT_FAIL;
    const uint32_t ret = f(m_handle);
    if (breaksLink(ret)) ++m_link_faults;
    return ret;
  }
  /* Whether an exchange's code says the link is broken (see linkFaults). */
  static bool breaksLink(uint32_t code);
  /* Copies of the connection's information and features. */
  _COSAPI_DevInfo devInfoSnapshot();
  fingerDevFeature featureSnapshot();

  uint32_t fullConnect();
  /* Per-call context of the service's queries: defaults, bounded in time. */
  static _cosDeviceContext queryContext();
  uint32_t authenticate(const unsigned char* publicKey);

  COMMUTIL_MUTEX_HANDLE m_op_mutex = nullptr;
  COMMUTIL_MUTEX_HANDLE m_get_list_mutex = nullptr;
  COMMUTIL_MUTEX_HANDLE m_abort_mutex = nullptr;
  _COSAPI_ENUM_ELEMENT m_element{};
  /* Handle, information and features of the connection: changed and read
   * under m_exchange_mutex. */
  _COSAPIContext* m_handle = nullptr;
  _COSAPI_DevInfo m_dev_info{};
  fingerDevFeature m_feature{};
  std::atomic<unsigned char> m_connected{0};
  std::atomic<uint64_t> m_link_faults{0};
  /* Request flags that an operation holding the locks polls between
   * exchanges. Each counts the requesters waiting or working, so two
   * requesters never lower each other's request. */
  std::atomic<unsigned> m_aborting{0};
  std::atomic<unsigned> m_getting_list{0};
  std::atomic<unsigned> m_claiming{0};
  std::atomic<unsigned> m_connecting{0};
  /* Worker of the last started operation, or null, with its parameters;
   * both changed under m_start_mutex. */
  COMMUTIL_THREAD_HANDLE m_thread = nullptr;
  fingerThreadParam* m_thread_param = nullptr;
  std::atomic<unsigned char> m_capturing{0};
  /* Worker state: idle (also: finished, the handle waits to be joined),
   * running its status loop, or stopping after it. */
  enum : unsigned char { WORKER_IDLE = 0, WORKER_RUNNING = 1, WORKER_STOPPING = 2 };
  std::atomic<unsigned char> m_worker_state{WORKER_IDLE};
  /* A start returns once its worker holds the locks of its status loop, so
   * a request made right after the start is seen by the worker (it would
   * otherwise take the locks first and never learn of it). Bounded by
   * kWorkerReadyWaitMs. */
  static constexpr uint64_t kWorkerReadyWaitMs = 10000;
  void announceWorkerReady();
  std::mutex m_ready_mutex;
  std::condition_variable m_ready_cv;
  bool m_worker_ready = false;
  /* The index the last enrolment noted (host-kept templates): set by its
   * start under the operation lock, read by its worker under that lock. */
  uint64_t m_enrol_index = 0;
  /* Set by shutdown(): no start and no connection any more. */
  std::atomic<unsigned char> m_closed{0};
  /* Current claimer (owned), or null; under m_claimer_mutex. */
  char* m_claimer = nullptr;

  std::recursive_mutex m_exchange_mutex;
  /* Held while the note of templates is acted on as one step: by a
   * reconciliation (removeNotedTemplates), and by a deletion from noting its
   * indexes to dropping them, so that a list on the main loop never takes a
   * deleted finger's index for named by the record that is about to go.
   * Taken after the operation and list locks, before the store's records
   * lock and the exchange lock. */
  std::mutex m_note_mutex;
  std::mutex m_claimer_mutex;
  std::mutex m_start_mutex;

  deviceConfig* m_config = nullptr;
  fingerStorage* m_storage = nullptr;
  uint32_t m_construct_result = 0;
};

#endif
