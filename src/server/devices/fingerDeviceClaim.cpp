// fingerDevice: claimer, abort requests, finger list, delete and rename.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "fingerDevice.h"
#include "fingerStorage.h"

namespace {

constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;
constexpr uint32_t LOG_LEVEL_WARNING = 2;
#define FD_LOG(...) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, __VA_ARGS__)
#define FD_ENTER() FD_LOG("enter function %s", __func__)
#define FD_LEAVE(code) FD_LOG("leave function %s, return code 0x%x", __func__, (code))

const char* codeName(uint32_t code) { return COSCommon_GetCOSReturnString(code); }

/* Host records of one request: at most 100, each 30893 bytes, so on the heap. */
struct storeArray {
  _ko_store_data* data = nullptr;
  storeArray() = default;
  ~storeArray() { free(data); }
  storeArray(const storeArray&) = delete;
  storeArray& operator=(const storeArray&) = delete;
  bool allocate(size_t count) {
    free(data);
    data = static_cast<_ko_store_data*>(calloc(count, sizeof(_ko_store_data)));
    return data != nullptr;
  }
};

/* getValidStores into `stores` with room for at most
 * FINGER_DEVICE_MAX_FINGERS records (more valid ones give BUFFER_TOO_SMALL),
 * but no more than the user's directory holds record files: every valid
 * record is one of them, so a user with a few fingers does not cost 100
 * zeroed records (3 MB) per request. A record written between the count and
 * the walk is taken by a second walk. */
uint32_t validStores(const fingerStorage& storage, const char* userId, const _COSAPI_FPRecord* device,
                     uint64_t listed, const void* self, const char* fingerName, storeArray* stores, uint64_t* count) {
  uint64_t files = 0;
  uint32_t ret = storage.readFingers(userId, nullptr, &files);
  if (ret != COS_OK) return ret;
  uint64_t room = std::clamp<uint64_t>(files, 1, FINGER_DEVICE_MAX_FINGERS);
  for (int walk = 0; walk < 2; ++walk) {
    if (!stores->allocate(room)) return COS_ERR_HOST_MEMORY;
    *count = room;
    ret = storage.getValidStores(userId, device, listed, stores->data, count, checkInThisDevice, self, fingerName);
    if (ret != COS_ERR_BUFFER_TOO_SMALL || room == FINGER_DEVICE_MAX_FINGERS) break;
    room = std::min<uint64_t>(*count, FINGER_DEVICE_MAX_FINGERS);
  }
  return ret;
}

/* Host records a reconciliation handed out, and a store filter that takes
 * exactly those (byte for byte). It takes no lock. */
struct storeSet {
  const _ko_store_data* data;
  uint64_t count;
};
uint32_t isOneOf(const _ko_store_data* record, const void* context) {
  const storeSet* set = static_cast<const storeSet*>(context);
  if (record == nullptr || set == nullptr) return COS_ERR_ARGUMENTBAD;
  for (uint64_t i = 0; i < set->count; ++i)
    if (std::memcmp(record, &set->data[i], sizeof *record) == 0) return COS_OK;
  return COS_ERR_IN_DATA_INVALID;
}

}  // namespace

uint32_t checkInThisDevice(const _ko_store_data* record, const void* device) {
  if (record == nullptr || device == nullptr) return COS_ERR_ARGUMENTBAD;
  return const_cast<fingerDevice*>(static_cast<const fingerDevice*>(device))->isFingerInDevice(record);
}

uint32_t fingerDevice::isFingerInDevice(const void* record) {
  if (record == nullptr) return COS_ERR_ARGUMENTBAD;
  const _ko_store_data* r = static_cast<const _ko_store_data*>(record);
  std::lock_guard<std::recursive_mutex> lock(m_exchange_mutex);
  // A record names a slot of a module or a template of the host, as its
  // place tells: never a finger of a device that matches elsewhere, though
  // both keep their records in the one store under the same kind of index.
  const uint32_t place = koStorePlace(*r);
  if (place != KO_STORE_PLACE_UNTOLD && place != m_feature.m_match_place) return COS_ERR_IN_DATA_INVALID;
  const bool sameSerial = std::memcmp(r->serial, m_dev_info.serialNumber, sizeof m_dev_info.serialNumber) == 0;
  // A module that keeps its fingers owns the records of its serial number
  // alone, told or not.
  if (m_feature.m_sn_binding) return sameSerial ? COS_OK : COS_ERR_IN_DATA_INVALID;
  if (place != KO_STORE_PLACE_UNTOLD) return COS_OK;
  // The host keeps the templates of every match-on-host module alike. A
  // record that does not tell its road (written before records told it) is
  // this road's for sure when it carries the serial number of the module
  // attached; otherwise it may be a record of a match-on-card module's slot
  // of the same number, and the store lets it name a template only when no
  // other record names that template.
  static const unsigned char none[sizeof m_dev_info.serialNumber] = {};
  if (sameSerial && std::memcmp(m_dev_info.serialNumber, none, sizeof none) != 0) return COS_OK;
  return KO_STORE_UNSURE;
}

_COSAPI_DevInfo fingerDevice::devInfoSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(m_exchange_mutex);
  return m_dev_info;
}

fingerDevFeature fingerDevice::featureSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(m_exchange_mutex);
  return m_feature;
}

uint32_t fingerDevice::checkClaimer(const char* claimer) {
  FD_ENTER();
  uint32_t ret = COS_OK;
  if (claimer == nullptr) {
    FD_LOG("claimer = %s", "null");
    ret = COS_ERR_ARGUMENTBAD;
  } else {
    FD_LOG("claimer = %s", claimer);
    std::lock_guard<std::mutex> lock(m_claimer_mutex);
    if (m_claimer == nullptr) {
      FD_LOG("no claimer yet, treat as success");
    } else if (std::strcmp(m_claimer, claimer) != 0) {
      FD_LOG("invalid claimer %s, current claimer = %s", claimer, m_claimer);
      ret = COS_ERR_DEV_BUSY;
    }
  }
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::claim(const char* claimer) {
  FD_ENTER();
  if (claimer == nullptr) {
    FD_LEAVE(COS_ERR_ARGUMENTBAD);
    return COS_ERR_ARGUMENTBAD;
  }
  FD_LOG("claimer = %s", claimer);
  uint32_t ret = COS_OK;
  ++m_claiming;
  CommUtil_Mutex_Lock(m_op_mutex);
  bool haveClaimer;
  {
    std::lock_guard<std::mutex> lock(m_claimer_mutex);
    haveClaimer = m_claimer != nullptr;
  }
  if (haveClaimer) {
    ret = checkClaimer(claimer);
  } else {
    FD_LOG("no claimer yet, set current claimer = %s", claimer);
    char* copy = strdup(claimer);
    if (copy == nullptr) {
      ret = COS_ERR_HOST_MEMORY;
    } else {
      std::lock_guard<std::mutex> lock(m_claimer_mutex);
      free(m_claimer);
      m_claimer = copy;
    }
  }
  --m_claiming;
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::unclaim(const char* claimer) {
  FD_ENTER();
  if (claimer == nullptr) {
    FD_LEAVE(COS_ERR_ARGUMENTBAD);
    return COS_ERR_ARGUMENTBAD;
  }
  uint32_t ret = COS_OK;
  CommUtil_Mutex_Lock(m_op_mutex);
  ret = checkClaimer(claimer);
  if (ret == COS_OK) {
    std::lock_guard<std::mutex> lock(m_claimer_mutex);
    free(m_claimer);
    m_claimer = nullptr;
  }
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::abortRequest(const char* claimer, const char* what) {
  if (claimer != nullptr) {
    uint32_t ret = checkClaimer(claimer);
    if (ret != COS_OK) return ret;
  }
  ++m_aborting;
  CommUtil_Mutex_Lock(m_abort_mutex);
  FD_LOG("aborting %s...", what);
  const _cosDeviceContext ctx = queryContext();
  exchange([&](_COSAPIContext* h) { return COSAPI_AbortFP(h, &ctx); });
  FD_LOG("abort %s over", what);
  --m_aborting;
  CommUtil_Mutex_Unlock(m_abort_mutex);
  // A running worker leaves its status loop (and releases this lock) now.
  CommUtil_Mutex_Lock(m_op_mutex);
  CommUtil_Mutex_Unlock(m_op_mutex);
  m_capturing = 0;
  return COS_OK;
}

uint32_t fingerDevice::stopEnroll(const char* claimer) {
  FD_ENTER();
  uint32_t ret = abortRequest(claimer, "enroll");
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::stopVerify(const char* claimer) {
  FD_ENTER();
  uint32_t ret = abortRequest(claimer, "verify");
  FD_LEAVE(ret);
  return ret;
}

bool fingerDevice::removeNotedTemplates(const _COSAPI_FPRecord* list, uint64_t count) {
  // Only the templates that an enrolment, a deletion or a reset noted before
  // it parted them from their records are taken for leftovers. Any other
  // template that no record names may belong to records that cannot be seen
  // now (a store moved aside, a user directory in a backup, a store made
  // anew meanwhile), and removing it would let the next enrolment give its
  // index to somebody else. A module that keeps its fingers in its own
  // slots has nothing of the kind: a note (of a host-kept store the module
  // replaced) names no slot of it.
  if (featureSnapshot().m_sn_binding != 0) return false;
  std::lock_guard<std::mutex> lock(m_note_mutex);
  std::vector<uint64_t> noted;
  uint32_t rc = m_storage->notedTemplates(&noted);
  if (rc != COS_OK || noted.empty()) return false;
  // The noted templates that are still there; the others need the note no
  // more.
  std::vector<const _COSAPI_FPRecord*> left;
  std::vector<uint64_t> settled;
  for (uint64_t index : noted) {
    const _COSAPI_FPRecord* found = nullptr;
    for (uint64_t i = 0; i < count && found == nullptr; ++i)
      if (list[i].kind == COSAPI_FP_INDEX && list[i].value == index) found = &list[i];
    if (found != nullptr)
      left.push_back(found);
    else
      settled.push_back(index);
  }
  std::vector<uint64_t> named;
  fingerStoreScan scan;
  if (!left.empty()) {
    rc = m_storage->namedIndexes(checkInThisDevice, this, &named, &scan);
    if (rc != COS_OK) {
      FD_LOG("finger records cannot all be read (%s): the %zd noted templates are left as they are", codeName(rc),
             left.size());
      left.clear();
    } else if (!scan.passedOverFiles.empty()) {
      FD_LOG("%zd finger record files are no records: the %zd noted templates are left as they are",
             scan.passedOverFiles.size(), left.size());
      left.clear();
    }
  }
  bool removed = false;
  const _cosDeviceContext ctx = queryContext();
  for (const _COSAPI_FPRecord* record : left) {
    const uint64_t index = record->value;
    if (std::binary_search(named.begin(), named.end(), index)) {
      settled.push_back(index);  // a record names it: it is somebody's finger
      continue;
    }
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING, "noted template %zd is named by no finger record: removing it",
                 static_cast<size_t>(index));
    rc = exchange([&](_COSAPIContext* h) { return COSAPI_DeleteFP(h, &ctx, record, 1); });
    FD_LOG("COSAPI_DeleteFP return %s", codeName(rc));
    if (rc != COS_OK) continue;  // noted still: the next reconciliation tries again
    settled.push_back(index);
    removed = true;
  }
  rc = m_storage->dropNotedTemplates(settled);
  if (rc != COS_OK) FD_LOG("dropNotedTemplates return %s", codeName(rc));
  return removed;
}

uint32_t fingerDevice::checkTemplateStore(bool* absent) {
  // The host road's template store lists no fingers both when it is empty
  // (no finger enrolled yet, or every one deleted: the library removes the
  // store with its last template, or keeps it holding only entries that are
  // not its own) and when it is away with every template in it (a restore
  // under way, a mount not there yet). Away, it need not be
  // missing: a mount point whose file system is not mounted yet, a restore
  // that has made the directory and not yet its files, a fresh file system
  // holding only lost+found, all list no template. Taken for empty, such a
  // store would make every record of the calling user stale and removed,
  // and the next enrolment would hand out the indexes the records named, so
  // that a finger enrolled then would match as the returning user's. The
  // service removes records before their templates and keeps the templates
  // when the records cannot go, so records never name templates of a store
  // that lists none, except while it is away: whatever its directory holds,
  // an empty store is harmless only while no record of this device names a
  // template (the first enrolment on this machine, or every finger
  // deleted). While records name templates nothing goes on: every reading
  // of the list answers a storage error, nothing is removed, and the log
  // says what to do. Records the device filter cannot place (another
  // device's, or not surely this one's) do not count. A record file that
  // cannot be read (cut short, grown, a link, a directory or a fifo in a
  // record's place) does: what it named is not known, whoever's it is and
  // whichever road it was of, so it may be the record of a template in the
  // store that is away, and the next enrolment would get that template's
  // index just the same. Its mend is the store put back, the file removed
  // or mended, or a reset. The scan of every record is made only for an
  // empty list.
  *absent = false;
  if (featureSnapshot().m_match_place != KO_STORE_PLACE_HOST) return COS_OK;
  const _cosDeviceContext ctx = queryContext();
  uint32_t state = COSAPI_FP_STORE_PRESENT;
  uint32_t ret = exchange([&](_COSAPIContext* h) { return COSAPI_GetFPStoreState(h, &ctx, &state); });
  FD_LOG("COSAPI_GetFPStoreState return %s, state = %u", codeName(ret), state);
  if (ret != COS_OK) return ret;
  *absent = true;
  uint64_t naming = 0;
  fingerStoreScan scan;
  ret = m_storage->recordsNamingIndexes(checkInThisDevice, this, &naming, &scan);
  const size_t unread = scan.passedOverFiles.size();
  FD_LOG("recordsNamingIndexes return %s, count = %zd, passed over = %zd", codeName(ret), static_cast<size_t>(naming),
         unread);
  if (ret != COS_OK || (naming == 0 && unread == 0)) return ret;
  const bool missing = state == COSAPI_FP_STORE_ABSENT;
  const std::string files = scan.passedOverText();
  if (naming == 0) {
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                 "the template store %s while %zd finger record files that cannot be read may name templates in "
                 "it (%s): no finger is listed, enrolled, verified, renamed or removed until the template store "
                 "is put back, those files are removed or mended, or the device is reset",
                 missing ? "is missing" : "lists no template", unread, files.c_str());
    return COS_ERR_DEV_STORAGE_ERROR;
  }
  const std::string besides =
      unread == 0 ? std::string()
                  : "; " + std::to_string(unread) + " finger record files that cannot be read may name templates "
                                                   "in it as well (" + files + ")";
  if (missing)
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                 "the template store is missing while %zd finger records name templates in it: no finger is "
                 "listed, enrolled, verified, renamed or removed until the template store is put back, or the "
                 "device is reset%s",
                 static_cast<size_t>(naming), besides.c_str());
  else
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL_WARNING,
                 "the template store lists no template while %zd finger records name templates in it (a file "
                 "system not mounted yet, a restore not done): no finger is listed, enrolled, verified, renamed "
                 "or removed until the template store is put back, or the device is reset%s",
                 static_cast<size_t>(naming), besides.c_str());
  return COS_ERR_DEV_STORAGE_ERROR;
}

uint32_t fingerDevice::readDeviceList(_COSAPI_FPRecord** list, uint64_t* count, bool sweep) {
  *list = nullptr;
  *count = 0;
  // A device shut down while the caller waited for its lock has no
  // connection any more.
  if (m_closed) return COS_ERR_CONNECT_FAIL;
  _COSAPI_FPRecord* records = nullptr;
  uint32_t ret = COSAPI_NewFPRecord(FINGER_DEVICE_MAX_FINGERS, &records);
  FD_LOG("COSAPI_NewFPRecord return %s", codeName(ret));
  if (ret != COS_OK) return ret;
  const uint32_t kind = featureSnapshot().m_fpdata_type;
  const _cosDeviceContext ctx = queryContext();
  uint64_t n = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t i = 0; i < FINGER_DEVICE_MAX_FINGERS; ++i) records[i].kind = kind;
    n = FINGER_DEVICE_MAX_FINGERS;
    ret = exchange([&](_COSAPIContext* h) { return COSAPI_GetFPList(h, &ctx, records, &n); });
    FD_LOG("COSAPI_GetFPList return %s, fpCount = %zd", codeName(ret), static_cast<size_t>(n));
    if (ret == COS_OK && n > FINGER_DEVICE_MAX_FINGERS) ret = COS_ERR_BUFFER_TOO_SMALL;
    // An empty list of the first reading may be a template store that is
    // away (checkTemplateStore). After a removal of ours the store may be
    // gone because we emptied it: the second reading is taken as it comes.
    bool absent = false;
    if (ret == COS_OK && pass == 0 && n == 0) ret = checkTemplateStore(&absent);
    // No noted template is settled on a template store that may be away: the
    // note of an interrupted enrolment stays for the store that comes back.
    // After a removal the list is read once more.
    if (ret != COS_OK || pass == 1 || !sweep || absent || !removeNotedTemplates(records, n)) break;
  }
  if (ret != COS_OK) {
    COSAPI_DeleteFPRecord(records, FINGER_DEVICE_MAX_FINGERS);
    return ret;
  }
  *list = records;
  *count = n;
  return COS_OK;
}

uint32_t fingerDevice::listFingers(const char* claimer, const char* userId, char** names) {
  FD_ENTER();
  if (names != nullptr) *names = nullptr;
  // Checked before anything logs the caller's text.
  if (userId == nullptr || names == nullptr || fingerStorage::validateUserId(userId) != COS_OK) {
    FD_LEAVE(COS_ERR_ARGUMENTBAD);
    return COS_ERR_ARGUMENTBAD;
  }
  FD_LOG("userId: %s", userId);
  ++m_getting_list;
  CommUtil_Mutex_Lock(m_get_list_mutex);

  recordArray device;
  uint64_t listed = 0;
  storeArray stores;
  uint64_t storeCount = 0;
  uint32_t ret = checkClaimer(claimer);
  if (ret == COS_OK) {
    uint32_t rc = m_storage->reorderFinger(userId);
    FD_LOG("reorderFinger return %s", codeName(rc));
    // An enrolment that yields to this list may have written its template
    // and not yet its record: templates are left alone while one runs.
    ret = readDeviceList(&device.data, &device.count, m_worker_state.load() != WORKER_RUNNING);
    listed = device.count;
    device.count = device.data != nullptr ? FINGER_DEVICE_MAX_FINGERS : 0;  // the array's size, for freeing
  }
  if (ret == COS_OK) {
    ret = validStores(*m_storage, userId, device.data, listed, this, nullptr, &stores, &storeCount);
    FD_LOG("getValidStores return %s, storeCount = %zd", codeName(ret), static_cast<size_t>(storeCount));
  }
  if (ret == COS_OK) {
    std::vector<std::string> kept;
    size_t total = 2;
    for (uint64_t i = 0; i < storeCount; ++i) {
      std::string_view name = koStoreName(stores.data[i]);
      if (name.empty() || !koStoreIsUtf8(name)) continue;  // cannot travel in a bus reply
      kept.emplace_back(name);
      total += name.size() + 1;
    }
    char* buffer = static_cast<char*>(malloc(total));
    if (buffer == nullptr) {
      ret = COS_ERR_HOST_MEMORY;
    } else {
      size_t at = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        FD_LOG("fingerName[%zd]: %s", i, kept[i].c_str());
        std::memcpy(buffer + at, kept[i].c_str(), kept[i].size() + 1);
        at += kept[i].size() + 1;
      }
      buffer[at] = '\0';
      buffer[at + 1] = '\0';
      *names = buffer;
    }
  }

  --m_getting_list;
  CommUtil_Mutex_Unlock(m_get_list_mutex);
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::freeFingerNames(char* names) {
  if (names == nullptr) return COS_ERR_ARGUMENTBAD;
  free(names);
  return COS_OK;
}

uint32_t fingerDevice::deleteFingers(const char* claimer, const char* userId, const char* fingerName,
                                     bool wholeUser) {
  uint32_t ret = checkClaimer(claimer);
  if (ret == COS_OK) ret = fingerStorage::validateUserId(userId);
  if (ret == COS_OK && fingerName != nullptr) ret = fingerStorage::validateFingerName(fingerName);
  if (ret != COS_OK) return ret;

  recordArray device;
  ret = readDeviceList(&device.data, &device.count, true);
  uint64_t listed = device.count;
  if (ret != COS_OK) return ret;
  device.count = FINGER_DEVICE_MAX_FINGERS;

  storeArray stores;
  uint64_t storeCount = 0;
  ret = validStores(*m_storage, userId, device.data, listed, this, fingerName, &stores, &storeCount);
  FD_LOG("getValidStores return %s, storeCount = %zd", codeName(ret), static_cast<size_t>(storeCount));
  if (ret != COS_OK) return ret;

  recordArray records;
  ret = COSAPI_NewFPRecord(FINGER_DEVICE_MAX_FINGERS, &records.data);
  FD_LOG("COSAPI_NewFPRecord return %s", codeName(ret));
  if (ret != COS_OK) return ret;
  records.count = FINGER_DEVICE_MAX_FINGERS;
  uint64_t recordCount = FINGER_DEVICE_MAX_FINGERS;
  ret = m_storage->getValidRecords(userId, device.data, listed, records.data, &recordCount, checkInThisDevice, this,
                                   fingerName);
  FD_LOG("getValidRecords return %s, fpCount = %zd", codeName(ret), static_cast<size_t>(recordCount));
  if (ret != COS_OK || storeCount == 0) return ret;

  // Where the host keeps the templates, the records go before their
  // templates: the indexes are noted first, so that a crash between the two
  // leaves no template behind for good (the next reconciliation removes the
  // noted ones that no record names; see removeNotedTemplates). A deletion
  // whose note cannot be written removes nothing.
  std::vector<uint64_t> noted;
  std::unique_lock<std::mutex> noting(m_note_mutex, std::defer_lock);
  if (featureSnapshot().m_sn_binding == 0) {
    noting.lock();
    for (uint64_t i = 0; i < recordCount; ++i)
      if (records.data[i].kind == COSAPI_FP_INDEX) noted.push_back(records.data[i].value);
    ret = m_storage->noteTemplates(noted);
    FD_LOG("noteTemplates return %s", codeName(ret));
    if (ret != COS_OK) return ret;
  }
  // Both deletions run; the first failure is the answer. Where the host
  // keeps the templates, they go only when their records went: a record
  // left naming a template of a store that its last deletion removes would
  // make that store's absence look like a store that is away
  // (checkTemplateStore), and every call would be refused until a reset.
  // The templates of records that went meanwhile stay noted, and the next
  // reconciliation removes them.
  uint32_t rc = m_storage->deleteFingers(userId, stores.data, storeCount);
  FD_LOG("deleteFingers return %s", codeName(rc));
  if (ret == COS_OK) ret = rc;
  const bool keepTemplates = rc != COS_OK && featureSnapshot().m_match_place == KO_STORE_PLACE_HOST;
  if (recordCount > 0 && !keepTemplates) {
    const _cosDeviceContext ctx = queryContext();
    rc = exchange([&](_COSAPIContext* h) { return COSAPI_DeleteFP(h, &ctx, records.data, recordCount); });
    FD_LOG("COSAPI_DeleteFP return %s", codeName(rc));
    if (ret == COS_OK) ret = rc;
    // The templates are gone; a note that stays is settled later.
    if (rc == COS_OK && !noted.empty()) {
      rc = m_storage->dropNotedTemplates(noted);
      FD_LOG("dropNotedTemplates return %s", codeName(rc));
    }
  }
  if (wholeUser) {
    rc = m_storage->deleteUser(userId);
    FD_LOG("rmdir return %s", codeName(rc));
    if (ret == COS_OK) ret = rc;
  }
  return ret;
}

uint32_t fingerDevice::deleteFingerByName(const char* claimer, const char* userId, const char* fingerName) {
  FD_ENTER();
  if (fingerStorage::validateUserId(userId) != COS_OK || fingerStorage::validateFingerName(fingerName) != COS_OK) {
    FD_LEAVE(COS_ERR_ARGUMENTBAD);
    return COS_ERR_ARGUMENTBAD;
  }
  FD_LOG("userId: %s, fingerName: %s", userId, fingerName);
  CommUtil_Mutex_Lock(m_op_mutex);
  uint32_t ret = deleteFingers(claimer, userId, fingerName, false);
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::deleteAllFingersByUserId(const char* claimer, const char* userId) {
  FD_ENTER();
  if (fingerStorage::validateUserId(userId) != COS_OK) {
    FD_LEAVE(COS_ERR_ARGUMENTBAD);
    return COS_ERR_ARGUMENTBAD;
  }
  FD_LOG("userId: %s", userId);
  CommUtil_Mutex_Lock(m_op_mutex);
  uint32_t ret = deleteFingers(claimer, userId, nullptr, true);
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}

uint32_t fingerDevice::renameFinger(const char* claimer, const char* userId, const char* fingerName,
                                    const char* newName) {
  FD_ENTER();
  if (claimer == nullptr || fingerStorage::validateUserId(userId) != COS_OK ||
      fingerStorage::validateFingerName(fingerName) != COS_OK || fingerStorage::validateFingerName(newName) != COS_OK) {
    FD_LEAVE(COS_ERR_ARGUMENTBAD);
    return COS_ERR_ARGUMENTBAD;
  }
  FD_LOG("userId: %s, fingerName: %s, newName: %s", userId, fingerName, newName);
  CommUtil_Mutex_Lock(m_op_mutex);
  uint32_t ret = checkClaimer(claimer);
  recordArray device;
  uint64_t listed = 0;
  if (ret == COS_OK) {
    ret = readDeviceList(&device.data, &device.count, true);
    listed = device.count;
    device.count = device.data != nullptr ? FINGER_DEVICE_MAX_FINGERS : 0;
  }
  if (ret == COS_OK) {
    uint64_t count = FINGER_DEVICE_MAX_FINGERS;
    ret = m_storage->getValidStores(userId, device.data, listed, nullptr, &count, checkInThisDevice, this, newName);
    FD_LOG("getValidStores return %s, storeCount = %zd", codeName(ret), static_cast<size_t>(count));
    if (ret == COS_OK && count != 0) {
      FD_LOG("finger with new name exists");
      ret = COS_ERR_IN_DATA_INVALID;
    }
  }
  // The record renamed is one that names the finger on this device for the
  // user (an unsure record only when no other record names its finger).
  storeArray named;
  uint64_t namedCount = 0;
  if (ret == COS_OK) {
    ret = validStores(*m_storage, userId, device.data, listed, this, fingerName, &named, &namedCount);
    FD_LOG("getValidStores return %s, storeCount = %zd", codeName(ret), static_cast<size_t>(namedCount));
  }
  if (ret == COS_OK) {
    const storeSet valid{named.data, namedCount};
    ret = m_storage->renameFinger(userId, fingerName, newName, isOneOf, &valid);
    FD_LOG("renameFinger return %s", codeName(ret));
  }
  CommUtil_Mutex_Unlock(m_op_mutex);
  FD_LEAVE(ret);
  return ret;
}
