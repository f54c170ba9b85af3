/*
 * TokenApdu: one command APDU of the keys and smart tokens, and the exchange
 * that every key and token object makes with it: request and reply sets of
 * one APDU command-set class, a reply buffer when data are read, the link's
 * send, the status word mapped with RecvParser_SKF, the reply data handed out.
 */
#ifndef COSAPI_TRANSPORT_TOKENAPDU_H
#define COSAPI_TRANSPORT_TOKENAPDU_H

#include <cstdint>
#include <vector>

#include "COSCommon.h"
#include "COSDeviceContext.h"
#include "RecvParser_SKF.h"

class CmdCryptParam;

/* One command APDU: header, and the ISO 7816 case its body takes. */
struct TokenApdu {
  enum class Case : uint8_t { HeaderOnly = 1, Le = 2, Data = 3 };

  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Case kind = Case::HeaderOnly;
  const uint8_t* data = nullptr;  // Case::Data
  uint64_t lc = 0;                // Case::Data
  uint64_t le = 0;                // Case::Le
  /* The image commands of some keys go under the transport's session key. */
  bool underChannelKey = false;

  static TokenApdu header(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    return TokenApdu{cla, ins, p1, p2, Case::HeaderOnly, nullptr, 0, 0, false};
  }
  static TokenApdu withLe(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
    return TokenApdu{cla, ins, p1, p2, Case::Le, nullptr, 0, le, false};
  }
  static TokenApdu withData(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc) {
    return TokenApdu{cla, ins, p1, p2, Case::Data, data, lc, 0, false};
  }
};

/* The exchange of `apdu` in sets of class Set: `send(request, reply)` does the
 * link's part; with `data` non-null the reply data are read into it. Returns
 * the link's failure or the mapped status word. */
template <class Set, class Send>
uint32_t TokenApduExchange(const TokenApdu& apdu, std::vector<uint8_t>* data, Send&& send) {
  Set request, reply;
  uint32_t rc = COS_OK;
  switch (apdu.kind) {
    case TokenApdu::Case::HeaderOnly:
      rc = request.compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2);
      break;
    case TokenApdu::Case::Le:
      rc = request.compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.le);
      break;
    case TokenApdu::Case::Data:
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

/* TokenApduExchange over a link whose sendCommand takes a session key record,
 * a control record (none here) and a fresh parameter record of class Params. */
template <class Set, class Params, class Transport>
uint32_t TokenApduSend(Transport* transport, void* handle, const void* context, const CmdCryptParam* crypt,
                       const TokenApdu& apdu, std::vector<uint8_t>* data) {
  return TokenApduExchange<Set>(apdu, data, [&](const Set& request, Set& reply) {
    const Params params;
    return transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, &params,
                                  &request, &reply);
  });
}

#endif
