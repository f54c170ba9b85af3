/*
 * Turns an enrolment environment into a self-contained 'R' record and rebuilds an environment from
 * one. Writing goes through Sink twice: first with no buffer to count the bytes, then into a
 * buffer of exactly that size, so both passes must emit the same fields in the same order. A NULL
 * out asks only for an estimate. The record is a 42-byte header followed by sections in a fixed
 * order, each opened by a 16-bit prefix that is 0 when the table is absent. Reading checks the
 * header, builds fresh tables for the record's capacity, reads the sections back in the writer's
 * order, and hands the result to the caller's struct only when every section parsed.
 */
#include "G3Matcher/kernel/g3_enroll_record.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "G3Matcher/kernel/g3_geometry.h"
#include "G3Matcher/kernel/g3_record_bytes.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"

namespace {

using namespace g3_record_bytes;

// Header bytes: the 'R' tag, the two 16-bit words, eight 32-bit counts and 5 zero bytes (1 + 4 +
// 32 + 5 = 42).
constexpr int32_t kHeader = 42;
// Body bytes of one stored match detail; with its 16-bit prefix, a detail takes 58 bytes.
constexpr int32_t kDetailImage = 56;
constexpr int32_t kEnrollTail = 8;  // zero bytes after the 'E' record
// Longest entry that a signed 16-bit length can carry, for feature sets and images alike.
constexpr int32_t kMaxEntry = INT16_MAX;

// Section markers: the reader only compares them with the value it expects and never uses them as
// byte counts.
int32_t matrix_prefix(int32_t n) { return n * n; }
// Kept to 16 bits because readers take prefixes unsigned; for capacity 10 this is 1000.
int32_t refs_prefix(int32_t n) { return (n * n * n) & 0xFFFF; }
// For 3 views: 9 % 8192 = 9, and 9 * 56 = 504.
int32_t details_prefix(int32_t view_count) {
  return ((view_count * view_count) % 8192 * kDetailImage) & 0xFFFF;
}

// Entries of the view tables: feature sets, typed or not.
g3_features* as_set(g3_features* p) { return p; }
// The untyped overload serves images2, whose void* slots hold g3_features*.
g3_features* as_set(void* p) { return static_cast<g3_features*>(p); }
template <typename Slot>
g3_features* set_at(Slot* const* table, int32_t i) {
  return table == nullptr ? nullptr : as_set(table[i]);
}
// Rows are tables of void* cells; a missing top table reads as an empty cell.
void* cell_at(void* const* table, int32_t row, int32_t col) {
  return table == nullptr ? nullptr : static_cast<void* const*>(table[row])[col];
}

// Counts the record's bytes, or writes them when given a buffer.
class Sink {
 public:
  // With a NULL buffer, every call only advances the position, which makes this the counting pass.
  explicit Sink(uint8_t* out) : out_(out) {}
  void i16(int32_t v) {
    if (out_ != nullptr) put16(out_ + at_, v);
    at_ += 2;
  }
  void i32(int32_t v) {
    if (out_ != nullptr) put32(out_ + at_, v);
    at_ += 4;
  }
  void bytes(const void* p, int64_t n) {
    if (out_ != nullptr && n > 0) std::memcpy(out_ + at_, p, static_cast<size_t>(n));
    at_ += n;
  }
  void zeros(int64_t n) {
    if (out_ != nullptr && n > 0) std::memset(out_ + at_, 0, static_cast<size_t>(n));
    at_ += n;
  }
  void skip(int64_t n) { at_ += n; }
  bool writing() const { return out_ != nullptr; }
  // Meaningful only in the writing pass; callers check writing() first.
  uint8_t* here() const { return out_ + at_; }
  int64_t size() const { return at_; }

 private:
  uint8_t* out_;
  int64_t at_ = 0;
};

// An i16 length and the set's 'G' record, or i16 0 without a set.
int32_t write_set(Sink& s, const g3_features* set, const g3_option* o) {
  if (set == nullptr) {
    s.i16(0);
    return G3_OK;
  }
  // The estimated length is written before the set, so compression must produce exactly that many
  // bytes or every later section would be misaligned.
  const int32_t length = estimate_feature_length(set, o);
  // Longer sets cannot be represented by the signed 16-bit length.
  if (length <= 0 || length > kMaxEntry) return G3_ERR_BAD_RECORD;
  s.i16(length);
  if (s.writing() && g3_compress_feature_to_buffer(set, s.here(), o) != length)
    return G3_ERR_BAD_RECORD;
  // This is skip, not bytes: the compressor has already written in place, and in the counting pass
  // only the length matters.
  s.skip(length);
  return G3_OK;
}

// A missing table is marked by 0, and a present one by its capacity n followed by n entries, with
// empty ones written as length 0.
template <typename Slot>
int32_t write_set_table(Sink& s, Slot* const* table, int32_t n, const g3_option* o) {
  if (table == nullptr) {
    s.i16(0);
    return G3_OK;
  }
  s.i16(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t rc = write_set(s, set_at(table, i), o);
    if (rc != G3_OK) return rc;
  }
  return G3_OK;
}

// Whether the template holds a set the 'E' record keeps: a record of no
// sets cannot be read back, so such a template is written as absent.
bool template_written(const g3_enroll_features* templ, const g3_option* o) {
  if (templ == nullptr || templ->count <= 0) return false;
  int16_t kept = 0;
  // A failed estimate still writes the template and leaves the decision to the compressor; a
  // positive count of kept sets also writes it.
  return estimate_enroll_feature_length(templ, &kept, o->min_pairs, o) < 0 || kept > 0;
}

int32_t write_template(Sink& s, const g3_enroll_features* templ, const g3_option* o) {
  if (!template_written(templ, o)) {
    s.i32(0);
    return G3_OK;
  }
  // The size query with a NULL buffer gives the length the counting pass needs, without
  // compressing into memory.
  int32_t length = 0;
  if (g3_compress_enroll_feature(templ, nullptr, &length, o) != G3_OK ||
      length > INT32_MAX - kEnrollTail)
    return G3_ERR_BAD_RECORD;
  // The stored length covers the compressed template plus 8 trailing zero bytes, which the reader
  // strips again before decompressing.
  s.i32(length + kEnrollTail);
  if (s.writing()) {
    uint8_t* record = nullptr;
    int32_t written = 0;
    const int32_t rc = g3_compress_enroll_feature(templ, &record, &written, o);
    // A second compression with a different length would shift every later section, so it is
    // rejected.
    if (rc != G3_OK || written != length) {
      KSFree(record);
      return rc == G3_ERR_GENERAL ? G3_ERR_GENERAL : G3_ERR_BAD_RECORD;
    }
    s.bytes(record, length);
    KSFree(record);
  } else {
    s.skip(length);
  }
  s.zeros(kEnrollTail);
  return G3_OK;
}

// Pointer fields are written as zeros, so the pairs themselves are never stored; the byte offsets
// here match the reads in read_environment.
void write_detail(Sink& s, const g3_match_detail* d) {
  s.i16(kDetailImage);
  s.i32(d->count);
  s.zeros(12);  // padding and the distance table's address
  s.i32(d->score);
  s.i16(d->rotation);
  s.i16(d->dx);
  s.i16(d->dy);
  s.zeros(22);  // padding and the two point tables' addresses
  s.i16(d->repeat_score);
  s.i16(d->repeat_count);
  s.i32(d->final_score);
}

// Counts within the tables. A bare environment (capacity 0, no tables) may
// still count one view: a swipe chain's.
bool valid_header(const g3_enroll_environment* env) {
  // For example, capacity 0 with view_count 1 passes, but capacity 0 with an image count of 1 does
  // not.
  const int32_t n = env->capacity;
  return n >= 0 && n <= G3_ENROLL_RECORD_MAX_CAPACITY && env->view_count >= 0 &&
         env->view_count <= std::max(n, 1) && env->image_count >= 0 && env->image_count <= n &&
         env->image2_count >= 0 && env->image2_count <= n;
}

int32_t write_environment(Sink& s, const g3_enroll_environment* env, const g3_option* o) {
  const int32_t n = env->capacity;
  const int32_t k = env->view_count;
  // The byte order here must match the fixed offsets read in g3_decompress_enroll_environment.
  s.bytes("R", 1);
  s.i16(env->word_a);
  s.i16(env->word_b);
  for (const int32_t v : {env->view_count, env->image_width, env->image_height, env->capacity,
                          env->template_area, env->swipe_length, env->image_count,
                          env->image2_count})
    s.i32(v);
  s.zeros(5);

  // The used flags take n bytes, and the link matrix takes n * n bytes written as one block from
  // row 0 onward.
  s.i16(env->used != nullptr ? n : 0);
  if (env->used != nullptr) s.bytes(env->used, n);
  s.i16(env->link_matrix != nullptr ? matrix_prefix(n) : 0);
  if (env->link_matrix != nullptr) s.bytes(env->link_matrix[0], int64_t{n} * n);
  int32_t rc = write_set_table(s, env->views, n, o);
  if (rc != G3_OK) return rc;

  s.i16(env->link_refs != nullptr ? refs_prefix(n) : 0);
  // Only the first view_count rows and columns are stored; cells beyond view_count are not
  // written, whatever they hold.
  for (int32_t r = 0; env->link_refs != nullptr && r < k; ++r)
    for (int32_t c = 0; c < k; ++c) {
      const auto* refs = static_cast<const uint8_t*>(cell_at(env->link_refs, r, c));
      const g3_features* view = set_at(env->views, c);
      // A cell's length follows the column view's keypoint count, so the cell is written empty
      // when that view is missing or has no keypoints.
      if (refs == nullptr || view == nullptr || view->count <= 0) {
        s.i16(0);
        continue;
      }
      if (view->count > G3_MAX_FEATURE_COUNT) return G3_ERR_BAD_RECORD;
      s.i16(view->count);
      s.bytes(refs, view->count);
    }

  // Each image is width * height bytes and must fit the 16-bit length: 160 x 200 = 32000 passes,
  // while 192 x 192 = 36864 is rejected.
  const int64_t pixels = int64_t{env->image_width} * env->image_height;
  for (int32_t i = 0; i < env->image_count; ++i) {
    const G3ByteImage image = env->images != nullptr ? env->images[i] : nullptr;
    if (image == nullptr) {
      s.i16(0);
      continue;
    }
    if (env->image_width <= 0 || env->image_height <= 0 || pixels > kMaxEntry)
      return G3_ERR_BAD_RECORD;
    s.i16(static_cast<int32_t>(pixels));
    s.bytes(image[0], pixels);
  }

  // The reader takes these in the same order: last view, buffered swipe sets, quick features,
  // template, then details.
  rc = write_set(s, env->last_view, o);
  if (rc == G3_OK) rc = write_set_table(s, env->images2, n, o);
  if (rc != G3_OK) return rc;
  s.i16(env->quick_features != nullptr ? G3_QUICK_FEATURES_BYTES : 0);
  if (env->quick_features != nullptr) s.bytes(env->quick_features, G3_QUICK_FEATURES_BYTES);
  rc = write_template(s, env->template_features, o);
  if (rc != G3_OK) return rc;

  // Details use the same view_count x view_count layout as the reference counts.
  s.i16(env->link_details != nullptr ? details_prefix(k) : 0);
  for (int32_t r = 0; env->link_details != nullptr && r < k; ++r)
    for (int32_t c = 0; c < k; ++c) {
      const auto* d = static_cast<const g3_match_detail*>(cell_at(env->link_details, r, c));
      if (d == nullptr) {
        s.i16(0);
        continue;
      }
      if (d->count < 0 || d->count > G3_MAX_FEATURE_COUNT) return G3_ERR_BAD_RECORD;
      write_detail(s, d);
    }
  // Checked once at the end, because the size is later carried in int32 lengths.
  return s.size() > INT32_MAX ? G3_ERR_BAD_RECORD : G3_OK;
}

// The length query's estimate.
int64_t estimate_environment(const g3_enroll_environment* env, const g3_option* o) {
  const int64_t n = env->capacity;
  const int64_t k = env->view_count;
  const int64_t pixels = std::min<int64_t>(
      int64_t{std::max(env->image_width, 0)} * std::max(env->image_height, 0), INT32_MAX);
  // Sizes the tables by capacity rather than by view count, then adds each stored set's estimated
  // length and the template's when its estimate is positive; this is not the exact size a later
  // write produces.
  int64_t total =
      2298 + n + n * n + n * n * n + env->image_count * pixels + kDetailImage * k * k;
  for (int32_t i = 0; i < n; ++i) {
    total += estimate_feature_length(set_at(env->views, i), o);
    total += estimate_feature_length(set_at(env->images2, i), o);
  }
  total += estimate_feature_length(env->last_view, o);
  if (env->template_features != nullptr) {
    const int32_t sets =
        estimate_enroll_feature_length(env->template_features, nullptr, o->min_pairs, o);
    if (sets > 0) total += sets;
  }
  return total;
}

// ---- Reading ------------------------------------------------------------------

// The record's unread bytes.
class Source {
 public:
  Source(const uint8_t* p, int32_t length) : p_(p), left_(length) {}
  // Refuses a negative count or one that runs past the end, and leaves the position unchanged.
  bool take(int32_t n, const uint8_t** out) {
    if (n < 0 || n > left_) return false;
    *out = p_;
    p_ += n;
    left_ -= n;
    return true;
  }
  bool i16(int32_t* v) {
    const uint8_t* p = nullptr;
    if (!take(2, &p)) return false;
    *v = get16(p);
    return true;
  }
  // Prefixes are read unsigned because the reference and detail markers can exceed 32767 within 16
  // bits.
  bool u16(int32_t* v) {
    if (!i16(v)) return false;
    *v &= 0xFFFF;
    return true;
  }
  bool i32(int32_t* v) {
    const uint8_t* p = nullptr;
    if (!take(4, &p)) return false;
    *v = get32(p);
    return true;
  }

 private:
  const uint8_t* p_;
  int32_t left_;
};

// A prefix that must be 0 (absent) or `expected`: true when the section's
// entries follow.
int32_t read_prefix(Source& in, int32_t expected, bool* present) {
  int32_t prefix = 0;
  // Any other value means the record and the environment disagree on capacity or view count, so
  // reading stops.
  if (!in.u16(&prefix) || (prefix != 0 && prefix != expected)) return G3_ERR_BAD_RECORD;
  *present = prefix != 0;
  return G3_OK;
}

int32_t read_set(Source& in, g3_features** out, const g3_option* o) {
  int32_t length = 0;
  const uint8_t* p = nullptr;
  // A negative length comes from a value over 32767 read as signed 16 bits.
  if (!in.i16(&length) || length < 0 || !in.take(length, &p)) return G3_ERR_BAD_RECORD;
  if (length == 0) return G3_OK;
  g3_features* set = nullptr;
  const int32_t rc = g3_decompress_feature(&set, p, length, o);
  if (rc < 0) return rc;
  // The decompressor must consume exactly the stored bytes; a different count means the length and
  // the contents disagree.
  if (rc != length) {
    g3_free_features(set);
    return G3_ERR_BAD_RECORD;
  }
  *out = set;
  return G3_OK;
}

// Sets of a view table; entries at or beyond `used` must be empty.
template <typename Slot>
int32_t read_set_table(Source& in, Slot** table, int32_t n, int32_t used, const g3_option* o) {
  bool present = false;
  int32_t rc = read_prefix(in, n, &present);
  for (int32_t i = 0; present && rc == G3_OK && i < n; ++i) {
    g3_features* set = nullptr;
    rc = read_set(in, &set, o);
    // A set past `used` is freed and rejected, for example a buffered swipe set at an index not
    // below image2_count.
    if (rc == G3_OK && set != nullptr && i >= used) {
      g3_free_features(set);
      return G3_ERR_BAD_RECORD;
    }
    // Also written for an empty entry, so that slot reads NULL.
    table[i] = set;
  }
  return rc;
}

int32_t read_environment(Source& in, g3_enroll_environment* env, const g3_option* o) {
  const int32_t n = env->capacity;
  const int32_t k = env->view_count;
  const uint8_t* p = nullptr;
  bool present = false;

  // Capacity n comes from the header, so the used flags and the matrix must supply exactly n and n
  // * n bytes.
  int32_t rc = read_prefix(in, n, &present);
  if (rc != G3_OK || (present && !in.take(n, &p))) return G3_ERR_BAD_RECORD;
  if (present) std::memcpy(env->used, p, static_cast<size_t>(n));
  rc = read_prefix(in, matrix_prefix(n), &present);
  if (rc != G3_OK || (present && !in.take(n * n, &p))) return G3_ERR_BAD_RECORD;
  if (present) std::memcpy(env->link_matrix[0], p, static_cast<size_t>(n * n));
  // Every view slot may be filled. The views must be read before the reference counts, because
  // each cell's length is checked against its view.
  rc = read_set_table(in, env->views, n, n, o);
  if (rc != G3_OK) return rc;

  // When this environment has no reference table, the expected marker is 0, so a present section
  // is rejected.
  if (read_prefix(in, env->link_refs != nullptr ? refs_prefix(n) : 0, &present) != G3_OK)
    return G3_ERR_BAD_RECORD;
  for (int32_t r = 0; present && r < k; ++r)
    for (int32_t c = 0; c < k; ++c) {
      int32_t length = 0;
      if (!in.i16(&length) || length < 0) return G3_ERR_BAD_RECORD;
      if (length == 0) continue;
      // A cell holds a count per keypoint of the column's view.
      const g3_features* view = env->views[c];
      if (view == nullptr || length != view->count || !in.take(length, &p))
        return G3_ERR_BAD_RECORD;
      auto* refs = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(length)));
      if (refs == nullptr) return G3_ERR_GENERAL;
      std::memcpy(refs, p, static_cast<size_t>(length));
      static_cast<void**>(env->link_refs[r])[c] = refs;
    }

  const int64_t pixels = int64_t{env->image_width} * env->image_height;
  for (int32_t i = 0; i < env->image_count; ++i) {
    int32_t length = 0;
    if (!in.i16(&length) || length < 0) return G3_ERR_BAD_RECORD;
    if (length == 0) continue;
    // An image's length must equal width * height exactly; only the first image_count slots are
    // read.
    if (env->image_width <= 0 || env->image_height <= 0 || length != pixels ||
        !in.take(length, &p))
      return G3_ERR_BAD_RECORD;
    env->images[i] = G3AllocByteImage(env->image_width, env->image_height);
    if (env->images[i] == nullptr) return G3_ERR_GENERAL;
    std::memcpy(env->images[i][0], p, static_cast<size_t>(length));
  }

  rc = read_set(in, &env->last_view, o);
  // Buffered swipe sets are accepted only below image2_count.
  if (rc == G3_OK) rc = read_set_table(in, env->images2, n, env->image2_count, o);
  if (rc != G3_OK) return rc;

  if (read_prefix(in, G3_QUICK_FEATURES_BYTES, &present) != G3_OK ||
      (present && !in.take(G3_QUICK_FEATURES_BYTES, &p)))
    return G3_ERR_BAD_RECORD;
  if (present) {
    env->quick_features = static_cast<uint8_t*>(KSAlloc(G3_QUICK_FEATURES_BYTES));
    if (env->quick_features == nullptr) return G3_ERR_GENERAL;
    std::memcpy(env->quick_features, p, G3_QUICK_FEATURES_BYTES);
  }

  // The template length is 32-bit, since a template can exceed the 16-bit entries.
  int32_t length = 0;
  if (!in.i32(&length) || length < 0) return G3_ERR_BAD_RECORD;
  if (length > 0) {
    // The record must hold at least the template header plus the 8-byte tail; the tail is left out
    // of what the decompressor sees.
    if (length < G3_ENROLL_RECORD_HEADER + kEnrollTail || !in.take(length, &p))
      return G3_ERR_BAD_RECORD;
    // The set count is read little-endian from bytes 2 and 3 and checked before anything is
    // allocated.
    const int32_t sets = p[2] | (p[3] << 8);
    if (g3_is_valid_enroll_size(sets) == 0) return G3_ERR_BAD_RECORD;
    // Allocated for G3_MAX_ENROLL_SETS views, regardless of the record's own count.
    env->template_features = g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS);
    if (env->template_features == nullptr) return G3_ERR_GENERAL;
    rc = g3_decompress_enroll_feature(env->template_features, p, length - kEnrollTail, o);
    if (rc != G3_OK) return rc;
  }

  if (read_prefix(in, env->link_details != nullptr ? details_prefix(k) : 0, &present) != G3_OK)
    return G3_ERR_BAD_RECORD;
  for (int32_t r = 0; present && r < k; ++r)
    for (int32_t c = 0; c < k; ++c) {
      // Each cell is either 0 or exactly 56 body bytes; any other length is rejected.
      if (!in.i16(&length) || (length != 0 && length != kDetailImage) ||
          (length != 0 && !in.take(kDetailImage, &p)))
        return G3_ERR_BAD_RECORD;
      if (length == 0) continue;
      // The stored count is still range-checked, even though the rebuilt detail keeps 0.
      const int32_t count = get32(p);
      if (count < 0 || count > G3_MAX_FEATURE_COUNT) return G3_ERR_BAD_RECORD;
      auto* d = static_cast<g3_match_detail*>(KSCAlloc(1, sizeof(g3_match_detail)));
      if (d == nullptr) return G3_ERR_GENERAL;
      // The pairs are not stored: the detail keeps its values without them.
      d->count = 0;
      // Offsets follow write_detail: the count at 0, 12 zero bytes, then the score at 16, and the
      // repeat fields after the 22 zero bytes at 48.
      d->score = get32(p + 16);
      d->rotation = get16(p + 20);
      d->dx = get16(p + 22);
      d->dy = get16(p + 24);
      d->repeat_score = get16(p + 48);
      d->repeat_count = get16(p + 50);
      d->final_score = get32(p + 52);
      static_cast<void**>(env->link_details[r])[c] = d;
    }
  return G3_OK;
}

// The environment's own free leaves the template alone, so a half-read environment needs both
// calls.
void discard(g3_enroll_environment* env) {
  if (env == nullptr) return;
  g3_free_enroll_feature(env->template_features);
  g3_free_enroll_environment(env);
}

}  // namespace

extern "C" {

int32_t g3_compress_enroll_environment(const g3_enroll_environment* env, uint8_t** out,
                                       int32_t* length, const g3_option* option) {
  // out is not checked here, because a NULL out is the length query.
  if (env == nullptr || length == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  if (!valid_header(env)) return G3_ERR_BAD_RECORD;
  // The estimate skips both write passes.
  if (out == nullptr) {
    const int64_t estimate = estimate_environment(env, option);
    if (estimate > INT32_MAX) return G3_ERR_BAD_RECORD;
    *length = static_cast<int32_t>(estimate);
    return G3_OK;
  }
  // The counting pass comes first, so the buffer is allocated once at its exact size.
  Sink measure(nullptr);
  int32_t rc = write_environment(measure, env, option);
  if (rc != G3_OK) return rc;
  auto* buffer = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(measure.size())));
  if (buffer == nullptr) return G3_ERR_GENERAL;
  Sink sink(buffer);
  rc = write_environment(sink, env, option);
  // If the two passes differ in size, the buffer is freed and the record reported as bad.
  if (rc != G3_OK || sink.size() != measure.size()) {
    KSFree(buffer);
    return rc != G3_OK ? rc : G3_ERR_BAD_RECORD;
  }
  *out = buffer;
  *length = static_cast<int32_t>(sink.size());
  return G3_OK;
}

int32_t g3_decompress_enroll_environment(g3_enroll_environment* env, const uint8_t* record,
                                         int32_t length, const g3_option* option) {
  if (env == nullptr || record == nullptr || option == nullptr) return G3_ERR_INVALID_INPUT;
  // Fewer than 42 bytes cannot hold the header.
  if (length < kHeader || record[0] != 'R') return G3_ERR_BAD_RECORD;
  // The header is parsed into a scratch struct so its counts are checked before anything is
  // allocated.
  g3_enroll_environment header{};
  header.word_a = get16(record + 1);
  header.word_b = get16(record + 3);
  header.view_count = get32(record + 5);
  header.image_width = get32(record + 9);
  header.image_height = get32(record + 13);
  header.capacity = get32(record + 17);
  header.template_area = get32(record + 21);
  header.swipe_length = get32(record + 25);
  header.image_count = get32(record + 29);
  header.image2_count = get32(record + 33);
  if (!valid_header(&header)) return G3_ERR_BAD_RECORD;

  // The tables as g3_enroll_init makes them for the record's capacity.
  g3_option sized = *option;
  sized.enroll_capacity = header.capacity;
  g3_enroll_environment* fresh = header.capacity > 0 ? g3_enroll_init(&sized) : g3_enroll_init2();
  if (fresh == nullptr) return G3_ERR_GENERAL;
  fresh->word_a = header.word_a;
  fresh->word_b = header.word_b;
  fresh->view_count = header.view_count;
  fresh->image_width = header.image_width;
  fresh->image_height = header.image_height;
  fresh->template_area = header.template_area;
  fresh->swipe_length = header.swipe_length;
  fresh->image_count = header.image_count;
  fresh->image2_count = header.image2_count;

  // Reading starts after the header, and every later section is bounded by the given length.
  Source in(record + kHeader, length - kHeader);
  const int32_t rc = read_environment(in, fresh, option);
  if (rc != G3_OK) {
    discard(fresh);
    return rc;
  }
  *env = *fresh;
  KSFree(fresh);
  return G3_OK;
}

}  // extern "C"
