/*
 * BaseAPIEx_HIDEWallet: the transport of the HID e-wallet.
 *
 * The HID key link's report layer (HidReportCodec) with a channel byte in
 * every first report: the session key record's channel identifier when a
 * record is given to the exchange, else the transport's plain channel byte
 * (0xD0 after construction). A first reply report whose byte at the
 * parameters' status position is 0xBF means the device refuses the channel:
 * read_report answers COMMAND_INVALID, and sendCommand then switches the
 * plain channel (0xD0 <-> 0xC0, kept for later exchanges), writes the same
 * framed command once more and reads again; the second result stands.
 * Framing: CmdProtocal_HIDEWallet (AES-256-CBC envelope with a record). The
 * control record is accepted and ignored; sendOutput and sendInput are not
 * offered (NOT_SUPPORTED).
 *
 * Bounds: every exchange (and every direct write_report / read_report call)
 * ends by one deadline on the monotonic clock, exchangeTimeoutMs() from its
 * start. Each report transfer waits for the parameters' timeout when they
 * have one (0: no limit per report; the caller's per-call timeout is not
 * used), never past the deadline; a deadline that passes gives DEV_TIMEOUT.
 * Empty reads are
 * repeated, at most kMaxSkippedReports times per reply (then
 * RECEIVE_DATA_INVALID).
 *
 * Lock: initCommunicateMutex makes the named mutex "COSAPI_Lock_" + the device
 * name from its second '&'; sendCommand holds it for the whole exchange, the
 * channel switch and resend included.
 *
 * Session key: the transport owns one record and the pointer to the record in
 * force (CmdCryptSession); the e-wallet's device-management object keys it
 * (AES-256, CBC, 16-byte IV, channel identifier) and passes cryptInForce().
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_HIDEWALLET_H
#define COSAPI_TRANSPORT_BASEAPIEX_HIDEWALLET_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptSession.h"
#include "CommUtil_Mutex.h"
#include "HidReportIo.h"
#include "ProtocalParam_HIDEWallet.h"

class CmdSet;
class Deadline;
class ProtocalParam_HIDKey;

class BaseAPIEx_HIDEWallet : public BaseAPIEx {
 public:
  static constexpr uint64_t kExchangeTimeoutMs = 30000;
  static constexpr uint32_t kMaxSkippedReports = 64;
  static constexpr uint64_t kReceiveBufferSize = 102400;
  static constexpr uint32_t kFirstReportCommand = HidReportIo::kFirstReportCommand;
  static constexpr uint8_t kPlainChannelA = 0xD0;
  static constexpr uint8_t kPlainChannelB = 0xC0;
  /* Status byte of a device that refuses the command's channel. */
  static constexpr uint8_t kChannelRefused = 0xBF;

  BaseAPIEx_HIDEWallet();
  /* Every exchange uses `extraRead` as the report parameters' extra read. */
  explicit BaseAPIEx_HIDEWallet(uint8_t extraRead);
  ~BaseAPIEx_HIDEWallet() override;

  /* As the HID key link: lock "COSAPI_Lock_" + the name from its second '&'. */
  uint32_t initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) override;

  /* Plain channel byte := 0xC0 if it was 0xD0, else 0xD0. Returns 0. */
  uint32_t switchPalinChannelID();
  uint8_t plainChannel() const { return m_plainChannel; }

  /* Writes the framed command as reports (first report with context command
   * 5). ARGUMENTBAD: no params, no write prefix, no bytes, reports too small. */
  uint32_t write_report(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                        const ProtocalParam_HIDEWallet* params, const uint8_t* bytes, uint64_t length);
  /* Reads one reply; *capacity in: the buffer's size, out: R. COMMAND_INVALID:
   * the device refused the channel. BUFFER_TOO_SMALL: R above the capacity
   * (R stored). RECEIVE_DATA_INVALID: a report without the read prefix. */
  uint32_t read_report(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                       const ProtocalParam_HIDEWallet* params, uint8_t* buffer, uint64_t* capacity);

  uint32_t sendCommand(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_HIDEWallet* params, const CmdSet* request,
                       CmdSet* reply);
  uint32_t sendOutput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_HIDEWallet* params, const CmdSet* request);
  uint32_t sendInput(void* device, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_HIDEWallet* params, const CmdSet* request,
                     CmdSet* reply);

  uint64_t exchangeTimeoutMs() const { return m_exchangeTimeoutMs; }
  /* 0 restores kExchangeTimeoutMs. */
  void setExchangeTimeoutMs(uint64_t ms) { m_exchangeTimeoutMs = ms ? ms : kExchangeTimeoutMs; }

  CmdCryptSession& cryptSession() { return m_crypt; }
  const CmdCryptParam* cryptInForce() const { return m_crypt.inForce(); }
  COMMUTIL_MUTEX_HANDLE communicateMutex() const { return m_lock; }

 private:
  /* The HID key link's report record for these parameters and channel. */
  static ProtocalParam_HIDKey reportParams(const ProtocalParam_HIDEWallet& params, uint8_t channel);
  uint32_t writeReports(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDEWallet& params,
                        uint8_t channel, const uint8_t* bytes, uint64_t length, const Deadline& deadline);
  uint32_t readReports(void* device, const _cosDeviceContext* context, const ProtocalParam_HIDEWallet& params,
                       uint8_t* buffer, uint64_t* capacity, const Deadline& deadline);
  uint8_t channelFor(const CmdCryptParam* crypt) const { return crypt ? crypt->m_channelId : m_plainChannel; }

  uint8_t m_overrideExtraRead = 0;
  uint8_t m_overrideValue = 0;
  uint8_t m_plainChannel = kPlainChannelA;
  COMMUTIL_MUTEX_HANDLE m_lock = nullptr;
  CmdCryptSession m_crypt;
  uint64_t m_exchangeTimeoutMs = kExchangeTimeoutMs;
};

#endif
