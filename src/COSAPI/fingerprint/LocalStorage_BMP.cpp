/*
 * Archives 8-bit grayscale images as bitmap files in the store's directory, named by time and
 * running number, and keeps the archive pruned. archive picks a free name with newFilePath, builds
 * the headers and a grey palette through PrepareBmpHeader and serialize, and pads each row in
 * writeBmpCore. It then writes the file through LocalStorage::writeFile, optionally enciphers it
 * in place, and lets removeOldFiles drop the oldest record files beyond kMaxFiles. setClock
 * replaces the clock for naming process-wide. rotateBmp and resaleBmp are standalone pixel
 * transforms.
 */
#include "LocalStorage_BMP.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_StoreFile.h"

namespace {

/* Fixed-point units per source pixel of the rescale. */
constexpr uint64_t kUnit = 1024;
/* Largest running number of one second, plus one. */
constexpr int kNumbersPerSecond = 10000;
/* Characters of the time and running number at the start of a file name. */
constexpr size_t kOrderKeyLength = 16;
/* Pixels per metre written in the information header. */
constexpr int32_t kPixelsPerMetre = 19685;

// A null pointer means std::time is used. The pointer is atomic, so setClock can be called while
// other threads are naming files.
std::atomic<LocalStorage_BMP::Clock> g_clock{nullptr};

time_t now() {
  LocalStorage_BMP::Clock clock = g_clock.load();
  return clock != nullptr ? clock() : std::time(nullptr);
}

// The bitmap headers are little-endian whatever the host's byte order, hence byte-by-byte stores.
void putLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Bitmap rows are padded to a multiple of 4 bytes: width 250 gives 252, while width 256 stays 256.
unsigned long rowStride(unsigned long width) { return (width + 3) / 4 * 4; }

/* The file size of a width x height image; false when it does not fit the
 * 32-bit size field or the header's signed dimensions. */
bool fileSize(unsigned long width, unsigned long height, unsigned long* size) {
  // The information header stores width and height as signed 32-bit values.
  if (width > INT32_MAX || height > INT32_MAX) return false;
  unsigned long pixels = 0;
  // Example: 256 x 360 gives 92160 pixel bytes; the file size adds kPixelOffset to that.
  if (__builtin_mul_overflow(rowStride(width), height, &pixels)) return false;
  // The total must fit the 32-bit bfSize field.
  if (pixels > UINT32_MAX - LocalStorage_BMP::kPixelOffset) return false;
  *size = pixels + LocalStorage_BMP::kPixelOffset;
  return true;
}

/* Rescales one line of count samples (stride apart) to outCount samples
 * (outStride apart); span = count x kUnit / outCount, at least 1. Each output
 * is the mean of the source samples under its span, each weighted by the
 * units it covers, rounded half up. */
void rescaleLine(const unsigned char* in, uint64_t count, uint64_t stride, unsigned char* out, uint64_t outCount,
                 uint64_t outStride, uint64_t span) {
  // Adding half the span before dividing rounds the weighted mean half up.
  const uint64_t rounding = span / 2;
  for (uint64_t r = 0; r < outCount; ++r) {
    // Output r covers source units [r*span, r*span + span), at kUnit units per source sample.
    const uint64_t begin = r * span;
    const uint64_t end = begin + span;
    uint64_t sum = 0;
    // Visits every source sample overlapping the span; k < count stops at the end of the line when
    // the rounded span reaches past it.
    for (uint64_t k = begin / kUnit; k < count && k * kUnit < end; ++k) {
      // The overlap of sample k with the span. Example: count 3 and outCount 2 give span 1536.
      // Output 0 covers sample 0 fully (1024) and half of sample 1 (512). Values 10 and 40 then
      // give (768 + 10240 + 20480) / 1536 = 20.
      const uint64_t weight = std::min(end, (k + 1) * kUnit) - std::max(begin, k * kUnit);
      sum += weight * in[k * stride];
    }
    // The weights add up to span whenever the span lies inside the line, so the result stays
    // within 0..255.
    out[r * outStride] = static_cast<unsigned char>((rounding + sum) / span);
  }
}

// Entry i names code 0x80000002 + i in getRetString, so inserting or removing an entry shifts
// every later name.
const char* const kCodeNames[] = {
    "ARGUMENTBAD", "COMMUNICATE_FAIL", "PERMISSION_INVALID", "FILE_NOT_FOUND", "3RD_LIB_LOAD_FAIL",
    "3RD_LIB_INIT_FAIL", "BUFFER_TOO_SMALL", "HOST_MEMORY", "CONNECT_FAIL", "MUTEX_ERROR", "NOT_SUPPORTED",
    "COMMAND_INVALID", "IN_DATA_INVALID", "RECEIVE_DATA_INVALID", "REGISTER_FAIL", "ENUM_FAIL", "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL", "DEVTYPE_INVALID", "DEVDATA_BUFFER_TOO_SMALL", "COSTYPE_UNSUPPORT", "DISK_FORMAT_FAIL",
    "FUNC_NOT_IMPLEMENT", "CRYPTO_FAIL", "DEV_TIMEOUT", "DEV_WAITING", "DEV_BUSY", "DEV_FUNC_INVALID",
    "DEV_FP_COMMON_ERROR", "DEV_FP_NO_FINGER", "DEV_FP_NOT_FULL_FINGER", "DEV_FP_NO_FINGER_FEATURE",
    "DEV_FP_BAD_IMAGE", "DEV_FP_REDUNDANT", "DEV_FP_GOOG_FINGER", "DEV_STORAGE_FULL", "DEV_SENSOR_ERROR",
    "DEV_STORAGE_ERROR", "DEV_PIN_VERIFY_FAIL", "DEV_OP_CANCEL", "DEV_NEED_PIN", "DEV_PIN_LOCKED",
    "DEV_STATE_INVALID", "DEV_RUN_COMMAND_FAIL", "DEV_AUTH_FAIL", "DEV_PIN_CONFIRM_FAIL", "DEV_CHECKDATA_FAIL",
    "DEV_DEV_OPERATING", "DEV_PIN_UNINIT", "DEV_ALREADY_AVAILABLE", "DEV_DATA_NOT_FOUND", "DATA_LEN_ERROR",
    "BASEAPI_INVALID", "DEV_TYPE_UNSUPPORT", "CMD_COMPOSER_INVALID", "DEV_STRUCT_INVALID", "DEV_P1P2_INVALID",
    "DEV_LE_INVALID", "SM_OBJ_ERROR", "APP_NOT_OPEN", "APP_EXISTS", "APP_REOPEN", "APP_NOT_FOUND",
    "SYM_KEY_NOT_FOUND", "APP_MUTLIOPEN_ERROR", "CONT_NOT_FOUND", "FILE_EXISTS", "CONT_KEYPAIR_NOT_FOUND",
    "CERT_NOT_FOUND", "DATA_WRITE_ERROR", "ASYM_VERIFY_ERROR", "SESSKEY_ALG_INVALID", "ASYM_ENC_ERROR",
    "ASYM_DEC_ERROR", "ASYM_SIG_ERROR", "HASH_ALG_INVALID", "NEED_MORE_DATA", "KEY_NOT_FOUND",
    "FILE_OFFSET_OVERFLOW", "KEYAGREE_DATA_GEN_ERROR", "KEYAGREE_ERROR", "CON_EXISTS", "FILE_SIZE_OVERFLOW",
    "DEV_FP_WAIT_FINGEROFF", "VALUE_TYPE_ERROR", "CMD_TYPE_INVALID", "CMDSET_NOT_SUPPORT", "DEV_RETURN_IDLE",
    "RECVPARSER_INVALID", "DISK_ALREADY_LOCKED", "DISK_ALREADY_UNLOCKED", "COMMAND_CRC_ERROR",
    "DEV_FP_NOT_FULL_FINGER_ACCEPT", "DEV_FP_SIMILAR", "DEV_FP_MULTI_FINGER",
};

}  // namespace

// validateRecordFileName accepts only names whose text after the first dot equals this extension.
const char* const LocalStorage_BMP::FILE_EXT = "log";

LocalStorage_BMP::LocalStorage_BMP(const std::string& dir) : LocalStorage(dir) {}

LocalStorage_BMP::~LocalStorage_BMP() = default;

// Passing null restores std::time.
void LocalStorage_BMP::setClock(Clock clock) { g_clock.store(clock); }

// Tries running numbers 0 to 9999 and stops at the first name that fileExists reports missing.
// Example: at second 42 with no code the first try is "0000000042_00000.log"; with a code name it
// is "0000000042_00000_<name>.log".
uint32_t LocalStorage_BMP::newFilePath(const char* codeName, char* out, unsigned long* len) const {
  if (len == nullptr) return COS_ERR_ARGUMENTBAD;
  char path[kPathMax] = {};
  const std::string& dir = getDirPath();
  if (dir.size() >= kPathMax) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(path, dir.data(), dir.size());
  const size_t room = kPathMax - dir.size();
  int length = -1;
  // The clock is read again on every try, so when the second changes, numbering goes on from n in
  // the new second rather than restarting at 0.
  for (int n = 0; n < kNumbersPerSecond; ++n) {
    const long seconds = static_cast<long>(now());
    const size_t number = static_cast<size_t>(n);
    int written = codeName == nullptr
                      ? std::snprintf(path + dir.size(), room, "%010ld_%05zu.%s", seconds, number, FILE_EXT)
                      : std::snprintf(path + dir.size(), room, "%010ld_%05zu_%s.%s", seconds, number, codeName,
                                      FILE_EXT);
    // A name that would not fit after the directory is refused, never cut.
    if (written < 0 || static_cast<size_t>(written) >= room) return COS_ERR_BUFFER_TOO_SMALL;
    const uint32_t exists = fileExists(path);
    if (exists == COS_ERR_FILE_NOT_FOUND) {
      length = static_cast<int>(dir.size()) + written;
      break;
    }
    // Any answer other than absence, such as UNKOWN, ends the search, so an existing or uncertain
    // file is never chosen.
    if (exists != COS_OK) return exists;  // not known to be free: never written over
  }
  // Every number tried was taken.
  if (length < 0) return COS_ERR_FILE_EXISTS;
  // The size includes the terminator.
  const unsigned long size = static_cast<unsigned long>(length) + 1;
  if (out == nullptr) {
    *len = size;
    return COS_OK;
  }
  // On this failure *len is left as given, unlike the null-out query, which reports the size.
  if (*len < size) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, path, size);
  *len = size;
  return COS_OK;
}

uint32_t LocalStorage_BMP::getRecordFilePath(char* out, unsigned long* len) const {
  return newFilePath(nullptr, out, len);
}

uint32_t LocalStorage_BMP::getRecordFilePath(unsigned int code, char* out, unsigned long* len) const {
  return newFilePath(getRetString(code), out, len);
}

// Checks only the length and the extension. The name must be at least 17 characters longer than
// FILE_EXT, and the text after its first dot must equal FILE_EXT. Example: "0000000042_00000.log"
// has 20 characters, exactly the minimum.
uint32_t LocalStorage_BMP::validateRecordFileName(const char* name) {
  if (name == nullptr) return COS_ERR_ARGUMENTBAD;
  if (std::strlen(name) < std::strlen(FILE_EXT) + 17) return COS_ERR_ARGUMENTBAD;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr || std::strcmp(dot + 1, FILE_EXT) != 0) return COS_ERR_ARGUMENTBAD;
  return COS_OK;
}

// Orders by the first 16 characters of the base name: the 10-digit time, '_' and the 5-digit
// number. Sorting with it puts the oldest first. The slash position found in a is applied to b
// too, so both must share one directory prefix length.
bool LocalStorage_BMP::compare_file_name(const std::string& a, const std::string& b) {
  const size_t slash = a.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string keyA = a.substr(std::min(start, a.size()), kOrderKeyLength);
  const std::string keyB = b.substr(std::min(start, b.size()), kOrderKeyLength);
  return keyA < keyB;
}

// Fills both header structs for an 8-bit palette image with no compression. It writes 256 grey
// entries into palette, each with its first three bytes equal to the index and the fourth zero, so
// palette needs 1024 bytes.
uint32_t LocalStorage_BMP::PrepareBmpHeader(unsigned long width, unsigned long height, tagBITMAPFILEHEADER* fh,
                                            tagBITMAPINFOHEADER* ih, unsigned char* palette) {
  if (fh == nullptr || ih == nullptr || palette == nullptr) return COS_ERR_ARGUMENTBAD;
  unsigned long size = 0;
  if (!fileSize(width, height, &size)) return COS_ERR_ARGUMENTBAD;
  *fh = {0x4D42, static_cast<uint32_t>(size), 0, 0, static_cast<uint32_t>(kPixelOffset)};
  *ih = {static_cast<uint32_t>(kInfoHeaderSize),
         static_cast<int32_t>(width),
         static_cast<int32_t>(height),
         1,
         8,
         0,
         0,
         kPixelsPerMetre,
         kPixelsPerMetre,
         0,
         0};
  for (int i = 0; i < 256; ++i) {
    unsigned char* entry = palette + 4 * i;
    entry[0] = entry[1] = entry[2] = static_cast<unsigned char>(i);
    entry[3] = 0;
  }
  return COS_OK;
}

// Written field by field rather than copied as a struct, so struct padding and host byte order
// never reach the file.
void LocalStorage_BMP::serialize(const tagBITMAPFILEHEADER& fh, unsigned char out[kFileHeaderSize]) {
  putLe16(out, fh.bfType);
  putLe32(out + 2, fh.bfSize);
  putLe16(out + 6, fh.bfReserved1);
  putLe16(out + 8, fh.bfReserved2);
  putLe32(out + 10, fh.bfOffBits);
}

void LocalStorage_BMP::serialize(const tagBITMAPINFOHEADER& ih, unsigned char out[kInfoHeaderSize]) {
  putLe32(out, ih.biSize);
  putLe32(out + 4, static_cast<uint32_t>(ih.biWidth));
  putLe32(out + 8, static_cast<uint32_t>(ih.biHeight));
  putLe16(out + 12, ih.biPlanes);
  putLe16(out + 14, ih.biBitCount);
  putLe32(out + 16, ih.biCompression);
  putLe32(out + 20, ih.biSizeImage);
  putLe32(out + 24, static_cast<uint32_t>(ih.biXPelsPerMeter));
  putLe32(out + 28, static_cast<uint32_t>(ih.biYPelsPerMeter));
  putLe32(out + 32, ih.biClrUsed);
  putLe32(out + 36, ih.biClrImportant);
}

// Builds the whole file in memory and writes it in one replacement. image holds height rows of
// width bytes each, with no padding.
uint32_t LocalStorage_BMP::writeBmpCore(const char* path, unsigned long width, unsigned long height,
                                        const unsigned char* image) {
  if (path == nullptr || image == nullptr) return COS_ERR_ARGUMENTBAD;
  tagBITMAPFILEHEADER fh;
  tagBITMAPINFOHEADER ih;
  std::vector<unsigned char> file;
  try {
    // The header and palette area start zeroed; PrepareBmpHeader writes the palette straight into
    // this buffer.
    file.assign(kPixelOffset, 0);
  } catch (const std::exception&) {
    return COS_ERR_HOST_MEMORY;
  }
  uint32_t rc = PrepareBmpHeader(width, height, &fh, &ih, file.data() + kFileHeaderSize + kInfoHeaderSize);
  if (rc != COS_OK) return rc;
  serialize(fh, file.data());
  serialize(ih, file.data() + kFileHeaderSize);
  try {
    // Grows the buffer to the full file size; the row padding bytes stay zero.
    file.resize(fh.bfSize, 0);
  } catch (const std::exception&) {
    return COS_ERR_HOST_MEMORY;
  }
  const unsigned long stride = rowStride(width);
  // Image row y goes to file row y. With a positive height, the bitmap format shows the first
  // stored row at the bottom.
  for (unsigned long y = 0; y < height; ++y) {
    std::memcpy(file.data() + kPixelOffset + y * stride, image + y * width, width);
  }
  return writeFile(path, file.data(), file.size());
}

// The name is chosen before the directory is made; a missing directory makes fileExists report
// absence, so the first number is taken.
uint32_t LocalStorage_BMP::archive(const char* codeName, unsigned long width, unsigned long height,
                                   const unsigned char* image, unsigned char encrypt) const {
  char path[kPathMax] = {};
  unsigned long len = sizeof(path);
  uint32_t rc = newFilePath(codeName, path, &len);
  if (rc != COS_OK) return rc;
  (void)mkdirs(getDirPath().c_str()); /* a failure shows as the write's own */
  rc = writeBmpCore(path, width, height, image);
  if (rc != COS_OK) return rc;
  if (encrypt != 0) {
    // Enciphers in place through a temporary file. If this fails, the plain bitmap stays on disk,
    // the error is returned and pruning is skipped.
    rc = encryptFile(path, path);
    if (rc != COS_OK) return rc;
  }
  (void)removeOldFiles();
  return COS_OK;
}

uint32_t LocalStorage_BMP::writeBmpEx(unsigned long width, unsigned long height, const unsigned char* image,
                                      unsigned char encrypt) const {
  return archive(nullptr, width, height, image, encrypt);
}

uint32_t LocalStorage_BMP::writeBmpWithRetString(unsigned int code, unsigned long width, unsigned long height,
                                                 const unsigned char* image, unsigned char encrypt) const {
  return archive(getRetString(code), width, height, image, encrypt);
}

// Lists the whole directory before removing anything. Only entries reported as regular files with
// a valid record name are counted or removed.
uint32_t LocalStorage_BMP::removeOldFiles() const {
  const std::string& dir = getDirPath();
  StoreFd fd;
  std::vector<StoreEntry> entries;
  StoreOutcome read = storeOpenDirectory(AT_FDCWD, dir.c_str(), true, &fd);
  if (read.done()) read = storeListDirectory(fd.get(), &entries);
  // Pruning a part of the archive might remove newer images than those it
  // did not see: nothing goes unless the whole archive was listed.
  if (read.status == StoreStatus::Missing || read.status == StoreStatus::Refused) return COS_ERR_FILE_NOT_FOUND;
  if (!read.done()) return COS_ERR_UNKOWN;
  std::vector<std::string> files;
  for (const StoreEntry& e : entries) {
    if (e.type != DT_REG || validateRecordFileName(e.name.c_str()) != COS_OK) continue;
    files.push_back(dir + e.name);
  }
  // Example: with kMaxFiles + 3 record files, the 3 that sort oldest are removed.
  if (files.size() <= kMaxFiles) return COS_OK;
  std::sort(files.begin(), files.end(), compare_file_name);
  // Each removal's failure is ignored, and the loop goes on with the next file.
  for (size_t i = 0; i + kMaxFiles < files.size(); ++i) (void)removeFile(files[i].c_str());
  return COS_OK;
}

// Code 0 gives "OK". Codes from 0x80000002 on index kCodeNames. Any other code, 0x80000001
// included, gives "UNKOWN".
const char* LocalStorage_BMP::getRetString(unsigned int code) {
  if (code == 0) return "OK";
  constexpr unsigned int kFirst = 0x80000002u;
  constexpr unsigned int kCount = sizeof(kCodeNames) / sizeof(kCodeNames[0]);
  // The subtraction happens only once code >= kFirst holds, so it cannot wrap.
  if (code >= kFirst && code - kFirst < kCount) return kCodeNames[code - kFirst];
  return "UNKOWN";
}

// Transposes the image: source pixel (x, y) lands at row x, column y of a destination that is
// height pixels wide. dst must hold width x height bytes and must not share memory with src.
uint32_t LocalStorage_BMP::rotateBmp(unsigned long width, unsigned long height, const unsigned char* src,
                                     unsigned char* dst) {
  if (src == nullptr || dst == nullptr) return COS_ERR_ARGUMENTBAD;
  for (unsigned long y = 0; y < height; ++y) {
    for (unsigned long x = 0; x < width; ++x) dst[x * height + y] = src[y * width + x];
  }
  return COS_OK;
}

// Resamples in two passes: columns first into a srcWidth x dstHeight intermediate, then each row
// to dstWidth. Both scale factors are counted in kUnit units per source pixel.
uint32_t LocalStorage_BMP::resaleBmp(unsigned long srcWidth, unsigned long srcHeight, const unsigned char* src,
                                     unsigned long dstWidth, unsigned long dstHeight, unsigned char* dst) {
  if (src == nullptr || dst == nullptr) return COS_ERR_ARGUMENTBAD;
  // Bounding each side keeps the weighted sums in rescaleLine, at most span x 255, within 64 bits.
  constexpr uint64_t kMaxSide = UINT64_MAX / kUnit / 256;
  if (srcWidth > kMaxSide || srcHeight > kMaxSide) return COS_ERR_ARGUMENTBAD;
  const uint64_t spanV = dstHeight == 0 ? 0 : srcHeight * kUnit / dstHeight;
  const uint64_t spanH = dstWidth == 0 ? 0 : srcWidth * kUnit / dstWidth;
  // Enlarging more than kUnit times gives a span of 0 and is refused. Example: 2 rows to 4000
  // gives 2048 / 4000 = 0.
  if ((dstHeight != 0 && spanV == 0) || (dstWidth != 0 && spanH == 0)) return COS_ERR_ARGUMENTBAD;
  unsigned long middleSize = 0;
  // An intermediate size that overflows is reported as a memory failure.
  if (__builtin_mul_overflow(srcWidth, dstHeight, &middleSize)) return COS_ERR_HOST_MEMORY;
  std::vector<unsigned char> middle;
  try {
    middle.assign(middleSize, 0);
  } catch (const std::exception&) {
    return COS_ERR_HOST_MEMORY;
  }
  // A zero destination height or width produces no output and leaves dst untouched.
  if (dstHeight == 0) return COS_OK;
  for (unsigned long x = 0; x < srcWidth; ++x) {
    // Column x: its samples sit srcWidth apart in both src and middle.
    rescaleLine(src + x, srcHeight, srcWidth, middle.data() + x, dstHeight, srcWidth, spanV);
  }
  if (dstWidth == 0) return COS_OK;
  for (unsigned long y = 0; y < dstHeight; ++y) {
    // Row y of middle: its samples are adjacent, and so are those in dst.
    rescaleLine(middle.data() + y * srcWidth, srcWidth, 1, dst + y * dstWidth, dstWidth, 1, spanH);
  }
  return COS_OK;
}
