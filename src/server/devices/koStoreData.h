/*
 * The host finger record and the finger reference the store works with.
 *
 * `_ko_store_data` is the byte image of one record file, exactly 30893 bytes,
 * written and read raw. Every field is a byte array, so the record has no
 * padding, no alignment needs, and the same layout on every host; numbers are
 * little-endian unless a field says otherwise.
 *
 *   offset  size   field
 *        0     4   u32 where the finger the record names is matched (its
 *                  "place"): 1 on the module, in a slot of the device whose
 *                  serial number the record carries; 2 on the host, by a
 *                  template of the host's template store; 0 not told
 *                  (records written before the place was kept)
 *        4     4   u32 version word of the device information at enrolment
 *        8    32   serial number of the device (raw bytes)
 *       40   128   finger name, zero-terminated and zero-filled (<= 127 bytes)
 *      168     1   kind of the reference: 1 index on the device, 2 finger data
 *      169     4   u32 length of the reference (4 for kind 1)
 *      173 30720   reference: kind 1 the device index as a 32-bit big-endian
 *                  number, kind 2 the data bytes; the rest zero
 *
 * A record read from a file is untrusted: its name may lack a terminator and
 * its length may exceed the data field. Read them through koStoreName and
 * koStoreRefLength, which bound both to their fields.
 */
#ifndef KO_STORE_DATA_H
#define KO_STORE_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr size_t KO_STORE_SERIAL_SIZE = 32;
constexpr size_t KO_STORE_NAME_SIZE = 128;         // terminator included
constexpr size_t KO_STORE_NAME_MAX = 127;          // longest finger name
constexpr size_t KO_STORE_DATA_MAX = 30720;        // longest kind-2 reference
constexpr size_t KO_STORE_RECORD_SIZE = 30893;
constexpr size_t KO_STORE_USER_ID_MAX = 134;       // longest user id

struct _ko_store_data {
  unsigned char place[4];
  unsigned char version[4];
  unsigned char serial[KO_STORE_SERIAL_SIZE];
  char name[KO_STORE_NAME_SIZE];
  unsigned char kind;
  unsigned char length[4];
  unsigned char data[KO_STORE_DATA_MAX];
};

static_assert(sizeof(_ko_store_data) == KO_STORE_RECORD_SIZE);
static_assert(offsetof(_ko_store_data, place) == 0);
static_assert(offsetof(_ko_store_data, version) == 4);
static_assert(offsetof(_ko_store_data, serial) == 8);
static_assert(offsetof(_ko_store_data, name) == 40);
static_assert(offsetof(_ko_store_data, kind) == 168);
static_assert(offsetof(_ko_store_data, length) == 169);
static_assert(offsetof(_ko_store_data, data) == 173);

inline uint32_t koStoreGetU32LE(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

inline void koStoreSetU32LE(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

/* Values of the record's place. The two known places equal the library's
 * COSAPI_FP_MATCH_ON_DEVICE and COSAPI_FP_MATCH_ON_HOST. */
constexpr uint32_t KO_STORE_PLACE_UNTOLD = 0;
constexpr uint32_t KO_STORE_PLACE_MODULE = 1;
constexpr uint32_t KO_STORE_PLACE_HOST = 2;

inline uint32_t koStorePlace(const _ko_store_data& record) { return koStoreGetU32LE(record.place); }
inline void koStoreSetPlace(_ko_store_data* record, uint32_t place) { koStoreSetU32LE(record->place, place); }

/* The finger name, bounded to its field: a name without a terminator ends at
 * the field's end. */
inline std::string_view koStoreName(const _ko_store_data& record) {
  const void* end = std::memchr(record.name, 0, sizeof(record.name));
  size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - record.name) : sizeof(record.name);
  return std::string_view(record.name, length);
}

/* The stored reference length, or UINT32_MAX when it exceeds the data field. */
inline uint32_t koStoreRefLength(const _ko_store_data& record) {
  uint32_t length = koStoreGetU32LE(record.length);
  return length <= KO_STORE_DATA_MAX ? length : UINT32_MAX;
}

/* 1 when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at
 * most U+10FFFF). Names that fail this cannot be sent in a bus reply. */
inline bool koStoreIsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

#endif
