// Enrolment, finger list, deletion and abort of the G3 match-on-host objects,
// each made by its Core through the entry layer, against the simulated
// match-on-host module (vendor-class USB over an emulated usbdevfs node, serial
// over a pseudo-terminal), with the scripted algorithm in place of the real
// one. The stores live under a temporary prefix.
#include "MohG3Rig.h"

#include <sys/stat.h>

#include "ScopedNoAccessOverride.h"

namespace {
using namespace mohtest;

// Each rig, USB or serial, is connected in turn, and its Core's object must carry the set named in
// the case; the serial rigs must match their USB counterparts field for field, and the object's
// transport must be the connected instance's base API.
TEST_F(MohG3, CoresGiveTheirObjectsTheSensorSet) {
  struct Case {
    Rig setup;
    MOHSensorSetup want;
  } cases[] = {
      {kVU520, {"VU520", 19, 16, 64, 80, 57, 46, 1, 1}},
      {kZI528, {"ZI528", 29, 20, 120, 25, 120, 25, 0, 0}},
      {kSerialZI528, {"ZI528", 29, 20, 120, 25, 120, 25, 0, 0}},
      {kSerial80, {"VU520", 19, 16, 64, 80, 57, 46, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup.name);
    connect(c.setup);
    const MOHSensorSetup& got = m_fp->setup();
    EXPECT_STREQ(got.sensorName, c.want.sensorName);
    EXPECT_EQ(got.sensorType, c.want.sensorType);
    EXPECT_EQ(got.enrollCount, c.want.enrollCount);
    EXPECT_EQ(got.rawWidth, c.want.rawWidth);
    EXPECT_EQ(got.rawHeight, c.want.rawHeight);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.rotate, c.want.rotate);
    EXPECT_EQ(got.rescale, c.want.rescale);
    EXPECT_EQ(m_fp->transport(), m_ctx->instance->baseAPI());
    // Each case disconnects before the next one connects.
    ASSERT_NO_FATAL_FAILURE(disconnectModule());
  }
}

// The algorithm receives images at the working size: VU520 images after the sensor's steps, ZI528
// images just as sent, since there the working size equals the raw size.
TEST_F(MohG3, ImagesReachTheAlgorithmPreparedForTheSetUp) {
  struct Case {
    Rig setup;
    int32_t width, height;
    bool vu520;
  } cases[] = {{kVU520, 57, 46, true}, {kZI528, 120, 25, false}, {kSerial80, 57, 46, true},
               {kSerialZI528, 120, 25, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup.name);
    // A fresh fake for each case, so its image list holds only this rig's images.
    m_algo = FakeMOHAlgorithm();
    connect(c.setup);
    // VU520 rigs take their images from the step source, and the expected bytes below are built
    // from the same steps.
    if (c.vu520) m_module->update([](SimFpModule& m) { m.moh().images().setSource(vu520Steps()); });
    touches("print:1 print:1");
    ASSERT_EQ(enrol(1), COS_OK);
    EXPECT_EQ(poll(), COS_ERR_DEV_FP_GOOD_FINGER);
    EXPECT_EQ(poll(), COS_ERR_DEV_WAITING);  // the finger was lifted
    EXPECT_EQ(poll(), COS_ERR_DEV_FP_GOOD_FINGER);
    ASSERT_EQ(m_algo.enrolImages.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      const SimBytes raw = SimFingerImages::impression(1, i, c.setup.rawWidth, c.setup.rawHeight);
      const auto& got = m_algo.enrolImages[i];
      EXPECT_EQ(got.width, c.width);
      EXPECT_EQ(got.height, c.height);
      EXPECT_EQ(got.bytes, c.vu520 ? vu520StepWorking(static_cast<uint8_t>(10 * i)) : Bytes(raw.begin(), raw.end()));
    }
    // The algorithm sees the sensor type once, 19 or 29 as in the set.
    EXPECT_EQ(m_algo.sensorTypes, (std::vector<uint32_t>{c.vu520 ? 19u : 29u}));
    ASSERT_NO_FATAL_FAILURE(disconnectModule());
  }
}

// With rotate 1 and rescale 0, the working size 80 x 64 is the 64 x 80 raw size swapped, so the
// image must equal rotateBmp's output with width and height exchanged and nothing else applied.
TEST_F(MohG3, RotationOnlyPassesTheTranspose) {
  connect(kVU520);
  m_second = std::make_unique<FPAPI_WBFMOHG3FPModule>(static_cast<BaseAPIEx_WBFKey*>(m_ctx->instance->baseAPI()),
                                                      "VU520", 19, 16, 64, 80, 80, 64, 1, 0);
  touches("print:2");
  ASSERT_EQ(enrol(1, m_second.get()), COS_OK);
  EXPECT_EQ(m_second->getEnrollFPState(h(), nullptr, nullptr, nullptr), COS_ERR_DEV_FP_GOOD_FINGER);
  ASSERT_EQ(m_algo.enrolImages.size(), 1u);
  const SimBytes raw = SimFingerImages::impression(2, 0, 64, 80);
  Bytes turned(raw.size());
  ASSERT_EQ(LocalStorage_BMP::rotateBmp(64, 80, raw.data(), turned.data()), 0u);
  EXPECT_EQ(m_algo.enrolImages[0].bytes, turned);
  EXPECT_EQ(m_algo.enrolImages[0].width, 80);
  EXPECT_EQ(m_algo.enrolImages[0].height, 64);
}

// Starting an enrolment sets two context values on the algorithm and sends only the start request;
// completing it writes the template to record 5 with mode 0600, saves the decision data and closes
// the session.
TEST_F(MohG3, EnrolmentStartsWithTheContextAndCompletesIntoARecord) {
  connect(kVU520);
  const std::string decision = decisionFile();
  touches("print:1 print:1");
  ASSERT_EQ(enrol(5), COS_OK);
  EXPECT_EQ(m_algo.contextSets,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1215, 16}, {1229, 1}}));
  EXPECT_EQ(requests(), std::vector<Bytes>{kStart});
  // The session opened with the default decision data: no file yet.
  EXPECT_EQ(m_algo.openedWith, std::vector<Bytes>{Bytes(64, 0)});

  // Codes 1 and then 2 map to GOOD_FINGER and OK in the table below; the poll between them is the
  // lifted finger.
  m_algo.enrollCodes = {1, 2};
  EXPECT_EQ(poll(), COS_ERR_DEV_FP_GOOD_FINGER);
  EXPECT_EQ(requests(), std::vector<Bytes>{kFetch});  // no F2 while it goes on
  EXPECT_EQ(poll(), COS_ERR_DEV_WAITING);
  _COSAPI_FPRecord out{};
  EXPECT_EQ(poll(&out), COS_OK);
  // The completing poll fetches the image and then stops the module.
  EXPECT_EQ(requests(), (std::vector<Bytes>{kFetch, kFetch, kStop}));
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 5u);
  EXPECT_EQ(storedTemplate(5), m_algo.templateBytes);
  EXPECT_EQ(storetest::modeOf(recordFile(5)), 0600u);
  EXPECT_EQ(storetest::slurp(decision), m_algo.decisionOut);
  EXPECT_FALSE(m_algo.open());
  EXPECT_FALSE(m_fp->algorithmOpen());

  // The next session opens with the saved decision data.
  ASSERT_EQ(enrol(6), COS_OK);
  EXPECT_EQ(m_algo.openedWith.back(), m_algo.decisionOut);
}

TEST_F(MohG3, PollEndingsAndTheCodesThatKeepTheEnrolmentOpen) {
  connect(kVU520);
  const std::string decision = decisionFile();
  // A decision file of 0x11 bytes is written first, so each failing ending can be shown to leave
  // it as it was.
  const Bytes previous(64, 0x11);
  fs::create_directories(fs::path(decision).parent_path());
  storetest::spit(decision, previous);

  // -1 (bad image): reported, the enrolment goes on.
  touches("print:1 print:1");
  ASSERT_EQ(enrol(7), COS_OK);
  requests();
  m_algo.enrollCodes = {-1};
  // -1 maps to BAD_IMAGE, the session stays open, and no stop request is sent.
  EXPECT_EQ(poll(), COS_ERR_DEV_FP_BAD_IMAGE);
  EXPECT_EQ(requests(), std::vector<Bytes>{kFetch});
  EXPECT_TRUE(m_fp->algorithmOpen());

  // -3: the enrolment ends; F2, session closed, nothing saved.
  EXPECT_EQ(poll(), COS_ERR_DEV_WAITING);
  m_algo.enrollCodes = {-3};
  EXPECT_EQ(poll(), COS_ERR_DEV_FP_COMMON_ERROR);
  EXPECT_EQ(requests(), (std::vector<Bytes>{kFetch, kFetch, kStop}));
  EXPECT_FALSE(m_fp->algorithmOpen());
  EXPECT_FALSE(fs::exists(recordFile(7)));
  EXPECT_EQ(storetest::slurp(decision), previous);

  // A poll without an enrolment: DEV_STATE_INVALID, and the module is stopped.
  EXPECT_EQ(poll(), COS_ERR_DEV_STATE_INVALID);
  EXPECT_EQ(requests(), std::vector<Bytes>{kStop});

  // A silent module: DEV_TIMEOUT, then F2.
  ASSERT_EQ(enrol(7), COS_OK);
  requests();
  // One unanswered request is enough: the poll returns DEV_TIMEOUT, stops the module and closes
  // the session.
  m_module->update([](SimFpModule& m) { m.config().faults.noReply = 1; });
  EXPECT_EQ(poll(), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(requests().back(), kStop);
  EXPECT_FALSE(m_fp->algorithmOpen());

  // A reply shorter than the raw image: a bad image, not read past its end
  // (images of other sizes: MohG3Verify.ImagesOfAnotherSizeAreBadImages).
  ASSERT_EQ(enrol(7), COS_OK);
  requests();
  touches("print:1");
  setting("fault.short_image", "1");
  uint32_t rc = poll();
  if (rc == COS_ERR_DEV_WAITING) rc = poll();  // the module may first report the lifted finger
  EXPECT_EQ(rc, COS_ERR_DEV_FP_BAD_IMAGE);
  // A bad image neither stops the module nor closes the session, so the enrolment can go on.
  EXPECT_NE(requests().back(), kStop);
  EXPECT_TRUE(m_fp->algorithmOpen());
  EXPECT_EQ(m_algo.enrolImages.size(), 2u);  // the two earlier images only
  EXPECT_EQ(storetest::slurp(decision), previous);

  // A template store that cannot be examined when the finished template is
  // to be written (its lstat fails: here no search permission on the way) is
  // the store's failure, DEV_STORAGE_ERROR, never the link's UNKOWN: F2,
  // nothing written, the decision data not saved.
  setting("fault.short_image", "0");
  ASSERT_EQ(enrol(8), COS_OK);
  requests();
  touches("print:1");
  m_algo.enrollCodes = {2};
  const std::string above = fs::path(MOHStorePaths::templateRoot()).parent_path().parent_path().string();
  // 0600 takes away search permission on the directory two levels above the template root, so the
  // template store cannot be examined.
  ASSERT_EQ(::chmod(above.c_str(), 0600), 0);
  {
    ScopedNoAccessOverride blind;
    // The polls run only while this override is active, and that is asserted first.
    ASSERT_TRUE(blind.active());
    rc = poll();
    if (rc == COS_ERR_DEV_WAITING) rc = poll();
  }
  // Permission is restored before the checks, so that they can look inside the store.
  ASSERT_EQ(::chmod(above.c_str(), 0700), 0);
  EXPECT_EQ(rc, COS_ERR_DEV_STORAGE_ERROR);
  EXPECT_EQ(requests().back(), kStop);
  EXPECT_FALSE(m_fp->algorithmOpen());
  EXPECT_FALSE(fs::exists(recordFile(8)));
  EXPECT_EQ(storetest::slurp(decision), previous);
}

// Each listed return code of the algorithm is converted and compared with its row's library code,
// and the code is printed on failure.
TEST_F(MohG3, ZoraCodesMapToLibraryCodes) {
  const struct {
    uint32_t want;
    std::vector<int> codes;
  } rows[] = {
      {COS_OK, {0, 2, 101, 103}},
      {COS_ERR_DEV_FP_GOOD_FINGER, {1, 4}},
      {COS_ERR_DEV_FP_REDUNDANT, {3, 5, 6, 7, -7, -8, -1004}},
      {COS_ERR_DEV_FP_BAD_IMAGE, {-1, -1002}},
      {COS_ERR_DEV_FP_NO_FINGER, {-2, -1003, -1019}},
      {COS_ERR_DEV_FP_COMMON_ERROR, {-3, -9, 104, 405, 406, -1020, -1024}},
      {COS_ERR_HOST_MEMORY, {-4, -1009}},
      {COS_ERR_DEV_TIMEOUT, {-1001}},
      {COS_ERR_IN_DATA_INVALID, {-1007, -1008, -1010, -1012, -1018, -1025, 408}},
      {COS_ERR_PERMISSION_INVALID, {-1013}},
      {COS_ERR_CONNECT_FAIL, {-1015, -1017, 407}},
      {COS_ERR_CRYPTO_FAIL, {-1021, -1027}},
      {COS_ERR_DEV_STATE_INVALID, {-1022, -1023, -1026}},
      {COS_ERR_ARGUMENTBAD, {-1028, -1029, -1030, -1888, -1889}},
      {COS_ERR_UNKOWN, {-5, 8, 102, -1000, -1005, -1014, 409}},
  };
  for (const auto& row : rows)
    for (int code : row.codes) EXPECT_EQ(FPAPI_MOHG3Base::zora_ret_convert(code), row.want) << code;
}

TEST_F(MohG3, RefusalsBeforeAnythingIsSentOrOpened) {
  connect(kVU520);
  _COSAPI_EnrollFPMessage data{{COSAPI_FP_DATA, 0, 0}, 3, 0, 0, 0};
  // An index of 100000000, a data record and no message are all refused before the module is asked
  // or the algorithm is opened.
  EXPECT_EQ(enrol(100000000), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fp->enrollFP(h(), nullptr, &data), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fp->enrollFP(h(), nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(m_algo.opens, 0);

  // Without transport: BASEAPI_INVALID for every operation.
  FPAPI_WBFMOHG3FPModule orphan(nullptr, "VU520", 19, 16, 64, 80, 57, 46, 1, 1);
  // An object built with no transport refuses each of these five operations with BASEAPI_INVALID,
  // again without opening the algorithm.
  uint64_t count = 0;
  EXPECT_EQ(enrol(1, &orphan), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getEnrollFPState(h(), nullptr, nullptr, nullptr), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getFPList(h(), nullptr, nullptr, &count), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.deleteFP(h(), nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.abortFP(h(), nullptr), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(m_algo.opens, 0);
}

TEST_F(MohG3, SensorNamesOtherThanLettersAndDigitsBuildNoPath) {
  connect(kVU520);
  auto* link = static_cast<BaseAPIEx_WBFKey*>(m_ctx->instance->baseAPI());
  // A parent-path component, an empty name, a space and a separator are each refused: the
  // directory string is left as it was, and reading, writing and enrolling fail with ARGUMENTBAD,
  // with no open and no request.
  for (const char* name : {"../x", "", "VU 520", "a/b"}) {
    FPAPI_WBFMOHG3FPModule bad(link, name, 19, 16, 64, 80, 57, 46, 1, 1);
    std::string dir = "unchanged";
    unsigned char* data = nullptr;
    unsigned long length = 0;
    EXPECT_EQ(bad.get_decision_data_file_dir(dir), COS_ERR_ARGUMENTBAD) << name;
    EXPECT_EQ(dir, "unchanged");
    EXPECT_EQ(bad.read_decision_data(&data, &length), COS_ERR_ARGUMENTBAD) << name;
    EXPECT_EQ(bad.write_decision_data(m_algo.decisionOut.data(), 64), COS_ERR_ARGUMENTBAD) << name;
    EXPECT_EQ(enrol(1, &bad), COS_ERR_ARGUMENTBAD) << name;
  }
  EXPECT_EQ(m_algo.opens, 0);
  EXPECT_TRUE(requests().empty());
}

// Working width 121 exceeds the raw width 120: the start succeeds, but the first poll fetches,
// stops the module with ARGUMENTBAD and passes no image to the algorithm.
TEST_F(MohG3, WorkingSizeLargerThanTheRawImageIsRefusedWithAStop) {
  connect(kZI528);
  m_second = std::make_unique<FPAPI_WBFMOHG3FPModule>(static_cast<BaseAPIEx_WBFKey*>(m_ctx->instance->baseAPI()),
                                                      "ZI528", 29, 20, 120, 25, 121, 25, 0, 0);
  touches("print:1");
  ASSERT_EQ(enrol(1, m_second.get()), COS_OK);
  requests();
  EXPECT_EQ(m_second->getEnrollFPState(h(), nullptr, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(requests(), (std::vector<Bytes>{kFetch, kStop}));
  EXPECT_TRUE(m_algo.enrolImages.empty());
}

TEST_F(MohG3, ListAndDeleteWorkOnTheRecordFilesOnly) {
  connect(kVU520);
  uint64_t count = 4;
  _COSAPI_FPRecord items[4] = {};
  // An empty store lists nothing; records 1 and 3 then list in ascending order through the entry
  // layer.
  EXPECT_EQ(m_fp->getFPList(h(), nullptr, items, &count), COS_OK);
  EXPECT_EQ(count, 0u);

  storeRecord(1, {1, 2, 3});
  storeRecord(3, {4, 5, 6});
  count = 4;
  ASSERT_EQ(COSAPI_GetFPList(m_ctx, nullptr, items, &count), COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(items[0].value, 1u);
  EXPECT_EQ(items[1].value, 3u);

  const _COSAPI_FPRecord missing{COSAPI_FP_INDEX, 9, 0};
  // Deleting the absent index 9, a zero count with a record, and no records all return OK;
  // together they leave no record files and no template root, without a single request to the
  // module.
  EXPECT_EQ(m_fp->deleteFP(h(), nullptr, &missing, 1), COS_OK);
  EXPECT_EQ(m_fp->deleteFP(h(), nullptr, &missing, 0), COS_OK);
  EXPECT_EQ(m_fp->deleteFP(h(), nullptr, nullptr, 0), COS_OK);
  EXPECT_FALSE(fs::exists(recordFile(1)));
  EXPECT_FALSE(fs::exists(recordFile(3)));
  EXPECT_FALSE(fs::exists(MOHStorePaths::templateRoot()));
  EXPECT_TRUE(requests().empty());

  // Deleting every finger goes past an entry it cannot remove (a directory
  // under a record's name): every other record goes, and the failure is the
  // answer.
  storeRecord(1, {1, 2, 3});
  storeRecord(4, {4, 5, 6});
  fs::create_directories(recordFile(2));
  EXPECT_EQ(m_fp->deleteFP(h(), nullptr, nullptr, 0), COS_ERR_UNKOWN);
  EXPECT_FALSE(fs::exists(recordFile(1)));
  EXPECT_TRUE(fs::is_directory(recordFile(2)));
  EXPECT_FALSE(fs::exists(recordFile(4)));
}

// Each enrolment start closes the running session and opens a new one, so two starts give two
// opens, one close and one enrolment uninit.
TEST_F(MohG3, SessionDiscipline) {
  connect(kVU520);
  const std::string decision = decisionFile();
  // Each enrollFP closes the running session, then opens a fresh one.
  ASSERT_EQ(enrol(1), COS_OK);
  ASSERT_EQ(enrol(2), COS_OK);
  EXPECT_EQ(m_algo.opens, 2);
  EXPECT_EQ(m_algo.closes, 1);
  EXPECT_EQ(m_algo.enrollUninits, 1);

  // A second object cannot open while the first enrols; the first goes on.
  m_second = std::make_unique<FPAPI_WBFMOHG3FPModule>(static_cast<BaseAPIEx_WBFKey*>(m_ctx->instance->baseAPI()),
                                                      "VU520", 19, 16, 64, 80, 57, 46, 1, 1);
  requests();
  // A second object cannot open the algorithm while the first holds it: STATE_INVALID, and nothing
  // goes to the module.
  EXPECT_EQ(enrol(3, m_second.get()), COS_ERR_DEV_STATE_INVALID);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(m_fp->algorithmOpen());
  touches("print:1");
  m_algo.enrollCodes = {2};
  // Code 2 completes the first object's enrolment into record 2 and closes its session, which is
  // the second close.
  EXPECT_EQ(poll(), COS_OK);
  EXPECT_EQ(storedTemplate(2), m_algo.templateBytes);
  m_second.reset();  // it never opened: its destructor closes nothing
  EXPECT_EQ(m_algo.closes, 2);

  // abortFP closes without saving and stops the module.
  fs::remove(decision);
  // The decision file was removed first, so its absence after the abort shows that nothing was
  // saved.
  ASSERT_EQ(enrol(4), COS_OK);
  requests();
  EXPECT_EQ(COSAPI_AbortFP(m_ctx, nullptr), COS_OK);
  EXPECT_EQ(requests(), std::vector<Bytes>{kStop});
  EXPECT_FALSE(m_algo.open());
  EXPECT_FALSE(fs::exists(decision));

  // The destructor closes a running session.
  ASSERT_EQ(enrol(4), COS_OK);
  const int closes = m_algo.closes;
  ASSERT_EQ(COSAPI_DisConnect(m_ctx, nullptr), COS_OK);
  // m_ctx is cleared once its context is disconnected; the close count rises by one and no
  // decision file appears.
  m_ctx = nullptr;
  EXPECT_EQ(m_algo.closes, closes + 1);
  EXPECT_FALSE(m_algo.open());
  EXPECT_FALSE(fs::exists(decision));
}

// Once a 16-byte channel key is set and the history cleared, the start and the fetch are the only
// two requests, and both must arrive well framed and enciphered while the image still reaches the
// algorithm.
TEST_F(MohG3, AfterTheChannelIsKeyedCaptureCommandsGoEnciphered) {
  connect(kVU520);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(COSAPI_SetCommCryptKey(m_ctx, nullptr, key, sizeof key), COS_OK);
  m_module->clearHistory();
  touches("print:1");
  ASSERT_EQ(enrol(1), COS_OK);
  EXPECT_EQ(poll(), COS_ERR_DEV_FP_GOOD_FINGER);
  const auto history = m_module->history();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& r : history) {
    EXPECT_TRUE(r.frameOk);
    EXPECT_TRUE(r.enciphered) << std::hex << int(r.command);
  }
  EXPECT_EQ(m_algo.enrolImages.size(), 1u);
}

TEST_F(MohG3, TheLinkedAlgorithmEnrolsASyntheticFinger) {
  // With no instance set, the linked algorithm does the enrolling instead of the scripted one.
  MOHAlgorithm::setInstance(nullptr);
  struct Case {
    Rig rig;
    double workingWidth;
    unsigned touches;
  } cases[] = {{kVU520, 57, 16}, {kZI528, 120, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rig.name);
    connect(c.rig);
    m_module->update([&](SimFpModule& m) { m.moh().images().setSource(syntheticPrints(c.workingWidth)); });
    std::string script;
    // Three times the sensor's enrol count of touches bounds the run: 48 for VU520 and 60 for
    // ZI528.
    for (unsigned i = 0; i < 3 * c.touches; ++i) script += "print:1 ";
    touches(script.c_str());
    const std::string decision = decisionFile();

    ASSERT_EQ(enrol(1), COS_OK);
    uint32_t rc = COS_ERR_DEV_WAITING;
    unsigned images = 0;
    _COSAPI_FPRecord out{};
    while (images < 3 * c.touches) {
      rc = poll(&out);
      if (rc == COS_ERR_DEV_WAITING) continue;  // the finger was lifted
      ++images;
      // Only images count toward the bound; OK ends the loop, and any code other than good,
      // redundant or bad image fails the test.
      if (rc == COS_OK) break;
      ASSERT_TRUE(rc == COS_ERR_DEV_FP_GOOD_FINGER || rc == COS_ERR_DEV_FP_REDUNDANT ||
                  rc == COS_ERR_DEV_FP_BAD_IMAGE)
          << std::hex << rc;
    }
    ASSERT_EQ(rc, COS_OK) << "after " << images << " images";
    EXPECT_EQ(out.value, 1u);
    EXPECT_FALSE(storedTemplate(1).empty());
    // The linked algorithm leaves 64 bytes of decision data.
    EXPECT_EQ(storetest::slurp(decision).size(), 64u);

    // The next session opens with the saved decision data.
    ASSERT_EQ(enrol(2), COS_OK);
    // The second enrolment is only started and aborted; the store is then wiped so the next rig
    // begins with no records.
    EXPECT_EQ(COSAPI_AbortFP(m_ctx, nullptr), COS_OK);
    ASSERT_NO_FATAL_FAILURE(disconnectModule());
    std::error_code ec;
    fs::remove_all(MOHStorePaths::templateRoot(), ec);
  }
}

}  // namespace
