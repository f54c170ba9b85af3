/*
 * FPAPI_MOCModuleBase: the fingerprint operations every match-on-card module
 * shares, whatever link carries its module commands. The module captures,
 * stores and matches the templates itself in numbered slots; this object only
 * tells it which slot to enrol into, which slots to match against, which to
 * delete, and reads the slot list. It keeps no template data.
 *
 * A link class derives from it and supplies three things: how one module
 * command travels (sendModuleCommand, with the link's own parameter record and
 * session key record), the time-out each exchange runs under
 * (contextTimeoutMs), and the module's feature record. The few rules in which
 * the links differ come in as LinkRules.
 *
 * Checks, in this order, before anything is sent: transport present (else
 * BASEAPI_INVALID), reply parser present (else RECVPARSER_INVALID), then the
 * arguments (ARGUMENTBAD unless an operation says otherwise). A transport
 * failure is returned unchanged; the module's return byte becomes a library
 * code through RecvParser_SModule, and a nonzero code is returned without
 * using any reply data.
 *
 * Time-outs are set on a copy of the caller's context (defaults when none);
 * the caller's context itself is never changed.
 *
 * Slot numbers travel as 16 bits (one byte in list verification and record
 * comparison): a slot that does not fit its field is refused with ARGUMENTBAD
 * instead of being cut down to another slot.
 *
 * No lock, no thread: the caller serialises calls on one object.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_MOCMODULEBASE_H
#define COSAPI_FINGERPRINT_FPAPI_MOCMODULEBASE_H

#include <cstdint>
#include <memory>

#include "AutoModuleSysParam.h"
#include "COSDeviceContext.h"
#include "FPAPI.h"
#include "RecvParser_SModule.h"

class BaseAPIEx;
class CmdSet_SModule;
class COSFeature_FPModule;

class FPAPI_MOCModuleBase : public FPAPI {
 public:
  /* The exchanges of this family; a link picks each one's time-out and
   * parameters by it. */
  enum class Op : uint8_t {
    SysPara,     // A1
    Delete,      // 0C, 0D
    List,        // 1F, 1E
    Enroll,      // 31
    Verify,      // 32, 33
    EnrollPoll,  // F1 (or the pushed state) during an enrolment
    VerifyPoll,  // F1 (or the pushed state) during a verification
    Abort,       // F2
    Calibrate,   // 40
    Compare,     // A3
    Image,       // 43-45
    ChunkStart,  // 46
    Chunk,       // 47
    DataArea,    // A5, A6
  };

  /* What a link changes in the shared behaviour. */
  struct LinkRules {
    /* 0: the slot list is the whole bitmap the module sends. Otherwise the
     * reply must hold at least this many bytes (else RECEIVE_DATA_INVALID)
     * and only these are read. */
    uint64_t listBytes = 0;
    /* Exchanges one state poll makes while the module answers
     * COMMAND_CRC_ERROR; 1 makes no repeat. */
    uint32_t pollAttempts = 1;
    /* The enrolment target becomes the slot the poll reports before 31 is
     * sent (also when the command then fails), instead of on acceptance. */
    bool slotBeforeSend = false;
    /* List verification (33) only when the feature record allows it. */
    bool listNeedsFeature = true;
    /* Image type 3 is assembled from chunks (46, 47) instead of refused. */
    bool chunkedImage = false;
  };

  /* Poll, calibration and image time-outs of the vendor-class USB link, in
   * milliseconds. */
  static constexpr uint64_t kPollTimeoutMs = 2000;
  static constexpr uint64_t kCalibrateTimeoutMs = 5000;
  static constexpr uint64_t kImageTimeoutMs = 60000;
  /* The slot list of the HID, serial and mass-storage links: slots 0-255. */
  static constexpr uint64_t kSlotListBytes = 32;
  /* Largest chunk of a chunked image. */
  static constexpr uint64_t kChunkSize = 3400;
  /* How long a chunked image waits for the module to have its image, and the
   * pause between two asks. */
  static constexpr uint64_t kImageWaitLimitMs = 60000;
  static constexpr int32_t kImageWaitPauseMs = 20;

  ~FPAPI_MOCModuleBase() override;

  // The module keeps and matches the templates itself.
  bool matchesOnDevice() const override { return true; }
  bool keepsFingers() const override { return true; }

  using FPAPI::verifyFP;

  /* 31 [slot BE16, touches (low byte), 00, option bits 2..0 = flag1..flag3].
   * The target must be an index record. */
  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  /* One state poll: DEV_WAITING or a placement code while the enrolment runs;
   * 0 when it is stored, with `enrolled` (may be null) set to the enrolment
   * slot. A success with no slot known to this object answers
   * DEV_STATE_INVALID and writes nothing. */
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override;
  /* Range (32 [first BE16, count BE16 (low 16 bits)]) or list (33, one byte
   * per index record of a slot up to 255; a null list is refused, an empty
   * one sends 33 without data). */
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* One state poll; on 0 a reply of at least 4 bytes gives the matched slot
   * and the score (result may be null) and sets *count to 1; a shorter reply
   * gives RECEIVE_DATA_INVALID. Nothing is written on failure. */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* result, uint64_t* count) override;
  /* F2. */
  uint32_t abortFP(void* handle, const void* context) override;
  /* The slots in use as index records in ascending order. A null count
   * answers BASEAPI_INVALID before any other check; null records ask for the
   * number; a count below the number answers 0xFFFFFFFF with the number and
   * leaves the records untouched. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Null records: every slot (0D). Otherwise each index record in turn (0C
   * [slot BE16, 00 01]); a record of another kind ends the run with
   * ARGUMENTBAD, the first failure ends it with its code (earlier slots stay
   * deleted). */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  /* 43 + type for types 0..2. Type 3: the chunked image where the link has
   * it, else NOT_SUPPORTED like every higher type. Size query: a null image
   * stores the needed length; a smaller buffer gives BUFFER_TOO_SMALL with
   * the length unchanged.
   *
   * Chunked image: 46, then 47 [00 00] asked again (after a short pause)
   * while the module says it has no image yet, for at most the image wait
   * limit (then DEV_TIMEOUT); its first reply byte is the chunk count n; then
   * 47 [01 i] for each chunk, each at most kChunkSize bytes (a longer one
   * gives IN_DATA_INVALID). Once 46 has been sent, F2 always follows, whatever
   * happened, and its result is ignored. */
  uint32_t getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                          uint64_t* length) override;

  /* A1: the first 38 bytes of the system parameters; fewer give
   * RECEIVE_DATA_INVALID. */
  uint32_t readSysPara(void* handle, const void* context, _AutoModuleSysParam* out);
  /* 0C [start BE16, count BE16]. */
  uint32_t deleteCharacter(void* handle, const void* context, uint64_t start, uint64_t count);
  /* 0D. */
  uint32_t deleteAllCharacters(void* handle, const void* context);
  /* The slot list (1F); see getFPList. A null count gives ARGUMENTBAD. */
  uint32_t readIndexTable(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count);

  /* The link class's transport (not owned). */
  BaseAPIEx* link() const { return m_link; }

  /* How long a chunked image waits for the module's image (0 restores
   * kImageWaitLimitMs). */
  void setImageWaitLimitMs(uint64_t ms) { m_imageWaitLimitMs = ms ? ms : kImageWaitLimitMs; }

 protected:
  /* `link` is the link class's transport (kept, never owned); null makes
   * every operation answer BASEAPI_INVALID. */
  FPAPI_MOCModuleBase(BaseAPIEx* link, const LinkRules& rules);

  /* The time-out of the context copy an exchange runs on; 0 passes the
   * caller's context through unchanged. */
  virtual uint64_t contextTimeoutMs(Op op) const = 0;
  /* Sends `request` and reads `reply` over the link with `context` (the
   * caller's or the copy). Returns the transport's result; the caller maps
   * the return byte. */
  virtual uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op,
                                     const CmdSet_SModule& request, CmdSet_SModule& reply) = 0;
  /* The module's feature record on the transport, null before initdevice. */
  virtual const COSFeature_FPModule* moduleFeature() const = 0;
  /* One state of a running capture into `reply` (a reply buffer is given):
   * F1 by default. Returns the mapped code. */
  virtual uint32_t readState(void* handle, const void* context, Op op, CmdSet_SModule& reply);

  /* Transport and parser present: 0, BASEAPI_INVALID or RECVPARSER_INVALID. */
  uint32_t checkObject() const;
  /* The context an exchange of `op` runs on: the caller's, or `copy` filled
   * from it with the op's time-out. */
  uint32_t contextFor(const void* context, Op op, _cosDeviceContext* copy, const _cosDeviceContext** use) const;
  /* One command: compose, reply buffer when `readsData`, context for `op`,
   * send, map the return byte. */
  uint32_t exchange(void* handle, const void* context, Op op, uint8_t command, const uint8_t* data, uint64_t length,
                    CmdSet_SModule& reply, bool readsData);
  /* The slot list read with `command` (1F or 1E). */
  uint32_t listSlots(void* handle, const void* context, uint8_t command, _COSAPI_FPRecord* records,
                     uint64_t* count);
  /* 40. */
  uint32_t calibrate(void* handle, const void* context);
  /* Two index records: 0 for the same slot without an exchange, otherwise A3
   * [first slot, second slot] (slots up to 255). */
  uint32_t compareSlots(void* handle, const void* context, const _COSAPI_FPRecord* first,
                        const _COSAPI_FPRecord* second);

  /* The opened token: made by the constructor, freed by the destructor;
   * only its presence is tested. */
  std::unique_ptr<RecvParser_SModule> m_parser;

 private:
  /* readState repeated while COMMAND_CRC_ERROR, LinkRules::pollAttempts in all. */
  uint32_t poll(void* handle, const void* context, Op op, CmdSet_SModule& reply);
  uint32_t chunkedImage(void* handle, const void* context, uint8_t* image, uint64_t* length);
  uint32_t collectChunks(void* handle, const _cosDeviceContext* context, uint8_t* image, uint64_t* length);

  BaseAPIEx* m_link;
  LinkRules m_rules;
  uint64_t m_lastEnrollSlot = 0;
  bool m_slotKnown = false;
  uint64_t m_imageWaitLimitMs = kImageWaitLimitMs;
};

#endif
