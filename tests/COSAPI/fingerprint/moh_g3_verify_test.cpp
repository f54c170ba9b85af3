// Verification of the G3 match-on-host objects: candidates, the finger-lifted
// rule, matches and the results' capacity, endings, template updates and the
// matching step's bookkeeping, with the scripted algorithm; then the linked
// algorithm on synthetic prints.
#include "MohG3Rig.h"

#include <sys/stat.h>

#include <functional>

#include "ScopedNoAccessOverride.h"

namespace {
using namespace mohtest;

_COSAPI_VerifyFPMessage range(uint64_t first, uint64_t count) {
  _COSAPI_VerifyFPMessage m{};
  m.kind = COSAPI_VERIFY_RANGE;
  m.range = {{COSAPI_FP_INDEX, first, 0}, count};
  return m;
}

_COSAPI_VerifyFPMessage list(_COSAPI_FPRecord* records, uint64_t count) {
  _COSAPI_VerifyFPMessage m{};
  m.kind = COSAPI_VERIFY_LIST;
  m.list = {records, count};
  return m;
}

const Bytes kT1{'T', '1'}, kT2{'T', '2'}, kT3{'T', '3'}, kT4{'T', '4'};

class MohG3Verify : public MohG3 {
 protected:
  uint32_t start(const _COSAPI_VerifyFPMessage& m) { return m_fp->verifyFP(h(), nullptr, &m); }
  uint32_t check(_COSAPI_VerifyFPResult* results, uint64_t* count) {
    return m_fp->getVerifyFPState(h(), nullptr, nullptr, results, count);
  }
  /* Polls past the waiting codes (at most a few), the first ones included. */
  uint32_t settle(_COSAPI_VerifyFPResult* results, uint64_t* count, uint64_t capacity) {
    uint32_t rc = COS_ERR_DEV_WAITING;
    for (int i = 0; i < 6 && rc == COS_ERR_DEV_WAITING; ++i) {
      *count = capacity;
      rc = check(results, count);
    }
    return rc;
  }
  void match(const Bytes& tpl, Bytes updated = {}) { m_algo.verdicts[tpl] = {0, 77, std::move(updated)}; }
  void expectStepsClosed() {
    EXPECT_EQ(m_algo.verifyUninits, m_algo.verifyInitsOk);
    EXPECT_FALSE(m_algo.verifying());
  }
  /* With the linked algorithm on synthetic prints: enrols finger 1 at index 1. */
  void enrolLinked() {
    MOHAlgorithm::setInstance(nullptr);
    connect(kVU520);
    m_module->update([](SimFpModule& m) { m.moh().images().setSource(syntheticPrints(57)); });
    std::string script;
    for (int i = 0; i < 48; ++i) script += "print:1 ";
    touches(script.c_str());
    ASSERT_EQ(enrol(1), COS_OK);
    uint32_t rc = COS_ERR_DEV_WAITING;
    for (int polls = 0; polls < 100 && rc != COS_OK; ++polls) {
      rc = poll();
      ASSERT_TRUE(rc == COS_OK || rc == COS_ERR_DEV_WAITING || rc == COS_ERR_DEV_FP_GOOD_FINGER ||
                  rc == COS_ERR_DEV_FP_REDUNDANT || rc == COS_ERR_DEV_FP_BAD_IMAGE)
          << std::hex << rc;
    }
    ASSERT_EQ(rc, COS_OK);
  }
};

TEST_F(MohG3Verify, CandidatesFromARangeOrAList) {
  connect(kVU520);
  storeRecord(3, kT3);
  storeRecord(4, kT4);
  _COSAPI_FPRecord records[2] = {{COSAPI_FP_INDEX, 4, 0}, {COSAPI_FP_INDEX, 3, 0}};
  struct Case {
    const char* what;
    _COSAPI_VerifyFPMessage message;
    std::vector<Bytes> loaded;
  } cases[] = {
      {"range 3, 2", range(3, 2), {kT3, kT4}},
      {"list 4, 3", list(records, 2), {kT4, kT3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_algo.loadedTemplates.clear();
    touches("none print:1");
    ASSERT_EQ(start(c.message), COS_OK);
    EXPECT_EQ(requests(), std::vector<Bytes>{kStart});
    uint64_t count = 0;
    EXPECT_EQ(settle(nullptr, &count, 0), COS_ERR_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(m_algo.loadedTemplates, c.loaded);
    EXPECT_EQ(requests().back(), kStop);
    EXPECT_FALSE(m_algo.open());
  }
  expectStepsClosed();
}

TEST_F(MohG3Verify, BadRequestsAreRefusedBeforeTheCapture) {
  connect(kVU520);
  _COSAPI_VerifyFPMessage notIndex = range(1, 1);
  notIndex.range.first.kind = COSAPI_FP_DATA;
  _COSAPI_VerifyFPMessage unknown = range(1, 1);
  unknown.kind = 7;
  const struct {
    const char* what;
    _COSAPI_VerifyFPMessage message;
  } cases[] = {{"first not an index record", notIndex},
               {"null list", list(nullptr, 2)},
               {"unknown kind", unknown},
               {"range ending above the largest index", range(99999999, 2)},
               {"range from above the largest index", range(100000000, 1)}};
  for (const auto& c : cases) {
    EXPECT_EQ(start(c.message), COS_ERR_ARGUMENTBAD) << c.what;
    EXPECT_TRUE(requests().empty()) << c.what;
  }
  EXPECT_EQ(m_fp->verifyFP(h(), nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  // The largest index itself is a candidate.
  EXPECT_EQ(start(range(99999999, 1)), COS_OK);
}

TEST_F(MohG3Verify, AnImageBeforeTheFingerWasLiftedIsDropped) {
  connect(kVU520);
  m_module->update([](SimFpModule& m) { m.moh().images().setSource(vu520Steps()); });
  storeRecord(1, kT1);
  match(kT1);
  touches("print:1 none print:1");
  ASSERT_EQ(start(range(1, 1)), COS_OK);
  _COSAPI_VerifyFPResult results[1] = {};
  uint64_t count = 1;
  EXPECT_EQ(check(results, &count), COS_ERR_DEV_WAITING);
  EXPECT_TRUE(m_algo.probeImages.empty());
  EXPECT_EQ(m_algo.verifyInits, 0);
  EXPECT_EQ(check(results, &count), COS_ERR_DEV_WAITING);  // E0: lifted
  EXPECT_EQ(settle(results, &count, 1), COS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(results[0].record.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(results[0].record.value, 1u);
  EXPECT_EQ(results[0].score, 0u);
  ASSERT_EQ(m_algo.probeImages.size(), 1u);
  EXPECT_EQ(m_algo.probeImages[0].bytes, vu520StepWorking(10));  // the second impression
  EXPECT_EQ(requests().back(), kStop);
  EXPECT_FALSE(m_algo.open());
  expectStepsClosed();
}

TEST_F(MohG3Verify, EveryMatchIsCountedAndTheResultsTakeWhatFits) {
  connect(kVU520);
  storeRecord(1, kT1);
  storeRecord(2, kT2);
  match(kT1);
  match(kT2);
  const struct {
    uint64_t capacity;
    bool withArray;
    uint64_t filled;
  } cases[] = {{1, true, 1}, {2, true, 2}, {5, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    touches("none print:1");
    ASSERT_EQ(start(range(1, 2)), COS_OK);
    _COSAPI_VerifyFPResult results[3] = {};
    uint64_t count = 0;
    EXPECT_EQ(settle(c.withArray ? results : nullptr, &count, c.capacity), COS_OK);
    EXPECT_EQ(count, 2u);
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(results[i].record.kind, i < c.filled ? COSAPI_FP_INDEX : COSAPI_FP_EMPTY) << i;
      if (i < c.filled) {
        EXPECT_EQ(results[i].record.value, i + 1);
      }
    }
  }
  EXPECT_EQ(m_algo.extracts, 6);  // once per candidate
  expectStepsClosed();
}

TEST_F(MohG3Verify, NoMatchEndsTheVerificationOnEveryLink) {
  for (const Rig& rig : {kVU520, kSerial80}) {
    SCOPED_TRACE(rig.name);
    m_algo = FakeMOHAlgorithm();
    connect(rig);
    const std::string decision = decisionFile();
    storeRecord(1, kT1);
    touches("none print:1");
    ASSERT_EQ(start(range(1, 1)), COS_OK);
    uint64_t count = 0;
    EXPECT_EQ(settle(nullptr, &count, 0), COS_ERR_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(requests().back(), kStop);
    EXPECT_FALSE(m_algo.open());
    EXPECT_EQ(check(nullptr, &count), COS_ERR_DEV_STATE_INVALID);
    EXPECT_FALSE(fs::exists(decision));  // verification never writes it
    expectStepsClosed();
    ASSERT_NO_FATAL_FAILURE(disconnectModule());
  }
}

TEST_F(MohG3Verify, ErrorsEndTheVerificationAndWaitingCodesKeepIt) {
  connect(kVU520);
  uint64_t count = 0;
  // A poll before any verifyFP.
  EXPECT_EQ(check(nullptr, &count), COS_ERR_DEV_STATE_INVALID);
  requests();

  // A store that cannot be used at all ends the poll (a damaged record is
  // passed over: see below).
  storeRecord(2, kT2);
  const std::string root = MOHStorePaths::templateRoot();
  fs::rename(root.substr(0, root.size() - 1), m_top + "/moved");
  fs::create_directory_symlink(m_top + "/moved", root.substr(0, root.size() - 1));
  touches("none print:1");
  ASSERT_EQ(start(range(1, 2)), COS_OK);
  EXPECT_EQ(settle(nullptr, &count, 0), COS_ERR_PERMISSION_INVALID);
  EXPECT_EQ(requests().back(), kStop);
  EXPECT_FALSE(m_algo.open());
  fs::remove(root.substr(0, root.size() - 1));
  fs::rename(m_top + "/moved", root.substr(0, root.size() - 1));
  // So does a store that cannot be examined this time (its lstat fails: here
  // no search permission on the way): the store's failure, never a missing
  // record passed over, which would answer the finger "no match".
  const std::string above = fs::path(root).parent_path().parent_path().string();
  touches("none print:1");
  ASSERT_EQ(start(range(2, 1)), COS_OK);
  ASSERT_EQ(::chmod(above.c_str(), 0600), 0);
  {
    ScopedNoAccessOverride blind;
    ASSERT_TRUE(blind.active());
    EXPECT_EQ(settle(nullptr, &count, 0), COS_ERR_DEV_STORAGE_ERROR);
  }
  ASSERT_EQ(::chmod(above.c_str(), 0700), 0);
  EXPECT_EQ(requests().back(), kStop);
  EXPECT_FALSE(m_algo.open());
  // So does a key file that the store refuses (malformed).
  storetest::spit(m_top + "/bad-key", {'k', 'e', 'y'});
  ASSERT_EQ(LocalStorage_MOH::setKeyFilePath((m_top + "/bad-key").c_str()), 0u);
  touches("none print:1");
  ASSERT_EQ(start(range(2, 1)), COS_OK);
  EXPECT_EQ(settle(nullptr, &count, 0), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(requests().back(), kStop);
  ASSERT_EQ(LocalStorage_MOH::setKeyFilePath((m_top + "/no-key-file").c_str()), 0u);

  // No finger in the extraction: waiting, still open, nothing sent but 21.
  touches("none print:1 none print:1");
  ASSERT_EQ(start(range(2, 1)), COS_OK);
  EXPECT_EQ(check(nullptr, &count), COS_ERR_DEV_WAITING);  // E0
  requests();
  m_algo.extractCodes = {-1019};
  EXPECT_EQ(check(nullptr, &count), COS_ERR_DEV_WAITING);
  EXPECT_EQ(requests(), std::vector<Bytes>{kFetch});
  EXPECT_TRUE(m_algo.open());
  match(kT2);
  EXPECT_EQ(settle(nullptr, &count, 0), COS_OK);
  expectStepsClosed();

  // Failures inside a step close it: extraction, loading.
  const struct {
    const char* what;
    int32_t extract, load;
    uint32_t want;
  } failures[] = {{"extraction", -1008, 0, COS_ERR_IN_DATA_INVALID},
                  {"loading", 0, -1009, COS_ERR_HOST_MEMORY}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    touches("none print:1");
    ASSERT_EQ(start(range(2, 1)), COS_OK);
    m_algo.extractCodes = {f.extract};
    m_algo.verifyInitResult = f.load;
    EXPECT_EQ(settle(nullptr, &count, 0), f.want);
    EXPECT_EQ(requests().back(), kStop);
    expectStepsClosed();
    m_algo.verifyInitResult = 0;
  }
}

// A candidate whose record is missing, cannot be deciphered, is too short or
// whose template does not open is passed over: the others are still tried,
// and the damaged files are left as they are.
TEST_F(MohG3Verify, DamagedRecordsArePassedOverAndTheOthersStillMatch) {
  connect(kVU520);
  const Bytes kT5{'T', '5'};
  storeRecord(2, kT2);
  storeRecord(3, kT3);
  storeRecord(4, kT4);
  storeRecord(5, kT5);
  fs::resize_file(recordFile(2), 100);  // cut: does not decipher
  const Bytes cut = {1, 0, 0, 0, 9, 9, 9};
  storetest::spit(recordFile(3), cut);  // a plain record shorter than its header
  m_algo.damagedTemplates = {kT4};      // its envelope or checksum is wrong
  match(kT5);
  const Bytes two = storetest::slurp(recordFile(2)), four = storetest::slurp(recordFile(4));

  touches("none print:1");
  ASSERT_EQ(start(range(1, 5)), COS_OK);  // 1 has no file at all
  _COSAPI_VerifyFPResult results[2] = {};
  uint64_t count = 0;
  EXPECT_EQ(settle(results, &count, 2), COS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(results[0].record.value, 5u);
  EXPECT_EQ(m_algo.checkedTemplates, (std::vector<Bytes>{kT4, kT5}));
  EXPECT_EQ(m_algo.loadedTemplates, std::vector<Bytes>{kT5});
  EXPECT_EQ(storetest::slurp(recordFile(2)), two);
  EXPECT_EQ(storetest::slurp(recordFile(3)), cut);
  EXPECT_EQ(storetest::slurp(recordFile(4)), four);
  expectStepsClosed();

  // Only damaged candidates: no match.
  touches("none print:1");
  ASSERT_EQ(start(range(1, 4)), COS_OK);
  EXPECT_EQ(settle(nullptr, &count, 0), COS_ERR_DEV_FP_COMMON_ERROR);
  EXPECT_EQ(requests().back(), kStop);
  expectStepsClosed();
}

// An image of another size than the sensor's is a bad image: an enrolment
// reports it and goes on (no stop, nothing reaches the algorithm); a
// verification reports it and ends like any bad image (the caller counts it
// and starts again).
TEST_F(MohG3Verify, ImagesOfAnotherSizeAreBadImages) {
  const struct {
    const char* what;
    Rig rig;
    std::vector<std::pair<const char*, const char*>> settings;
  } cases[] = {
      {"one byte short", kVU520, {{"fault.short_image", "1"}}},
      {"one row more", kSerial80, {{"moh.raw_height", "81"}}},
      {"a larger sensor's image", kVU520, {{"moh.raw_width", "640"}, {"moh.raw_height", "480"}}},
      {"a smaller sensor's image", kVU520, {{"moh.raw_width", "120"}, {"moh.raw_height", "25"}}},
      {"the other sensor's image", kSerialZI528, {{"moh.raw_width", "64"}, {"moh.raw_height", "80"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_algo = FakeMOHAlgorithm();
    connect(c.rig);
    for (const auto& [key, value] : c.settings) setting(key, value);

    touches("print:1");
    ASSERT_EQ(enrol(3), COS_OK);
    requests();
    EXPECT_EQ(poll(), COS_ERR_DEV_FP_BAD_IMAGE);
    EXPECT_EQ(requests(), std::vector<Bytes>{kFetch});
    EXPECT_TRUE(m_fp->algorithmOpen());
    EXPECT_TRUE(m_algo.enrolImages.empty());
    ASSERT_EQ(m_fp->abortFP(h(), nullptr), COS_OK);

    storeRecord(1, kT1);
    match(kT1);
    touches("none print:1");
    ASSERT_EQ(start(range(1, 1)), COS_OK);
    requests();
    uint64_t count = 1;
    EXPECT_EQ(settle(nullptr, &count, 1), COS_ERR_DEV_FP_BAD_IMAGE);
    EXPECT_EQ(requests().back(), kStop);
    EXPECT_FALSE(m_algo.open());
    EXPECT_TRUE(m_algo.probeImages.empty());
    EXPECT_EQ(check(nullptr, &count), COS_ERR_DEV_STATE_INVALID);
    ASSERT_NO_FATAL_FAILURE(disconnectModule());
  }
}

// The module's placement codes keep both operations going: "finger not
// fully on the sensor" (E8) and "lift the finger" (EB) are reported, nothing
// is stopped or closed, and the next image is taken. A verification reports
// the partial finger as waiting, as it does a missing one.
TEST_F(MohG3Verify, PlacementCodesKeepEnrolmentAndVerificationGoing) {
  for (const Rig& rig : {kVU520, kSerial80}) {
    SCOPED_TRACE(rig.name);
    m_algo = FakeMOHAlgorithm();
    connect(rig);
    storeRecord(1, kT1);
    match(kT1);
    touches("none partial lift print:1");
    ASSERT_EQ(start(range(1, 1)), COS_OK);
    requests();
    _COSAPI_VerifyFPResult results[1] = {};
    uint64_t count = 1;
    for (uint32_t want : {COS_ERR_DEV_WAITING, COS_ERR_DEV_WAITING, COS_ERR_DEV_FP_WAIT_FINGEROFF}) {
      EXPECT_EQ(check(results, &count), want);
      EXPECT_EQ(requests(), std::vector<Bytes>{kFetch});
      EXPECT_TRUE(m_algo.open());
    }
    EXPECT_EQ(check(results, &count), COS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.value, 1u);

    // The module reports the lifted finger once after the image, then the
    // script goes on.
    touches("partial lift print:1");
    ASSERT_EQ(enrol(2), COS_OK);
    requests();
    for (uint32_t want : {COS_ERR_DEV_WAITING, COS_ERR_DEV_FP_NOT_FULL_FINGER, COS_ERR_DEV_FP_WAIT_FINGEROFF}) {
      EXPECT_EQ(poll(), want);
      EXPECT_EQ(requests(), std::vector<Bytes>{kFetch});
      EXPECT_TRUE(m_fp->algorithmOpen());
    }
    EXPECT_EQ(poll(), COS_ERR_DEV_FP_GOOD_FINGER);
    EXPECT_EQ(m_algo.enrolImages.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(disconnectModule());
  }
}

TEST_F(MohG3Verify, AnUpdatedTemplateReplacesTheRecordAndKeepsItsHeader) {
  connect(kVU520);
  const std::string decision = decisionFile();
  MOHRecord* r = nullptr;
  ASSERT_EQ(LocalStorage_MOH::initMOHRecord(kT1.data(), kT1.size(), &r), 0u);
  ASSERT_EQ(r->setName(reinterpret_cast<const unsigned char*>("thumb"), 5), 0u);
  LocalStorage_MOH store(MOHStorePaths::templateRoot());
  ASSERT_EQ(store.writeRecord(1ul, r), 0u);
  const Bytes before(r->bytes().begin(), r->bytes().begin() + MOHRecord::kTemplateLengthOffset);  // type, reserved, name
  LocalStorage_MOH::freeMOHRecord(r);

  const Bytes learnt = storetest::pattern(3000, 5);
  match(kT1, learnt);
  touches("none print:1");
  ASSERT_EQ(start(range(1, 1)), COS_OK);
  uint64_t count = 0;
  EXPECT_EQ(settle(nullptr, &count, 0), COS_OK);

  MOHRecord* after = nullptr;
  ASSERT_EQ(store.readRecord(1ul, &after), 0u);
  EXPECT_EQ(Bytes(after->bytes().begin(), after->bytes().begin() + MOHRecord::kTemplateLengthOffset), before);
  EXPECT_EQ(Bytes(after->templateData(), after->templateData() + after->templateLength()), learnt);
  LocalStorage_MOH::freeMOHRecord(after);
  EXPECT_EQ(storetest::modeOf(recordFile(1)), 0600u);
  EXPECT_FALSE(fs::exists(decision));
  expectStepsClosed();
}

TEST(MohG3Records, BuildersFillTheFieldsAndRefuseEmptyInputs) {
  const unsigned char a[] = {1, 2, 3}, b[] = {4, 5};
  const unsigned char* tpls[] = {a, b};
  const unsigned long lens[] = {3, 2};
  MOHVerifyInit* init = nullptr;
  ASSERT_EQ(FPAPI_MOHG3Base::init_verify_init_data(2, tpls, lens, &init), 0u);
  ASSERT_EQ(init->count, 2);
  EXPECT_EQ(Bytes(init->templates[0], init->templates[0] + init->lengths[0]), Bytes(a, a + 3));
  EXPECT_EQ(Bytes(init->templates[1], init->templates[1] + init->lengths[1]), Bytes(b, b + 2));
  EXPECT_NE(init->templates[0], a);  // copies

  unsigned char image[6] = {9, 8, 7, 6, 5, 4};
  MOHExtractInfo* ex = nullptr;
  ASSERT_EQ(FPAPI_MOHG3Base::init_extract_info(3, 2, image, &ex), 0u);
  EXPECT_EQ(Bytes(ex->image, ex->image + 6), Bytes(image, image + 6));
  EXPECT_NE(ex->feature, nullptr);
  EXPECT_EQ(ex->reserved, 0u);
  EXPECT_EQ((std::vector<int32_t>{ex->width, ex->height, ex->widthCopy, ex->heightCopy, ex->featureCapacity,
                                  ex->featureLength, ex->frameCount, ex->stackEnable}),
            (std::vector<int32_t>{3, 2, 3, 2, 40960, 0, 0, 0}));

  MOHVerifyInfo* vi = nullptr;
  ASSERT_EQ(FPAPI_MOHG3Base::init_verify_info(a, 3, -1019, &vi), 0u);
  EXPECT_EQ(Bytes(vi->probe, vi->probe + vi->probeLength), Bytes(a, a + 3));
  vi->templateOut[0x46000 - 1] = 1;  // the whole buffer is there (ASan)
  EXPECT_EQ((std::vector<int32_t>{vi->templateLength, vi->score, vi->matchedIndex, vi->templateUpdated,
                                  vi->extractResult, vi->tryIndex, vi->extraPass, vi->learning,
                                  vi->secondPassMatch, vi->secondPassScore, vi->queueIndex}),
            (std::vector<int32_t>{0, 0, -1, 0, -1019, -1, 0, 1, 0, 0, -1}));

  // Every refusal releases what the output held and leaves it null.
  const unsigned char* withNull[] = {a, nullptr};
  const unsigned long withZero[] = {3, 0};
  const struct {
    const char* what;
    std::function<uint32_t()> call;
  } refusals[] = {
      {"zero count", [&] { return FPAPI_MOHG3Base::init_verify_init_data(0, tpls, lens, &init); }},
      {"null templates", [&] { return FPAPI_MOHG3Base::init_verify_init_data(2, nullptr, lens, &init); }},
      {"null lengths", [&] { return FPAPI_MOHG3Base::init_verify_init_data(2, tpls, nullptr, &init); }},
      {"a null template", [&] { return FPAPI_MOHG3Base::init_verify_init_data(2, withNull, lens, &init); }},
      {"an empty template", [&] { return FPAPI_MOHG3Base::init_verify_init_data(2, tpls, withZero, &init); }},
      {"zero width", [&] { return FPAPI_MOHG3Base::init_extract_info(0, 2, image, &ex); }},
      {"zero height", [&] { return FPAPI_MOHG3Base::init_extract_info(3, 0, image, &ex); }},
      {"null image", [&] { return FPAPI_MOHG3Base::init_extract_info(3, 2, nullptr, &ex); }},
      {"null feature", [&] { return FPAPI_MOHG3Base::init_verify_info(nullptr, 3, 0, &vi); }},
      {"zero feature length", [&] { return FPAPI_MOHG3Base::init_verify_info(a, 0, 0, &vi); }},
      {"null out", [&] { return FPAPI_MOHG3Base::init_verify_info(a, 3, 0, nullptr); }},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.call(), COS_ERR_ARGUMENTBAD) << r.what;
  EXPECT_EQ(init, nullptr);
  EXPECT_EQ(ex, nullptr);
  EXPECT_EQ(vi, nullptr);
  EXPECT_EQ(FPAPI_MOHG3Base::free_verify_init_data(&init), 0u);
  EXPECT_EQ(FPAPI_MOHG3Base::free_extract_info(nullptr), 0u);
  EXPECT_EQ(FPAPI_MOHG3Base::free_verify_info(&vi), 0u);
}

TEST_F(MohG3Verify, TheLinkedAlgorithmMatchesTheEnrolledFingerOnly) {
  ASSERT_NO_FATAL_FAILURE(enrolLinked());

  const struct {
    const char* script;
    uint32_t want;
  } cases[] = {{"none print:1", COS_OK}, {"none print:2", COS_ERR_DEV_FP_COMMON_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    m_module->update([](SimFpModule& m) {
      while (m.fingers().pendingTouches() > 0) m.fingers().takeTouch();
    });
    touches(c.script);
    ASSERT_EQ(start(range(1, 1)), COS_OK);
    _COSAPI_VerifyFPResult results[1] = {};
    uint64_t count = 0;
    EXPECT_EQ(settle(results, &count, 1), c.want);
    if (c.want == COS_OK) {
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(results[0].record.value, 1u);
    }
  }
}

// A flipped byte anywhere in a stored record file is caught before the
// template is matched (the record does not read or decipher, or its template
// does not open), unless it left the template itself intact (a reserved or
// name byte of the header): it never turns into a silent "no match".
TEST_F(MohG3Verify, AFlippedByteOfAStoredRecordIsCaughtOrHarmless) {
  ASSERT_NO_FATAL_FAILURE(enrolLinked());
  const std::string path = recordFile(1);
  const Bytes original = storetest::slurp(path);
  const Bytes tpl = storedTemplate(1);
  ASSERT_FALSE(tpl.empty());
  ASSERT_EQ(m_fp->init_algorithm(0), COS_OK);
  size_t refused = 0, caught = 0, harmless = 0;
  // Every byte of the header and of the envelope's start, then every 13th.
  for (size_t at = 0; at < original.size(); at += at < 400 ? 1 : 13) {
    Bytes damaged = original;
    damaged[at] ^= 0x5A;
    storetest::spit(path, damaged);
    MOHRecord* read = nullptr;
    if (LocalStorage_MOH::readRecord(path.c_str(), &read) != COS_OK) {
      ++refused;
      continue;
    }
    const Bytes got(read->templateData(), read->templateData() + read->templateLength());
    int32_t opened = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(MOHAlgorithm::lock());
      opened = MOHAlgorithm::instance().checkTemplate(read->templateData(), static_cast<uint32_t>(got.size()));
    }
    LocalStorage_MOH::freeMOHRecord(read);
    if (got == tpl) {
      EXPECT_EQ(opened, 0) << at;
      ++harmless;
      continue;
    }
    EXPECT_NE(opened, 0) << "a flip at byte " << at << " of " << original.size() << " changed the template unseen";
    ++caught;
  }
  m_fp->uninit_algorithm(0);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(caught, 0u);
  EXPECT_GT(harmless, 0u);
}

}  // namespace
