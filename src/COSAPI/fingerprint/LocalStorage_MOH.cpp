#include "LocalStorage_MOH.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "CommUtil_Cipher.h"
#include "CommUtil_Log.h"
#include "CommUtil_RetCode.h"
#include "CommUtil_StoreFile.h"
#include "COSCommon.h"
#include "StoreKeyFile.h"

namespace {

/* Bytes of a record that a type-2 file enciphers come after the type field. */
constexpr size_t kTypeSize = 4;
/* Header bytes that copyMOHRecord takes over: type, reserved fields and
 * name, everything before the template length. */
constexpr size_t kCopiedHeader = MOHRecord::kTemplateLengthOffset;
/* Warning and debug levels of the library's log. */
constexpr uint32_t kLogWarning = 2;
constexpr uint32_t kLogDebug = 4;

uint32_t getLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t getLe64(const unsigned char* p) {
  return static_cast<uint64_t>(getLe32(p)) | static_cast<uint64_t>(getLe32(p + 4)) << 32;
}

void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void putLe64(unsigned char* p, uint64_t v) {
  putLe32(p, static_cast<uint32_t>(v));
  putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

/* Reads a record file whole into bytes. Nothing but a regular file is read
 * and a symbolic link is not followed: both, and a file that does not exist,
 * are FILE_NOT_FOUND. A file larger than any record is refused before
 * anything of it is read, and one that grows while it is read is
 * IN_DATA_INVALID. A file that cannot be opened or read whole this time (no
 * descriptor left, an I/O error, a file that shrank meanwhile) is UNKOWN. */
uint32_t readRecordFile(const char* path, WipedVector& bytes) {
  StoreFd file;
  uint64_t size = 0;
  const StoreOutcome opened = storeOpenFile(AT_FDCWD, path, false, &file, &size);
  if (opened.status == StoreStatus::Failed) return COS_ERR_UNKOWN;
  if (!opened.done()) return COS_ERR_FILE_NOT_FOUND;
  if (size < kTypeSize || size > LocalStorage_MOH::kMaxRecordFileSize) return COS_ERR_IN_DATA_INVALID;
  // One byte more than the size shows a file that grew meanwhile.
  try {
    bytes.assign(static_cast<size_t>(size) + 1, 0);
  } catch (const std::exception&) {
    return COS_ERR_HOST_MEMORY;
  }
  size_t got = 0;
  if (!storeReadAll(file.get(), bytes.data(), bytes.size(), &got).done()) return COS_ERR_UNKOWN;
  if (got > size) return COS_ERR_IN_DATA_INVALID; /* grew while being read */
  if (got < size) return COS_ERR_UNKOWN;          /* shrank while being read */
  bytes.resize(static_cast<size_t>(size));
  return COS_OK;
}

/* Letters and digits that mkostemp puts in a name. */
bool randomSuffix(std::string_view p) {
  if (p.size() != 6) return false;
  return std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool recordName(std::string_view p) {
  return p.size() == 8 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/* True for a temporary file name of a record write, with its writer's pid
 * in *pid: ".<8 digits>.tmp.<pid>.<6 letters or digits>"; the earlier form
 * ".<8 digits>.<6 letters or digits>" gives pid 0 (unknown). */
bool parseTemporaryName(std::string_view name, uint64_t* pid) {
  if (name.size() == 16 && name[0] == '.' && name[9] == '.' && recordName(name.substr(1, 8)) &&
      randomSuffix(name.substr(10))) {
    *pid = 0;
    return true;
  }
  std::string_view target, tail;
  return storeParseTemporaryName(name, &target, pid, &tail) && recordName(target) && randomSuffix(tail);
}

/* Removes the entry `name` of the open store directory when it is a leftover
 * temporary file of a killed record write (see storeRemoveLeftover). */
void removeLeftoverTemporary(int dirFd, const std::string& name, time_t now) {
  uint64_t pid = 0;
  if (!parseTemporaryName(name, &pid)) return;
  int error = 0;
  switch (storeRemoveLeftover(dirFd, name.c_str(), pid, now, &error)) {
    case StoreLeftover::Removed:
      COMMUTIL_LOG(nullptr, kLogWarning, "template store: leftover temporary file %s removed", name.c_str());
      break;
    case StoreLeftover::RemoveFailed:
      COMMUTIL_LOG(nullptr, kLogWarning, "template store: leftover temporary file %s cannot be removed (errno %d)",
                   name.c_str(), error);
      break;
    case StoreLeftover::Kept:
      break;
  }
}

StoreKeyFile& templateKeySetting() {
  static StoreKeyFile setting(LocalStorage_MOH::kDefaultKeyFile, LocalStorage_MOH::m_cryptKey,
                              LocalStorage_MOH::m_iv);
  return setting;
}

/* Checks a plain record image; IN_DATA_INVALID when it is damaged. On
 * success the image is trimmed to 292 + L bytes. */
uint32_t checkRecordImage(WipedVector& bytes) {
  if (bytes.size() < MOHRecord::kHeaderSize) return COS_ERR_IN_DATA_INVALID;
  uint64_t templateLength = getLe64(bytes.data() + MOHRecord::kTemplateLengthOffset);
  if (templateLength > bytes.size() - MOHRecord::kHeaderSize) return COS_ERR_IN_DATA_INVALID;
  if (templateLength > LocalStorage_MOH::kMaxTemplateLength) return COS_ERR_IN_DATA_INVALID;
  if (getLe32(bytes.data() + MOHRecord::kNameLengthOffset) > MOHRecord::kNameMax) return COS_ERR_IN_DATA_INVALID;
  bytes.resize(MOHRecord::kHeaderSize + static_cast<size_t>(templateLength));
  return COS_OK;
}

/* One pass of the template cipher; out is resized to the result. */
template <class Vector>
uint32_t templateCipher(const unsigned char* in, size_t inLength, Vector& out, bool encrypt) {
  StoreKey key;
  uint32_t rc = templateKeySetting().load(key);
  if (rc != COS_OK) return rc;
  try {
    out.assign(inLength + 16, 0);
  } catch (const std::bad_alloc&) {
    return COS_ERR_HOST_MEMORY;
  }
  uint64_t produced = out.size();
  rc = CommUtil_sm4_cbc(key.key, key.iv, in, inLength, out.data(), &produced, 1, encrypt ? 1 : 0);
  if (rc != COMMUTIL_OK) {
    out.clear();
    return COSCommon_CommUtilRetConvert(rc);
  }
  out.resize(static_cast<size_t>(produced));
  return COS_OK;
}

}  // namespace

const unsigned char LocalStorage_MOH::m_cryptKey[16] = {0x3f, 0xa8, 0x1d, 0x6c, 0x09, 0xe2, 0xb7, 0x5d,
                                                        0x4c, 0x1f, 0x08, 0xa3, 0xe6, 0x9b, 0x2d, 0x70};
const unsigned char LocalStorage_MOH::m_iv[16] = {0xc6, 0xd9, 0x0e, 0x3b, 0x71, 0xa5, 0xf2, 0x48,
                                                  0x09, 0xd7, 0xe1, 0xc3, 0xb8, 0x5a, 0x6f, 0x14};

uint32_t MOHRecord::type() const { return getLe32(m_bytes.data()); }

void MOHRecord::setType(uint32_t type) { putLe32(m_bytes.data(), type); }

uint32_t MOHRecord::nameLength() const { return getLe32(m_bytes.data() + kNameLengthOffset); }

const unsigned char* MOHRecord::name() const { return m_bytes.data() + kNameOffset; }

uint32_t MOHRecord::setName(const unsigned char* name, size_t length) {
  if (length > kNameMax || (name == nullptr && length != 0)) return COS_ERR_ARGUMENTBAD;
  std::memset(m_bytes.data() + kNameOffset, 0, kNameMax);
  if (length != 0) std::memcpy(m_bytes.data() + kNameOffset, name, length);
  putLe32(m_bytes.data() + kNameLengthOffset, static_cast<uint32_t>(length));
  return COS_OK;
}

uint64_t MOHRecord::templateLength() const { return getLe64(m_bytes.data() + kTemplateLengthOffset); }

const unsigned char* MOHRecord::templateData() const { return m_bytes.data() + kHeaderSize; }

LocalStorage_MOH::LocalStorage_MOH(const std::string& dir) : LocalStorage(dir) {}

LocalStorage_MOH::~LocalStorage_MOH() = default;

uint32_t LocalStorage_MOH::setKeyFilePath(const char* path) {
  return templateKeySetting().setPath(path, LocalStorage::kPathMax);
}

std::string LocalStorage_MOH::getKeyFilePath() { return templateKeySetting().path(); }

uint32_t LocalStorage_MOH::checkKeyFile() {
  StoreKey key;
  return templateKeySetting().load(key);
}

uint32_t LocalStorage_MOH::initMOHRecord(const unsigned char* tpl, unsigned long len, MOHRecord** out) {
  if (tpl == nullptr || out == nullptr) return COS_ERR_ARGUMENTBAD;
  MOHRecord* rec = new (std::nothrow) MOHRecord;
  if (rec == nullptr) return COS_ERR_HOST_MEMORY;
  try {
    rec->m_bytes.assign(MOHRecord::kHeaderSize + len, 0);
  } catch (const std::exception&) {
    delete rec;
    return COS_ERR_HOST_MEMORY;
  }
  rec->setType(MOHRecord::kTypeEnciphered);
  putLe64(rec->m_bytes.data() + MOHRecord::kTemplateLengthOffset, len);
  if (len != 0) std::memcpy(rec->m_bytes.data() + MOHRecord::kHeaderSize, tpl, len);
  *out = rec;
  return COS_OK;
}

uint32_t LocalStorage_MOH::copyMOHRecord(const MOHRecord* old, const unsigned char* tpl, unsigned long len,
                                         MOHRecord** out) {
  if (old == nullptr || tpl == nullptr || out == nullptr) return COS_ERR_ARGUMENTBAD;
  MOHRecord* rec = nullptr;
  uint32_t rc = initMOHRecord(tpl, len, &rec);
  if (rc != COS_OK) return rc;
  std::memcpy(rec->m_bytes.data(), old->m_bytes.data(), kCopiedHeader);
  *out = rec;
  return COS_OK;
}

uint32_t LocalStorage_MOH::freeMOHRecord(MOHRecord* rec) {
  delete rec;  // the record's bytes are wiped as their block goes
  return COS_OK;
}

uint32_t LocalStorage_MOH::getRecordFilePath(unsigned long index, char* out, unsigned long* len) const {
  if (len == nullptr || index > kMaxIndex) return COS_ERR_ARGUMENTBAD;
  char path[kPathMax] = {};
  int n = std::snprintf(path, sizeof(path), "%s%08lu", getDirPath().c_str(), index);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) return COS_ERR_BUFFER_TOO_SMALL;
  unsigned long size = static_cast<unsigned long>(n) + 1;
  if (out == nullptr) {
    *len = size;
    return COS_OK;
  }
  if (*len < size) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, path, size);
  *len = size;
  return COS_OK;
}

uint32_t LocalStorage_MOH::getRecordFilePath(const _COSAPI_FPRecord* rec, char* out, unsigned long* len) const {
  if (rec == nullptr || rec->kind != COSAPI_FP_INDEX) return COS_ERR_ARGUMENTBAD;
  if (rec->value > kMaxIndex) return COS_ERR_ARGUMENTBAD;
  return getRecordFilePath(static_cast<unsigned long>(rec->value), out, len);
}

uint32_t LocalStorage_MOH::checkRecordFileName(const char* name) {
  if (name == nullptr) return COS_ERR_ARGUMENTBAD;
  for (int i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return COS_ERR_IN_DATA_INVALID;
  }
  return name[8] == '\0' ? COS_OK : COS_ERR_IN_DATA_INVALID;
}

uint32_t LocalStorage_MOH::readRecord(const char* path, MOHRecord** out) {
  if (path == nullptr || out == nullptr) return COS_ERR_ARGUMENTBAD;
  MOHRecord* rec = new (std::nothrow) MOHRecord;
  if (rec == nullptr) return COS_ERR_HOST_MEMORY;
  uint32_t rc = readRecordFile(path, rec->m_bytes);
  if (rc == COS_OK) {
    const size_t size = rec->m_bytes.size();
    if (rec->type() == MOHRecord::kTypeEnciphered) {
      WipedVector plain;
      rc = templateCipher(rec->m_bytes.data() + kTypeSize, size - kTypeSize, plain, false);
      if (rc == COS_OK) {
        // The plain bytes go back over the block after the type, which stays 2.
        try {
          rec->m_bytes.resize(kTypeSize);
          rec->m_bytes.insert(rec->m_bytes.end(), plain.begin(), plain.end());
        } catch (const std::exception&) {
          rc = COS_ERR_HOST_MEMORY;
        }
      }
    }
  }
  if (rc == COS_OK) rc = checkRecordImage(rec->m_bytes);
  if (rc != COS_OK) {
    freeMOHRecord(rec);
    return rc;
  }
  *out = rec;
  return COS_OK;
}

uint32_t LocalStorage_MOH::checkRoot() const {
  bool present = false;
  return rootState(&present);
}

uint32_t LocalStorage_MOH::checkPresence(bool* present) const {
  if (present == nullptr) return COS_ERR_ARGUMENTBAD;
  *present = false;
  return rootState(present);
}

uint32_t LocalStorage_MOH::rootState(bool* present) const {
  *present = false;
  std::string dir = getDirPath();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) {
    *present = true;  // the working directory
    return COS_OK;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return COS_OK;  // made by the next write; lists as empty
    // Not "missing": a record read through it would be taken for a finger
    // that is gone, and a verification would answer its owner "no match".
    COMMUTIL_LOG(nullptr, kLogWarning, "template store %s cannot be examined (errno %d)", dir.c_str(), errno);
    return COS_ERR_UNKOWN;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    COMMUTIL_LOG(nullptr, kLogWarning, "template store %s refused: %s", dir.c_str(),
                 S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a directory");
    return COS_ERR_PERMISSION_INVALID;
  }
  *present = true;
  return COS_OK;
}

uint32_t LocalStorage_MOH::readRecord(const _COSAPI_FPRecord* rec, MOHRecord** out) const {
  if (rec == nullptr || out == nullptr) return COS_ERR_ARGUMENTBAD;
  if (uint32_t rc = checkRoot(); rc != COS_OK) return rc;
  char path[kPathMax] = {};
  unsigned long len = sizeof(path);
  uint32_t rc = getRecordFilePath(rec, path, &len);
  if (rc != COS_OK) return rc;
  return readRecord(path, out);
}

uint32_t LocalStorage_MOH::readRecord(unsigned long index, MOHRecord** out) const {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  if (uint32_t rc = checkRoot(); rc != COS_OK) return rc;
  char path[kPathMax] = {};
  unsigned long len = sizeof(path);
  uint32_t rc = getRecordFilePath(index, path, &len);
  if (rc != COS_OK) return rc;
  return readRecord(path, out);
}

uint32_t LocalStorage_MOH::writeRecord(const char* path, const MOHRecord* rec) {
  if (path == nullptr || rec == nullptr) return COS_ERR_ARGUMENTBAD;
  const WipedVector& plain = rec->m_bytes;
  if (plain.size() < MOHRecord::kHeaderSize || plain.size() - MOHRecord::kHeaderSize > kMaxTemplateLength)
    return COS_ERR_ARGUMENTBAD;
  if (rec->type() != MOHRecord::kTypeEnciphered) return writeFile(path, plain.data(), plain.size());
  std::vector<unsigned char> enciphered;
  uint32_t rc = templateCipher(plain.data() + kTypeSize, plain.size() - kTypeSize, enciphered, true);
  if (rc != COS_OK) return rc;
  try {
    enciphered.insert(enciphered.begin(), plain.begin(), plain.begin() + kTypeSize);
  } catch (const std::exception&) {
    return COS_ERR_HOST_MEMORY;
  }
  return writeFile(path, enciphered.data(), enciphered.size());
}

uint32_t LocalStorage_MOH::writeRecord(const _COSAPI_FPRecord* rec, const MOHRecord* r) const {
  if (rec == nullptr || r == nullptr) return COS_ERR_ARGUMENTBAD;
  if (uint32_t rc = checkRoot(); rc != COS_OK) return rc;
  char path[kPathMax] = {};
  unsigned long len = sizeof(path);
  uint32_t rc = getRecordFilePath(rec, path, &len);
  if (rc != COS_OK) return rc;
  (void)mkdirs(getDirPath().c_str()); /* a failure shows as the write's own */
  return writeRecord(path, r);
}

uint32_t LocalStorage_MOH::writeRecord(unsigned long index, const MOHRecord* r) const {
  if (r == nullptr) return COS_ERR_ARGUMENTBAD;
  if (uint32_t rc = checkRoot(); rc != COS_OK) return rc;
  char path[kPathMax] = {};
  unsigned long len = sizeof(path);
  uint32_t rc = getRecordFilePath(index, path, &len);
  if (rc != COS_OK) return rc;
  (void)mkdirs(getDirPath().c_str()); /* a failure shows as the write's own */
  return writeRecord(path, r);
}

uint32_t LocalStorage_MOH::getRecordList(_COSAPI_FPRecord* items, unsigned long* count) const {
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  // A store that cannot be examined cannot be listed either.
  if (uint32_t rc = checkRoot(); rc != COS_OK) return rc == COS_ERR_UNKOWN ? COS_ERR_FILE_NOT_FOUND : rc;
  // Opened without following a link (one that replaced the directory since
  // the check is refused as the check refuses it): leftovers are removed
  // from the store itself only.
  std::string root = getDirPath();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  StoreFd dir;
  StoreOutcome read = storeOpenDirectory(AT_FDCWD, root.c_str(), false, &dir);
  std::vector<StoreEntry> entries;
  if (read.done()) read = storeListDirectory(dir.get(), &entries);
  if (read.status == StoreStatus::Missing) {
    *count = 0;  // made by the next write
    return COS_OK;
  }
  if (read.status == StoreStatus::Refused) return COS_ERR_PERMISSION_INVALID;
  if (!read.done()) {
    // The records are unknown: never "none", or a caller would take every
    // finger for gone.
    COMMUTIL_LOG(nullptr, kLogWarning, "template store %s cannot be listed: %s", root.c_str(),
                 read.reason().c_str());
    return COS_ERR_FILE_NOT_FOUND;
  }

  const time_t timeNow = time(nullptr);
  std::vector<unsigned long> indexes;
  for (const StoreEntry& e : entries) {
    if (checkRecordFileName(e.name.c_str()) == COS_OK) {
      indexes.push_back(std::strtoul(e.name.c_str(), nullptr, 10));
    } else if (e.name[0] == '.') {
      removeLeftoverTemporary(dir.get(), e.name, timeNow);
    }
  }
  if (items == nullptr) {
    *count = static_cast<unsigned long>(indexes.size());
    return COS_OK;
  }
  if (*count < indexes.size()) {
    *count = static_cast<unsigned long>(indexes.size());
    return COS_ERR_BUFFER_TOO_SMALL;
  }

  /* Items are filled in directory order; the indexes are kept beside them so
   * that items holding names sort by index too. */
  for (size_t i = 0; i < indexes.size(); ++i) {
    _COSAPI_FPRecord& item = items[i];
    if (item.kind != COSAPI_FP_DATA) {
      item.kind = COSAPI_FP_INDEX;
      item.value = indexes[i];
      continue;
    }
    MOHRecord* rec = nullptr;
    uint32_t rc = readRecord(indexes[i], &rec);
    if (rc != COS_OK) return rc;
    uint32_t nameLength = rec->nameLength();
    auto* buffer = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(item.value));
    if (buffer == nullptr || item.length < nameLength) {
      freeMOHRecord(rec);
      return COS_ERR_BUFFER_TOO_SMALL;
    }
    if (nameLength != 0) std::memcpy(buffer, rec->name(), nameLength);
    item.length = nameLength;
    freeMOHRecord(rec);
  }

  /* Sort the filled items by their files' indexes. */
  std::vector<_COSAPI_FPRecord> keys(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) keys[i] = {COSAPI_FP_INDEX, indexes[i], i};
  if (!keys.empty()) std::qsort(keys.data(), keys.size(), sizeof(_COSAPI_FPRecord), compare_index);
  std::vector<_COSAPI_FPRecord> sorted(indexes.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = items[keys[i].length];
  std::copy(sorted.begin(), sorted.end(), items);
  *count = static_cast<unsigned long>(indexes.size());
  return COS_OK;
}

uint32_t LocalStorage_MOH::removeRecord(const _COSAPI_FPRecord* rec) const {
  char path[kPathMax] = {};
  unsigned long len = sizeof(path);
  uint32_t rc = getRecordFilePath(rec, path, &len);
  if (rc == COS_OK) rc = checkRoot();
  if (rc != COS_OK) return rc;
  rc = removeFile(path);
  if (rc != COS_OK) return COS_ERR_UNKOWN;
  unsigned long left = 0;
  rc = getRecordList(nullptr, &left);
  if (rc == COS_OK && left == 0) removeEmptyStore();
  return rc;
}

void LocalStorage_MOH::removeEmptyStore() const {
  // The listing that counted no record has removed the store's leftover
  // temporaries already; what is still in the directory is not the store's
  // to remove: a file system's lost+found, a file an administrator put
  // there, the temporary of a write that may still be in flight. It all
  // stays, and the directory with it.
  std::string root = getDirPath();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  StoreFd dir;
  std::vector<StoreEntry> entries;
  StoreOutcome read = storeOpenDirectory(AT_FDCWD, root.c_str(), false, &dir);
  if (read.done()) read = storeListDirectory(dir.get(), &entries);
  if (!read.done()) {
    if (read.status != StoreStatus::Missing)
      COMMUTIL_LOG(nullptr, kLogDebug, "template store %s stays: %s", root.c_str(), read.reason().c_str());
    return;
  }
  uint64_t pid = 0;
  for (const StoreEntry& e : entries) {
    COMMUTIL_LOG(nullptr, kLogDebug, "template store %s keeps %s: %s", root.c_str(), e.name.c_str(),
                 parseTemporaryName(e.name, &pid) ? "a write may be in flight" : "it is not the store's");
  }
  if (!entries.empty()) return;
  // A mount point (EBUSY), or an entry made since the listing, keeps it.
  if (rmdir(root.c_str()) != 0 && errno != ENOENT)
    COMMUTIL_LOG(nullptr, kLogDebug, "template store %s stays (errno %d)", root.c_str(), errno);
}

int LocalStorage_MOH::compare_index(const void* a, const void* b) {
  uint64_t x = static_cast<const _COSAPI_FPRecord*>(a)->value;
  uint64_t y = static_cast<const _COSAPI_FPRecord*>(b)->value;
  return x < y ? -1 : x > y ? 1 : 0;
}
