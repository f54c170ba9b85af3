/*
 * Runs fingerprint enrolment and verification for modules that only capture images, with the
 * matching done on the host. A start-capture command begins each operation, and each later poll
 * fetches one image, brings it to the working size and hands it to the process-wide algorithm
 * session. All session state (open flag, enrolment context, decision data, candidates) is touched
 * under MOHAlgorithm's recursive lock, so a method may call init_algorithm or uninit_algorithm
 * while already holding it. A poll either returns a waiting or quality code for the caller to poll
 * again, or ends the operation through abortFP. Templates live in LocalStorage_MOH record files,
 * and storage failures are reported apart from link failures.
 */
#include "FPAPI_MOHG3Base.h"

#include <cstring>
#include <new>
#include <utility>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "CommUtil_Log.h"
#include "FPModuleExchange.h"
#include "LocalStorage_BMP.h"
#include "LocalStorage_MOH.h"
#include "MOHAlgorithm.h"
#include "MOHDecisionData.h"
#include "MOHStorePaths.h"

namespace {
// Command bytes sent through exchange: start capture (with the one-byte argument below) opens an
// operation, and fetch image is sent once per poll.
constexpr uint8_t kCmdStartCapture = 0x20;
constexpr uint8_t kCmdFetchImage = 0x21;
constexpr uint8_t kCaptureArgument = 0x01;

using Lock = std::lock_guard<std::recursive_mutex>;

/* Codes on which an enrolment stays open for the next poll. */
bool enrolmentGoesOn(uint32_t code) {
  // The waiting code and every image-quality code leave the enrolment open; OK and every failure
  // end it, so a completed enrolment is closed and aborted like a failed one.
  switch (code) {
    case COS_ERR_DEV_WAITING:
    case COS_ERR_DEV_FP_GOOD_FINGER:
    case COS_ERR_DEV_FP_REDUNDANT:
    case COS_ERR_DEV_FP_SIMILAR:
    case COS_ERR_DEV_FP_NO_FINGER:
    case COS_ERR_DEV_FP_NOT_FULL_FINGER:
    case COS_ERR_DEV_FP_BAD_IMAGE:
    case COS_ERR_DEV_FP_WAIT_FINGEROFF:
    case COS_ERR_DEV_FP_NOT_FULL_FINGER_ACCEPT:
    case COS_ERR_DEV_FP_MULTI_FINGER:
      return true;
    default:
      return false;
  }
}

/* Codes on which a verification stays open; the no-finger codes are
 * reported as DEV_WAITING. */
uint32_t verificationCode(uint32_t code) {
  // Example: the algorithm's -1003 converts to DEV_FP_NO_FINGER, which this turns into
  // DEV_WAITING, so the caller simply polls again.
  if (code == COS_ERR_DEV_FP_NO_FINGER || code == COS_ERR_DEV_FP_NOT_FULL_FINGER) return COS_ERR_DEV_WAITING;
  return code;
}
bool verificationGoesOn(uint32_t code) {
  // Only these two codes keep the verification open; a bad image or no match ends it.
  return code == COS_ERR_DEV_WAITING || code == COS_ERR_DEV_FP_WAIT_FINGEROFF;
}

/* Codes of a template record that can never be read (missing, a link, no
 * regular file) or is damaged (too large or short, bad lengths, does not
 * decipher): such a candidate is passed over. Any other failure (a file, or
 * the store directory, that cannot be read or examined this time: UNKOWN;
 * memory; a refused store or key file) ends the poll: the candidate is not
 * known to be unusable, and passing it over would answer its owner's finger
 * "no match". */
bool damagedRecord(uint32_t code) {
  // Only these three codes mean the candidate itself is unusable; openCandidate also checks the
  // key file before it trusts that verdict.
  return code == COS_ERR_FILE_NOT_FOUND || code == COS_ERR_IN_DATA_INVALID || code == COS_ERR_CRYPTO_FAIL;
}

/* A template file that cannot be read or written this time (an I/O error, no
 * descriptor left, a full disk) is a failure of this module's template
 * storage, which lives on the host: DEV_STORAGE_ERROR. The file store's own
 * codes for it, UNKOWN and FILE_NOT_FOUND, would tell a caller that the link
 * to the module broke (it would connect again and ask for another finger) or
 * that the finger is gone. Other codes pass unchanged. */
uint32_t templateStorageCode(uint32_t code) {
  // Used where a template record is read or written; listing and presence calls map their own
  // codes.
  return code == COS_ERR_UNKOWN || code == COS_ERR_FILE_NOT_FOUND ? COS_ERR_DEV_STORAGE_ERROR : code;
}

/* Warning level of the library's log. */
constexpr uint32_t kLogWarning = 2;

/* The largest size the algorithm's 32-bit fields carry. */
constexpr unsigned long kMaxField = INT32_MAX;

// The trailing () value-initialises every element, so the arrays start zeroed; nothrow yields null
// on failure, which every caller checks.
template <class T>
T* newZeroed(size_t count) {
  return new (std::nothrow) T[count]();
}

/* a x b when it is at most `limit`; false otherwise (no overflow). */
bool productWithin(uint64_t a, uint64_t b, uint64_t limit, uint64_t* product) {
  // Tests the bound by division before multiplying, so the product is never formed when it would
  // overflow. Example: a = 70000, b = 70000, limit UINT32_MAX: limit / a is 61356, below b, so the
  // result is false. A zero factor passes with product 0, so callers reject zero themselves.
  if (a != 0 && b > limit / a) return false;
  *product = a * b;
  return *product <= limit;
}

// Copies the path with its terminating NUL: a path of 10 characters needs size 11 or more.
uint32_t copyPath(const std::string& path, char* out, unsigned long size) {
  // The null check comes before the size check, so a null buffer answers ARGUMENTBAD even when the
  // size is too small.
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  if (path.size() + 1 > size) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return COS_OK;
}

// Example: "enroll" gives imageRoot() followed by "enroll/"; a null name gives imageRoot()
// followed by "/TMP/".
std::string imageStorePath(const char* name) {
  return MOHStorePaths::imageRoot() + (name != nullptr ? name : "/TMP") + "/";
}
}  // namespace

// The three stores are made once here and live as long as the object; the setup is copied so its
// sizes stay fixed for the object's life.
FPAPI_MOHG3Base::FPAPI_MOHG3Base(BaseAPIEx* link, const MOHSensorSetup& setup)
    : FPAPI_MOHImageBase(link),
      m_setup(setup),
      m_sensorName(setup.sensorName != nullptr ? setup.sensorName : ""),
      m_templates(std::make_unique<LocalStorage_MOH>(MOHStorePaths::templateRoot())),
      m_enrollImages(std::make_unique<LocalStorage_BMP>(imageStorePath("enroll"))),
      m_verifyImages(std::make_unique<LocalStorage_BMP>(imageStorePath("verify"))) {
  // Points the copied setup at this object's own string, so the caller's name buffer need not
  // outlive the object.
  m_setup.sensorName = m_sensorName.c_str();
}

// The session is closed without saving the decision data, then the candidate records are released.
FPAPI_MOHG3Base::~FPAPI_MOHG3Base() {
  m_parser.reset();
  uninit_algorithm(0);
  freeVerifyRecords();
}

// Reads the flag under the session lock so it is never seen halfway through an open or close on
// another thread.
bool FPAPI_MOHG3Base::algorithmOpen() const {
  Lock lock(MOHAlgorithm::lock());
  return m_algorithmOpen;
}

// Only ASCII letters and digits pass, because the name becomes a directory name: "Sensor_1" fails
// at the underscore, and an empty name fails at once.
uint32_t FPAPI_MOHG3Base::checkSensorName(const char* name) {
  if (name == nullptr || *name == '\0') return COS_ERR_ARGUMENTBAD;
  for (const char* c = name; *c != '\0'; ++c) {
    const bool alnum = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
    if (!alnum) return COS_ERR_ARGUMENTBAD;
  }
  return COS_OK;
}

// Several algorithm codes count as success (0, 2, 101, 103); any code not listed becomes UNKOWN.
// Positive codes 1 and 4 become GOOD_FINGER, which keeps an enrolment going.
uint32_t FPAPI_MOHG3Base::zora_ret_convert(int code) {
  switch (code) {
    case 0: case 2: case 101: case 103:
      return COS_OK;
    case 1: case 4:
      return COS_ERR_DEV_FP_GOOD_FINGER;
    case 3: case 5: case 6: case 7: case -7: case -8: case -1004:
      return COS_ERR_DEV_FP_REDUNDANT;
    case -1: case -1002:
      return COS_ERR_DEV_FP_BAD_IMAGE;
    case -2: case -1003: case -1019:
      return COS_ERR_DEV_FP_NO_FINGER;
    case -3: case -9: case 104: case 405: case 406: case -1020: case -1024:
      return COS_ERR_DEV_FP_COMMON_ERROR;
    case -4: case -1009:
      return COS_ERR_HOST_MEMORY;
    case -1001:
      return COS_ERR_DEV_TIMEOUT;
    case -1007: case -1008: case -1010: case -1012: case -1018: case -1025: case 408:
      return COS_ERR_IN_DATA_INVALID;
    case -1013:
      return COS_ERR_PERMISSION_INVALID;
    case -1015: case -1017: case 407:
      return COS_ERR_CONNECT_FAIL;
    case -1021: case -1027:
      return COS_ERR_CRYPTO_FAIL;
    case -1022: case -1023: case -1026:
      return COS_ERR_DEV_STATE_INVALID;
    case -1028: case -1029: case -1030: case -1888: case -1889:
      return COS_ERR_ARGUMENTBAD;
    default:
      return COS_ERR_UNKOWN;
  }
}

// The name is checked before any path is built, so a bad name never reaches the file system.
uint32_t FPAPI_MOHG3Base::get_decision_data_file_dir(std::string& dir) const {
  const uint32_t rc = checkSensorName(m_setup.sensorName);
  if (rc != COS_OK) return rc;
  return MOHDecisionData::sensorDirectory(m_sensorName, dir);
}

uint32_t FPAPI_MOHG3Base::read_decision_data(unsigned char** data, unsigned long* length) const {
  std::string dir;
  const uint32_t rc = get_decision_data_file_dir(dir);
  if (rc != COS_OK) return rc;
  return MOHDecisionData::read_decision_data(dir, data, length);
}

uint32_t FPAPI_MOHG3Base::write_decision_data(const unsigned char* data, unsigned long length) const {
  std::string dir;
  const uint32_t rc = get_decision_data_file_dir(dir);
  if (rc != COS_OK) return rc;
  return MOHDecisionData::write_decision_data(dir, data, length);
}

// Opens in a fixed order: decision data, then the session, then the enrolment context. Calling
// again while the session is open skips the first two steps and only adds the context when asked
// and none exists.
uint32_t FPAPI_MOHG3Base::init_algorithm(unsigned char withEnrolment) {
  Lock lock(MOHAlgorithm::lock());
  MOHAlgorithm& algorithm = MOHAlgorithm::instance();
  if (!m_algorithmOpen) {
    uint32_t rc = read_decision_data(&m_decisionData, &m_decisionLength);
    if (rc != COS_OK) return rc;
    rc = zora_ret_convert(algorithm.open(m_decisionData, MOHAlgorithm::kDecisionDataSize, m_setup.sensorType));
    // On a failed open the decision data read just before is released and the flag stays false, so
    // the next call starts again from reading the file.
    if (rc != COS_OK) {
      MOHDecisionData::free_data(&m_decisionData);
      m_decisionLength = 0;
      return rc;
    }
    m_algorithmOpen = true;
  }
  if (withEnrolment != 0 && m_enrollContext == nullptr) {
    m_enrollContext = algorithm.enrollInit();
    // The session stays open when the context cannot be made; the next uninit_algorithm closes it.
    if (m_enrollContext == nullptr) return COS_ERR_3RD_LIB_INIT_FAIL;
  }
  return COS_OK;
}

// Ends the enrolment context before closing the session it belongs to. Calling it with nothing
// open does nothing, which is why callers may run it unconditionally.
uint32_t FPAPI_MOHG3Base::uninit_algorithm(unsigned char save) {
  Lock lock(MOHAlgorithm::lock());
  MOHAlgorithm& algorithm = MOHAlgorithm::instance();
  if (m_enrollContext != nullptr) {
    algorithm.enrollUninit(m_enrollContext);
    m_enrollContext = nullptr;
  }
  if (m_algorithmOpen) {
    // close fills the object's decision-data buffer, and that buffer is what gets saved; the
    // write's result is ignored.
    algorithm.close(m_decisionData, MOHAlgorithm::kDecisionDataSize);
    if (save != 0) write_decision_data(m_decisionData, m_decisionLength);
    MOHDecisionData::free_data(&m_decisionData);
    m_decisionLength = 0;
    m_algorithmOpen = false;
  }
  return COS_OK;
}

// Example: raw 100 x 200 is 20000 bytes; with rescale on, the working size may be up to 40000, so
// 150 x 150 (22500) passes and scratch holds 22500 bytes. Without rescaling the working size may
// not exceed 20000.
uint32_t FPAPI_MOHG3Base::preProcessImage(unsigned char, unsigned char* image) {
  if (image == nullptr) return COS_ERR_ARGUMENTBAD;
  const MOHSensorSetup& s = m_setup;
  uint64_t raw = 0, working = 0;
  if (!productWithin(s.rawWidth, s.rawHeight, UINT32_MAX, &raw) || raw == 0) return COS_ERR_ARGUMENTBAD;
  const uint64_t room = s.rescale != 0 ? 2 * raw : raw;
  if (!productWithin(s.width, s.height, room, &working) || working == 0) return COS_ERR_ARGUMENTBAD;

  // Scratch is the larger of the two sizes, so it can hold either the rotated raw image or the
  // rescaled result.
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[raw > working ? raw : working]);
  if (!scratch) return COS_ERR_HOST_MEMORY;
  uint32_t rc = COS_OK;
  // With both switches the rotation output is rawHeight wide and rawWidth high, so the rescale
  // reads it with swapped dimensions and writes straight back into the caller's buffer. The
  // single-step paths go through scratch and copy the working size back. With neither switch the
  // image is left as it is and the answer is OK.
  if (s.rotate != 0 && s.rescale != 0) {
    rc = LocalStorage_BMP::rotateBmp(s.rawWidth, s.rawHeight, image, scratch.get());
    if (rc == COS_OK) rc = LocalStorage_BMP::resaleBmp(s.rawHeight, s.rawWidth, scratch.get(), s.width, s.height, image);
  } else if (s.rotate != 0) {
    rc = LocalStorage_BMP::rotateBmp(s.rawWidth, s.rawHeight, image, scratch.get());
    if (rc == COS_OK) std::memcpy(image, scratch.get(), working);
  } else if (s.rescale != 0) {
    rc = LocalStorage_BMP::resaleBmp(s.rawWidth, s.rawHeight, image, s.width, s.height, scratch.get());
    if (rc == COS_OK) std::memcpy(image, scratch.get(), working);
  }
  return rc;
}

uint32_t FPAPI_MOHG3Base::getStoragePath(char* out, unsigned long size) {
  return copyPath(MOHStorePaths::templateRoot(), out, size);
}

uint32_t FPAPI_MOHG3Base::getBMPSoragePath(const char* name, char* out, unsigned long size) {
  return copyPath(imageStorePath(name), out, size);
}

uint32_t FPAPI_MOHG3Base::prepareImage(const uint8_t* raw, uint64_t rawLength, std::unique_ptr<uint8_t[]>* image) {
  uint64_t rawSize = 0;
  // A raw size above 32 bits is a setup fault (ARGUMENTBAD), checked before the reply, so it is
  // not mistaken for a bad image.
  if (!productWithin(m_setup.rawWidth, m_setup.rawHeight, UINT32_MAX, &rawSize)) return COS_ERR_ARGUMENTBAD;
  // An image of another size than the sensor's (a short reply, another
  // sensor's image) is not this sensor's image: a bad image, on which an
  // enrolment goes on and a verification counts a bad try.
  if (raw == nullptr || rawLength != rawSize) return COS_ERR_DEV_FP_BAD_IMAGE;
  // Twice the raw size, so an in-place rescale to up to twice the raw area fits; the upper half is
  // zeroed before processing.
  image->reset(new (std::nothrow) uint8_t[2 * rawLength]);
  if (!*image) return COS_ERR_HOST_MEMORY;
  std::memcpy(image->get(), raw, rawLength);
  std::memset(image->get() + rawLength, 0, rawLength);
  return preProcessImage(0, image->get());
}

// The code passes through unchanged either way; the abort's own result is dropped so the poll's
// cause reaches the caller.
uint32_t FPAPI_MOHG3Base::endUnlessWaiting(uint32_t code, void* handle, const void* context,
                                           bool (*waiting)(uint32_t)) {
  if (waiting(code)) return code;
  abortFP(handle, context);
  return code;
}

uint32_t FPAPI_MOHG3Base::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) {
  // Object checks come first, then the message, matching the order in which failures are reported.
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  _cosDeviceContext copy;
  // The context is converted into a local copy only to check it; the start command still goes out
  // on the caller's context.
  rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &copy);
  if (rc != COS_OK) return rc;
  if (message->target.kind != COSAPI_FP_INDEX || message->target.value > LocalStorage_MOH::kMaxIndex)
    return COS_ERR_ARGUMENTBAD;
  {
    // One lock spans closing and reopening, so no other thread can take the session between the
    // two steps.
    Lock lock(MOHAlgorithm::lock());
    m_enrollIndex = message->target.value;
    uninit_algorithm(0);
    rc = init_algorithm(1);
    if (rc != COS_OK) return rc;
    MOHAlgorithm& algorithm = MOHAlgorithm::instance();
    // The image count is clamped so a 64-bit setup value never wraps when passed as 32 bits.
    const uint32_t touches = m_setup.enrollCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_setup.enrollCount);
    rc = zora_ret_convert(algorithm.setEnrollContext(m_enrollContext, MOHAlgorithm::kCtxMaxEnroll, touches));
    if (rc == COS_OK)
      rc = zora_ret_convert(algorithm.setEnrollContext(m_enrollContext, MOHAlgorithm::kCtxRedundantMode, 1));
    if (rc != COS_OK) return rc;
  }
  CmdSet_SModule reply;
  // Sent after the lock is released, so the exchange with the module never holds up other users of
  // the session.
  return exchange(handle, context, 0, kCmdStartCapture, &kCaptureArgument, 1, reply, false);
}

uint32_t FPAPI_MOHG3Base::getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                           _COSAPI_FPRecord* enrolled) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  _cosDeviceContext copy;
  const _cosDeviceContext* pollContext = nullptr;
  // When no timed copy can be made, the caller's context is used so the abort that ends the
  // operation can still be sent; the error itself still flows to endUnlessWaiting.
  if ((rc = FPModuleExchange::contextFor(context, kPollTimeoutMs, &copy, &pollContext)) != COS_OK)
    pollContext = static_cast<const _cosDeviceContext*>(context);
  if (rc == COS_OK) {
    Lock lock(MOHAlgorithm::lock());
    // Polling without a running enrolment answers DEV_STATE_INVALID, which also ends it and aborts
    // the module.
    if (!m_algorithmOpen || m_enrollContext == nullptr) rc = COS_ERR_DEV_STATE_INVALID;
  }
  CmdSet_SModule reply;
  // Each step runs only while rc is OK, and every path ends at endUnlessWaiting, so a failure at
  // any step aborts the module.
  if (rc == COS_OK) rc = exchange(handle, pollContext, 0, kCmdFetchImage, nullptr, 0, reply, true);
  std::unique_ptr<uint8_t[]> image;
  if (rc == COS_OK) rc = prepareImage(reply.m_inData, reply.m_length, &image);
  if (rc == COS_OK) rc = addEnrolmentImage(image.get(), enrolled);
  return endUnlessWaiting(rc, handle, pollContext, enrolmentGoesOn);
}

// Any code not converted to OK (GOOD_FINGER, REDUNDANT and the like) returns here, leaving the
// enrolment open for the next image; only an OK result completes it.
uint32_t FPAPI_MOHG3Base::addEnrolmentImage(const uint8_t* image, _COSAPI_FPRecord* enrolled) {
  Lock lock(MOHAlgorithm::lock());
  if (!m_algorithmOpen || m_enrollContext == nullptr) return COS_ERR_DEV_STATE_INVALID;
  const uint32_t rc = zora_ret_convert(MOHAlgorithm::instance().enrollImage(
      image, static_cast<int32_t>(m_setup.width), static_cast<int32_t>(m_setup.height), m_enrollContext));
  if (rc != COS_OK) return rc;
  return completeEnrolment(enrolled);
}

// Runs with the session lock held by addEnrolmentImage. A null template gives DEV_DATA_NOT_FOUND,
// which ends the enrolment.
uint32_t FPAPI_MOHG3Base::completeEnrolment(_COSAPI_FPRecord* enrolled) {
  uint32_t length = 0;
  const uint8_t* tpl = MOHAlgorithm::instance().enrollTemplate(m_enrollContext, &length);
  if (tpl == nullptr) return COS_ERR_DEV_DATA_NOT_FOUND;
  MOHRecord* record = nullptr;
  uint32_t rc = LocalStorage_MOH::initMOHRecord(tpl, length, &record);
  if (rc == COS_OK) {
    rc = m_templates->writeRecord(m_enrollIndex, record);
    if (rc != COS_OK) {
      COMMUTIL_LOG(nullptr, kLogWarning, "template record %08lu cannot be written (%s): enrolment ends",
                   static_cast<unsigned long>(m_enrollIndex), COSCommon_GetCOSReturnString(rc));
      rc = templateStorageCode(rc);
    }
  }
  // The record is released whether or not the write succeeded.
  LocalStorage_MOH::freeMOHRecord(record);
  if (rc != COS_OK) return rc;
  if (enrolled != nullptr) COSAPI_InitFPRecord_Index(enrolled, m_enrollIndex);
  // Saves the decision data and closes the session. The OK that follows is not a waiting code, so
  // endUnlessWaiting still calls abortFP, whose uninit_algorithm then finds nothing open.
  return uninit_algorithm(1);
}

// The session closes even when the module's abort then fails.
uint32_t FPAPI_MOHG3Base::abortFP(void* handle, const void* context) {
  const uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  uninit_algorithm(0);
  return FPAPI_MOHImageBase::abortFP(handle, context);
}

// The module is not asked; the handle and context are ignored.
uint32_t FPAPI_MOHG3Base::getFPList(void*, const void*, _COSAPI_FPRecord* records, uint64_t* count) {
  const uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return m_templates->getRecordList(records, count);
}

uint32_t FPAPI_MOHG3Base::getFPStoreState(void*, const void*, bool* present) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (present == nullptr) return COS_ERR_ARGUMENTBAD;
  // A store that cannot be examined is a failure of the template storage,
  // as for a listing: never "absent", never the link's fault.
  rc = m_templates->checkPresence(present);
  return rc == COS_ERR_UNKOWN ? COS_ERR_DEV_STORAGE_ERROR : rc;
}

// Given records are removed in order and the first failure stops the loop; records already removed
// stay removed.
uint32_t FPAPI_MOHG3Base::deleteFP(void*, const void*, const _COSAPI_FPRecord* records, uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (records != nullptr) {
    for (uint64_t i = 0; i < count; ++i)
      if ((rc = m_templates->removeRecord(&records[i])) != COS_OK) return rc;
    return COS_OK;
  }
  unsigned long stored = 0;
  // A null list asks only for the count; an empty store is done without allocating.
  if ((rc = m_templates->getRecordList(nullptr, &stored)) != COS_OK) return rc;
  if (stored == 0) return COS_OK;
  _COSAPI_FPRecord* all = nullptr;
  if ((rc = COSAPI_NewFPRecord(stored, &all)) != COS_OK) return rc;
  uint32_t first = COS_OK;
  // Kept because the second listing may rewrite `stored`; the free uses the size that was actually
  // allocated.
  const unsigned long allocated = stored;
  rc = m_templates->getRecordList(all, &stored);
  // Every record that can go goes: an entry that cannot be removed (a
  // directory under a record's name, say) is passed over, and the first
  // failure is the answer.
  for (unsigned long i = 0; rc == COS_OK && i < stored; ++i) {
    const uint32_t removed = m_templates->removeRecord(&all[i]);
    if (removed == COS_OK) continue;
    COMMUTIL_LOG(nullptr, kLogWarning, "template record %08lu cannot be removed (%s)",
                 static_cast<unsigned long>(all[i].value), COSCommon_GetCOSReturnString(removed));
    if (first == COS_OK) first = removed;
  }
  COSAPI_DeleteFPRecord(all, allocated);
  // A failed listing outranks any removal failure; with a good listing the first removal failure
  // is returned.
  return rc != COS_OK ? rc : first;
}

// Safe to call repeatedly: after the first call the list is null with a count of zero. It runs
// from the destructor, before new candidates are taken, and when a verification ends.
uint32_t FPAPI_MOHG3Base::freeVerifyRecords() {
  COSAPI_DeleteFPRecord(m_candidates, m_candidateCount);
  m_candidates = nullptr;
  m_candidateCount = 0;
  return COS_OK;
}

// kMaxField keeps each count and length within the int32_t fields they are stored in.
uint32_t FPAPI_MOHG3Base::init_verify_init_data(unsigned long count, const unsigned char* const* templates,
                                                const unsigned long* lengths, MOHVerifyInit** out) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  // Any earlier record in *out is released before the arguments are checked, so on ARGUMENTBAD
  // *out is null.
  free_verify_init_data(out);
  if (count == 0 || count > kMaxField || templates == nullptr || lengths == nullptr) return COS_ERR_ARGUMENTBAD;
  for (unsigned long i = 0; i < count; ++i)
    if (templates[i] == nullptr || lengths[i] == 0 || lengths[i] > kMaxField) return COS_ERR_ARGUMENTBAD;
  // *out is set before the per-template buffers exist, so a failure part way can be released by
  // free_verify_init_data.
  auto* r = new (std::nothrow) MOHVerifyInit{newZeroed<uint8_t*>(count), newZeroed<int32_t>(count), 0};
  if (r == nullptr) return COS_ERR_HOST_MEMORY;
  *out = r;
  if (r->templates == nullptr || r->lengths == nullptr) {
    free_verify_init_data(out);
    return COS_ERR_HOST_MEMORY;
  }
  for (unsigned long i = 0; i < count; ++i) {
    r->templates[i] = newZeroed<uint8_t>(lengths[i]);
    // The count is raised before the null check, so a free covers exactly the slots tried.
    // Example: failure at i = 2 gives count 3, and deleting the null third slot does nothing.
    r->count = static_cast<int32_t>(i + 1);
    if (r->templates[i] == nullptr) {
      free_verify_init_data(out);
      return COS_ERR_HOST_MEMORY;
    }
    std::memcpy(r->templates[i], templates[i], lengths[i]);
    r->lengths[i] = static_cast<int32_t>(lengths[i]);
  }
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::free_verify_init_data(MOHVerifyInit** record) {
  // Null in either place is accepted and nothing happens.
  if (record == nullptr || *record == nullptr) return COS_OK;
  MOHVerifyInit* r = *record;
  if (r->templates != nullptr)
    for (int32_t i = 0; i < r->count; ++i) delete[] r->templates[i];
  delete[] r->templates;
  delete[] r->lengths;
  delete r;
  *record = nullptr;
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::init_extract_info(unsigned long width, unsigned long height, unsigned char* image,
                                            MOHExtractInfo** out) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  free_extract_info(out);
  uint64_t size = 0;
  // Width x height must fit in 31 bits, which keeps the int32_t casts below exact.
  if (image == nullptr || width == 0 || height == 0 || !productWithin(width, height, kMaxField, &size))
    return COS_ERR_ARGUMENTBAD;
  auto* r = new (std::nothrow) MOHExtractInfo{};
  if (r == nullptr) return COS_ERR_HOST_MEMORY;
  *out = r;
  r->image = newZeroed<uint8_t>(size);
  r->feature = newZeroed<uint8_t>(MOHAlgorithm::kProbeFeatureCapacity);
  if (r->image == nullptr || r->feature == nullptr) {
    free_extract_info(out);
    return COS_ERR_HOST_MEMORY;
  }
  std::memcpy(r->image, image, size);
  // Both copies of each dimension get the same value.
  r->width = r->widthCopy = static_cast<int32_t>(width);
  r->height = r->heightCopy = static_cast<int32_t>(height);
  r->featureCapacity = MOHAlgorithm::kProbeFeatureCapacity;
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::free_extract_info(MOHExtractInfo** record) {
  if (record == nullptr || *record == nullptr) return COS_OK;
  delete[] (*record)->image;
  delete[] (*record)->feature;
  delete *record;
  *record = nullptr;
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::init_verify_info(const unsigned char* feature, unsigned long length, int extractResult,
                                           MOHVerifyInfo** out) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  free_verify_info(out);
  // Rejected here before anything is allocated, so *out stays null.
  if (feature == nullptr || length == 0 || length > kMaxField) return COS_ERR_ARGUMENTBAD;
  auto* r = new (std::nothrow) MOHVerifyInfo{};
  if (r == nullptr) return COS_ERR_HOST_MEMORY;
  *out = r;
  // The updated-template buffer is always allocated at full capacity, since matchCandidate only
  // later learns whether the algorithm updated a template.
  r->probe = newZeroed<uint8_t>(length);
  r->templateOut = newZeroed<uint8_t>(MOHAlgorithm::kTemplateCapacity);
  if (r->probe == nullptr || r->templateOut == nullptr) {
    free_verify_info(out);
    return COS_ERR_HOST_MEMORY;
  }
  std::memcpy(r->probe, feature, length);
  r->probeLength = static_cast<int32_t>(length);
  r->templateLength = 0;
  r->score = 0;
  // The index fields start at -1 and the result fields at 0, so nothing is reported as matched or
  // updated before verify runs.
  r->matchedIndex = -1;
  r->templateUpdated = 0;
  r->extractResult = extractResult;
  r->tryIndex = -1;
  r->extraPass = 0;
  r->learning = 1;
  r->secondPassMatch = 0;
  r->secondPassScore = 0;
  r->queueIndex = -1;
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::free_verify_info(MOHVerifyInfo** record) {
  if (record == nullptr || *record == nullptr) return COS_OK;
  delete[] (*record)->probe;
  delete[] (*record)->templateOut;
  delete *record;
  *record = nullptr;
  return COS_OK;
}

// A range becomes index records first, first + 1, and so on; a list is copied record by record.
uint32_t FPAPI_MOHG3Base::takeCandidates(const _COSAPI_VerifyFPMessage& message) {
  uint64_t count = 0;
  const _COSAPI_FPRecord* list = nullptr;
  if (message.kind == COSAPI_VERIFY_RANGE) {
    const _COSAPI_FPRecord& first = message.range.first;
    count = message.range.count;
    if (first.kind != COSAPI_FP_INDEX) return COS_ERR_ARGUMENTBAD;
    // Keeps first + count - 1 within kMaxIndex without overflow. Example: first = kMaxIndex - 1
    // and count = 3 gives count - 1 = 2, above 1, so it is rejected. A count of zero passes and
    // allocates nothing, and the next poll then answers DEV_STATE_INVALID.
    if (count != 0 && (first.value > LocalStorage_MOH::kMaxIndex ||
                       count - 1 > LocalStorage_MOH::kMaxIndex - first.value))
      return COS_ERR_ARGUMENTBAD;
  } else if (message.kind == COSAPI_VERIFY_LIST) {
    list = message.list.records;
    count = message.list.count;
    if (list == nullptr) return COS_ERR_ARGUMENTBAD;
  } else {
    return COS_ERR_ARGUMENTBAD;
  }
  _COSAPI_FPRecord* candidates = nullptr;
  if (count != 0 && (COSAPI_NewFPRecord(count, &candidates) != COS_OK || candidates == nullptr))
    return COS_ERR_HOST_MEMORY;
  // Stored before filling, so a failure part way still leaves the records owned here; verifyFP
  // releases them.
  m_candidates = candidates;
  m_candidateCount = count;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t rc = COS_OK;
    if (list == nullptr) {
      rc = COSAPI_InitFPRecord_Index(&candidates[i], message.range.first.value + i);
    } else {
      rc = COSAPI_InitFPRecord(&candidates[i]);
      if (rc == COS_OK) rc = COSAPI_CopyFPRecord(&candidates[i], &list[i]);
    }
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  _cosDeviceContext copy;
  rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &copy);
  if (rc != COS_OK) return rc;
  {
    // Closing, reopening without an enrolment context, and swapping the candidates happen as one
    // step under the lock.
    Lock lock(MOHAlgorithm::lock());
    uninit_algorithm(0);
    rc = init_algorithm(0);
    if (rc != COS_OK) return rc;
    freeVerifyRecords();
    rc = takeCandidates(*message);
  }
  if (rc == COS_OK) {
    CmdSet_SModule reply;
    rc = exchange(handle, context, 0, kCmdStartCapture, &kCaptureArgument, 1, reply, false);
  }
  // A failed candidate copy or start command releases the candidates, so a later poll finds none
  // and answers DEV_STATE_INVALID.
  if (rc != COS_OK) {
    freeVerifyRecords();
    return rc;
  }
  // Cleared only after the start succeeds; the first DEV_WAITING from a poll sets it.
  m_fingerLifted = 0;
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                           _COSAPI_VerifyFPResult* results, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  _cosDeviceContext copy;
  const _cosDeviceContext* pollContext = nullptr;
  if ((rc = FPModuleExchange::contextFor(context, kPollTimeoutMs, &copy, &pollContext)) != COS_OK)
    pollContext = static_cast<const _cosDeviceContext*>(context);
  // A null count is checked only after the poll context is chosen, so its ARGUMENTBAD still ends
  // the verification and aborts on that context.
  if (rc == COS_OK && count == nullptr) rc = COS_ERR_ARGUMENTBAD;
  if (rc == COS_OK) {
    Lock lock(MOHAlgorithm::lock());
    if (!m_algorithmOpen || m_candidates == nullptr || m_candidateCount == 0) rc = COS_ERR_DEV_STATE_INVALID;
  }
  CmdSet_SModule reply;
  if (rc == COS_OK) rc = exchange(handle, pollContext, 0, kCmdFetchImage, nullptr, 0, reply, true);
  // Waiting means no finger on the sensor, so the flag records that the finger has been lifted;
  // the session stays open.
  if (rc == COS_ERR_DEV_WAITING) {
    m_fingerLifted = 1;
    return rc;
  }
  if (rc == COS_OK) {
    std::unique_ptr<uint8_t[]> image;
    rc = prepareImage(reply.m_inData, reply.m_length, &image);
    // Returns before the prepare result is looked at, so even a bad image that arrives before a
    // lift only means waiting.
    if (m_fingerLifted == 0) return COS_ERR_DEV_WAITING;  // the finger stayed on since verifyFP
    if (rc == COS_OK) rc = verifyImage(image.get(), results, count);
  }
  // No-finger codes from matching become DEV_WAITING here too; the candidates are released before
  // the abort closes the session.
  rc = verificationCode(rc);
  if (verificationGoesOn(rc)) return rc;
  freeVerifyRecords();
  abortFP(handle, pollContext);
  return rc;
}

// A null `results` only counts matches; otherwise each match fills the next slot until *count on
// entry is used up.
uint32_t FPAPI_MOHG3Base::verifyImage(const uint8_t* image, _COSAPI_VerifyFPResult* results, uint64_t* count) {
  uint64_t matches = 0;
  for (uint64_t i = 0; i < m_candidateCount; ++i) {
    const _COSAPI_FPRecord& candidate = m_candidates[i];
    MOHRecord* stored = nullptr;
    uint32_t rc = openCandidate(candidate, &stored);
    // The owner releases the record on every path from here, the passed-over continue included.
    std::unique_ptr<MOHRecord, uint32_t (*)(MOHRecord*)> storedOwner(stored, LocalStorage_MOH::freeMOHRecord);
    if (rc == kCandidatePassedOver) continue;
    if (rc != COS_OK) return rc;
    bool matched = false;
    // Once the slots are full, matching goes on with a null slot. Example: capacity 2 and three
    // matches fill results[0] and results[1], and *count becomes 3.
    _COSAPI_VerifyFPResult* slot = results != nullptr && matches < *count ? &results[matches] : nullptr;
    rc = matchCandidate(candidate, *stored, image, &matched, slot);
    if (rc != COS_OK) return rc;
    if (matched) ++matches;
  }
  // No match, including all candidates passed over, is DEV_FP_COMMON_ERROR, and *count is then
  // left as it was.
  if (matches == 0) return COS_ERR_DEV_FP_COMMON_ERROR;
  *count = matches;
  return COS_OK;
}

uint32_t FPAPI_MOHG3Base::openCandidate(const _COSAPI_FPRecord& candidate, MOHRecord** stored) {
  *stored = nullptr;
  uint32_t rc = m_templates->readRecord(&candidate, stored);
  if (rc != COS_OK) {
    // Only the codes in damagedRecord can pass a candidate over; any other read failure ends the
    // poll, with I/O codes mapped to DEV_STORAGE_ERROR.
    if (!damagedRecord(rc)) {
      COMMUTIL_LOG(nullptr, kLogWarning, "template record %08lu cannot be read this time (%s): verification ends",
                   static_cast<unsigned long>(candidate.value), COSCommon_GetCOSReturnString(rc));
      return templateStorageCode(rc);
    }
    // A key file the store refuses is no damage of this record.
    const uint32_t key = LocalStorage_MOH::checkKeyFile();
    if (key != COS_OK) return key;
    COMMUTIL_LOG(nullptr, kLogWarning, "template record %08lu passed over: it cannot be read (%s)",
                 static_cast<unsigned long>(candidate.value), COSCommon_GetCOSReturnString(rc));
    return kCandidatePassedOver;
  }
  int32_t opened = 0;
  {
    Lock lock(MOHAlgorithm::lock());
    if (!m_algorithmOpen) return COS_ERR_DEV_STATE_INVALID;
    const uint64_t length = (*stored)->templateLength();
    // A length that does not fit in 32 bits counts as -1. That converts to DEV_FP_BAD_IMAGE, so
    // the candidate is passed over.
    opened = length > UINT32_MAX ? -1 : MOHAlgorithm::instance().checkTemplate((*stored)->templateData(),
                                                                               static_cast<uint32_t>(length));
  }
  if (opened == 0) return COS_OK;
  rc = zora_ret_convert(opened);
  // Memory and session-state codes say nothing about this record, so they end the poll; every
  // other failure to open passes the candidate over.
  if (rc == COS_ERR_HOST_MEMORY || rc == COS_ERR_DEV_STATE_INVALID) return rc;
  COMMUTIL_LOG(nullptr, kLogWarning, "template record %08lu passed over: its template is damaged (algorithm code %d)",
               static_cast<unsigned long>(candidate.value), static_cast<int>(opened));
  return kCandidatePassedOver;
}

uint32_t FPAPI_MOHG3Base::matchCandidate(const _COSAPI_FPRecord& candidate, const MOHRecord& stored,
                                         const uint8_t* image, bool* matched, _COSAPI_VerifyFPResult* result) {
  // The whole matching step, from verifyInit to verifyUninit, runs under one lock so no other user
  // enters between them.
  Lock lock(MOHAlgorithm::lock());
  if (!m_algorithmOpen) return COS_ERR_DEV_STATE_INVALID;
  MOHAlgorithm& algorithm = MOHAlgorithm::instance();
  const unsigned char* tpl = stored.templateData();
  const unsigned long tplLength = stored.templateLength();
  MOHVerifyInit* loaded = nullptr;
  // The one-template record is freed once verifyInit returns, whatever its result. A failure here
  // returns before the step is opened, so verifyUninit is not needed.
  uint32_t rc = init_verify_init_data(1, &tpl, &tplLength, &loaded);
  if (rc == COS_OK) rc = zora_ret_convert(algorithm.verifyInit(loaded));
  free_verify_init_data(&loaded);
  if (rc != COS_OK) return rc;

  // The matching step is open: verifyUninit on every path from here.
  MOHExtractInfo* probe = nullptr;
  MOHVerifyInfo* decision = nullptr;
  int32_t extracted = 0;
  rc = init_extract_info(m_setup.width, m_setup.height, const_cast<uint8_t*>(image), &probe);
  if (rc == COS_OK) rc = zora_ret_convert(extracted = algorithm.extractFeature(probe));
  // The algorithm's feature length must lie within the buffer it was given before it is copied
  // into the decision record.
  if (rc == COS_OK && (probe->featureLength <= 0 || probe->featureLength > probe->featureCapacity))
    rc = COS_ERR_IN_DATA_INVALID;
  if (rc == COS_OK)
    rc = init_verify_info(probe->feature, static_cast<unsigned long>(probe->featureLength), extracted, &decision);
  // A verify that does not convert to OK only leaves *matched false; rc stays OK, so the next
  // candidate is still tried.
  if (rc == COS_OK && zora_ret_convert(algorithm.verify(decision)) == COS_OK) {
    *matched = true;
    if (result != nullptr) {
      // Scores are always reported as 0.
      result->score = 0;
      rc = COSAPI_CopyFPRecord(&result->record, &candidate);
    }
    if (rc == COS_OK && decision->templateUpdated != 0) {
      // The algorithm's template length must lie within kTemplateCapacity before it is copied into
      // the new record.
      if (decision->templateLength <= 0 || decision->templateLength > MOHAlgorithm::kTemplateCapacity) {
        rc = COS_ERR_IN_DATA_INVALID;
      } else {
        MOHRecord* updated = nullptr;
        rc = LocalStorage_MOH::copyMOHRecord(&stored, decision->templateOut,
                                             static_cast<unsigned long>(decision->templateLength), &updated);
        if (rc == COS_OK) {
          // The old template stays as it was when the write fails.
          rc = m_templates->writeRecord(&candidate, updated);
          if (rc != COS_OK) {
            COMMUTIL_LOG(nullptr, kLogWarning, "template record %08lu cannot be updated (%s): verification ends",
                         static_cast<unsigned long>(candidate.value), COSCommon_GetCOSReturnString(rc));
            rc = templateStorageCode(rc);
          }
        }
        LocalStorage_MOH::freeMOHRecord(updated);
      }
    }
  }
  // Releases both records, then closes the step, on every path that got past verifyInit.
  free_verify_info(&decision);
  free_extract_info(&probe);
  algorithm.verifyUninit();
  return rc;
}
