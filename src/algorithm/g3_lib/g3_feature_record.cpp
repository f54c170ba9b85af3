// The 'G' record of a feature set and the 'E' record of an enrolled set.
//
// 'G': 'G', version|flags, N (u16), width (u16), height (u16), kind,
// coverage, quality; N entries of x, y, angle low byte, a packed u32 (bits
// 0..12 response, 13 angle bit 8, 14..16 y bits 8..10, 17 y < 0, 18..20 x
// bits 8..10, 21 x < 0, 22 polarity), reference count and D descriptor
// bytes; then the image copy (0x80, or version 3), the partial map (0x40:
// w, h, bits LSB first) and the uniqueness map (0x20: w, h, bytes).
//
// 'E': 'E', 2, K (u16), 8 checksum bytes, easy-mode count, learning count,
// 26 zero bytes, then K 'G' records.
#include "g3_lib/g3_features.h"

#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"

#include <cstring>
#include <limits>

namespace {

// Magics, the format version, the flag bits OR-ed into the version byte, and the limits that each
// field's width allows.
constexpr uint8_t kFeatureMagic = 'G';
constexpr uint8_t kEnrollMagic = 'E';
constexpr uint8_t kVersion = 2;
constexpr uint8_t kFlagImage = 0x80;
constexpr uint8_t kFlagPartialMap = 0x40;
constexpr uint8_t kFlagUniquenessMap = 0x20;
// Fixed part of an entry: the x, y and angle low bytes, the packed word and the reference count, 8
// bytes in all.
constexpr int32_t kEntryFixed = 8;
// Coordinates are stored as 12-bit two's complement, hence -2048..2047.
constexpr int32_t kCoordMin = -2048;
constexpr int32_t kCoordMax = 2047;
// Map sides are stored in one byte each.
constexpr int32_t kMapSideMax = 255;
constexpr int32_t kAngleMax = 359;
constexpr int32_t kCoverageMax = 128;
constexpr int32_t kKindMax = 3;
// The network descriptor is 128 bits, whatever the kind.
constexpr int32_t kNetworkDescriptorBytes = 16;

// Little-endian writer over a buffer its caller sized.
struct Writer {
  // No bounds are checked; callers size the buffer with feature_record_length first.
  uint8_t* p;
  void u8(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
  void u16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v);
    u16(v >> 16);
  }
  void bytes(const uint8_t* src, size_t n) {
    if (n != 0) std::memcpy(p, src, n);
    p += n;
  }
  void zeros(size_t n) {
    std::memset(p, 0, n);
    p += n;
  }
};

// Little-endian reader that refuses to pass its end.
struct Reader {
  const uint8_t* p;
  size_t left;
  // The bound is held only through has: each read must follow a has covering it, because u8, u16,
  // u32 and bytes just advance.
  bool has(size_t n) const { return n <= left; }
  uint32_t u8() {
    --left;
    return *p++;
  }
  uint32_t u16() {
    const uint32_t lo = u8();
    return lo | (u8() << 8);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (u16() << 16);
  }
  void bytes(uint8_t* dst, size_t n) {
    if (n != 0) std::memcpy(dst, p, n);
    p += n;
    left -= n;
  }
};

int32_t descriptor_bytes(uint32_t kind, const g3_option* option) {
  if (option->ml_descriptor != 0) return kNetworkDescriptorBytes;
  // Classic descriptors take kind x 162 bits rounded up to bytes: kind 3 gives 486 bits, which is
  // 61 bytes, and kind 0 gives none. Any nonzero ml_descriptor gives 16 bytes.
  return static_cast<int32_t>((kind * 162 + 7) / 8);
}

int64_t map_cells(const g3_features* set) {
  return static_cast<int64_t>(set->map_width) * set->map_height;
}

int64_t feature_record_length(const g3_features* set, const g3_option* option) {
  // Entries are counted by valid_feature_count, which also supplies the header's N. For example,
  // 30 keypoints of kind 3 take 30 x 69 = 2070 bytes after the header. The partial map costs one
  // bit per cell plus two size bytes; the uniqueness map costs one byte per cell plus two.
  int64_t length = G3_FEATURE_RECORD_HEADER + static_cast<int64_t>(valid_feature_count(set)) *
                                                  (kEntryFixed + descriptor_bytes(set->descriptor_kind, option));
  if (set->image != nullptr) length += static_cast<int64_t>(set->width) * set->height;
  if (set->partial_map != nullptr) length += (map_cells(set) + 7) / 8 + 2;
  if (set->uniqueness_map != nullptr) length += map_cells(set) + 2;
  return length;
}

bool representable_header(const g3_features* set) {
  // Rejects sets whose fields would not survive the record's field widths or limits; map sides are
  // checked only when a map is present.
  if (set->descriptor_kind > kKindMax || set->coverage > kCoverageMax) return false;
  if (valid_feature_count(set) > G3_MAX_FEATURE_COUNT) return false;
  if (set->partial_map != nullptr || set->uniqueness_map != nullptr) {
    if (set->map_width < 0 || set->map_width > kMapSideMax || set->map_height < 0 ||
        set->map_height > kMapSideMax)
      return false;
  }
  return true;
}

bool representable_keypoint(const g3_keypoint& k) {
  // Both writers skip negative angles before calling this, so the angle test covers 0..359;
  // polarity has a single bit.
  return k.polarity <= 1 && k.angle <= kAngleMax && k.x >= kCoordMin && k.x <= kCoordMax &&
         k.y >= kCoordMin && k.y <= kCoordMax;
}

void write_header(Writer& w, const g3_features* set, uint8_t version) {
  w.u8(kFeatureMagic);
  w.u8(version);
  w.u16(static_cast<uint32_t>(valid_feature_count(set)));
  w.u16(set->width);
  w.u16(set->height);
  w.u8(set->descriptor_kind);
  w.u8(set->coverage);
  w.u8(set->quality);
}

uint8_t version_with_flags(const g3_features* set) {
  uint8_t version = kVersion;
  if (set->image != nullptr) version |= kFlagImage;
  if (set->partial_map != nullptr) version |= kFlagPartialMap;
  if (set->uniqueness_map != nullptr) version |= kFlagUniquenessMap;
  return version;
}

// 12-bit two's complement: bits 8..10 and the sign go into the packed word.
uint32_t pack_coord(int32_t v, int high_shift, int sign_bit) {
  const auto u = static_cast<uint32_t>(v);
  // For example, -5 stores the low byte 0xFB, 7 in the three high bits, and the sign bit set.
  return (((u >> 8) & 7u) << high_shift) | ((v < 0 ? 1u : 0u) << sign_bit);
}

int32_t unpack_coord(uint32_t low, uint32_t packed, int high_shift, int sign_bit) {
  // Rebuilds the 12-bit value and sign-extends it: 0xFB, 7 and sign 1 give 0xFFB, that is 4091 -
  // 4096 = -5.
  const uint32_t u = low | (((packed >> high_shift) & 7u) << 8) | (((packed >> sign_bit) & 1u) << 11);
  return (u & 0x800u) != 0 ? static_cast<int32_t>(u) - 4096 : static_cast<int32_t>(u);
}

void write_entry(Writer& w, const g3_keypoint& k, int32_t descriptor_length) {
  const auto angle = static_cast<uint32_t>(k.angle);
  w.u8(static_cast<uint32_t>(k.x));
  w.u8(static_cast<uint32_t>(k.y));
  w.u8(angle);
  // Only the low 13 bits of the response are kept; angle bit 8 carries the values 256..359.
  w.u32((k.response & 0x1fffu) | (((angle >> 8) & 1u) << 13) | pack_coord(k.y, 14, 17) |
        pack_coord(k.x, 18, 21) | ((k.polarity & 1u) << 22));
  w.u8(static_cast<uint8_t>(k.ref_count));
  w.bytes(k.descriptor, static_cast<size_t>(descriptor_length));
}

void write_extras(Writer& w, const g3_features* set) {
  // Extras follow in the order read_feature expects: image, partial map, uniqueness map. Each map
  // is taken as one contiguous block from row 0.
  if (set->image != nullptr) w.bytes(set->image, static_cast<size_t>(set->width) * set->height);
  const auto cells = static_cast<size_t>(map_cells(set));
  if (set->partial_map != nullptr) {
    w.u8(static_cast<uint32_t>(set->map_width));
    w.u8(static_cast<uint32_t>(set->map_height));
    const uint8_t* cell = cells != 0 ? set->partial_map[0] : nullptr;
    for (size_t byte = 0; byte < (cells + 7) / 8; ++byte) {
      uint32_t bits = 0;
      // Cells go LSB first, eight to a byte: 10 cells take 2 bytes, and the second holds cells 8
      // and 9 in bits 0 and 1.
      for (size_t b = 0; b < 8 && byte * 8 + b < cells; ++b)
        if (cell[byte * 8 + b] != 0) bits |= 1u << b;
      w.u8(bits);
    }
  }
  if (set->uniqueness_map != nullptr) {
    w.u8(static_cast<uint32_t>(set->map_width));
    w.u8(static_cast<uint32_t>(set->map_height));
    if (cells != 0) w.bytes(set->uniqueness_map[0], cells);
  }
}

bool read_map_size(Reader& r, int32_t& width, int32_t& height) {
  if (!r.has(2)) return false;
  width = static_cast<int32_t>(r.u8());
  height = static_cast<int32_t>(r.u8());
  return true;
}

int32_t read_feature(g3_features** out, Reader& r, const g3_option* option) {
  // The fixed header is read after one bound check; the version byte keeps the flags in its high
  // bits.
  if (!r.has(G3_FEATURE_RECORD_HEADER)) return G3_ERR_BAD_RECORD;
  const uint32_t magic = r.u8();
  const auto version = static_cast<uint8_t>(r.u8());
  const auto n = static_cast<int32_t>(r.u16());
  const uint32_t width = r.u16();
  const uint32_t height = r.u16();
  const uint32_t kind = r.u8();
  const uint32_t coverage = r.u8();
  const uint32_t quality = r.u8();
  if (magic != kFeatureMagic || is_compatible_features(version) == 0 ||
      g3_is_valid_feature_size(n) == 0 || kind > kKindMax || coverage > kCoverageMax)
    return G3_ERR_BAD_RECORD;
  const int32_t descriptor_length = descriptor_bytes(kind, option);
  // All entries are bounds-checked up front, so the unchecked reads in the loop stay inside the
  // record.
  if (!r.has(static_cast<size_t>(n) * static_cast<size_t>(kEntryFixed + descriptor_length)))
    return G3_ERR_BAD_RECORD;

  g3_features* set = g3_alloc_features(n);
  if (set == nullptr) return G3_ERR_GENERAL;
  set->count = n;
  set->width = static_cast<uint16_t>(width);
  set->height = static_cast<uint16_t>(height);
  set->descriptor_kind = static_cast<uint8_t>(kind);
  set->coverage = static_cast<uint8_t>(coverage);
  set->quality = static_cast<uint8_t>(quality);

  int32_t result = G3_OK;
  for (int32_t i = 0; i < n && result == G3_OK; ++i) {
    g3_keypoint& k = set->keypoints[i];
    const uint32_t x = r.u8();
    const uint32_t y = r.u8();
    const uint32_t angle = r.u8();
    const uint32_t packed = r.u32();
    k.x = unpack_coord(x, packed, 18, 21);
    k.y = unpack_coord(y, packed, 14, 17);
    k.angle = static_cast<int16_t>(angle | (((packed >> 13) & 1u) << 8));
    k.response = packed & 0x1fffu;
    k.polarity = static_cast<uint8_t>((packed >> 22) & 1u);
    k.ref_count = static_cast<int8_t>(r.u8());
    r.bytes(k.descriptor, static_cast<size_t>(descriptor_length));
    // An angle above 359 ends the loop and fails the record.
    if (k.angle > kAngleMax) result = G3_ERR_BAD_RECORD;
  }

  // An image copy of width x height bytes follows when the flag is set or when the low nibble is
  // version 3.
  const bool has_image = (version & kFlagImage) != 0 || (version & 0x0F) == 3;
  if (result == G3_OK && has_image) {
    const size_t bytes = static_cast<size_t>(width) * height;
    if (!r.has(bytes)) {
      result = G3_ERR_BAD_RECORD;
    } else if ((set->image = static_cast<uint8_t*>(KSAlloc(bytes))) == nullptr) {
      result = G3_ERR_GENERAL;
    } else {
      r.bytes(set->image, bytes);
    }
  }
  bool have_map_size = false;
  int32_t map_width = 0;
  int32_t map_height = 0;
  if (result == G3_OK && (version & kFlagPartialMap) != 0) {
    if (!read_map_size(r, map_width, map_height)) {
      result = G3_ERR_BAD_RECORD;
    } else {
      have_map_size = true;
      const auto cells = static_cast<size_t>(map_width) * static_cast<size_t>(map_height);
      if (!r.has((cells + 7) / 8)) {
        result = G3_ERR_BAD_RECORD;
      } else if ((set->partial_map = G3AllocByteImage(map_width, map_height)) == nullptr) {
        result = G3_ERR_GENERAL;
      } else {
        uint32_t bits = 0;
        for (size_t c = 0; c < cells; ++c) {
          if (c % 8 == 0) bits = r.u8();
          set->partial_map[0][c] = static_cast<uint8_t>((bits >> (c % 8)) & 1u);
        }
      }
    }
  }
  if (result == G3_OK && (version & kFlagUniquenessMap) != 0) {
    int32_t w = 0;
    int32_t h = 0;
    if (!read_map_size(r, w, h) || (have_map_size && (w != map_width || h != map_height))) {
      // Both maps share one size; records that disagree are not ours.
      result = G3_ERR_BAD_RECORD;
    } else {
      map_width = w;
      map_height = h;
      const auto area = static_cast<size_t>(w) * static_cast<size_t>(h);
      if (!r.has(area)) {
        result = G3_ERR_BAD_RECORD;
      } else if ((set->uniqueness_map = G3AllocByteImage(w, h)) == nullptr) {
        result = G3_ERR_GENERAL;
      } else if (area != 0) {
        r.bytes(set->uniqueness_map[0], area);
      }
    }
  }
  // On any failure the partly built set is freed and *out is left untouched; the map sizes are
  // stored only on success.
  if (result != G3_OK) {
    g3_free_features(set);
    return result;
  }
  set->map_width = map_width;
  set->map_height = map_height;
  *out = set;
  return G3_OK;
}

bool kept_in_enroll_record(const g3_features* set, const g3_option* option) {
  // Sets with fewer valid keypoints than min_pairs are left out of the enroll record. The estimate
  // is called with the same threshold, so its kept count agrees with the sets written.
  return valid_feature_count(set) >= option->min_pairs;
}

void write_enroll_header(Writer& w, const g3_enroll_features* set, int16_t kept) {
  w.u8(kEnrollMagic);
  w.u8(kVersion);
  w.u16(static_cast<uint16_t>(kept));
  // K is followed by 9 zero bytes, which puts the learning count at offset 13, where the reader
  // takes it; zeros then pad to the header length.
  w.zeros(9);  // checksum and easy-mode count
  w.u8(set->learning_count);
  w.zeros(G3_ENROLL_RECORD_HEADER - 14);
}

bool valid_enroll_table(const g3_enroll_features* set) {
  return g3_is_valid_enroll_size(set->count) != 0 && set->features != nullptr &&
         set->count <= set->capacity;
}

}  // namespace

extern "C" {

int32_t estimate_feature_length(const g3_features* set, const g3_option* option) {
  if (set == nullptr || option == nullptr) return 0;
  const int64_t length = feature_record_length(set, option);
  // Lengths beyond int32 are clamped; the compressor refuses such sets itself.
  return length > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(length);
}

int32_t g3_compress_feature_to_buffer(const g3_features* set, uint8_t* out,
                                      const g3_option* option) {
  if (set == nullptr || out == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  // out must hold at least feature_record_length bytes. The result is the number of bytes written;
  // a failure midway leaves a partial record in out.
  if (!representable_header(set) ||
      feature_record_length(set, option) > std::numeric_limits<int32_t>::max())
    return G3_ERR_BAD_RECORD;
  const int32_t descriptor_length = descriptor_bytes(set->descriptor_kind, option);
  Writer w{out};
  write_header(w, set, version_with_flags(set));
  for (int32_t i = 0; i < set->count; ++i) {
    const g3_keypoint& k = set->keypoints[i];
    // Keypoints with a negative angle are revoked and not written.
    if (k.angle < 0) continue;
    if (!representable_keypoint(k)) return G3_ERR_BAD_RECORD;
    write_entry(w, k, descriptor_length);
  }
  write_extras(w, set);
  return static_cast<int32_t>(w.p - out);
}

int32_t g3_compress_feature(const g3_features* set, uint8_t** out, int32_t* length,
                            const g3_option* option) {
  if (set == nullptr || length == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  *length = estimate_feature_length(set, option);
  // With out NULL only the length is reported. The buffer gets 8 spare bytes beyond the estimate.
  if (out == nullptr) return G3_OK;
  *out = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(*length) + 8));
  if (*out == nullptr) return G3_ERR_GENERAL;
  return g3_compress_feature_to_buffer(set, *out, option) < 0 ? G3_ERR_BAD_RECORD : G3_OK;
}

int32_t g3_decompress_feature(g3_features** out, const uint8_t* record, int32_t length,
                              const g3_option* option) {
  if (out == nullptr || record == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  *out = nullptr;
  // *out was cleared just above, so any failure leaves NULL. On success the result is the number
  // of bytes consumed, which can be less than length.
  if (length < 0) return G3_ERR_BAD_RECORD;
  Reader r{record, static_cast<size_t>(length)};
  const int32_t result = read_feature(out, r, option);
  return result < 0 ? result : static_cast<int32_t>(r.p - record);
}

int32_t estimate_enroll_feature_length(const g3_enroll_features* set, int16_t* kept,
                                       int32_t min_keypoints, const g3_option* option) {
  if (set == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  int32_t kept_count = set->count;
  int64_t length = 0;
  // Every set is checked for presence and size, even one left out for having fewer than
  // min_keypoints. The returned length excludes the enroll header.
  if (set->count > 0) {
    if (set->features == nullptr || set->count > set->capacity) return G3_ERR_BAD_RECORD;
    for (int32_t i = 0; i < set->count; ++i) {
      const g3_features* f = set->features[i];
      if (f == nullptr || f->count > G3_MAX_FEATURE_COUNT) return G3_ERR_BAD_RECORD;
      if (valid_feature_count(f) < min_keypoints) {
        --kept_count;
        continue;
      }
      length += feature_record_length(f, option);
    }
  }
  // The limit leaves room for the enroll header and the 8 spare bytes the compressor adds.
  if (length > std::numeric_limits<int32_t>::max() - G3_ENROLL_RECORD_HEADER - 8)
    return G3_ERR_BAD_RECORD;
  if (kept != nullptr) *kept = static_cast<int16_t>(kept_count);
  return static_cast<int32_t>(length);
}

int32_t g3_compress_enroll_feature(const g3_enroll_features* set, uint8_t** out,
                                   int32_t* length, const g3_option* option) {
  if (set == nullptr || length == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  if (!valid_enroll_table(set)) return G3_ERR_BAD_RECORD;
  int16_t kept = 0;
  const int32_t estimate = estimate_enroll_feature_length(set, &kept, option->min_pairs, option);
  if (estimate < 0) return G3_ERR_BAD_RECORD;
  *length = estimate + G3_ENROLL_RECORD_HEADER;
  // The total adds the enroll header to the sets' records; with out NULL only this length is
  // reported.
  if (out == nullptr) return G3_OK;
  *out = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(*length) + 8));
  if (*out == nullptr) return G3_ERR_GENERAL;
  Writer w{*out};
  write_enroll_header(w, set, kept);
  for (int32_t i = 0; i < set->count; ++i) {
    const g3_features* f = set->features[i];
    if (!kept_in_enroll_record(f, option)) continue;
    // Each kept set is written directly after the previous one, into the buffer sized from the
    // estimate above.
    const int32_t written = g3_compress_feature_to_buffer(f, w.p, option);
    if (written < 0) {
      KSFree(*out);
      *out = nullptr;
      return G3_ERR_BAD_RECORD;
    }
    w.p += written;
  }
  return G3_OK;
}

int32_t g3_compress_enroll_feature_multiple_step(const g3_enroll_features* set, uint8_t* out,
                                                 int32_t out_length,
                                                 g3_compress_step_state* state,
                                                 const g3_option* option) {
  // Resumable writer: each call fills out from its start with at most out_length bytes. It returns
  // 1 when it ran out of room and 0 when the record is complete. The caller starts with
  // state->total 0 and passes the same state back; set_index, in_set and keypoint_index record
  // where to resume.
  if (state == nullptr || set == nullptr || out == nullptr || option == nullptr ||
      out_length < 128)
    return G3_ERR_INVALID_INPUT;
  if (!valid_enroll_table(set)) return G3_ERR_BAD_RECORD;
  state->written = 0;
  Writer w{out};
  const auto room = [&](int32_t need) { return out_length - state->written >= need; };
  const auto finish = [&](int32_t code) {
    // written counts this call's bytes. total gathers them across calls only through finish, so
    // error returns leave it unchanged.
    state->total += state->written;
    return code;
  };

  // The enroll header is written only on the first call, and without a room check.
  if (state->total == 0) {
    int16_t kept = 0;
    if (estimate_enroll_feature_length(set, &kept, option->min_pairs, option) < 0)
      return G3_ERR_BAD_RECORD;
    write_enroll_header(w, set, kept);
    state->written = G3_ENROLL_RECORD_HEADER;
    state->set_index = 0;
    state->in_set = 0;
  }
  for (; state->set_index < set->count; ++state->set_index) {
    const g3_features* f = set->features[state->set_index];
    if (f == nullptr) return G3_ERR_BAD_RECORD;
    if (!kept_in_enroll_record(f, option)) continue;
    const int32_t descriptor_length = descriptor_bytes(f->descriptor_kind, option);
    // A set's header is written once. When the buffer fills inside its entries, in_set stays 1 and
    // the next call continues at keypoint_index.
    if (state->in_set == 0) {
      if (!room(G3_FEATURE_RECORD_HEADER)) return finish(1);
      if (!representable_header(f)) return G3_ERR_BAD_RECORD;
      // No image or maps follow in this writer, so the header says none.
      write_header(w, f, kVersion);
      state->written += G3_FEATURE_RECORD_HEADER;
      state->in_set = 1;
      state->keypoint_index = 0;
    }
    for (; state->keypoint_index < f->count; ++state->keypoint_index) {
      const g3_keypoint& k = f->keypoints[state->keypoint_index];
      if (k.angle < 0) continue;
      // An entry is never split: one that does not fit waits for the next call.
      if (!room(kEntryFixed + descriptor_length)) return finish(1);
      if (!representable_keypoint(k)) return G3_ERR_BAD_RECORD;
      write_entry(w, k, descriptor_length);
      state->written += kEntryFixed + descriptor_length;
    }
    state->in_set = 0;
  }
  return finish(0);
}

int32_t g3_decompress_enroll_feature(g3_enroll_features* set, const uint8_t* record,
                                     int32_t length, const g3_option* option) {
  if (set == nullptr || record == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  if (length < G3_ENROLL_RECORD_HEADER) return G3_ERR_BAD_RECORD;
  // K is the little-endian u16 at bytes 2 and 3, and it must fit the caller's table.
  const int32_t sets = record[2] | (record[3] << 8);
  if (record[0] != kEnrollMagic || is_compatible_features(record[1]) == 0 ||
      g3_is_valid_enroll_size(sets) == 0 || sets > set->capacity)
    return G3_ERR_BAD_RECORD;
  set->count = sets;
  set->learning_count = record[13];
  Reader r{record + G3_ENROLL_RECORD_HEADER,
           static_cast<size_t>(length - G3_ENROLL_RECORD_HEADER)};
  // Sets are read back to back from just after the header. On a failure, the ones already read are
  // freed and nulled.
  for (int32_t i = 0; i < sets; ++i) {
    const int32_t result = read_feature(&set->features[i], r, option);
    if (result < 0) {
      for (int32_t j = 0; j < i; ++j) {
        g3_free_features(set->features[j]);
        set->features[j] = nullptr;
      }
      return result;
    }
  }
  return G3_OK;
}

}  // extern "C"
