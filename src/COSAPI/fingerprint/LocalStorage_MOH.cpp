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
#include "COSCommon.h"
#include "StoreKeyFile.h"

namespace {

/* Bytes of a record that a type-2 file enciphers come after the type field. */
constexpr size_t kTypeSize = 4;
/* Header bytes that copyMOHRecord takes over: type, reserved fields and
 * name, everything before the template length. */
constexpr size_t kCopiedHeader = MOHRecord::kTemplateLengthOffset;
/* Warning level of the library's log. */
constexpr uint32_t kLogWarning = 2;
/* A leftover temporary file of this process is a write in flight until it
 * is this old; a write takes milliseconds. */
constexpr time_t kTemporaryMaxAgeSeconds = 600;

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

/* Closes a descriptor when it goes out of scope. */
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

/* Reads a record file whole into bytes. A symbolic link is not followed and
 * nothing but a regular file is read (FILE_NOT_FOUND, as a file that cannot
 * be opened); a file larger than any record is refused before anything of it
 * is read (IN_DATA_INVALID). */
uint32_t readRecordFile(const char* path, WipedVector& bytes) {
  // O_NONBLOCK: a fifo under a record's name is not waited on.
  FdCloser file{open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return COS_ERR_FILE_NOT_FOUND;
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return COS_ERR_FILE_NOT_FOUND;
  if (st.st_size < static_cast<off_t>(kTypeSize) ||
      static_cast<uint64_t>(st.st_size) > LocalStorage_MOH::kMaxRecordFileSize)
    return COS_ERR_IN_DATA_INVALID;
  const size_t size = static_cast<size_t>(st.st_size);
  // One byte more than the size shows a file that grew meanwhile.
  try {
    bytes.assign(size + 1, 0);
  } catch (const std::exception&) {
    return COS_ERR_HOST_MEMORY;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return COS_ERR_UNKOWN;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > size) return COS_ERR_IN_DATA_INVALID; /* grew while being read */
  if (done < size) return COS_ERR_UNKOWN;          /* shrank while being read */
  bytes.resize(size);
  return COS_OK;
}

/* Letters and digits that mkostemp puts in a name. */
bool randomSuffix(const char* p) {
  for (int i = 0; i < 6; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z')))
      return false;
  return p[6] == '\0';
}

/* True for a temporary file name of a record write, with its writer's pid
 * in *pid: ".<8 digits>.tmp.<pid>.<6 letters or digits>"; the earlier form
 * ".<8 digits>.<6 letters or digits>" gives pid 0 (unknown). */
bool parseTemporaryName(const char* name, uint64_t* pid) {
  if (name[0] != '.') return false;
  for (int i = 1; i <= 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  if (name[9] != '.') return false;
  const char* p = name + 10;
  if (randomSuffix(p)) {
    *pid = 0;
    return true;
  }
  if (std::strncmp(p, "tmp.", 4) != 0) return false;
  p += 4;
  uint64_t value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    if (p - digits >= 19) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  if (p == digits || value == 0 || *p != '.' || !randomSuffix(p + 1)) return false;
  *pid = value;
  return true;
}

/* Removes the entry `name` of the open store directory when it is a leftover
 * temporary file of a killed record write: a regular file (never a link)
 * with a temporary name, written by another process or older than
 * kTemporaryMaxAgeSeconds. */
void removeLeftoverTemporary(int dirFd, const char* name, uint64_t self, time_t now) {
  uint64_t pid = 0;
  if (!parseTemporaryName(name, &pid)) return;
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  const bool ours = pid == self || pid == 0;
  if (ours && now - st.st_mtime < kTemporaryMaxAgeSeconds) return; /* may be a write in flight */
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) {
    COMMUTIL_LOG(nullptr, kLogWarning, "template store: leftover temporary file %s removed", name);
  } else {
    COMMUTIL_LOG(nullptr, kLogWarning, "template store: leftover temporary file %s cannot be removed (errno %d)",
                 name, errno);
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
  std::string dir = getDirPath();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return COS_OK;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return COS_OK;  // made by the next write; lists as empty
    COMMUTIL_LOG(nullptr, 2, "template store %s cannot be examined (errno %d)", dir.c_str(), errno);
    return COS_ERR_FILE_NOT_FOUND;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    COMMUTIL_LOG(nullptr, 2, "template store %s refused: %s", dir.c_str(),
                 S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a directory");
    return COS_ERR_PERMISSION_INVALID;
  }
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
  if (uint32_t rc = checkRoot(); rc != COS_OK) return rc;
  // Opened without following a link (one that replaced the directory since
  // the check is refused as the check refuses it): leftovers are removed
  // from the store itself only.
  std::string root = getDirPath();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) return COS_ERR_PERMISSION_INVALID;
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    *count = 0;
    return COS_OK;
  }
  const uint64_t self = static_cast<uint64_t>(getpid());
  const time_t timeNow = time(nullptr);
  unsigned long found = 0;
  while (const struct dirent* e = readdir(dir)) {
    if (checkRecordFileName(e->d_name) == COS_OK) {
      ++found;
    } else if (e->d_name[0] == '.') {
      removeLeftoverTemporary(fd, e->d_name, self, timeNow);
    }
  }
  if (items == nullptr) {
    closedir(dir);
    *count = found;
    return COS_OK;
  }
  const unsigned long capacity = *count;
  if (capacity < found) {
    closedir(dir);
    *count = found;
    return COS_ERR_BUFFER_TOO_SMALL;
  }

  /* Second pass, in directory order; the indexes are kept beside the items
   * so that items holding names sort by index too. */
  std::vector<unsigned long> indexes;
  rewinddir(dir);
  while (const struct dirent* e = readdir(dir)) {
    if (checkRecordFileName(e->d_name) != COS_OK) continue;
    if (indexes.size() == capacity) {
      /* Records appeared since the first pass: count them all, fill none. */
      unsigned long now = capacity + 1;
      while (const struct dirent* rest = readdir(dir)) {
        if (checkRecordFileName(rest->d_name) == COS_OK) ++now;
      }
      closedir(dir);
      *count = now;
      return COS_ERR_BUFFER_TOO_SMALL;
    }
    indexes.push_back(std::strtoul(e->d_name, nullptr, 10));
  }
  closedir(dir);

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
  if (rc == COS_OK && left == 0) (void)rmdirs(getDirPath().c_str());
  return rc;
}

int LocalStorage_MOH::compare_index(const void* a, const void* b) {
  uint64_t x = static_cast<const _COSAPI_FPRecord*>(a)->value;
  uint64_t y = static_cast<const _COSAPI_FPRecord*>(b)->value;
  return x < y ? -1 : x > y ? 1 : 0;
}
