/*
 * BaseAPIEx_SectorDisk: the exchange shared by the secure-disk sector links
 * (BaseAPIEx_SafeDisk, BaseAPIEx_Plover, BaseAPIEx_PloverKO). Commands go to
 * the disk as 512-byte packets in the data-out of a vendor write command and
 * come back in the data-in of a vendor read command (framing:
 * CmdProtocal_SectorDisk) over either mass-storage transport.
 *
 * The link owns one session key record: the link key (32 bytes, AES-256,
 * ECB, no IV), installed by the subclass from DiskLinkKeys. There is no
 * record in force: callers pass &cryptParam() for enciphered packets and null
 * for plain ones.
 *
 * sendOutput: one write request (context mode 1) carrying the parameters'
 *   command block and the request's packet.
 * sendInputCore: one read request (context mode 2) carrying the block alone;
 *   the data-in goes to `out` (null: only its length is stored; an in/out
 *   length below it: BUFFER_TOO_SMALL with the needed length).
 * sendInput: read requests, repeated at once while the disk answers idle,
 *   and the unpacking of the reply. With a control record whose keep-polling
 *   flag is 0 there is one read and an idle reply gives DEV_RETURN_IDLE.
 *   Otherwise the repeats end with DEV_TIMEOUT once idlePollBoundMs() has
 *   passed since the first read (monotonic clock).
 * sendCommand: sendOutput with kThirdPartyWrite, then (when it succeeded)
 *   sendInput with kThirdPartyRead, on a copy of the caller's parameters.
 *
 * The send operations write the direction of the parameter record they are
 * given (sendCommand: of its own copy). Results are library codes: null
 * arguments, no framing object, or a reply length above
 * CmdSet::kReplyBufferSize give ARGUMENTBAD and nothing is sent; transport
 * failures are converted (COSCommon_DeviceIoRetConvert); framing codes pass
 * unchanged. A failed write is not followed by a read. No lock of the link's
 * own: callers use one disk from one thread at a time.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SECTORDISK_H
#define COSAPI_TRANSPORT_BASEAPIEX_SECTORDISK_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_SafeDisk.h"

class CmdSet;

class BaseAPIEx_SectorDisk : public BaseAPIEx {
 public:
  /* The vendor command blocks of sendCommand. */
  static const uint8_t kThirdPartyWrite[16];
  static const uint8_t kThirdPartyRead[16];
  /* Bytes of one packet: what a read asks for by default on the Plover links
   * and always in the secure-disk link's sendCommand. */
  static constexpr uint64_t kPacketLength = 512;
  /* How long an idle disk is polled before DEV_TIMEOUT. */
  static constexpr uint64_t kIdlePollBoundMs = 15000;

  ~BaseAPIEx_SectorDisk() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_SafeDisk* params, const CmdSet* request);
  uint32_t sendInputCore(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                         const CmdControlParam* control, ProtocalParam_SafeDisk* params, const CmdSet* request,
                         uint8_t* out, uint64_t* outLength);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_SafeDisk* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SafeDisk* params, const CmdSet* request,
                       CmdSet* reply);

  /* The link's own session key record. */
  CmdCryptParam& cryptParam() { return m_crypt; }
  const CmdCryptParam& cryptParam() const { return m_crypt; }

  uint64_t idlePollBoundMs() const { return m_idlePollBoundMs; }
  /* Changes the polling bound (a caller that knows its disk's pace). */
  void setIdlePollBoundMs(uint64_t ms) { m_idlePollBoundMs = ms; }

 protected:
  /* plover: a read asks for the parameters' reply length only when their
   * flag is set (else one packet), and sendCommand keeps the caller's reply
   * length; otherwise reads ask for the reply length as given and
   * sendCommand always reads one packet. */
  explicit BaseAPIEx_SectorDisk(bool plover) : m_plover(plover) {}

  /* Installs a 32-byte link key: AES-256, ECB, no IV. */
  void installLinkKey(const uint8_t* key);

 private:
  const bool m_plover;
  uint64_t m_idlePollBoundMs = kIdlePollBoundMs;
  CmdCryptParam m_crypt;
};

#endif
