/*
 * BaseAPIEx_SerialFPModule: the serial module link. Module frames (and APDUs
 * or raw byte streams) over a serial port of the serial transport.
 *
 * Reading a reply (sendInput): a synchronisation hunt one byte per read, each
 * byte checked against EF 01 FF FF at its position; a refused byte counts one
 * mismatch and the hunt starts again at position 0 with the next byte (the
 * refused byte is not looked at again). After kMaxSyncMismatches mismatches
 * the hunt gives up and the bytes that follow are read as if a frame had been
 * found, so the frame check decides. Then 4 header bytes, then N + 2 bytes of
 * body and CRC. Every read asks for an exact number of bytes under the
 * context's timeout or the serial transport's default; a time-out is
 * DEV_TIMEOUT.
 *
 * Exchanges: the generic one writes, pauses 5 ms, reads, and after a good read
 * pauses another 5 ms; one attempt. The module-command exchange (CmdSet_SModule
 * request and reply and a parser) repeats the generic exchange after a
 * CRYPTO_FAIL or DEV_TIMEOUT at most kCryptoTimeoutRetries times, and after a
 * reply whose return byte maps to COMMAND_CRC_ERROR at most kCrcRetries times;
 * the two counts are separate and never reset, so one call makes at most 15
 * attempts. When the CRC repeats are used up the result is 0 with the
 * module's return byte in the reply.
 *
 * Replies owed: module frames carry no sequence number and a reply carries
 * the module's return byte, not the command, so nothing in a reply tells
 * which request it answers. A reply that comes after its reader gave up would
 * be read as the answer to the next request. The link therefore counts the
 * requests it wrote whose reply it has not read (a read that times out leaves
 * its reply owed) and, before it writes again, drains the line: bytes are
 * read and dropped, complete frames counted off the owed replies, until the
 * line has been quiet for kSettleMs. Before a new request (not a repeat) it
 * also waits for the owed replies: the quiet time that ends the drain is then
 * the owed reply's own reply time (the context's timeout, at most
 * kMaxOwedWaitMs) for as long as replies are owed. A repeat of the
 * module-command exchange drains only until quiet: a late reply to the
 * attempt it repeats answers the same command, and what is still owed
 * afterwards is waited for before the next request. Every drain ends within
 * kMaxDrainMs; what has not come by then is no longer waited for. A line
 * whose last read failed (a time-out, a frame that did not check) is drained
 * before the next write; after an exchange that read its reply the line is
 * only flushed by the serial transport, without waiting (as it is when the
 * port is opened).
 *
 * The session key record and the pointer in force live here (CmdCryptSession);
 * the device-management object keys the channel. The feature record is a
 * non-owning reference that the device-management object's initdevice sets
 * for the other API objects of the device; the link never reads it.
 *
 * No lock of its own: the serial transport locks each write and each read
 * separately, so callers use one device from one thread at a time. The
 * control record and the frame parameters are accepted and not read.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SERIALFPMODULE_H
#define COSAPI_TRANSPORT_BASEAPIEX_SERIALFPMODULE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptSession.h"
#include "ProtocalParam_SerialFPModule.h"

class CmdSet;
class CmdSet_SModule;
class COSFeature_FPModule;
class RecvParser_SModule;

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
 public:
  static constexpr uint32_t kMaxSyncMismatches = 1024;
  static constexpr uint32_t kCryptoTimeoutRetries = 4;
  static constexpr uint32_t kCrcRetries = 10;
  static constexpr int32_t kPauseMs = 5;
  /* Quiet time that ends a drain of the line. */
  static constexpr uint64_t kSettleMs = 20;
  /* Longest wait for an owed reply, beyond its own reply time. */
  static constexpr uint64_t kMaxOwedWaitMs = 1000;
  /* Longest drain in all. */
  static constexpr uint64_t kMaxDrainMs = 3000;

  BaseAPIEx_SerialFPModule();
  ~BaseAPIEx_SerialFPModule() override = default;

  /* Writes one framed request, after draining the line when replies are
   * owed or the line is unsettled. Null framing or request: ARGUMENTBAD. */
  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_SerialFPModule* params, const CmdSet* request);
  /* Reads one reply frame and unpacks it into `reply`; a complete frame pays
   * off one owed reply. */
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_SerialFPModule* params, CmdSet* reply);
  /* The generic exchange: one attempt. */
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialFPModule* params, const CmdSet* request,
                       CmdSet* reply);
  /* The module-command exchange with its repeats. Null parser: ARGUMENTBAD. */
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialFPModule* params,
                       const CmdSet_SModule* request, CmdSet_SModule* reply, const RecvParser_SModule* parser);

  /* Session key record and the pointer in force. */
  CmdCryptSession& crypt() { return m_crypt; }
  const CmdCryptParam* cryptInForce() const { return m_crypt.inForce(); }

  /* Feature record of the module (not owned), null until initdevice. */
  COSFeature_FPModule* feature() const { return m_feature; }
  void setFeature(COSFeature_FPModule* feature) { m_feature = feature; }

  /* Requests written whose reply was not read (for tests and logs). */
  uint32_t owedReplies() const { return m_owed; }

 private:
  enum class Drain { UntilQuiet, ForOwedReplies };

  uint32_t output(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt, const CmdSet* request,
                  Drain drain);
  /* One write and one read; `drain` says how the line is drained first. */
  uint32_t exchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt, const CmdSet* request,
                    CmdSet* reply, Drain drain);
  void drainLine(void* dev, const _cosDeviceContext* ctx, Drain drain);

  CmdCryptSession m_crypt;
  COSFeature_FPModule* m_feature = nullptr;
  uint32_t m_owed = 0;
  uint64_t m_owedWaitMs = kSettleMs;
  bool m_unsettled = false;
};

#endif
