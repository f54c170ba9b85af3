// SKFTokenEngine: the object, the checks, the APDU exchange and the raw
// pass-through.
#include "SKFTokenEngine.h"

#include <cstring>
#include <new>

#include "COSCommon.h"
#include "CmdSet_BinStream.h"
#include "RecvParser_SKF.h"
#include "SKFCommandData.h"
#include "SKFAlgorithms.h"

// A failed nothrow allocation leaves m_token null, which objectCheck reports as
// RECVPARSER_INVALID.
SKFTokenEngine::SKFTokenEngine() : m_token(new (std::nothrow) RecvParser_SKF) {}

SKFTokenEngine::~SKFTokenEngine() = default;

uint32_t SKFTokenEngine::checkSignType(uint8_t type) {
  // Only sign types 1 and 2 pass.
  return type == 1 || type == 2 ? COS_OK : COS_ERR_ARGUMENTBAD;
}

uint32_t SKFTokenEngine::checkPinType(uint8_t type) {
  return type == SKF_PIN_ADMIN || type == SKF_PIN_USER ? COS_OK : COS_ERR_ARGUMENTBAD;
}

uint32_t SKFTokenEngine::checkPaddingType(uint8_t type) {
  // Only padding types 0 and 1 pass.
  return type == 0 || type == 1 ? COS_OK : COS_ERR_ARGUMENTBAD;
}

uint32_t SKFTokenEngine::checkHashAlg(uint32_t alg) {
  return alg == SKF_HASH_SM3 || alg == SKF_HASH_SHA1 || alg == SKF_HASH_SHA256 ? COS_OK : COS_ERR_ARGUMENTBAD;
}

uint32_t SKFTokenEngine::getAlgBlockLen(uint32_t alg, uint64_t* out) {
  if (!out) return COS_ERR_ARGUMENTBAD;
  // For a hash this is its output length: 32 for SM3 and SHA-256, 20 for SHA-1. For a symmetric id
  // it is the block length; for example SKF_SM4_CBC (0x402) gives 16.
  if (alg == SKF_HASH_SM3 || alg == SKF_HASH_SHA256) {
    *out = 32;
  } else if (alg == SKF_HASH_SHA1) {
    *out = 20;
  } else if (SKFIsSymmetricAlg(alg)) {
    *out = SKF_SYM_BLOCK_LEN;
  } else {
    return COS_ERR_ARGUMENTBAD;
  }
  return COS_OK;
}

uint32_t SKFTokenEngine::getAlgKeyLen(uint32_t alg, uint64_t* out) {
  // A key length exists only for symmetric ids; hash ids are refused.
  if (!out || !SKFIsSymmetricAlg(alg)) return COS_ERR_ARGUMENTBAD;
  *out = SKF_SYM_KEY_LEN;
  return COS_OK;
}

uint32_t SKFTokenEngine::objectCheck() const {
  // The transport is tested before the parser, so a token missing both reports BASEAPI_INVALID.
  if (!transportPresent()) return COS_ERR_BASEAPI_INVALID;
  if (!m_token) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

uint32_t SKFTokenEngine::transmit(void* handle, const void* context, const Apdu& apdu, Reply* reply) {
  // Both sets come from the subclass hook, so the subclass chooses the frame type of request and
  // reply.
  std::unique_ptr<CmdSet_Apdu> request = newApduSet();
  std::unique_ptr<CmdSet_Apdu> answer = newApduSet();
  if (!request || !answer) return COS_ERR_HOST_MEMORY;
  uint32_t rc = COS_OK;
  if (apdu.data) {
    // The builder's status is checked first, so data that was never allocated or that overflowed
    // is never sent.
    rc = apdu.data->status();
    if (rc != COS_OK) return rc;
  }
  // There are three compose forms: data with Le, data without Le (apdu.le is then not used), and
  // no data, which always passes apdu.le.
  if (apdu.data && apdu.hasLe) {
    rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data->data(), apdu.data->size(), apdu.le);
  } else if (apdu.data) {
    rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data->data(), apdu.data->size());
  } else {
    rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.le);
  }
  if (rc != COS_OK) return rc;
  rc = exchange(handle, context, *request, *answer);
  if (rc != COS_OK) return rc;
  // The answer goes to the caller only on success; with a null reply it is dropped.
  if (reply) reply->set = std::move(answer);
  return COS_OK;
}

uint32_t SKFTokenEngine::exchange(void* handle, const void* context, const CmdSet_Apdu& request,
                                  CmdSet_Apdu& answer) {
  // Every reply gets its buffer, also that of a command that answers a status
  // word only: data the token adds is then ignored instead of failing the call.
  uint32_t rc = answer.resetInData();
  if (rc != COS_OK) return rc;
  rc = exchangeApdu(handle, context, request, answer);
  if (rc != COS_OK) return rc;
  // The status word is mapped only after the link itself succeeded.
  return RecvParser_SKF::receiveData2COSRet(answer.m_status);
}

uint32_t SKFTokenEngine::transmitStatus(void* handle, const void* context, uint8_t cla, uint8_t ins, uint8_t p1,
                                        uint8_t p2, const SKFCommandData* data) {
  // Only header and data are set; the reply is discarded, so the caller gets just the mapped
  // status.
  Apdu apdu;
  apdu.cla = cla;
  apdu.ins = ins;
  apdu.p1 = p1;
  apdu.p2 = p2;
  apdu.data = data;
  return transmit(handle, context, apdu, nullptr);
}

uint32_t SKFTokenEngine::deliver(const uint8_t* data, uint64_t n, uint8_t* out, uint64_t* outLen) {
  // Size query: with no output buffer only the length is returned.
  if (!out) {
    *outLen = n;
    return COS_OK;
  }
  // A short buffer keeps the caller's *outLen; the needed length is not written back here.
  if (*outLen < n) return COS_ERR_BUFFER_TOO_SMALL;
  if (n) std::memcpy(out, data, n);
  *outLen = n;
  return COS_OK;
}

uint32_t SKFTokenEngine::sendCommand(void* handle, const void* context, const uint8_t* in, uint64_t inLen,
                                     uint8_t* out, uint64_t* outLen) {
  uint32_t rc = objectCheck();
  if (rc != COS_OK) return rc;
  // in must be non-null even when inLen is 0.
  if (!outLen || !in) return COS_ERR_ARGUMENTBAD;
  CmdSet_BinStream request;
  CmdSet_BinStream answer;
  rc = request.compose(in, inLen);
  if (rc != COS_OK) return rc;
  // The answer buffer is reset before the exchange, so it receives this reply only.
  rc = answer.resetInData();
  if (rc != COS_OK) return rc;
  rc = exchangeRaw(handle, context, request, answer);
  if (rc != COS_OK) return rc;
  // The raw reply's bytes are handed over without any status-word mapping; only the link's code
  // was checked.
  return deliver(answer.m_inData, answer.m_length, out, outLen);
}
