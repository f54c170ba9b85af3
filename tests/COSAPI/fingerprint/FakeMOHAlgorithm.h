// A scripted stand-in for the in-process fingerprint algorithm behind
// MOHAlgorithm. It keeps the algorithm's state rules (one session; a second
// open, or an enrolment step outside an enrolment, answers the wrong-state
// code; matching steps only between verifyInit and verifyUninit), answers
// from its script, and records what it was given.
//
// Install it with Installed (restores the linked algorithm when it goes).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "MOHAlgorithm.h"

class FakeMOHAlgorithm : public MOHAlgorithm {
 public:
  using Bytes = std::vector<uint8_t>;

  struct Image {
    Bytes bytes;
    int32_t width, height;
  };
  /* What verify answers for a loaded template. */
  struct Verdict {
    int32_t code = kNoMatch;  // 0: a match
    int32_t score = 0;
    Bytes updated;            // non-empty: the updated template handed back
  };

  // --- script ---
  int32_t openResult = kOk;
  bool noEnrolContext = false;
  /* One code per enrollImage call; 1 (accepted) once it runs out. */
  std::deque<int32_t> enrollCodes;
  Bytes templateBytes = {0x54, 0x50, 0x4C, 0x01, 0x02, 0x03};
  /* Written into the caller's buffer on close. */
  Bytes decisionOut = Bytes(kDecisionDataSize, 0xD5);
  /* One code per extractFeature call; 0 once it runs out. */
  std::deque<int32_t> extractCodes;
  int32_t verifyInitResult = kOk;
  /* Templates that do not open (checkTemplate answers the checksum error). */
  std::set<Bytes> damagedTemplates;
  /* Per loaded template; no match for a template without one. */
  std::map<Bytes, Verdict> verdicts;
  /* The feature extraction hands out. */
  Bytes feature = {0x46, 0x45, 0x41, 0x54};

  // --- records ---
  std::vector<Bytes> openedWith;  // decision data of each open
  std::vector<uint32_t> sensorTypes;
  std::vector<std::pair<uint32_t, uint32_t>> contextSets;
  std::vector<Image> enrolImages;
  std::vector<Bytes> loadedTemplates;
  struct InitRecord {
    int32_t count;
    std::vector<int32_t> lengths;
  };
  std::vector<InitRecord> initRecords;
  std::vector<MOHExtractInfo> extractInfos;  // the fields as given (before the call)
  std::vector<Image> probeImages;
  std::vector<MOHVerifyInfo> verifyInfos;  // the fields as given (before the call)
  std::vector<Bytes> checkedTemplates;
  int opens = 0, closes = 0, enrollInits = 0, enrollUninits = 0;
  int verifyInits = 0, verifyInitsOk = 0, extracts = 0, verifies = 0, verifyUninits = 0;

  bool open() const { return m_open; }
  bool verifying() const { return m_verifying; }

  int32_t open(const uint8_t* decisionData, int32_t length, uint32_t sensorType) override;
  void close(uint8_t* decisionData, int32_t length) override;
  void* enrollInit() override;
  int32_t setEnrollContext(void* context, uint32_t id, uint32_t value) override;
  int32_t enrollImage(const uint8_t* image, int32_t width, int32_t height, void* context) override;
  const uint8_t* enrollTemplate(void* context, uint32_t* length) override;
  int32_t enrollUninit(void* context) override;
  int32_t checkTemplate(const uint8_t* data, uint32_t length) override;
  int32_t verifyInit(MOHVerifyInit* record) override;
  int32_t extractFeature(MOHExtractInfo* info) override;
  int32_t verify(MOHVerifyInfo* info) override;
  int32_t verifyUninit() override;

  /* Installs a fake for the scope of one test. */
  class Installed {
   public:
    explicit Installed(FakeMOHAlgorithm& fake) { MOHAlgorithm::setInstance(&fake); }
    ~Installed() { MOHAlgorithm::setInstance(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
  };

 private:
  bool enrolling(void* context) const { return m_open && context == &m_context && m_enrolling; }

  bool m_open = false;
  bool m_enrolling = false;
  bool m_complete = false;
  bool m_verifying = false;
  int m_context = 0;
  uint32_t m_enrolled = 0;
  uint32_t m_target = 0;
  Bytes m_loaded;
};
