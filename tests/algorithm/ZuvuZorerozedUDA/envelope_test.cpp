// Decision data, feature envelopes, the template checksum and the packing of
// templates and probes. OpenSSL serves as the independent AES oracle that
// pins the stored layouts to standard ECB.
#include "ZuvuZorerozedUDA/g3_envelope.h"

#include "ZuvuZorerozedUDA/g3_key_material.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_feature_support.h"
#include "g3_test_support.h"
#include "zora_hash/zora_hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using g3test::BlockPtr;
using g3test::EnrollPtr;
using g3test::FeaturesPtr;

// Returns n bytes that rise by one from `from` and wrap modulo 256 through uint8_t, so
// counting(17, 1) gives 1 through 17.
Bytes counting(size_t n, uint8_t from) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

// A 24-byte key selects AES-192 in ecb() and the 32-byte keys select AES-256; the starting values
// 0x00, 0x20 and 0x40 keep the three keys apart.
const Bytes kDecisionKey = counting(24, 0x00);
const Bytes kEnrollKey = counting(32, 0x20);
const Bytes kVerifyKey = counting(32, 0x40);

// Standard AES in ECB over whole blocks, as an oracle.
Bytes ecb(const Bytes& key, Bytes data, bool encipher) {
  // Any key size other than 24 bytes is treated as AES-256.
  const EVP_CIPHER* cipher = key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encipher ? 1 : 0), 1);
  // With padding off, only whole blocks are processed, and the tail of data is returned as it came
  // in.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int out = 0;
  // Rounds the length down to a multiple of 16: 40 bytes enciphers 32 and leaves the last 8
  // unchanged. The cipher works in place on the by-value copy, so the caller's bytes are
  // untouched.
  const int whole = static_cast<int>(data.size() / 16 * 16);
  EXPECT_EQ(EVP_CipherUpdate(ctx, data.data(), &out, data.data(), whole), 1);
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

int set_keys(const Bytes& decision, const Bytes& enroll, const Bytes& verify) {
  return g3api_set_key_material(decision.data(), enroll.data(), verify.data());
}

// An open-looking algorithm state under fixed test keys: the type-29 option
// record (match threshold 1000, learning threshold 1000, min_pairs 6).
class Records : public ::testing::Test {
 protected:
  // Installs the test keys before anything else, so every record a test packs is under these keys.
  // The match order goes back to the identity 0..4 and the policy to zeros, so each test starts
  // from the same globals.
  void SetUp() override {
    ASSERT_EQ(set_keys(kDecisionKey, kEnrollKey, kVerifyKey), G3_OK);
    option_ = g3test::make_option(29);
    g_opt = option_.get();
    std::iota(std::begin(g_match_index_array), std::end(g_match_index_array), 0);
    std::fill(std::begin(g_learning_policy), std::end(g_learning_policy), uint16_t{0});
  }
  // Clears the option pointer and state, then reinstalls the key material named by the G3_
  // constants, so later tests see those keys rather than the counting ones.
  void TearDown() override {
    g_opt = nullptr;
    g_g3_algo_api_state = G3_STATE_UNINITIALIZED;
    std::iota(std::begin(g_match_index_array), std::end(g_match_index_array), 0);
    std::fill(std::begin(g_learning_policy), std::end(g_learning_policy), uint16_t{0});
    EXPECT_EQ(g3api_set_key_material(G3_DECISION_DATA_KEY, G3_AES_ENROLL_KEY255,
                                     G3_AES_VERIFY_KEY255),
              G3_OK);
  }

  // Writes straight into the globals that the decision-data functions read and write.
  static void set_policy(std::array<uint16_t, 7> policy, std::array<int32_t, 5> order) {
    std::copy(policy.begin(), policy.end(), g_learning_policy);
    std::copy(order.begin(), order.end(), g_match_index_array);
  }
  // policy() and order() copy the globals into std::array values so tests can compare them with
  // one equality check.
  static std::array<uint16_t, 7> policy() {
    std::array<uint16_t, 7> p{};
    std::copy(std::begin(g_learning_policy), std::end(g_learning_policy), p.begin());
    return p;
  }
  static std::array<int32_t, 5> order() {
    std::array<int32_t, 5> o{};
    std::copy(std::begin(g_match_index_array), std::end(g_match_index_array), o.begin());
    return o;
  }
  // The stored form of a learning policy and match order.
  static Bytes stored(std::array<uint16_t, 7> p, std::array<int32_t, 5> o) {
    // The globals are the only input to g3_encrypt_decision_data, so the policy has to be set
    // first; 64 bytes is the record size used throughout.
    set_policy(p, o);
    Bytes out(64);
    EXPECT_EQ(g3_encrypt_decision_data(out.data(), 64), G3_OK);
    return out;
  }

  // Owns the option record that g_opt points at; TearDown nulls g_opt before this member is
  // destroyed.
  g3test::OptionPtr option_;
};

// A small feature set whose values are plain arithmetic of its index.
FeaturesPtr fixed_set(int count, int salt) {
  // Every value comes from the index and salt: with salt 5, keypoint 2 has x 9, y 25, response
  // 1805, polarity 0, ref_count 0, angle 118 and descriptor[0] 19. The width of 100 + salt tells
  // the sets apart.
  FeaturesPtr set(g3_alloc_features(count));
  set->count = count;
  set->width = static_cast<uint16_t>(100 + salt);
  set->height = 40;
  set->descriptor_kind = 1;
  set->coverage = 120;
  set->quality = 90;
  for (int i = 0; i < count; ++i) {
    g3_keypoint& k = set->keypoints[i];
    k.x = 17 * i - 30 + salt;
    k.y = 11 * i + 3;
    k.response = static_cast<uint32_t>(900 * i + 5);
    k.polarity = static_cast<uint8_t>(i & 1);
    k.ref_count = static_cast<int8_t>(i - 2);
    k.angle = static_cast<int16_t>(59 * i % 360);
    for (int b = 0; b < 21; ++b) k.descriptor[b] = static_cast<uint8_t>(i * 7 + b * 13 + salt);
  }
  return set;
}

EnrollPtr fixed_template() {
  // Two sets of 6 and 7 keypoints; release() hands each set's ownership to the enroll structure,
  // and count is bumped as each slot is filled.
  EnrollPtr e(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  e->features[e->count++] = fixed_set(6, 0).release();
  e->features[e->count++] = fixed_set(7, 5).release();
  e->learning_count = 2;
  return e;
}

// The easy-mode counter goes in by pointer. The packed block is owned by BlockPtr and freed on
// return after it is copied; a null output gives empty bytes.
Bytes pack(const g3_enroll_features& set, uint8_t easy) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(g3_pack_enroll_template(&set, &out, &length, &easy), G3_OK);
  BlockPtr owned(out);
  return out != nullptr ? Bytes(out, out + length) : Bytes{};
}

// Whatever the unpack left in set is either handed to the caller's EnrollPtr or freed here, so
// tests under LeakCheck see no leak from this helper on success or failure.
int32_t unpack(const Bytes& packed, EnrollPtr* out = nullptr, uint8_t* easy = nullptr) {
  g3_enroll_features* set = nullptr;
  uint8_t counter = 0;
  const int32_t result = g3_unpack_enroll_template(&set, packed.data(),
                                                   static_cast<int32_t>(packed.size()), &counter);
  if (easy != nullptr) *easy = counter;
  if (out != nullptr)
    out->reset(set);
  else
    g3_free_enroll_feature(set);
  return result;
}

// The plain 'E' record inside a packed template, and the way back.
Bytes open_envelope(Bytes envelope, int32_t key) {
  // Decrypts in place; length goes in as the envelope size and comes back as the plain record
  // length, which is what the buffer is cut to.
  int32_t length = static_cast<int32_t>(envelope.size());
  EXPECT_EQ(g3api_decrypt_feature(envelope.data(), &length, key), G3_OK);
  envelope.resize(static_cast<size_t>(length));
  return envelope;
}

Bytes close_envelope(Bytes payload, int32_t key) {
  // The envelope is 5 bytes longer than its payload (a 4-byte header plus the leading 'E'), so a
  // 15-byte payload needs a 20-byte buffer.
  auto length = static_cast<uint32_t>(payload.size());
  payload.resize(payload.size() + 5);
  EXPECT_EQ(g3api_encrypt_feature(payload.data(), &length, key), G3_OK);
  payload.resize(length);
  return payload;
}

// ---- zora_hash --------------------------------------------------------------

TEST(ZoraHash, FoldsBytesOntoItsStartTable) {
  // With an all-zero start table, "abc" lands in bytes 0 to 2 and the other bytes stay zero; the
  // sum 97 + 98 + 99 is 294.
  const uint8_t zero[16] = {};
  uint8_t out[16];
  zora_hash_from(zero, reinterpret_cast<const uint8_t*>("abc"), 3, out);
  const uint8_t want[16] = {0x61, 0x62, 0x63};
  EXPECT_EQ(0, std::memcmp(out, want, 16));
  EXPECT_EQ(std::accumulate(out, out + 16, 0u), 294u);

  // Byte 16 folds back onto byte 0; no data leaves the table.
  const Bytes data = counting(17, 1);
  // Byte i is XORed into table slot i % 16, so bytes 1 and 17 both fold into slot 0 and byte 16
  // into slot 15.
  zora_hash(data.data(), 17, out);
  EXPECT_EQ(out[0], HASH_TBL[0] ^ 1 ^ 17);
  EXPECT_EQ(out[15], HASH_TBL[15] ^ 16);
  // A zero length leaves the start table as the result, and a negative length to hash_value sums
  // the 16 table bytes unchanged.
  zora_hash(data.data(), 0, out);
  EXPECT_EQ(0, std::memcmp(out, HASH_TBL, 16));
  EXPECT_EQ(hash_value(data.data(), -4), std::accumulate(HASH_TBL, HASH_TBL + 16, 0u));
}

// ---- decision data ----------------------------------------------------------

TEST_F(Records, DecisionDataIsTheStoredLayoutUnderAes192Ecb) {
  // The plain record is 'A', 'E', then seven little-endian uint16 words (0x0102 stored as 02 01),
  // then five little-endian int32 order entries: 36 bytes, zero-filled to 64.
  set_policy({0x0102, 2, 3, 4, 0x0A0B, 6, 7}, {4, 3, 2, 1, 0});
  Bytes plain(64, 0);
  g3_push_decision_data(plain.data());
  const Bytes want = {'A', 'E', 0x02, 0x01, 2, 0, 3, 0, 4, 0, 0x0B, 0x0A, 6, 0, 7, 0,
                      4,   0,   0,    0,    3, 0, 0, 0, 2, 0, 0,    0,    1, 0, 0, 0,
                      0,   0,   0,    0};
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 36), want);
  EXPECT_EQ(Bytes(plain.begin() + 36, plain.end()), Bytes(28, 0));

  Bytes out(64);
  ASSERT_EQ(g3_encrypt_decision_data(out.data(), 64), G3_OK);
  // The stored form is four whole blocks of AES-192 ECB under the decision key, with nothing left
  // plain.
  EXPECT_EQ(out, ecb(kDecisionKey, plain, true));
}

TEST_F(Records, DecisionDataRoundTrips) {
  const std::array<uint16_t, 7> p = {1200, 3, 44, 55, 1300, 66, 77};
  const std::array<int32_t, 5> o = {2, 0, 1, 4, 3};
  const Bytes record = stored(p, o);
  // Resets the globals so the comparison proves the values came from the record.
  set_policy({}, {0, 1, 2, 3, 4});
  EXPECT_EQ(g3_decrypt_decision_data(record.data(), 64), G3_OK);
  EXPECT_EQ(policy(), p);
  EXPECT_EQ(order(), o);
}

// An all-zero record and one enciphered under a different 24-byte key must both fail. The policy
// falls back to 1000, 2, 0, 0, 1000, then the option's policy_word_5 (set to 9 here), then 0. The
// match order keeps its prior value.
TEST_F(Records, UndecodableDecisionDataGivesTheDefaultPolicy) {
  option_->policy_word_5 = 9;
  const Bytes zeros(64, 0);
  Bytes plain(64, 0);
  g3_push_decision_data(plain.data());
  const Bytes other_key = ecb(counting(24, 0x80), plain, true);
  for (const Bytes* record : std::initializer_list<const Bytes*>{&zeros, &other_key}) {
    set_policy({1, 1, 1, 1, 1, 1, 1}, {1, 0, 2, 3, 4});
    EXPECT_EQ(g3_decrypt_decision_data(record->data(), 64), G3_ERR_BAD_FORMAT);
    EXPECT_EQ(policy(), (std::array<uint16_t, 7>{1000, 2, 0, 0, 1000, 9, 0}));
    EXPECT_EQ(order(), (std::array<int32_t, 5>{1, 0, 2, 3, 4}));
  }
}

// A duplicate (0, 0, 1, 2, 3) or an entry out of range (5) leaves the identity order set at the
// next step. Stored thresholds of 10 and 5 still come back as 1000.
TEST_F(Records, MatchOrderIsTakenOnlyAsAPermutationAndThresholdsAreRaised) {
  struct Case {
    std::array<int32_t, 5> stored;
    std::array<int32_t, 5> result;
  };
  for (const Case& c : {Case{{4, 3, 2, 1, 0}, {4, 3, 2, 1, 0}},
                        Case{{0, 0, 1, 2, 3}, {0, 1, 2, 3, 4}},
                        Case{{0, 1, 2, 3, 5}, {0, 1, 2, 3, 4}}}) {
    const Bytes record = stored({10, 3, 44, 55, 5, 66, 77}, c.stored);
    set_policy({}, {0, 1, 2, 3, 4});
    EXPECT_EQ(g3_decrypt_decision_data(record.data(), 64), G3_OK);
    EXPECT_EQ(order(), c.result);
    // The policy is taken either way; elements 0 and 4 rise to the minima.
    EXPECT_EQ(policy(), (std::array<uint16_t, 7>{1000, 3, 44, 55, 1000, 66, 77}));
  }
  // check_match_idx_array returns 1 when both arrays hold the same values with the same
  // multiplicities. Three 1s against two 1s gives 0.
  const int32_t current[5] = {1, 2, 1, 3, 4};
  const int32_t same_multiset[5] = {1, 1, 2, 3, 4};
  const int32_t one_too_many[5] = {1, 1, 1, 3, 4};
  EXPECT_EQ(check_match_idx_array(same_multiset, current), 1);
  EXPECT_EQ(check_match_idx_array(one_too_many, current), 0);
}

// ---- envelope ---------------------------------------------------------------

TEST_F(Records, EnvelopeEnciphersWholeBlocksAndLeavesTheTailPlain) {
  struct Case {
    size_t payload;
    int32_t key;
  };
  // With l = payload + 1 for the 'E' byte, a 15-byte payload gives l 16 and no plain tail, 16
  // gives l 17 and a 1-byte tail, and 40 gives l 41 with 32 bytes enciphered and 9 plain. A
  // nonzero key uses the enrol key and 0 the verify key.
  for (const Case& c : {Case{15, 1}, Case{16, 1}, Case{16, 0}, Case{40, 0}}) {
    SCOPED_TRACE("payload " + std::to_string(c.payload) + " key " + std::to_string(c.key));
    const Bytes payload = counting(c.payload, 0xA0);
    const Bytes envelope = close_envelope(payload, c.key);
    const size_t l = c.payload + 1;
    ASSERT_EQ(envelope.size(), c.payload + 5);
    EXPECT_EQ(Bytes(envelope.begin(), envelope.begin() + 4),
              (Bytes{'D', 0, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)}));
    Bytes plain = payload;
    plain.insert(plain.begin(), 'E');
    EXPECT_EQ(Bytes(envelope.begin() + 4, envelope.end()),
              ecb(c.key != 0 ? kEnrollKey : kVerifyKey, plain, true));
    EXPECT_EQ(Bytes(envelope.end() - static_cast<ptrdiff_t>(l % 16), envelope.end()),
              Bytes(payload.end() - static_cast<ptrdiff_t>(l % 16), payload.end()));
    EXPECT_EQ(open_envelope(envelope, c.key), payload);
  }
}

TEST_F(Records, EnvelopesThatDoNotFitAreRefused) {
  // For a 30-byte payload the stored l is 31; byte 3 is its low byte, so short_l claims 30.
  const Bytes envelope = close_envelope(counting(30, 1), 1);
  Bytes short_l = envelope;
  short_l[3] -= 1;
  Bytes wrong_magic = envelope;
  wrong_magic[0] = 'G';
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t key;
    int32_t length;
    int32_t result;
  };
  const int32_t n = static_cast<int32_t>(envelope.size());
  const Case cases[] = {
      {"stored L one short", short_l, 1, n, G3_ERR_BAD_FORMAT},
      {"wrong first byte", wrong_magic, 1, n, G3_ERR_BAD_FORMAT},
      {"template opened as a probe", envelope, 0, n, G3_ERR_BAD_FORMAT},
      {"empty", envelope, 1, 0, G3_ERR_BAD_LENGTH},
      {"longer than any envelope", envelope, 1, 0x46006, G3_ERR_BAD_LENGTH},
      {"shorter than its header", {'D', 0, 0}, 1, 3, G3_ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = c.bytes;
    // Pads every buffer to at least 16 bytes so that only the length argument decides the case,
    // never the buffer size.
    b.resize(std::max<size_t>(b.size(), 16));
    int32_t length = c.length;
    EXPECT_EQ(g3api_decrypt_feature(b.data(), &length, c.key), c.result);
    // On refusal, length is left as it was passed.
    EXPECT_EQ(length, c.length);
  }
  // 'E' is accepted in byte 0 as well as 'D'.
  Bytes first_e = envelope;  // 'E' is accepted in place of 'D'
  first_e[0] = 'E';
  EXPECT_EQ(open_envelope(first_e, 1), counting(30, 1));

  // The room is larger than either bad length, so the refusals at 0 and 0x46001 come from the
  // length check alone.
  Bytes room(0x46010);
  for (uint32_t bad : {0u, 0x46001u}) {
    uint32_t length = bad;
    EXPECT_EQ(g3api_encrypt_feature(room.data(), &length, 1), G3_ERR_BAD_LENGTH);
  }
  uint32_t length = 10;
  EXPECT_EQ(g3api_encrypt_feature(nullptr, &length, 1), G3_ERR_NULL_ARGUMENT);
  int32_t in = 10;
  EXPECT_EQ(g3api_decrypt_feature(room.data(), nullptr, 1), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_decrypt_feature(nullptr, &in, 1), G3_ERR_NULL_ARGUMENT);
}

// ---- templates --------------------------------------------------------------

// A template of two fixed sets under the fixed test keys, easy-mode counter 3.
const Bytes kPackedTemplate = {
#include "packed_template.inc"
};

// Packing the fixed template with counter 3 under the counting keys must reproduce the stored
// bytes exactly.
TEST_F(Records, PackedTemplateOfAFixedSetIsReproduced) {
  const EnrollPtr e = fixed_template();
  const Bytes packed = pack(*e, 3);
  EXPECT_EQ(packed, kPackedTemplate);

  // Its plain record: the 'E' header with checksum, counter and learning count.
  const Bytes record = open_envelope(kPackedTemplate, 1);
  // In the plain record, byte 2 is the set count, bytes 4 to 11 are the checksum, byte 12 is the
  // easy-mode counter and byte 13 is the learning count.
  EXPECT_EQ(record[0], 'E');
  EXPECT_EQ(record[2], 2);
  EXPECT_NE(Bytes(record.begin() + 4, record.begin() + 12), Bytes(8, 0));
  EXPECT_EQ(record[12], 3);
  EXPECT_EQ(record[13], 2);

  EnrollPtr back;
  uint8_t easy = 0;
  ASSERT_EQ(unpack(kPackedTemplate, &back, &easy), G3_OK);
  EXPECT_EQ(easy, 3);
  ASSERT_EQ(back->count, 2);
  // The unpacked template has capacity 64 for two sets. Only the second set is compared, over 21
  // descriptor bytes.
  EXPECT_EQ(back->capacity, 64);
  g3test::expect_same_features(*e->features[1], *back->features[1], 21);
}

TEST_F(Records, ChecksumCoversBytesFromFortyOnAndZeroSkipsIt) {
  const Bytes record = open_envelope(pack(*fixed_template(), 0), 1);
  struct Case {
    const char* what;
    size_t offset;
    bool clear_checksum;
    int32_t result;
  };
  // Flipping byte 12, the counter, keeps the checksum valid, while bytes 40 and the last are
  // covered. Clearing bytes 4 to 11 turns the check off, so a change at byte 60 passes.
  const Case cases[] = {
      {"unchanged", 0, false, G3_OK},
      {"byte 12", 12, false, G3_OK},
      {"byte 40", 40, false, G3_ERR_CHECKSUM},
      {"last byte", record.size() - 1, false, G3_ERR_CHECKSUM},
      {"byte 60 without checksum", 60, true, G3_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = record;
    // Offset 0 stands for no change.
    if (c.offset != 0) changed[c.offset] ^= 0x01;
    if (c.clear_checksum) std::fill(changed.begin() + 4, changed.begin() + 12, 0);
    EXPECT_EQ(check_g3_compressed_crc(changed.data(), static_cast<int32_t>(changed.size())),
              c.result);
    g3test::LeakCheck leaks;
    // The changed record is re-enveloped under the enrol key; a full unpack gives the same result
    // as the direct check and frees what it allocated on failure.
    EXPECT_EQ(unpack(close_envelope(changed, 1)), c.result);
  }
}

TEST_F(Records, UnpackRefusesSetCountsOutsideOneToSixtyFour) {
  const Bytes record = open_envelope(pack(*fixed_template(), 0), 1);
  g3test::LeakCheck leaks;
  // Set counts 0 and 65 fall outside 1..64 and are refused as bad records.
  for (uint8_t count : {0, 65}) {
    SCOPED_TRACE(count);
    Bytes changed = record;
    changed[2] = count;
    EXPECT_EQ(unpack(close_envelope(changed, 1)), G3_ERR_BAD_RECORD);
  }
  Bytes truncated(record.begin(), record.end() - 20);
  // The checksum is cleared so the 20-byte cut is caught by the record check rather than by the
  // checksum.
  std::fill(truncated.begin() + 4, truncated.begin() + 12, 0);
  EXPECT_EQ(unpack(close_envelope(truncated, 1)), G3_ERR_BAD_RECORD);
  EXPECT_EQ(unpack(close_envelope(Bytes(record.begin(), record.begin() + 30), 1)),
            G3_ERR_BAD_RECORD);
  g3_enroll_features* out = nullptr;
  // A null packed buffer gives G3_ERR_GENERAL, and a length of 0x46006 is refused before the data
  // is read.
  EXPECT_EQ(g3_unpack_enroll_template(&out, nullptr, 10, nullptr), G3_ERR_GENERAL);
  EXPECT_EQ(g3_unpack_enroll_template(&out, record.data(), 0x46006, nullptr), G3_ERR_BAD_LENGTH);
}

TEST_F(Records, PackingLogsTheEnvelopeStartAndItsHash) {
  g3test::LogCapture log;
  // At trace level, packing logs the first 16 envelope bytes four at a time in decimal, each at
  // error level, and then hash_value over the whole packed block.
  g_log_level = G3_LOG_TRACE;
  const Bytes packed = pack(*fixed_template(), 0);
  const char* dumps[] = {"994305a==>", "994305b==>", "994305c==>", "994305d==>"};
  for (int i = 0; i < 4; ++i) {
    const auto& lines = log.lines();
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const g3test::LogLine& l) {
      return l.text.find(dumps[i]) != std::string::npos;
    });
    ASSERT_NE(it, lines.end()) << dumps[i];
    EXPECT_EQ(it->level, G3_LOG_ERROR);
    const std::string values = std::to_string(packed[4 * i]) + ", " +
                               std::to_string(packed[4 * i + 1]) + ", " +
                               std::to_string(packed[4 * i + 2]) + ", " +
                               std::to_string(packed[4 * i + 3]);
    EXPECT_NE(it->text.find(dumps[i] + values), std::string::npos) << it->text;
  }
  const std::string hash =
      "994306==>" + std::to_string(hash_value(packed.data(), static_cast<int32_t>(packed.size())));
  const auto texts = log.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [&](const std::string& t) { return t.find(hash) != std::string::npos; }));
}

TEST_F(Records, EasyModeCounterNeedsAnEnrollRecord) {
  Bytes record = open_envelope(pack(*fixed_template(), 0), 1);
  // Both accessors work on the plain 'E' record; the value read back is the one set.
  EXPECT_EQ(set_easy_mode_counter(record.data(), 200), G3_OK);
  uint8_t value = 0;
  EXPECT_EQ(get_easy_mode_counter(record.data(), &value), G3_OK);
  EXPECT_EQ(value, 200);
  // Unary + turns each captureless lambda into a function pointer, so all four share one type in
  // the initializer list. Each one spoils byte 0, byte 1 or the set count.
  for (auto spoil : {+[](Bytes& r) { r[0] = 'G'; }, +[](Bytes& r) { r[1] = 0x04; },
                     +[](Bytes& r) { r[2] = 0; }, +[](Bytes& r) { r[2] = 65; }}) {
    Bytes bad = record;
    spoil(bad);
    EXPECT_EQ(set_easy_mode_counter(bad.data(), 1), G3_ERR_BAD_FORMAT);
  }
  EXPECT_EQ(set_easy_mode_counter(nullptr, 1), G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(get_easy_mode_counter(nullptr, &value), G3_ERR_BAD_PARAMETER);
}

// ---- probes -----------------------------------------------------------------

TEST_F(Records, ProbesPackAndUnpackUnderTheVerifyKey) {
  g3test::LeakCheck leaks;
  const FeaturesPtr set = fixed_set(9, 1);
  uint8_t* out = nullptr;
  int32_t length = 0;
  // A probe is packed under the verify key; its plain record starts with 'G', not 'E'.
  ASSERT_EQ(g3_pack_verify_template(set.get(), &out, &length), G3_OK);
  const BlockPtr packed(out);
  const Bytes probe(out, out + length);
  EXPECT_EQ(open_envelope(probe, 0)[0], 'G');

  g3_features* back = nullptr;
  ASSERT_EQ(g3_unpack_verify_template(&back, probe.data(), length), G3_OK);
  const FeaturesPtr owned(back);
  g3test::expect_same_features(*set, *back, 21);

  // Under the enrol key, or with a record that does not decode.
  const Bytes as_template = close_envelope(open_envelope(probe, 0), 1);
  EXPECT_EQ(g3_unpack_verify_template(&back, as_template.data(),
                                      static_cast<int32_t>(as_template.size())),
            G3_ERR_BAD_FORMAT);
  const Bytes not_a_record = close_envelope(counting(20, 0), 0);
  EXPECT_EQ(g3_unpack_verify_template(&back, not_a_record.data(),
                                      static_cast<int32_t>(not_a_record.size())),
            G3_ERR_DECOMPRESS);
  EXPECT_EQ(back, nullptr);
}

TEST_F(Records, ProbePackingRefusesUnwritableAndOversizedSets) {
  g3test::LeakCheck leaks;
  FeaturesPtr bad = fixed_set(9, 1);
  // Polarity 2 makes the set unwritable. The huge set needs 11 + 1500 × 29 = 43511 bytes, above
  // 40960.
  bad->keypoints[3].polarity = 2;
  FeaturesPtr huge = fixed_set(1500, 1);  // 11 + 1500 x 29 bytes > 40960
  for (int i = 0; i < 1500; ++i) {
    huge->keypoints[i].x = i % 2000;
    huge->keypoints[i].y = i % 1000;
  }
  struct Case {
    const g3_features* set;
    int32_t result;
  };
  for (const Case& c : {Case{bad.get(), G3_ERR_BAD_FORMAT}, Case{huge.get(), G3_ERR_BAD_LENGTH}}) {
    // Out starts as a non-null sentinel and length as 5, so the test sees both reset to null and 0
    // when packing is refused.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int32_t length = 5;
    EXPECT_EQ(g3_pack_verify_template(c.set, &out, &length), c.result);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
  }
}

// ---- key material -----------------------------------------------------------

TEST_F(Records, KeyMaterialChangesTheKeysOnlyWhileNoStateIsOpen) {
  const Bytes packed = pack(*fixed_template(), 0);
  const Bytes decision = stored({1200, 2, 0, 0, 1200, 0, 0}, {0, 1, 2, 3, 4});
  // The template packed under the counting keys opens before any change.
  ASSERT_EQ(unpack(packed), G3_OK);

  // While the state is ready, new keys are refused, and the old keys stay in force: the same
  // template still unpacks.
  g_g3_algo_api_state = G3_STATE_READY;
  EXPECT_EQ(set_keys(counting(24, 0x90), counting(32, 0x90), counting(32, 0xB0)),
            G3_ERR_WRONG_STATE);
  EXPECT_EQ(unpack(packed), G3_OK);
  g_g3_algo_api_state = G3_STATE_UNINITIALIZED;

  // A null pointer for the decision key or the verify key is refused.
  EXPECT_EQ(g3api_set_key_material(nullptr, kEnrollKey.data(), kVerifyKey.data()),
            G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_set_key_material(kDecisionKey.data(), kEnrollKey.data(), nullptr),
            G3_ERR_NULL_ARGUMENT);

  // Under new keys the old template and decision record no longer decode, and repacking the same
  // template gives different bytes that do unpack.
  ASSERT_EQ(set_keys(counting(24, 0x90), counting(32, 0x90), counting(32, 0xB0)), G3_OK);
  EXPECT_EQ(unpack(packed), G3_ERR_BAD_FORMAT);
  EXPECT_EQ(g3_decrypt_decision_data(decision.data(), 64), G3_ERR_BAD_FORMAT);
  const Bytes repacked = pack(*fixed_template(), 0);
  EXPECT_NE(repacked, packed);
  EXPECT_EQ(unpack(repacked), G3_OK);
}

}  // namespace
