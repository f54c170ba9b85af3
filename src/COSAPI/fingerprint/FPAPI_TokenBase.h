/*
 * FPAPI_TokenBase: what the fingerprint objects of keys and smart tokens
 * share. The key or token runs enrolment and verification itself; the host
 * starts them with one APDU, polls a state byte and reads finger lists. A new
 * finger is recognised by comparing the device's finger list taken when the
 * enrolment starts (the baseline) with the one taken when it is reported
 * finished (the current list): the device never names it.
 *
 * A link class derives from it and supplies how one APDU travels (transmit:
 * its transport, link parameter record, command-set class and session key
 * choice); runApdu does the steps every link shares.
 *
 * Checks, in this order, before anything is sent: transport present (else
 * BASEAPI_INVALID), reply parser present (else RECVPARSER_INVALID), then the
 * arguments. Transport failures are returned unchanged; status words are
 * mapped with RecvParser_SKF (9000 gives 0, 6Fxx the fingerprint state xx).
 *
 * No lock, no thread: the caller serialises calls on one object; the two
 * lists are shared by every call on it.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_TOKENBASE_H
#define COSAPI_FINGERPRINT_FPAPI_TOKENBASE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "FPAPI.h"
#include "RecvParser_SKF.h"
#include "TokenApdu.h"

class BaseAPIEx;

/* The fingerprint objects name the shared APDU record by their own name. */
using FPTokenApdu = TokenApdu;

class FPAPI_TokenBase : public FPAPI {
 public:
  /* Room of the baseline and current lists. */
  static constexpr uint64_t kListCapacity = 128;

  ~FPAPI_TokenBase() override;

  /* The transport the object sends through (not owned). */
  BaseAPIEx* transport() const { return m_link; }

 protected:
  /* `link` is the link class's transport (kept, never owned); null makes
   * every operation answer BASEAPI_INVALID. */
  explicit FPAPI_TokenBase(BaseAPIEx* link);

  /* Sends one APDU; with `data` non-null the reply data is read into it.
   * Returns the transport's error or the mapped status word. */
  virtual uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                            std::vector<uint8_t>* data) = 0;

  /* The shared steps of transmit: build request and reply sets of class Set,
   * give the reply its buffer when data are read, send with `send(request,
   * reply)`, map the status word, hand out the reply data. */
  template <class Set, class Send>
  static uint32_t runApdu(const FPTokenApdu& apdu, std::vector<uint8_t>* data, Send&& send) {
    return TokenApduExchange<Set>(apdu, data, std::forward<Send>(send));
  }

  /* Transport and parser present: 0, BASEAPI_INVALID or RECVPARSER_INVALID. */
  uint32_t checkObject() const;
  /* transmit on the caller's context. */
  uint32_t send(void* handle, const void* context, const FPTokenApdu& apdu, std::vector<uint8_t>* data = nullptr);
  /* A state poll: the first reply byte mapped with fpState2COSRet into
   * *state; an empty reply gives RECEIVE_DATA_INVALID. */
  uint32_t readState(void* handle, const void* context, const FPTokenApdu& apdu, uint32_t* state);

  /* Fills a record from one list or result entry of `entryBytes` bytes. */
  using FillRecord = std::function<uint32_t(const uint8_t* entry, _COSAPI_FPRecord* record)>;
  /* The list rule of every family: n = entries in `reply`; null records ask
   * for n; fewer than n records store n and give BUFFER_TOO_SMALL (no record
   * touched); else each record is filled and *count becomes n. */
  static uint32_t deliverEntries(const std::vector<uint8_t>& reply, uint64_t entryBytes, _COSAPI_FPRecord* records,
                                 uint64_t* count, const FillRecord& fill);

  /* enrollFP's steps: this object's getFPList into the baseline list, then
   * `start`. A list failure is returned with nothing sent. */
  uint32_t startEnrolment(void* handle, const void* context, const FPTokenApdu& start);
  /* A finished enrolment: getFPList into the current list, then the current
   * minus the baseline list by FPAPI::findDiff into `out` (room one, may be
   * null). */
  uint32_t newFinger(void* handle, const void* context, _COSAPI_FPRecord* out);

  /* The opened token: made by the constructor, freed by the destructor. */
  std::unique_ptr<RecvParser_SKF> m_parser;

 private:
  BaseAPIEx* m_link;
  _COSAPI_FPRecord* m_baseline = nullptr;
  uint64_t m_baselineCount = 0;
  _COSAPI_FPRecord* m_current = nullptr;
  uint64_t m_currentCount = 0;
};

#endif
