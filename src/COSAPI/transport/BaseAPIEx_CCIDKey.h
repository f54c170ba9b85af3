/*
 * BaseAPIEx_CCIDKey: transport of the CCID readers and keys. One exchange
 * sends one serialised APDU through the CCID reader transport and completes
 * the two ISO 7816 transport-level answers itself:
 *   - 6C xx (wrong length): the APDU is sent once more with its Le set to xx,
 *     written in the APDU's own form (one byte for a short APDU, two for an
 *     extended one; an APDU without Le gets one appended), and that answer is
 *     unpacked as it is;
 *   - 61 xx (more data): GET RESPONSE (00 C0 00 00 xx) is sent while the card
 *     answers 61 xx; the data of the GET RESPONSE answers are gathered in
 *     order and unpacked with the last status word. The data that came with
 *     the first 61 xx is dropped. The chain ends with RECEIVE_DATA_INVALID
 *     after kMaxGetResponse requests, when the gathered data and its status
 *     word would exceed CmdSet::kReplyBufferSize bytes, or when an answer is
 *     shorter than a status word.
 * A first answer shorter than 2 bytes gives RECEIVE_DATA_INVALID. The final
 * status word is not judged here (RecvParser_SKF maps it).
 *
 * The link never enciphers: the session key record and the control record
 * are accepted and not read. It holds no lock of its own; the CCID transport
 * locks each exchange, so a GET RESPONSE chain is a series of exchanges and
 * callers use one reader from one thread at a time.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_CCIDKEY_H
#define COSAPI_TRANSPORT_BASEAPIEX_CCIDKEY_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_CCIDKey.h"

class CmdSet;

class BaseAPIEx_CCIDKey : public BaseAPIEx {
 public:
  /* Longest GET RESPONSE chain followed for one exchange. */
  static constexpr uint32_t kMaxGetResponse = 1024;

  BaseAPIEx_CCIDKey();
  ~BaseAPIEx_CCIDKey() override = default;

  /* Powers the card on (DeviceIo_Reset_Ex) and returns its answer-to-reset
   * under the size-query rules; the context is handed on unchanged and a
   * transport failure is returned as a library code. */
  uint32_t resetReader(void* dev, const _cosDeviceContext* ctx, uint8_t* atr, uint32_t* atrLength);

  /* Not carried by this link: NOT_SUPPORTED. */
  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_CCIDKey* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_CCIDKey* params, const CmdSet* request,
                     CmdSet* reply);

  /* One APDU exchange with the 6Cxx and 61xx completion. Transport failures
   * of any exchange of it come back as library codes. */
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_CCIDKey* params, const CmdSet* request,
                       CmdSet* reply);

  /* The record in force: always null on this link. */
  const CmdCryptParam* m_cryptInForce = nullptr;
  /* A session key record of the link's own; the framing never reads it. */
  CmdCryptParam m_cryptParam;
};

#endif
