/*
 * FPAPI_MOHG3Base: enrolment, finger list, deletion and abort of the G3
 * match-on-host modules, whose images the host enrols with the in-process
 * fingerprint algorithm (MOHAlgorithm) and whose templates it keeps in host
 * record files (LocalStorage_MOH under MOHStorePaths::templateRoot()). The
 * image and sensor commands are FPAPI_MOHImageBase's; a link class supplies
 * how one module command travels.
 *
 * Sensor set (given by the Core): sensor name, the algorithm's sensor type,
 * images per enrolment, the module's raw image size, the working size the
 * algorithm sees, and the rotate and rescale switches. The sensor name names
 * the decision-data directory, so only names of letters and digits are used:
 * with any other name the decision-data operations answer ARGUMENTBAD and no
 * path is built from it.
 *
 * Algorithm session. The algorithm keeps one session per process. An object
 * opens one for each enrolment (init_algorithm: the decision data of its
 * sensor, then the session, then an enrolment context) and closes it when
 * the enrolment ends (uninit_algorithm; the decision data is saved only when
 * an enrolment completes). Every use of the session holds
 * MOHAlgorithm::lock(), so a second object, or an abort from another thread,
 * never runs inside a running step: a second object that tries to open while
 * another holds the session gets DEV_STATE_INVALID and the first goes on.
 *
 * Enrolment:
 *   enrollFP          checks the object, the message (an index record of at
 *                     most LocalStorage_MOH::kMaxIndex), opens a fresh
 *                     session with an enrolment context of `touches` images
 *                     (redundant images counted), then sends 20 [01] on the
 *                     caller's context
 *   getEnrollFPState  one 21 on a 4000 ms copy of the context; the image
 *                     (raw width x raw height bytes; a reply of any other
 *                     length is DEV_FP_BAD_IMAGE) is prepared
 *                     (preProcessImage) and added. On completion the template is written as the
 *                     record of the enrolment index (`enrolled` becomes an
 *                     index record of it) and the decision data is saved.
 *                     The waiting and image-quality codes (kept below) leave
 *                     the enrolment open; every other result, success
 *                     included, ends it: abortFP on the 4000 ms copy.
 *   abortFP           closes the session without saving, then sends F2 on
 *                     the caller's context
 * getFPList, getFPStoreState and deleteFP work on the record files only;
 * the module is not asked. getFPStoreState answers whether the template
 * store exists (LocalStorage_MOH::checkPresence): an absent store lists no
 * fingers, like an empty one, and only the caller, who keeps the records
 * that name templates, can tell whether it lost them; a store that cannot
 * be examined is DEV_STORAGE_ERROR, a link or file in its place
 * PERMISSION_INVALID. deleteFP(null, _) removes every record that can be removed: an
 * entry that cannot be (logged) does not stop it, and the first such
 * failure is its answer. deleteFP of given records stops at the first
 * failure.
 *
 * Verification:
 *   verifyFP          opens a fresh session without an enrolment context,
 *                     takes the candidates (an index range of at most
 *                     kMaxIndex, or a copy of the caller's records), sends
 *                     20 [01] on the caller's context and clears the
 *                     finger-lifted flag
 *   getVerifyFPState  one 21 on a 4000 ms copy of the context. E0 sets the
 *                     finger-lifted flag; an image that comes before it is
 *                     dropped (DEV_WAITING), so a finger resting on the
 *                     sensor when verification starts is never matched. An
 *                     image of the wrong length is DEV_FP_BAD_IMAGE.
 *                     Otherwise every candidate's stored template is matched
 *                     against the prepared image, each in its own matching
 *                     step (verify_init to verify_uninit, under the lock;
 *                     verify_uninit on every path). A candidate whose record
 *                     cannot be read or deciphered (a record file that is a
 *                     link or larger than any record is not read at all), or
 *                     whose template does not open (the algorithm's envelope
 *                     and checksum check), is passed over with a warning
 *                     naming its index and the reason, and its file is left as
 *                     it is: one damaged record does not keep the others from
 *                     matching. A template the algorithm updated replaces its
 *                     record file (write and rename: a crash keeps the old
 *                     one). A record that cannot be read this time, or an
 *                     update that cannot be written (an I/O error, no
 *                     descriptor, a full disk), ends the verification with
 *                     DEV_STORAGE_ERROR: the template storage failed, not
 *                     the link, and no finger is known not to match. The matches fill `results` in candidate order, as
 *                     far as its capacity (*count on entry) goes; *count
 *                     becomes the number of matches, which may exceed the
 *                     capacity: callers read min(capacity, *count) entries. No
 *                     match is DEV_FP_COMMON_ERROR. DEV_WAITING,
 *                     DEV_FP_WAIT_FINGEROFF and the no-finger codes (returned
 *                     as DEV_WAITING) keep the verification open; every other
 *                     result ends it: candidates released, abortFP on the
 *                     4000 ms copy.
 *
 * Checks, in this order, before anything is sent or opened: transport
 * present (BASEAPI_INVALID), reply parser present (RECVPARSER_INVALID), then
 * the arguments (ARGUMENTBAD).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_MOHG3BASE_H
#define COSAPI_FINGERPRINT_FPAPI_MOHG3BASE_H

#include <cstdint>
#include <memory>
#include <string>

#include "FPAPI_MOHImageBase.h"
#include "MOHAlgorithm.h"

class LocalStorage_BMP;
class LocalStorage_MOH;
class MOHRecord;

/* The nine values a Core gives a G3 match-on-host fingerprint object. */
struct MOHSensorSetup {
  const char* sensorName;
  uint32_t sensorType;
  uint64_t enrollCount;
  uint64_t rawWidth;
  uint64_t rawHeight;
  uint64_t width;
  uint64_t height;
  uint8_t rotate;
  uint8_t rescale;
};

class FPAPI_MOHG3Base : public FPAPI_MOHImageBase {
 public:
  /* Time-out of each poll's exchange and of the abort that ends an operation. */
  static constexpr uint64_t kPollTimeoutMs = 4000;

  /* Closes the session without saving and releases the stores. */
  ~FPAPI_MOHG3Base() override;

  /* Enrols and matches on the host, keeping the templates in its store. */
  bool keepsFingers() const override { return true; }

  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override;
  uint32_t abortFP(void* handle, const void* context) override;
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  uint32_t getFPStoreState(void* handle, const void* context, bool* present) override;
  using FPAPI::verifyFP;
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;

  /* Builders of the matching step's records. Each releases what *out held,
   * then makes a new record with copies of its inputs; ARGUMENTBAD for a
   * null or zero input (a null or empty template among them), a size the
   * algorithm's 32-bit fields cannot carry, or a null out; HOST_MEMORY. */
  /* `count` templates. */
  static uint32_t init_verify_init_data(unsigned long count, const unsigned char* const* templates,
                                        const unsigned long* lengths, MOHVerifyInit** out);
  /* The image (width x height bytes), a probe feature buffer of
   * kProbeFeatureCapacity, frame stacking off. */
  static uint32_t init_extract_info(unsigned long width, unsigned long height, unsigned char* image,
                                    MOHExtractInfo** out);
  /* The probe feature, an updated-template buffer of kTemplateCapacity, the
   * extraction's result, every template tried, learning on. */
  static uint32_t init_verify_info(const unsigned char* feature, unsigned long length, int extractResult,
                                   MOHVerifyInfo** out);
  /* Release a record with its buffers and null the pointer; null is fine.
   * Return 0. */
  static uint32_t free_verify_init_data(MOHVerifyInit** record);
  static uint32_t free_extract_info(MOHExtractInfo** record);
  static uint32_t free_verify_info(MOHVerifyInfo** record);
  /* Releases the candidates. */
  uint32_t freeVerifyRecords();

  /* Opens the session when none is open (decision data, session, table),
   * then, when `withEnrolment` is set and there is none, an enrolment
   * context (3RD_LIB_INIT_FAIL when the algorithm gives none). Algorithm
   * codes are converted. */
  uint32_t init_algorithm(unsigned char withEnrolment);
  /* Ends the enrolment context and closes the session; with `save` set the
   * decision data the algorithm hands back is written (its result is not
   * checked). Returns 0. */
  uint32_t uninit_algorithm(unsigned char save);
  /* Algorithm code to library code. */
  static uint32_t zora_ret_convert(int code);
  /* Turns the raw image (raw width x raw height bytes) in `image` into the
   * working image (width x height bytes) in place: transposition and/or
   * area-averaging rescale as the set-up says. The buffer holds at least
   * twice the raw size. ARGUMENTBAD when the working size does not fit: above
   * the raw size without rescaling, above twice the raw size with it. */
  virtual uint32_t preProcessImage(unsigned char unused, unsigned char* image);

  /* The template root (with the store prefix) into `out` of `size` bytes:
   * ARGUMENTBAD for null, BUFFER_TOO_SMALL when it does not fit. */
  static uint32_t getStoragePath(char* out, unsigned long size);
  /* The image root, `name` and a slash ("TMP/" for a null name), as
   * getStoragePath. */
  static uint32_t getBMPSoragePath(const char* name, char* out, unsigned long size);

  /* Decision data of this object's sensor (MOHDecisionData's rules). */
  virtual uint32_t get_decision_data_file_dir(std::string& dir) const;
  uint32_t read_decision_data(unsigned char** data, unsigned long* length) const;
  uint32_t write_decision_data(const unsigned char* data, unsigned long length) const;

  const MOHSensorSetup& setup() const { return m_setup; }
  const std::string& sensorName() const { return m_sensorName; }
  /* An algorithm session of this object is open. */
  bool algorithmOpen() const;

  /* 0 for a non-empty name of ASCII letters and digits; else ARGUMENTBAD. */
  static uint32_t checkSensorName(const char* name);

 protected:
  /* `link` is the link class's transport (kept, never owned). */
  FPAPI_MOHG3Base(BaseAPIEx* link, const MOHSensorSetup& setup);

  /* Prepares `raw` (`rawLength` bytes as received) into a new working image;
   * DEV_FP_BAD_IMAGE when the length is not the raw image size. */
  uint32_t prepareImage(const uint8_t* raw, uint64_t rawLength, std::unique_ptr<uint8_t[]>* image);
  /* Ends an operation after a poll: the codes on which the caller polls
   * again are returned as they are; any other code closes the session and
   * stops the module (abortFP on `context`, its result ignored). */
  uint32_t endUnlessWaiting(uint32_t code, void* handle, const void* context, bool (*waiting)(uint32_t));

  LocalStorage_MOH& templates() { return *m_templates; }

 private:
  uint32_t addEnrolmentImage(const uint8_t* image, _COSAPI_FPRecord* enrolled);
  uint32_t takeCandidates(const _COSAPI_VerifyFPMessage& message);
  uint32_t verifyImage(const uint8_t* image, _COSAPI_VerifyFPResult* results, uint64_t* count);
  /* What openCandidate answers for a candidate that is passed over. */
  static constexpr uint32_t kCandidatePassedOver = 1;
  /* Reads a candidate's record into *stored and checks that its template
   * opens. 0; kCandidatePassedOver (logged at warning level with the index
   * and the reason) for a record that is missing, can never be read (a link,
   * no regular file) or is damaged (does not decipher, bad lengths, a
   * template that does not open); another code ends the poll, a record that
   * cannot be read this time as DEV_STORAGE_ERROR. */
  uint32_t openCandidate(const _COSAPI_FPRecord& candidate, MOHRecord** stored);
  /* One candidate's matching step; *matched tells whether it matched. */
  uint32_t matchCandidate(const _COSAPI_FPRecord& candidate, const MOHRecord& stored, const uint8_t* image,
                          bool* matched, _COSAPI_VerifyFPResult* result);
  uint32_t completeEnrolment(_COSAPI_FPRecord* enrolled);

  MOHSensorSetup m_setup;
  std::string m_sensorName;  // the set-up's name points here

  bool m_algorithmOpen = false;
  void* m_enrollContext = nullptr;
  unsigned char* m_decisionData = nullptr;
  unsigned long m_decisionLength = 0;
  uint64_t m_enrollIndex = 0;
  _COSAPI_FPRecord* m_candidates = nullptr;
  uint64_t m_candidateCount = 0;
  uint8_t m_fingerLifted = 0;

  std::unique_ptr<LocalStorage_MOH> m_templates;
  std::unique_ptr<LocalStorage_BMP> m_enrollImages;
  std::unique_ptr<LocalStorage_BMP> m_verifyImages;
};

#endif
