/*
 * BaseAPIEx_HIDKey: the transport of the HID key link (HID fingerprint and
 * lock modules and their loaders, USB keys, smart-token keys, the multi-card
 * reader).
 *
 * One exchange: the framing (CmdProtocal_HIDKey) frames the request once, the
 * report layer cuts it into reports (HidReportCodec) and writes them one by
 * one, then reads the reply's reports, skipping those of other channels, joins
 * them, optionally reads and drops one more report, and the framing unpacks
 * the joined reply. The control record is accepted and ignored.
 *
 * Bounds: every exchange (and every direct write_report / read_report call)
 * ends by one deadline on the monotonic clock, exchangeTimeoutMs() from its
 * first write (kExchangeTimeoutMs unless changed with setExchangeTimeoutMs;
 * a drain before it, below, has bounds of its own). Each
 * report transfer waits for the record's timeout when it has one (0: no limit
 * per report; the caller's per-call timeout is not used), never past the
 * deadline; a deadline that passes gives DEV_TIMEOUT. More than
 * kMaxSkippedReports skipped reports (other channels, empty reads) in one
 * reply give RECEIVE_DATA_INVALID. Nothing is retried on this link.
 *
 * Replies that come too late: a reply names neither its request nor its
 * command, so one that comes after its exchange gave up (DEV_TIMEOUT while
 * the reply was awaited) would be read as the answer to the next request.
 * The next exchange therefore first drains the reports waiting on the device:
 * it waits for the late reply up to the exchange time (at most
 * kMaxOwedWaitMs), then reads and drops reports until none has come for
 * kSettleMs, within kMaxDrainMs. After any other failure that may leave
 * reports behind (a reply not read to its end) it drains only until quiet.
 * An exchange after one that read its whole reply does not wait.
 *
 * Lock: initCommunicateMutex makes the named mutex "COSAPI_Lock_" + the device
 * name from its second '&' (the whole name when it has fewer than two). Named
 * mutexes are shared by name, so every transport object of one device in the
 * process takes the same lock. sendCommand holds it for the whole exchange
 * and always releases it; a lock that cannot be taken fails the exchange with
 * the converted utility code.
 *
 * Session key: the transport owns one record and the pointer to the record in
 * force (CmdCryptSession); the device-management object keys it and every API
 * object passes cryptInForce() to its sends. The module feature record is the
 * device-management object's (not owned).
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_HIDKEY_H
#define COSAPI_TRANSPORT_BASEAPIEX_HIDKEY_H

#include <cstdint>
#include <string>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptSession.h"
#include "CommUtil_Mutex.h"
#include "HidReportIo.h"

class CmdSet;
class COSFeature_FPModule;
class Deadline;
class ProtocalParam_HIDKey;

class BaseAPIEx_HIDKey : public BaseAPIEx {
 public:
  /* Overall limit of one exchange. */
  static constexpr uint64_t kExchangeTimeoutMs = 30000;
  /* Reports a reply may skip before the exchange gives up. */
  static constexpr uint32_t kMaxSkippedReports = 64;
  /* Draining before an exchange (see above). */
  static constexpr uint64_t kSettleMs = 20;
  static constexpr uint64_t kMaxOwedWaitMs = 1000;
  static constexpr uint64_t kMaxDrainMs = 3000;
  /* Receive buffer of an exchange. */
  static constexpr uint64_t kReceiveBufferSize = 102400;
  /* Bytes of the device name that take part in the lock name. */
  static constexpr uint64_t kMaxDeviceName = 512;
  static constexpr const char kLockPrefix[] = "COSAPI_Lock_";
  /* Context command of the first report of a command. */
  static constexpr uint32_t kFirstReportCommand = HidReportIo::kFirstReportCommand;

  BaseAPIEx_HIDKey();
  /* Every exchange uses `extraRead` as the report parameters' extra read. */
  explicit BaseAPIEx_HIDKey(uint8_t extraRead);
  ~BaseAPIEx_HIDKey() override;

  /* Makes the named lock (replacing one made before). A null name with a
   * nonzero length: ARGUMENTBAD; a failure of the mutex: converted code. */
  uint32_t initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) override;
  /* The lock name that a device name gives. */
  static std::string lockName(const uint8_t* deviceName, uint64_t nameLength);

  /* Writes the framed command as reports. ARGUMENTBAD: no params, unusable
   * params (HidReportCodec::checkParams), no bytes. A transport failure stops
   * at that report and is returned converted. */
  uint32_t write_report(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey* params,
                        const uint8_t* bytes, uint64_t length);
  /* Reads one reply into buffer; *capacity in: its size, out: R. A reply
   * longer than the capacity: BUFFER_TOO_SMALL with R. ARGUMENTBAD: no params,
   * unusable params, no capacity. A report without the read prefix:
   * RECEIVE_DATA_INVALID. */
  uint32_t read_report(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey* params,
                       uint8_t* buffer, uint64_t* capacity);

  /* One exchange under the lock. ARGUMENTBAD without framing or params. */
  uint32_t sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_HIDKey* params, const CmdSet* request,
                       CmdSet* reply);
  /* Not offered on this link: NOT_SUPPORTED. */
  uint32_t sendOutput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_HIDKey* params, const CmdSet* request);
  uint32_t sendInput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_HIDKey* params, const CmdSet* request,
                     CmdSet* reply);

  uint64_t exchangeTimeoutMs() const { return m_exchangeTimeoutMs; }
  /* 0 restores kExchangeTimeoutMs. */
  void setExchangeTimeoutMs(uint64_t ms) { m_exchangeTimeoutMs = ms ? ms : kExchangeTimeoutMs; }

  CmdCryptSession& cryptSession() { return m_crypt; }
  const CmdCryptParam* cryptInForce() const { return m_crypt.inForce(); }

  COSFeature_FPModule* feature() const { return m_feature; }
  void setFeature(COSFeature_FPModule* feature) { m_feature = feature; }

  /* The lock handle, null before initCommunicateMutex. */
  COMMUTIL_MUTEX_HANDLE communicateMutex() const { return m_lock; }

  /* Whether the next exchange first waits for a reply an earlier one gave
   * up on (for tests and logs). */
  bool replyOwed() const { return m_replyOwed; }

 private:
  uint32_t writeReports(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& params,
                        const uint8_t* bytes, uint64_t length, const Deadline& deadline);
  uint32_t readReports(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& params,
                       uint8_t* buffer, uint64_t* capacity, const Deadline& deadline);

  /* Reads and drops what an earlier exchange left on the device. */
  void drainLeftovers(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDKey& params);

  /* A reply is owed: its exchange timed out waiting for it. */
  bool m_replyOwed = false;
  /* An exchange ended without reading its reply to the end. */
  bool m_unsettled = false;
  uint8_t m_overrideExtraRead = 0;
  uint8_t m_overrideValue = 0;
  COMMUTIL_MUTEX_HANDLE m_lock = nullptr;
  CmdCryptSession m_crypt;
  COSFeature_FPModule* m_feature = nullptr;
  uint64_t m_exchangeTimeoutMs = kExchangeTimeoutMs;
};

#endif
