/*
 * MOHAlgorithm: the calls the match-on-host fingerprint classes make into
 * the in-process fingerprint algorithm, as one interface.
 *
 * The algorithm keeps one state for the whole process, without locks: one
 * open session with one sensor type, at most one enrolment or one matching
 * step at a time. Every caller therefore holds lock() around each use of the
 * session: opening, closing, adding an enrolment image, taking the template,
 * and each candidate's matching step from verifyInit to verifyUninit.
 *
 * instance() is MOHAlgorithmG3 (the algorithm linked into the library) unless
 * a test has installed another implementation with setInstance().
 *
 * Return codes are the algorithm's own signed codes (0 success); the callers
 * turn them into library codes (FPAPI_MOHG3Base::zora_ret_convert).
 */
#ifndef COSAPI_FINGERPRINT_MOHALGORITHM_H
#define COSAPI_FINGERPRINT_MOHALGORITHM_H

#include <cstdint>
#include <mutex>

/* Templates to load for matching: `count` templates and their lengths. */
struct MOHVerifyInit {
  uint8_t** templates;
  int32_t* lengths;
  int32_t count;
};

/* One probe image in, its feature out. The caller sets the image and its
 * size (given twice), the feature buffer and its capacity; the algorithm sets
 * featureLength. Frame stacking is off when stackEnable is 0. */
struct MOHExtractInfo {
  uint8_t* image;
  uint8_t* feature;
  uint64_t reserved;
  int32_t width;
  int32_t height;
  int32_t widthCopy;
  int32_t heightCopy;
  int32_t featureCapacity;
  int32_t featureLength;
  int32_t frameCount;
  int32_t stackEnable;
};

/* A probe feature in, the decision out. The algorithm sets templateLength,
 * score, matchedIndex and templateUpdated; when templateUpdated is set,
 * templateOut holds the updated template (templateLength bytes). */
struct MOHVerifyInfo {
  uint8_t* probe;
  uint8_t* templateOut;
  int32_t probeLength;
  int32_t templateLength;
  int32_t score;
  int32_t matchedIndex;
  int32_t templateUpdated;
  int32_t extractResult;  // not read by the algorithm
  int32_t tryIndex;       // -1: every loaded template
  int32_t extraPass;
  int32_t learning;       // 1: the algorithm may update the matched template
  int32_t secondPassMatch;
  int32_t secondPassScore;
  int32_t queueIndex;
};

class MOHAlgorithm {
 public:
  /* Size of the decision data the session is opened with and closed into. */
  static constexpr int32_t kDecisionDataSize = 64;
  /* Capacity of a probe feature and of an updated template. */
  static constexpr int32_t kProbeFeatureCapacity = 40960;
  static constexpr int32_t kTemplateCapacity = 0x46000;
  /* Largest template the algorithm hands out: enrolment packs a set of at
   * most kTemplateCapacity bytes into a 5-byte envelope; an updated template
   * fits kTemplateCapacity. */
  static constexpr int32_t kEnvelopeOverhead = 5;
  static constexpr int32_t kMaxTemplateLength = kTemplateCapacity + kEnvelopeOverhead;
  /* Enrolment context parameters. */
  static constexpr uint32_t kCtxMaxEnroll = 1215;
  static constexpr uint32_t kCtxRedundantMode = 1229;
  /* Codes the callers act on. */
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kEnrollComplete = 2;
  static constexpr int32_t kNoMatch = 104;
  static constexpr int32_t kWrongState = -1022;

  virtual ~MOHAlgorithm();

  /* Opens the session for `sensorType` with the decision data (`length`
   * bytes) and installs the image-match prediction table. 0, the wrong-state
   * code when a session is open, or another algorithm code. */
  virtual int32_t open(const uint8_t* decisionData, int32_t length, uint32_t sensorType) = 0;
  /* Closes the session and writes the updated decision data into the
   * buffer (`length` bytes). */
  virtual void close(uint8_t* decisionData, int32_t length) = 0;

  /* A new enrolment context, or null. */
  virtual void* enrollInit() = 0;
  virtual int32_t setEnrollContext(void* context, uint32_t id, uint32_t value) = 0;
  /* One enrolment image of width x height bytes; the algorithm's further
   * outputs are discarded. */
  virtual int32_t enrollImage(const uint8_t* image, int32_t width, int32_t height, void* context) = 0;
  /* After completion, the template (the algorithm's until enrollUninit) and
   * its length; null otherwise. */
  virtual const uint8_t* enrollTemplate(void* context, uint32_t* length) = 0;
  virtual int32_t enrollUninit(void* context) = 0;

  /* 0 when a stored template opens: its envelope, its record and the
   * record's checksum are sound (verifyInit passes over a template that does
   * not open without a word, which then never matches). The algorithm's
   * error otherwise. Needs an open session. */
  virtual int32_t checkTemplate(const uint8_t* data, uint32_t length) = 0;
  virtual int32_t verifyInit(MOHVerifyInit* record) = 0;
  virtual int32_t extractFeature(MOHExtractInfo* info) = 0;
  virtual int32_t verify(MOHVerifyInfo* info) = 0;
  virtual int32_t verifyUninit() = 0;

  /* The implementation in use. */
  static MOHAlgorithm& instance();
  /* Test hook: installs another implementation (not owned; it must outlive
   * its use); null restores the linked algorithm. Call it while no session
   * is open. */
  static void setInstance(MOHAlgorithm* algorithm);
  /* The process-wide lock around every use of the session. Recursive, so
   * that a step holding it may close the session. */
  static std::recursive_mutex& lock();
};

#endif
