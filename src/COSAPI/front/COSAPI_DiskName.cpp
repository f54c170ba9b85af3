// Device names of mass-storage disks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "COSAPI.h"

namespace {

// The name's text, bounded by the name field's size; null when the name has
// no terminator within it.
const char* nameEnd(const char* name) {
  // strnlen reads at most COSAPI_DEVNAME_SIZE bytes, so a name that fills the field without a
  // terminator gives null instead of running past it.
  const size_t length = strnlen(name, COSAPI_DEVNAME_SIZE);
  return length < COSAPI_DEVNAME_SIZE ? name + length : nullptr;
}

// Copies [begin, end) with a terminator into a buffer of `capacity` bytes.
uint32_t copyPart(const char* begin, const char* end, char* out, uint64_t capacity) {
  const auto length = static_cast<uint64_t>(end - begin);
  // One byte is kept for the terminator: capacity 3 takes "AB" (length 2) but refuses "ABC"
  // (length 3).
  if (capacity <= length) return COS_ERR_BUFFER_TOO_SMALL;
  memcpy(out, begin, length);
  out[length] = '\0';
  return COS_OK;
}

// The next '&' in [from, end), or null.
const char* nextAmp(const char* from, const char* end) {
  // The search covers end - from bytes and end points at the terminator, so memchr never reads the
  // terminator or anything past it.
  return static_cast<const char*>(memchr(from, '&', static_cast<size_t>(end - from)));
}

constexpr uint64_t kPartSize = COSAPI_DEVNAME_SIZE;

}  // namespace

extern "C" {

bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType) {
  switch (static_cast<uint32_t>(devType)) {
    // Only these transport type values count as disks; every other value, including one that no
    // enumerator names, gives false.
    case 17: case 18: case 19: case 23: case 24: case 27: case 31: case 32: case 33: case 43: case 50:
      return true;
    default:
      return false;
  }
}

uint32_t COSAPI_Inner_GetDiskSeperateNames(const char* name, char* firstPart, uint64_t firstLength, char* secondPart,
                                           uint64_t secondLength, char* tail, uint64_t tailLength,
                                           uint64_t* numberOut) {
  if (name == nullptr || firstPart == nullptr || secondPart == nullptr || tail == nullptr || numberOut == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  const char* end = nameEnd(name);
  if (end == nullptr) return COS_ERR_DEVNAME_TOO_LONG;

  // Text before the first '&', and text between the second and third '&', is skipped. For
  // "x&AB&y&CD&12#tail" the parts are "AB", "CD", 12 and "tail".
  const char* amp1 = nextAmp(name, end);
  const char* amp2 = amp1 != nullptr ? nextAmp(amp1 + 1, end) : nullptr;
  if (amp2 == nullptr) return COS_ERR_DEVNAME_PARSE_FAIL;
  uint32_t rc = copyPart(amp1 + 1, amp2, firstPart, firstLength);
  if (rc != COS_OK) return rc;

  const char* amp3 = nextAmp(amp2 + 1, end);
  const char* amp4 = amp3 != nullptr ? nextAmp(amp3 + 1, end) : nullptr;
  if (amp4 == nullptr) return COS_ERR_DEVNAME_PARSE_FAIL;
  rc = copyPart(amp3 + 1, amp4, secondPart, secondLength);
  if (rc != COS_OK) return rc;

  // errno is cleared so that an ERANGE can only come from this strtoll. No digits, or a value
  // outside long long, gives ARGUMENTBAD rather than a parse failure.
  errno = 0;
  char* numberEnd = nullptr;
  const long long number = strtoll(amp4 + 1, &numberEnd, 10);
  if (numberEnd == amp4 + 1 || errno == ERANGE) return COS_ERR_ARGUMENTBAD;
  *numberOut = static_cast<uint64_t>(number);

  // The '#' may be anywhere after the fourth '&', and the tail runs from just after it to the end
  // of the name.
  const char* hash = static_cast<const char*>(memchr(amp4 + 1, '#', static_cast<size_t>(end - (amp4 + 1))));
  if (hash == nullptr) return COS_ERR_DEVNAME_PARSE_FAIL;
  return copyPart(hash + 1, end, tail, tailLength);
}

uint32_t KO_COSAPI_Inner_IsDiskNameNeedUpdate(const char* nameA, const char* nameB, uint8_t* sameDiskOut,
                                              uint8_t* newerOut) {
  if (nameA == nullptr || nameB == nullptr || sameDiskOut == nullptr || newerOut == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  struct Parts {
    char first[kPartSize];
    char second[kPartSize];
    char tail[kPartSize];
    uint64_t number;
  };
  Parts a{};
  Parts b{};
  // A is parsed first; a failure there returns before B is parsed. Both outputs stay unwritten on
  // any error.
  for (auto [name, parts] : {std::pair{nameA, &a}, std::pair{nameB, &b}}) {
    uint32_t rc = COSAPI_Inner_GetDiskSeperateNames(name, parts->first, kPartSize, parts->second, kPartSize,
                                                    parts->tail, kPartSize, &parts->number);
    // A part too long for a kPartSize buffer is reported as a malformed name, not as a problem
    // with a caller's buffer.
    if (rc == COS_ERR_BUFFER_TOO_SMALL) return COS_ERR_DEVNAME_PARSE_FAIL;
    if (rc != COS_OK) return rc;
  }
  // The number plays no part in sameness: names ending "&5#t" and "&7#t" with equal other parts
  // are the same disk. newer is 1 only when A's number is the smaller, so 5 then 7 gives 1, while
  // 7 then 5 or two equal numbers give 0.
  const bool same = strcmp(a.first, b.first) == 0 && strcmp(a.second, b.second) == 0 && strcmp(a.tail, b.tail) == 0;
  *sameDiskOut = same ? 1 : 0;
  *newerOut = same && a.number < b.number ? 1 : 0;
  return COS_OK;
}

}  // extern "C"
