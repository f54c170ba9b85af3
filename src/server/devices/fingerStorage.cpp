// One user's records: written under the lowest free number, read in
// ascending order, renumbered, deleted, renamed, and reconciled with the
// device's finger list (see fingerStorage.h for what each call promises, and
// fingerStorageFiles.h for the parts of the store and their lock order).
#include "fingerStorage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "CommUtil_StoreFile.h"
#include "fingerStorageFiles.h"

using namespace fingerStore;

namespace {

// The data buffer of a data record (kind 2), whose value holds its address.
const unsigned char* recordData(const _COSAPI_FPRecord& record) {
  return reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(record.value));
}

// Name of a temporary file of writeRecordAt:
// ".<record>.tmp.<pid>.<counter>.<nanoseconds>". True with the writer's pid.
bool parseTemporaryName(const std::string& name, uint64_t* pid) {
  std::string_view record, tail;
  if (!storeParseTemporaryName(name, &record, pid, &tail)) return false;
  return std::all_of(record.begin(), record.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporary files that an interrupted write (a process killed
// while it wrote) left in a user directory (see storeRemoveLeftover). This
// is housekeeping: what cannot be listed or removed is logged and left for
// the next time.
void removeStaleTemporaries(int dirFd, const std::string& where) {
  std::vector<StoreEntry> entries;
  StoreOutcome listed = storeListDirectory(dirFd, &entries);
  if (!listed.done()) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s cannot be listed for leftover temporary files: %s",
                 where.c_str(), listed.reason().c_str());
    return;
  }
  const time_t now = time(nullptr);
  for (const StoreEntry& entry : entries) {
    uint64_t pid = 0;
    if (entry.type != DT_REG || !parseTemporaryName(entry.name, &pid)) continue;
    int error = 0;
    switch (storeRemoveLeftover(dirFd, entry.name.c_str(), pid, now, &error)) {
      case StoreLeftover::Removed:
        COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "removed stale temporary file %s", entry.name.c_str());
        break;
      case StoreLeftover::RemoveFailed:
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: stale temporary file %s/%s cannot be removed: %s",
                     where.c_str(), entry.name.c_str(), strerror(error));
        break;
      case StoreLeftover::Kept:
        break;
    }
  }
}

// Reads one record file relative to a directory, never through a link. The
// store writes whole records only (write and rename), so a file of any other
// size is damaged for good: cut short by a failing disk, a repair or an

}  // namespace

fingerStorage::fingerStorage(std::string root) : m_root(std::move(root)) {
  if (m_root.empty() || m_root.back() != '/') m_root.push_back('/');
}

uint32_t fingerStorage::fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* fingerName,
                                           const _COSAPI_FPRecord* record, _ko_store_data* out) {
  if (!info || !record || !out) return COS_ERR_ARGUMENTBAD;
  if (validateFingerName(fingerName) != COS_OK) return COS_ERR_ARGUMENTBAD;
  if (record->kind == COSAPI_FP_DATA &&
      (record->length == 0 || record->length > KO_STORE_DATA_MAX || record->value == 0))
    return COS_ERR_DATA_LEN_ERROR;
  if (record->kind != COSAPI_FP_INDEX && record->kind != COSAPI_FP_DATA) return COS_ERR_NOT_SUPPORTED;

  std::memset(out, 0, sizeof(*out));
  std::memcpy(out->version, info->version, sizeof(out->version));
  std::memcpy(out->serial, info->serialNumber, sizeof(out->serial));
  std::memcpy(out->name, fingerName, std::strlen(fingerName));
  out->kind = static_cast<unsigned char>(record->kind);
  if (record->kind == COSAPI_FP_DATA) {
    koStoreSetU32LE(out->length, static_cast<uint32_t>(record->length));
    std::memcpy(out->data, recordData(*record), static_cast<size_t>(record->length));
  } else {
    koStoreSetU32LE(out->length, 4);
    uint32_t index = static_cast<uint32_t>(record->value);
    out->data[0] = static_cast<unsigned char>(index >> 24);
    out->data[1] = static_cast<unsigned char>(index >> 16);
    out->data[2] = static_cast<unsigned char>(index >> 8);
    out->data[3] = static_cast<unsigned char>(index);
  }
  return COS_OK;
}

uint32_t fingerStorage::isSameRecord(const _ko_store_data* record, const _COSAPI_FPRecord* deviceRecord,
                                     koStoreFilter filter, const void* context) {
  if (!record || !deviceRecord || !filter) return COS_ERR_ARGUMENTBAD;
  uint32_t rc = filter(record, context);
  if (rc != COS_OK) return rc;
  return sameReference(*record, *deviceRecord) ? COS_OK : COS_ERR_IN_DATA_INVALID;
}

uint32_t fingerStorage::findFreeIndex(uint64_t start, const uint64_t* values, uint64_t count, uint64_t* out) {
  if (!out || (!values && count != 0)) return COS_ERR_ARGUMENTBAD;
  std::vector<uint64_t> sorted(values, values + count);
  std::sort(sorted.begin(), sorted.end());
  uint64_t candidate = start;
  for (uint64_t v : sorted) {
    if (v < candidate) continue;
    if (v != candidate) break;
    if (candidate == UINT64_MAX) return COS_ERR_UNKOWN;
    ++candidate;
  }
  *out = candidate;
  return COS_OK;
}

uint32_t fingerStorage::findFreeIndex(uint64_t start, const _COSAPI_FPRecord* list, uint64_t count,
                                      uint64_t* out) {
  if (!out || (!list && count != 0)) return COS_ERR_ARGUMENTBAD;
  std::vector<uint64_t> values;
  values.reserve(count);
  for (uint64_t i = 0; i < count; ++i) values.push_back(list[i].value);
  return findFreeIndex(start, values.data(), count, out);
}

std::string fingerStorage::userDirectory(const char* userId) const {
  if (validateUserId(userId) != COS_OK) return std::string();
  return m_root + userId + "/";
}

namespace {

// Opens the user's directory below the root, never through a symbolic link.
// With `create`, makes the root and the user directory when missing. Only a
// root or user directory that does not exist sets *missing (the user has no
// records); it and every other failure answer FILE_NOT_FOUND, the others
// logged with their reason.
uint32_t openUserDirectory(const std::string& root, const char* userId, bool create, StoreFd* out, bool* missing) {
  *missing = false;
  if (create) {
    uint32_t rc = fingerStorage::mkdirs(root.c_str());
    if (rc != COS_OK) return rc;
  }
  StoreFd rootFd;
  StoreOutcome opened = storeOpenDirectory(AT_FDCWD, root.c_str(), true, &rootFd);
  if (!opened.done()) {
    if (opened.status != StoreStatus::Missing) return cannotRead(root, opened);
    *missing = true;
    return COS_ERR_FILE_NOT_FOUND;
  }
  if (create) {
    bool made = false;
    if (!storeMakePrivateDirectory(rootFd.get(), userId, &made).done()) return COS_ERR_FILE_NOT_FOUND;
    if (made) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "mkdir %s%s", root.c_str(), userId);
  }
  opened = storeOpenDirectory(rootFd.get(), userId, false, out);
  if (opened.done()) return COS_OK;
  if (opened.status != StoreStatus::Missing || create) return cannotRead(root + userId, opened);
  *missing = true;
  return COS_ERR_FILE_NOT_FOUND;
}

// The user's record numbers, ascending; an error (logged) when the directory
// cannot be listed to its end.
uint32_t scanUserRecords(int dirFd, const std::string& where, std::vector<uint64_t>* numbers) {
  StoreOutcome listed = scanRecordNumbers(dirFd, numbers);
  return listed.done() ? COS_OK : cannotRead(where, listed);
}

// Reads one record of a user for a call of that user: COS_OK with the record;
// kPassOver for a record that vanished meanwhile or can never be read as one
// (passed over, with a warning); an error for one that cannot be read this
// time.
constexpr uint32_t kPassOver = 1;
uint32_t readUserRecord(int dirFd, const std::string& where, uint64_t number, _ko_store_data* record) {
  const std::string name = std::to_string(number);
  StoreOutcome how;
  if (readRecordAt(dirFd, name.c_str(), record, &how) == COS_OK) return COS_OK;
  if (how.status == StoreStatus::Missing) return kPassOver;
  if (how.status == StoreStatus::Refused) {
    passOver(where + "/" + name, how);
    return kPassOver;
  }
  return cannotRead(where + "/" + name, how);
}

// The files named in a log line: the first few, and how many more.
std::string listedFiles(const std::vector<std::string>& files) {
  constexpr size_t kNamed = 4;
  std::string out;
  for (size_t i = 0; i < files.size() && i < kNamed; ++i) out += (i ? ", " : "") + files[i];
  if (files.size() > kNamed) out += " and " + std::to_string(files.size() - kNamed) + " more";
  return out;
}

// Reads the records of the given numbers; the numbers of records passed over
// are dropped from the list. `records` has room for numbers->size() records.
uint32_t readRecords(int dirFd, const std::string& where, std::vector<uint64_t>* numbers, _ko_store_data* records) {
  size_t kept = 0;
  for (uint64_t number : *numbers) {
    uint32_t rc = readUserRecord(dirFd, where, number, &records[kept]);
    if (rc == kPassOver) continue;
    if (rc != COS_OK) return rc;
    (*numbers)[kept++] = number;
  }
  numbers->resize(kept);
  return COS_OK;
}

}  // namespace

std::string fingerStoreScan::passedOverText() const { return listedFiles(passedOverFiles); }

uint32_t fingerStorage::storeFinger(const char* userId, const _ko_store_data* record, bool* recordLeft) const {
  if (recordLeft != nullptr) *recordLeft = false;
  if (!userId || !record) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, true, &dir, &missing);
  if (rc != COS_OK) return rc;
  removeStaleTemporaries(dir.get(), where);
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  uint64_t index = 0;
  rc = findFreeIndex(0, numbers.data(), numbers.size(), &index);
  if (rc != COS_OK) return rc;
  std::string name = std::to_string(index);
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "store record in file: %s/%s", where.c_str(), name.c_str());
  bool inPlace = false;
  rc = writeRecordAt(dir.get(), name.c_str(), record, &inPlace);
  if (rc == COS_OK || !inPlace) return rc;
  // Only the directory's flush failed: the record is in place and may be on
  // disk, or come back after a crash, though the call fails and its caller
  // takes the finger back. It goes again now, under the same lock and by
  // the same name, and that removal is flushed like any other.
  COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
  removalBatch removal(dir.get(), where);
  const uint32_t removed = removal.finish(removal.remove(name));
  if (removed != COS_OK) {
    COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: the record %s/%s that could not be stored cannot be removed (%s)",
                 where.c_str(), name.c_str(), COSCommon_GetCOSReturnString(removed));
    if (recordLeft != nullptr) *recordLeft = true;
  }
  return rc;
}

uint32_t fingerStorage::readFingers(const char* userId, _ko_store_data* records, uint64_t* ioCount) const {
  if (!userId || !ioCount) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) {
    if (!missing) return rc;
    *ioCount = 0;
    return COS_OK;
  }
  removeStaleTemporaries(dir.get(), where);
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  if (!records) {
    *ioCount = numbers.size();
    return COS_OK;
  }
  if (*ioCount < numbers.size()) {
    *ioCount = numbers.size();
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  rc = readRecords(dir.get(), where, &numbers, records);
  if (rc != COS_OK) return rc;
  *ioCount = numbers.size();
  return COS_OK;
}

uint32_t fingerStorage::reorderFinger(const char* userId) const {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) return missing ? COS_OK : rc;
  removeStaleTemporaries(dir.get(), where);
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  for (uint64_t j = 0; j < numbers.size(); ++j) {
    if (numbers[j] == j) continue;
    std::string from = std::to_string(numbers[j]);
    std::string to = std::to_string(j);
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "rename file: %s/%s to %s/%s", where.c_str(), from.c_str(), where.c_str(),
                 to.c_str());
    // A failed rename leaves the record under its number: still found, only
    // not renumbered.
    if (renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), RENAME_NOREPLACE) != 0)
      COMMUTIL_LOG(LOG_TAG, LOG_WARNING, "finger store: %s/%s keeps its number: %s", where.c_str(), from.c_str(),
                   strerror(errno));
  }
  return COS_OK;
}

uint32_t fingerStorage::deleteFingers(const char* userId, const _ko_store_data* records, uint64_t count) const {
  if (!userId || !records || count == 0) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) return rc;
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  recordArray record;
  record.data = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record.data) return COS_ERR_HOST_MEMORY;
  removalBatch removals(dir.get(), where);
  for (uint64_t number : numbers) {
    rc = readUserRecord(dir.get(), where, number, record.data);
    if (rc == kPassOver) continue;
    if (rc != COS_OK) return removals.finish(rc);
    for (uint64_t i = 0; i < count; ++i) {
      if (std::memcmp(record.data, &records[i], sizeof(_ko_store_data)) != 0) continue;
      std::string name = std::to_string(number);
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
      rc = removals.remove(name);
      if (rc != COS_OK) return removals.finish(rc);
      break;
    }
  }
  return removals.finish(COS_OK);
}

uint32_t fingerStorage::deleteUser(const char* userId) const {
  if (!userId) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  StoreFd rootFd(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return COS_ERR_FILE_NOT_FOUND;
  // The records go with the directory: on disk once the root is.
  removalBatch removals(rootFd.get(), m_root);
  return removals.finish(removals.remove(userId, true));
}

uint32_t fingerStorage::renameFinger(const char* userId, const char* fingerName, const char* newName,
                                     koStoreFilter filter, const void* context) const {
  if (!userId || !fingerName || !newName) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK || validateFingerName(fingerName) != COS_OK ||
      validateFingerName(newName) != COS_OK)
    return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc != COS_OK) return rc;
  std::vector<uint64_t> numbers;
  rc = scanUserRecords(dir.get(), where, &numbers);
  if (rc != COS_OK) return rc;
  recordArray record;
  record.data = static_cast<_ko_store_data*>(malloc(sizeof(_ko_store_data)));
  if (!record.data) return COS_ERR_HOST_MEMORY;
  for (uint64_t number : numbers) {
    rc = readUserRecord(dir.get(), where, number, record.data);
    if (rc == kPassOver) continue;
    if (rc != COS_OK) return rc;
    if (koStoreName(*record.data) != fingerName) continue;
    if (filter && filter(record.data, context) != COS_OK) continue;
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "rename %s to %s", fingerName, newName);
    std::memset(record.data->name, 0, sizeof(record.data->name));
    std::memcpy(record.data->name, newName, std::strlen(newName));
    return writeRecordAt(dir.get(), std::to_string(number).c_str(), record.data);
  }
  return COS_OK;
}

uint32_t fingerStorage::getValidStores(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                                       _ko_store_data* out, uint64_t* ioCount, koStoreFilter filter,
                                       const void* context, const char* fingerName) const {
  return reconcile(userId, deviceList, deviceCount, out, nullptr, out != nullptr, ioCount, filter, context,
                   fingerName);
}

uint32_t fingerStorage::getValidRecords(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                                        _COSAPI_FPRecord* out, uint64_t* ioCount, koStoreFilter filter,
                                        const void* context, const char* fingerName) const {
  return reconcile(userId, deviceList, deviceCount, nullptr, out, out != nullptr, ioCount, filter, context,
                   fingerName);
}

uint32_t fingerStorage::reconcile(const char* userId, const _COSAPI_FPRecord* deviceList, uint64_t deviceCount,
                                  _ko_store_data* outStores, _COSAPI_FPRecord* outRecords, bool wantOutput,
                                  uint64_t* ioCount, koStoreFilter filter, const void* context,
                                  const char* fingerName) const {
  if (!userId || !ioCount || !filter || (!deviceList && deviceCount != 0)) return COS_ERR_ARGUMENTBAD;
  if (validateUserId(userId) != COS_OK) return COS_ERR_ARGUMENTBAD;
  if (fingerName && validateFingerName(fingerName) != COS_OK) return COS_ERR_ARGUMENTBAD;

  std::lock_guard<std::mutex> lock(recordsMutex());
  const std::string where = m_root + userId;
  StoreFd dir;
  bool missing;
  std::vector<uint64_t> numbers;
  uint32_t rc = openUserDirectory(m_root, userId, false, &dir, &missing);
  if (rc == COS_OK) rc = scanUserRecords(dir.get(), where, &numbers);
  // Only a user without a directory has no records; a directory that cannot
  // be read leaves them unknown, and none may be taken as stale.
  if (rc != COS_OK && !missing) return rc;
  if (numbers.empty()) {
    *ioCount = 0;
    return COS_OK;
  }
  recordArray host;
  host.data = static_cast<_ko_store_data*>(calloc(numbers.size(), sizeof(_ko_store_data)));
  if (!host.data) return COS_ERR_HOST_MEMORY;
  rc = readRecords(dir.get(), where, &numbers, host.data);
  if (rc != COS_OK) return rc;

  // First pass: match every record against the device list; delete the
  // stale records of this device. Unsure records that refer to a listed
  // finger wait for the check below.
  constexpr uint64_t NO_MATCH = UINT64_MAX;
  std::vector<uint64_t> match(numbers.size(), NO_MATCH);
  removalBatch removals(dir.get(), where);
  std::vector<size_t> unsure;  // records waiting for the check, by position
  std::vector<uint64_t> unsureMatch;
  uint64_t valid = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const _ko_store_data& record = host.data[i];
    if (fingerName && koStoreName(record) != fingerName) continue;
    const uint32_t road = filter(&record, context);
    if (road != COS_OK && road != KO_STORE_UNSURE) continue;  // another device's record
    uint64_t found = NO_MATCH;
    for (uint64_t j = 0; j < deviceCount && found == NO_MATCH; ++j)
      if (sameReference(record, deviceList[j])) found = j;
    if (road == KO_STORE_UNSURE) {
      // Never stale: it may name a slot of a module that is not attached.
      if (found != NO_MATCH) {
        unsure.push_back(i);
        unsureMatch.push_back(found);
      }
      continue;
    }
    if (found != NO_MATCH) {
      match[i] = found;
      ++valid;
      continue;
    }
    COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "delete records that not exists in device");
    // Every file with this content goes, as deleteFingers would remove it.
    for (size_t k = 0; k < numbers.size(); ++k) {
      if (std::memcmp(&host.data[k], &record, sizeof(record)) != 0) continue;
      std::string name = std::to_string(numbers[k]);
      COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, "deleting %s/%s", where.c_str(), name.c_str());
      rc = removals.remove(name);
      if (rc != COS_OK) return removals.finish(rc);
    }
  }
  // The stale records are gone for good before anything is answered: the
  // index of a finger the device lost is free there, and may be handed out.
  rc = removals.finish(COS_OK);
  if (rc != COS_OK) return rc;

  // An unsure record names its finger only when no other record names it
  // on this road, nor may: a record file of another user that cannot be
  // read (see fingerStorage.h). Only here is every user's store read.
  if (!unsure.empty()) {
    std::vector<const _COSAPI_FPRecord*> fingers;
    for (uint64_t j : unsureMatch) fingers.push_back(&deviceList[j]);
    std::vector<std::string> by, unread;
    rc = challengers(userId, fingers, filter, context, &by, &unread);
    const std::string unreadFiles = listedFiles(unread);
    for (size_t k = 0; k < unsure.size(); ++k) {
      const std::string file = where + "/" + std::to_string(numbers[unsure[k]]);
      if (rc != COS_OK) {
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING,
                     "finger store: %s, a record that does not tell where its finger is matched, names no finger "
                     "this time: not every record could be read to see whether another names its finger",
                     file.c_str());
      } else if (!by[k].empty()) {
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING,
                     "finger store: %s, a record that does not tell where its finger is matched, names the same "
                     "finger of this device as %s: it names no finger here (delete the finger or reset the device)",
                     file.c_str(), by[k].c_str());
      } else if (!unread.empty()) {
        COMMUTIL_LOG(LOG_TAG, LOG_WARNING,
                     "finger store: %s, a record that does not tell where its finger is matched, names no finger "
                     "this time: another user's record file that cannot be read as a record may name its finger "
                     "(%s; mend or remove it)",
                     file.c_str(), unreadFiles.c_str());
      } else {
        match[unsure[k]] = unsureMatch[k];
        ++valid;
      }
    }
  }

  if (!wantOutput) {
    *ioCount = valid;
    return COS_OK;
  }
  if (*ioCount < valid) {
    *ioCount = valid;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  uint64_t copied = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (match[i] == NO_MATCH) continue;
    if (outStores) std::memcpy(&outStores[copied], &host.data[i], sizeof(_ko_store_data));
    if (outRecords) {
      rc = COSAPI_CopyFPRecord(&outRecords[copied], &deviceList[match[i]]);
      if (rc != COS_OK) return rc;
    }
    ++copied;
  }
  *ioCount = copied;
  return COS_OK;
}
