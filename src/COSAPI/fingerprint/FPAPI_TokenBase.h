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
#include <vector>

#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "FPAPI.h"
#include "RecvParser_SKF.h"

class BaseAPIEx;

/* One command APDU: header, and the ISO 7816 case its body takes. */
struct FPTokenApdu {
  enum class Case : uint8_t { HeaderOnly = 1, Le = 2, Data = 3 };

  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Case kind = Case::HeaderOnly;
  const uint8_t* data = nullptr;  // Case::Data
  uint64_t lc = 0;                // Case::Data
  uint64_t le = 0;                // Case::Le
  /* The image commands of some keys go under the transport's session key. */
  bool underChannelKey = false;

  static FPTokenApdu header(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    return FPTokenApdu{cla, ins, p1, p2, Case::HeaderOnly, nullptr, 0, 0, false};
  }
  static FPTokenApdu withLe(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
    return FPTokenApdu{cla, ins, p1, p2, Case::Le, nullptr, 0, le, false};
  }
  static FPTokenApdu withData(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc) {
    return FPTokenApdu{cla, ins, p1, p2, Case::Data, data, lc, 0, false};
  }
};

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
    Set request, reply;
    uint32_t rc = COS_OK;
    switch (apdu.kind) {
      case FPTokenApdu::Case::HeaderOnly:
        rc = request.compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2);
        break;
      case FPTokenApdu::Case::Le:
        rc = request.compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.le);
        break;
      case FPTokenApdu::Case::Data:
        rc = request.compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data, apdu.lc);
        break;
    }
    if (rc != COS_OK) return rc;
    if (data != nullptr && (rc = reply.resetInData()) != COS_OK) return rc;
    rc = send(request, reply);
    if (rc != COS_OK) return rc;
    rc = RecvParser_SKF::receiveData2COSRet(reply.m_status);
    if (rc != COS_OK || data == nullptr) return rc;
    if (reply.m_inData != nullptr) data->assign(reply.m_inData, reply.m_inData + reply.m_length);
    return COS_OK;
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
