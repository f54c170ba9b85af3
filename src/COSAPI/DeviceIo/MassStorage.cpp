/*
 * Finds SCSI disks and optical drives in sysfs and exchanges SCSI command blocks with them through
 * the SG_IO request on their /dev node. Enumeration lists the sysfs SCSI device names, sorts them
 * by host, channel, target and LUN, and passes each one to a filter. The vendor filters check the
 * type, vendor and optional model files. They then pick the device's class entry, follow it to the
 * node's sysfs directory and match its major:minor against the block or character nodes in /dev. A
 * connection holds the open node and a lock named after the path; every exchange runs under that
 * lock, and a process-wide mutex runs scans one at a time.
 */
#include "MassStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CommUtil_Log.h"
#include "CommUtil_Mutex.h"
#include "MassStorageReply.h"

namespace {

/* One connection: the node's descriptor and the path's named lock. */
struct MassStorageDevice {
  // Open descriptor of the node, owned by the connection and closed only in
  // MassStorage_DisConnect_Ex.
  int fd = -1;
  // Every connection to the same path uses the same lock name; the lock is created in connect and
  // destroyed in disconnect.
  COMMUTIL_MUTEX_HANDLE mutex = nullptr;
};

/* Scans of this transport run one at a time. */
std::mutex g_scanMutex;

// Vendor lists handed to MassStorage_Inner_IsValidDevice; the counts passed by the _Common,
// _Plover and _TFCard wrappers (3, 2 and 1) must match these array sizes.
constexpr const char* kCommonVendors[] = {"Syno", "KRVN", "Generic"};
constexpr const char* kPloverVendors[] = {"Initio", "Plover"};
constexpr const char* kTFCardVendors[] = {"KRVN"};

// Node kinds: classKind yields them, and MassStorage_Inner_get_dev_node compares them with S_ISBLK
// or S_ISCHR of each /dev entry.
constexpr int kKindBlock = 0;
constexpr int kKindChar = 1;

// Joins with exactly one '/' between the parts: "/dev" or "/dev/" with "sdb" gives "/dev/sdb", and
// an empty a gives "/sdb".
std::string joinPath(const std::string& a, const char* b) {
  std::string p = a;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p += b;
  return p;
}

/* ---- Selection and order of the SCSI device names ---------------------- */

bool selectScsiName(const char* name) {
  // Any occurrence of these substrings rejects the name, not only a leading one.
  if (std::strstr(name, "mt") || std::strstr(name, "ot") || std::strstr(name, "gen")) return false;
  // Host and target entries can also contain ':' (as "target0:0:0"), so they are dropped before
  // the ':' test.
  if (std::strncmp(name, "host", 4) == 0 || std::strncmp(name, "target", 6) == 0) return false;
  // Of the rest, only names with a ':' are kept, so "0:0:0:0" passes.
  return std::strchr(name, ':') != nullptr;
}

/* Reads "h:c:t:l" as four decimal numbers; false when the name is not so. */
bool parseColonList(const char* name, unsigned long out[4]) {
  const char* p = name;
  for (int i = 0; i < 4; ++i) {
    // strtoul alone would accept leading blanks and a sign, so each field must start with a digit.
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 10);
    // An overflowing field sets errno to ERANGE and rejects the name.
    if (errno != 0 || end == p) return false;
    out[i] = v;
    p = end;
    // Only the first three fields must be followed by ':'; "1:0:0" fails here when its third field
    // ends at the NUL.
    if (i < 3) {
      if (*p != ':') return false;
      ++p;
    }
  }
  // Trailing text rejects the whole name: "1:0:0:0x" fails, while "1:0:0:0" gives {1,0,0,0}.
  return *p == '\0';
}

/* Strict weak order: unreadable names first (by name), then by h, c, t, l. */
bool hctlLess(const std::string& a, const std::string& b) {
  unsigned long ha[4], hb[4];
  bool pa = parseColonList(a.c_str(), ha);
  bool pb = parseColonList(b.c_str(), hb);
  // When exactly one side parses, the unparsed one sorts first.
  if (pa != pb) return !pa;
  if (!pa) return a < b;
  // Fields are compared as numbers, so "2:0:0:0" comes before "10:0:0:0" although it is the
  // greater string.
  for (int i = 0; i < 4; ++i)
    if (ha[i] != hb[i]) return ha[i] < hb[i];
  // Equal numbers with different text (leading zeros, as "01:0:0:0" and "1:0:0:0") fall back to
  // string order, so the order stays strict.
  return a < b;
}

/* ---- Class entry of a SCSI device ------------------------------------- */

struct ClassEntry {
  std::string name;
  // kKindBlock or kKindChar from classKind; -1 until an entry is found.
  int kind = -1;
  // A directory entry's first child names the node (see MassStorage_Inner_IsValidDevice); a link
  // is used as it is.
  bool isDirectory = false;
  // Set for the scsi_generic entry, which a later entry of another class replaces.
  bool generic = false;
};

/* Entry type, falling back to lstat when the directory does not tell. */
unsigned char entryType(const std::string& dir, const dirent* e) {
  // Some filesystems report DT_UNKNOWN. lstat, not stat, is used so that a symlink is still
  // reported as a link.
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  struct stat st {};
  // An entry that vanished or cannot be read comes back as DT_UNKNOWN, which the callers skip.
  if (lstat(joinPath(dir, e->d_name).c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  // Everything else, device nodes and FIFOs included, is reported as a regular file, which the
  // callers also skip.
  return DT_REG;
}

bool endsInDigit(const char* s) {
  size_t n = std::strlen(s);
  // An empty string has no last character and gives false.
  return n > 0 && s[n - 1] >= '0' && s[n - 1] <= '9';
}

/* Kind of a class entry name, -1 when the name is not one. */
int classKind(const char* name, bool* generic) {
  *generic = false;
  // These are prefix comparisons: any name beginning with "scsi_changer" or "block" matches, not
  // only the exact word.
  if (std::strncmp(name, "scsi_changer", 12) == 0) return kKindChar;
  if (std::strncmp(name, "block", 5) == 0) return kKindBlock;
  // Only the exact name marks the generic class.
  if (std::strcmp(name, "scsi_generic") == 0) {
    *generic = true;
    return kKindChar;
  }
  if (std::strcmp(name, "tape") == 0) return kKindChar;
  // Tape entries need the "st" prefix and a final digit, so "scsi_tape:st0" matches and
  // "scsi_tape:st0a" does not.
  if (std::strncmp(name, "scsi_tape:st", 12) == 0 && endsInDigit(name)) return kKindChar;
  if (std::strncmp(name, "onstream_tape:os", 16) == 0) return kKindChar;
  return -1;
}

/* The device directory's class entry: the first one found, except that a
 * generic entry gives way to a later entry of another class. */
uint32_t nonSgScan(const std::string& deviceDir, ClassEntry* found) {
  DIR* d = opendir(deviceDir.c_str());
  if (!d) return DEVIO_ERR_ENUM_FAIL;
  bool noted = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    unsigned char t = entryType(deviceDir, e);
    if (t != DT_LNK && t != DT_DIR) continue;
    bool generic = false;
    int kind = classKind(e->d_name, &generic);
    if (kind < 0) continue;
    // Once a non-generic entry is kept it is final, so the scan stops at the next class entry.
    if (noted && !found->generic) break;
    // A generic entry is already kept, and another generic one does not replace it.
    if (noted && generic) continue;
    // With readdir order "scsi_generic" then "block", the block entry overwrites the generic one.
    // With order "block" then "scsi_generic", the scan breaks at the generic entry.
    found->name = e->d_name;
    found->kind = kind;
    found->isDirectory = t == DT_DIR;
    found->generic = generic;
    noted = true;
  }
  closedir(d);
  // No class entry at all means the device has no node to resolve.
  return noted ? DEVIO_OK : DEVIO_ERR_ENUM_FAIL;
}

/* First link or directory of a class directory not beginning with '.'. */
uint32_t firstSgScan(const std::string& classDir, std::string* first) {
  DIR* d = opendir(classDir.c_str());
  if (!d) return DEVIO_ERR_ENUM_FAIL;
  uint32_t rc = DEVIO_ERR_ENUM_FAIL;
  // readdir order decides which child is first; nothing is sorted.
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    unsigned char t = entryType(classDir, e);
    if (t != DT_LNK && t != DT_DIR) continue;
    *first = e->d_name;
    // rc stays ENUM_FAIL when the directory holds only dot entries or entries that are neither
    // links nor directories.
    rc = DEVIO_OK;
    break;
  }
  closedir(d);
  return rc;
}

void dropTrailingBlanks(char* s) {
  // Strips only trailing spaces and tabs, so a padded "Generic " compares equal to "Generic";
  // leading blanks stay.
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
}

bool equalsOneOf(const char* text, const char* const* list, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (list[i] && std::strcmp(text, list[i]) == 0) return true;
  return false;
}

uint32_t enumWith(const char* const* vendors, uint32_t vendorCount, const char* directory, char* name, uint32_t size) {
  // No model list is passed, so only the type, the vendor and the class entry decide.
  return MassStorage_Inner_IsValidDevice(directory, nullptr, 0, vendors, vendorCount, name, size);
}

/* Unlocks a named mutex when the scope ends. */
struct Unlock {
  COMMUTIL_MUTEX_HANDLE m;
  // Built only after CommUtil_Mutex_Lock succeeds, so every later return releases a lock that is
  // actually held.
  ~Unlock() { CommUtil_Mutex_Unlock(m); }
};

}  // namespace

extern "C" {

uint32_t MassStorage_Inner_GetFileValue(const char* directory, const char* file, char* text, uint32_t size) {
  if (!directory || !file || !text || size == 0) return DEVIO_ERR_ARGUMENTBAD;
  std::string path = joinPath(directory, file);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return DEVIO_ERR_ENUM_FAIL;
  // fgets takes an int count; sizes above INT_MAX are clamped so the cast cannot wrap.
  int limit = size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  // fgets stops at the first newline or after limit - 1 characters, so a longer line is cut and
  // the rest is ignored.
  char* got = std::fgets(text, limit, f);
  std::fclose(f);
  // An empty or unreadable file gives ENUM_FAIL.
  if (!got) return DEVIO_ERR_ENUM_FAIL;
  size_t n = std::strlen(text);
  // Only one trailing newline is removed, so a sysfs value "0\n" becomes "0".
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  return DEVIO_OK;
}

uint32_t MassStorage_Inner_get_dev_node(const char* devDirectory, const char* nodeDirectory, int kind, char* name,
                                        uint32_t size) {
  if (!devDirectory || !nodeDirectory || !name || size == 0) return DEVIO_ERR_ARGUMENTBAD;
  struct Node {
    unsigned int major, minor;
    int kind;
    struct timespec mtime;
    std::string path;
  };
  // Holds every block and character node directly in devDirectory; subdirectories are not entered.
  std::vector<Node> nodes;
  DIR* d = opendir(devDirectory);
  if (!d) return DEVIO_ERR_ENUM_FAIL;
  try {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string p = joinPath(devDirectory, e->d_name);
      struct stat st {};
      // lstat keeps symbolic links out: a link to a node is neither S_ISBLK nor S_ISCHR, so only
      // real nodes are listed.
      if (lstat(p.c_str(), &st) != 0) continue;
      if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) continue;
      nodes.push_back(Node{major(st.st_rdev), minor(st.st_rdev), S_ISBLK(st.st_mode) ? kKindBlock : kKindChar,
                           st.st_mtim, std::move(p)});
    }
  } catch (const std::bad_alloc&) {
    // push_back or the path strings can throw, and the directory must still be closed.
    closedir(d);
    return DEVIO_ERR_HOST_MEMORY;
  }
  closedir(d);

  char dev[64];
  // The sysfs "dev" file holds "major:minor"; "8:16" reads as maj 8 and min 16.
  if (MassStorage_Inner_GetFileValue(nodeDirectory, "dev", dev, sizeof dev) != DEVIO_OK) return DEVIO_ERR_ENUM_FAIL;
  unsigned int maj = 0, min = 0;
  if (std::sscanf(dev, "%u:%u", &maj, &min) != 2) return DEVIO_ERR_ENUM_FAIL;

  const Node* best = nullptr;
  for (const Node& n : nodes) {
    if (n.kind != kind || n.major != maj || n.minor != min) continue;
    // The newer modification time wins, seconds first and then nanoseconds. On a tie, the node
    // listed earlier stays.
    if (!best || n.mtime.tv_sec > best->mtime.tv_sec ||
        (n.mtime.tv_sec == best->mtime.tv_sec && n.mtime.tv_nsec > best->mtime.tv_nsec))
      best = &n;
  }
  // The path plus its NUL must fit: size 9 holds "/dev/sdb" (8 characters), size 8 does not.
  if (!best || best->path.size() >= size) return DEVIO_ERR_ENUM_FAIL;
  std::memcpy(name, best->path.c_str(), best->path.size() + 1);
  return DEVIO_OK;
}

uint32_t MassStorage_Inner_IsValidDevice(const char* directory, const char* const* models, uint32_t modelCount,
                                         const char* const* vendors, uint32_t vendorCount, char* name, uint32_t size) {
  if (!directory || !vendors || !name || vendorCount == 0 || size == 0) return DEVIO_ERR_ARGUMENTBAD;
  // name is also the input (the "h:c:t:l" entry name), so it must hold a NUL within size before it
  // is used as a string.
  if (std::memchr(name, '\0', size) == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  try {
    const std::string deviceDir = joinPath(directory, name);

    char text[256];
    if (MassStorage_Inner_GetFileValue(deviceDir.c_str(), "type", text, sizeof text) != DEVIO_OK)
      return DEVIO_ERR_ENUM_FAIL;
    errno = 0;
    char* end = nullptr;
    long type = std::strtol(text, &end, 10);
    // Only peripheral types 0 and 5 pass. Any text that is not exactly a number, such as "0 x",
    // fails the strict end check.
    if (errno != 0 || end == text || *end != '\0' || (type != 0 && type != 5)) return DEVIO_ERR_ENUM_FAIL;

    if (MassStorage_Inner_GetFileValue(deviceDir.c_str(), "vendor", text, sizeof text) != DEVIO_OK)
      return DEVIO_ERR_ENUM_FAIL;
    dropTrailingBlanks(text);
    // After trimming, the vendor must equal a list entry exactly, case included.
    if (!equalsOneOf(text, vendors, vendorCount)) return DEVIO_ERR_ENUM_FAIL;

    // The model check runs only when a non-empty model list is given.
    if (models && modelCount > 0) {
      if (MassStorage_Inner_GetFileValue(deviceDir.c_str(), "model", text, sizeof text) != DEVIO_OK)
        return DEVIO_ERR_ENUM_FAIL;
      dropTrailingBlanks(text);
      if (!equalsOneOf(text, models, modelCount)) return DEVIO_ERR_ENUM_FAIL;
    }

    ClassEntry entry;
    // The class entry decides the node kind. For a directory entry, the node's directory is one
    // level below it, as block/sdb.
    if (nonSgScan(deviceDir, &entry) != DEVIO_OK) return DEVIO_ERR_ENUM_FAIL;
    std::string place = joinPath(deviceDir, entry.name.c_str());
    if (entry.isDirectory) {
      std::string first;
      if (firstSgScan(place, &first) != DEVIO_OK) return DEVIO_ERR_ENUM_FAIL;
      place = joinPath(place, first.c_str());
    }

    // The node's sysfs directory, resolved without touching the working
    // directory of the process.
    struct stat st {};
    // stat follows the class link. The target must be a directory, the node's sysfs directory that
    // holds "dev".
    if (stat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DEVIO_ERR_ENUM_FAIL;
    // realpath with a null buffer allocates the result, which is freed right after it is copied.
    char* resolved = realpath(place.c_str(), nullptr);
    if (!resolved) return DEVIO_ERR_ENUM_FAIL;
    std::string nodeDir(resolved);
    std::free(resolved);

    // name changes from the entry name to the /dev node path only when a matching node fits size.
    return MassStorage_Inner_get_dev_node(MASSSTORAGE_DEV_DIR, nodeDir.c_str(), entry.kind, name, size);
  } catch (const std::bad_alloc&) {
    return DEVIO_ERR_HOST_MEMORY;
  }
}

uint32_t MassStorage_Inner_IsValidDevice_Common(const char* directory, char* name, uint32_t size) {
  return enumWith(kCommonVendors, 3, directory, name, size);
}

uint32_t MassStorage_Inner_IsValidDevice_Plover(const char* directory, char* name, uint32_t size) {
  return enumWith(kPloverVendors, 2, directory, name, size);
}

uint32_t MassStorage_Inner_IsValidDevice_TFCard(const char* directory, char* name, uint32_t size) {
  return enumWith(kTFCardVendors, 1, directory, name, size);
}

uint32_t MassStorage_Inner_ScanDevice(MASSSTORAGE_FILTER_FUNC filter, const char* directory, void* reserved,
                                      char* list, uint32_t* length, uint32_t* count) {
  (void)reserved;
  // An empty directory string is rejected, as well as a null one.
  if (!directory || !length || !count || directory[0] == '\0') return DEVIO_ERR_ARGUMENTBAD;
  // Held for the whole scan, so concurrent scans, and the filter calls they make, run one after
  // another.
  std::lock_guard<std::mutex> scan(g_scanMutex);
  try {
    std::vector<std::string> names;
    DIR* d = opendir(directory);
    if (!d) return DEVIO_ERR_ENUM_FAIL;
    while (dirent* e = readdir(d))
      if (selectScsiName(e->d_name)) names.emplace_back(e->d_name);
    closedir(d);
    // Sorting before filtering makes the list order independent of readdir order.
    std::sort(names.begin(), names.end(), hctlLess);

    const uint64_t capacity = *length;
    uint64_t total = 0;
    uint32_t found = 0;
    for (const std::string& n : names) {
      // A name longer than DEVIO_PATH_MAX cannot fit the field with its NUL. A null filter skips
      // every name, giving count 0 and a list of one NUL.
      if (n.size() > DEVIO_PATH_MAX || !filter) continue;
      char field[DEVIO_PATH_SIZE] = {};
      std::memcpy(field, n.c_str(), n.size() + 1);
      // The filter replaces the entry name in field with the node path; any result other than
      // DEVIO_OK drops the device.
      if (filter(directory, field, sizeof field) != DEVIO_OK) continue;
      // Forces termination in case the filter filled the whole field without a NUL.
      field[DEVIO_PATH_MAX] = '\0';
      size_t len = std::strlen(field);
      // A path is copied only while it leaves room for the final NUL. With capacity 20, "/dev/sdb"
      // and "/dev/sdc" (9 bytes each) go to offsets 0 and 9, and total ends at 19.
      if (list && total + len + 1 < capacity) std::memcpy(list + total, field, len + 1);
      // total grows even for paths that were not copied, so it reports the size needed.
      total += len + 1;
      ++found;
    }
    // Counts the NUL that closes the list.
    total += 1;
    // Guards the narrowing into *length.
    if (total > UINT32_MAX) return DEVIO_ERR_ENUM_FAIL;
    *length = static_cast<uint32_t>(total);
    *count = found;
    // A null list is a size query: length and count are set and nothing is written.
    if (!list) return DEVIO_OK;
    // With capacity 18 in the example above, the second path is not copied, and total 19 exceeds
    // the capacity, giving BUFFER_TOO_SMALL with *length 19.
    if (total > capacity) return DEVIO_ERR_BUFFER_TOO_SMALL;
    list[total - 1] = '\0';
    return DEVIO_OK;
  } catch (const std::bad_alloc&) {
    return DEVIO_ERR_HOST_MEMORY;
  }
}

uint32_t MassStorage_Inner_EnumDevice_Ex(MASSSTORAGE_FILTER_FUNC filter, void* reserved, char* list, uint32_t* length,
                                         uint32_t* count) {
  if (!length || !count) return DEVIO_ERR_ARGUMENTBAD;
  return MassStorage_Inner_ScanDevice(filter, MASSSTORAGE_SCSI_DEVICES_DIR, reserved, list, length, count);
}

// Each enumerator pairs the sysfs scan with one vendor filter.
uint32_t MassStorage_EnumDevice_Common(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Common, reserved, list, length, count);
}

uint32_t MassStorage_EnumDevice_Plover(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_Plover, reserved, list, length, count);
}

uint32_t MassStorage_EnumDevice_TFCard(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_TFCard, reserved, list, length, count);
}

uint32_t MassStorage_Connect_Ex(const char* path, const _deviceContext* context, void** handle) {
  (void)context;
  if (!path || path[0] == '\0' || !handle) return DEVIO_ERR_ARGUMENTBAD;
  *handle = nullptr;
  std::string lockName;
  try {
    // The lock name is built before the node is opened, so an allocation failure has nothing to
    // undo.
    lockName = std::string(MASSSTORAGE_LOCK_PREFIX) + path;
  } catch (const std::bad_alloc&) {
    return DEVIO_ERR_HOST_MEMORY;
  }
  // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    COMMUTIL_LOG(nullptr, 1, "cannot open %s: errno %d", path, errno);
    return DEVIO_ERR_CONNECT_FAIL;
  }
  auto* dev = new (std::nothrow) MassStorageDevice;
  if (!dev) {
    close(fd);
    return DEVIO_ERR_HOST_MEMORY;
  }
  dev->fd = fd;
  uint32_t rc = CommUtil_Mutex_Init(lockName.c_str(), &dev->mutex);
  if (rc != 0) {
    close(fd);
    delete dev;
    // The half-built connection is undone and the lock's code is converted to a transport code.
    return DEVComm_CommUtilRetConvert(rc);
  }
  *handle = dev;
  return DEVIO_OK;
}

uint32_t MassStorage_DisConnect_Ex(void* handle, const _deviceContext* context) {
  (void)context;
  auto* dev = static_cast<MassStorageDevice*>(handle);
  if (!dev) return DEVIO_ERR_ARGUMENTBAD;
  close(dev->fd);
  CommUtil_Mutex_Destroy(dev->mutex);
  // The handle is freed here and must not be passed to any call afterwards.
  delete dev;
  return DEVIO_OK;
}

uint32_t MassStorage_Inner_SendCommand(void* handle, int direction, const uint8_t* block, uint32_t blockLength,
                                       uint8_t* data, uint32_t dataLength, uint32_t timeoutMs) {
  auto* dev = static_cast<MassStorageDevice*>(handle);
  if (!dev || !block || blockLength == 0 || blockLength > MASSSTORAGE_MAX_CDB_LENGTH) return DEVIO_ERR_ARGUMENTBAD;
  if (direction != MASSSTORAGE_DIRECTION_TO_DEVICE && direction != MASSSTORAGE_DIRECTION_FROM_DEVICE)
    return DEVIO_ERR_ARGUMENTBAD;

  // The block is copied into a zeroed 16-byte buffer, so any bytes after blockLength are zero.
  unsigned char cdb[MASSSTORAGE_MAX_CDB_LENGTH] = {};
  // Sense data is received here but not returned to the caller.
  unsigned char sense[MASSSTORAGE_SENSE_LENGTH] = {};
  std::memcpy(cdb, block, blockLength);

  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = direction == MASSSTORAGE_DIRECTION_TO_DEVICE ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
  // blockLength is at most 16 after the check above, so the narrowing loses nothing.
  io.cmd_len = static_cast<unsigned char>(blockLength);
  io.mx_sb_len = MASSSTORAGE_SENSE_LENGTH;
  // Without data, dxfer_len stays 0 and only the block and the status are exchanged.
  if (data && dataLength) {
    io.dxfer_len = dataLength;
    io.dxferp = data;
  }
  io.cmdp = cdb;
  io.sbp = sense;
  // SG_IO takes its time-out in milliseconds.
  io.timeout = timeoutMs;

  // A failing ioctl means the request did not complete; its errno is only logged.
  if (ioctl(dev->fd, SG_IO, &io) < 0) {
    COMMUTIL_LOG(nullptr, 1, "SG_IO failed: errno %d", errno);
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  // A completed request still fails when MassStorageReply::judgeScsiGeneric rejects its status and
  // info.
  if (MassStorageReply::judgeScsiGeneric(io.status, io.info) != DEVIO_OK) {
    COMMUTIL_LOG(nullptr, 1, "SG_IO status 0x%x info 0x%x host 0x%x driver 0x%x", io.status, io.info,
                 io.host_status, io.driver_status);
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  return DEVIO_OK;
}

uint32_t MassStorage_SendCmd_Ex(void* handle, const _deviceContext* context, const uint8_t* command,
                                uint32_t commandLength, uint8_t* reply, uint32_t* replyLength) {
  auto* dev = static_cast<MassStorageDevice*>(handle);
  if (!dev) return DEVIO_ERR_ARGUMENTBAD;
  // The lock is taken before any context check, so the Unlock guard releases it on every later
  // return.
  uint32_t rc = CommUtil_Mutex_Lock(dev->mutex);
  if (rc != 0) return DEVComm_CommUtilRetConvert(rc);
  Unlock unlock{dev->mutex};

  if (!context) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  uint64_t t = context->timeoutValid ? context->timeout : MASSSTORAGE_DEFAULT_TIMEOUT_MS;
  // A timeout above UINT_MAX is clamped to UINT_MAX rather than wrapped.
  const uint32_t timeoutMs = t > UINT_MAX ? UINT_MAX : static_cast<uint32_t>(t);

  if (context->mode != 1 && context->mode != 2) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  if (!command || commandLength == 0) return DEVIO_ERR_ARGUMENTBAD;
  const uint32_t n = command[0];
  // Byte 0 gives the block length: a command {6, six block bytes} needs commandLength of at least
  // 7.
  if (n == 0 || n > MASSSTORAGE_MAX_CDB_LENGTH || commandLength < n + 1) return DEVIO_ERR_ARGUMENTBAD;

  if (context->mode == 1) {
    // For a write, the rest is data: commandLength 519 with n 6 gives 512 data bytes.
    uint32_t dataLength = commandLength - n - 1;
    // The request only reads the data; SG_IO takes a non-const pointer.
    uint8_t* data = dataLength ? const_cast<uint8_t*>(command + n + 1) : nullptr;
    return MassStorage_Inner_SendCommand(dev, MASSSTORAGE_DIRECTION_TO_DEVICE, command + 1, n, data, dataLength,
                                         timeoutMs);
  }
  // A read command carries only its block. *replyLength is the size of the caller's buffer and is
  // not updated with the count received.
  if (!reply || !replyLength || commandLength != n + 1 || *replyLength > MASSSTORAGE_MAX_TRANSFER)
    return DEVIO_ERR_ARGUMENTBAD;
  return MassStorage_Inner_SendCommand(dev, MASSSTORAGE_DIRECTION_FROM_DEVICE, command + 1, n, reply, *replyLength,
                                       timeoutMs);
}

uint32_t MassStorage_Reset_Ex(void* handle, const _deviceContext* context, uint8_t* buffer, uint32_t* length) {
  (void)handle;
  (void)context;
  (void)buffer;
  (void)length;
  // Returns success without touching the device or its arguments.
  return DEVIO_OK;
}

}  // extern "C"
