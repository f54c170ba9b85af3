/*
 * Builds the length-prefixed SCSI block for a "CMDSET_YAXT" loader command and returns replies
 * unchanged. wrapCmd answers size queries before it allocates anything, builds the block in a
 * temporary buffer, hands it to deliverFrame and then wipes the buffer.
 */
#include "CmdProtocal_SimpleDisk.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "CmdSet_Yaxt.h"
#include "COSCommon.h"

namespace {

constexpr const char* kNames[] = {CmdSet_Yaxt::NAME};

}  // namespace

uint32_t CmdProtocal_SimpleDisk::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                         const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  (void)crypt;
  (void)params;
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  if (findCmdSet(request, kNames, 1) < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const auto* set = dynamic_cast<const CmdSet_Yaxt*>(request);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  if ((set->m_payloadLen != 0 && set->m_payload == nullptr) || outLength == nullptr) return COS_ERR_ARGUMENTBAD;

  // Parameters count only when both the pointer and the length are set; otherwise the 2-byte block
  // is used and the parameter fields are ignored.
  const bool withParams = set->m_params != nullptr && set->m_paramsLen != 0;
  if (withParams && set->m_paramsLen > kMaxParamsLength) return COS_ERR_DATA_LEN_ERROR;
  const uint8_t blockLength = withParams ? kLongBlockLength : kShortBlockLength;
  const uint64_t payloadLength = set->m_payload != nullptr ? set->m_payloadLen : 0;
  // Keeps the sum on the next line from wrapping past UINT64_MAX.
  if (payloadLength > UINT64_MAX - 1 - blockLength) return COS_ERR_DATA_LEN_ERROR;
  // Example: 3 parameter bytes and a 100-byte payload give 1 + 16 + 100 = 117 bytes; without
  // parameters the payload starts at offset 3.
  const uint64_t needed = 1 + blockLength + payloadLength;
  // Size query and short buffers are answered before anything is built.
  if (out == nullptr) {
    *outLength = needed;
    return COS_OK;
  }
  if (*outLength < needed) return COS_ERR_BUFFER_TOO_SMALL;

  std::vector<uint8_t> wrapped(needed, 0x00);
  wrapped[0] = blockLength;
  wrapped[1] = kOpcode;
  wrapped[2] = set->m_command;
  // Parameters start at offset 3; the rest of the 16-byte block stays zero from the vector's fill.
  if (withParams) std::memcpy(&wrapped[3], set->m_params, set->m_paramsLen);
  if (payloadLength != 0) std::memcpy(&wrapped[1 + blockLength], set->m_payload, payloadLength);
  // rc is held so that the buffer is wiped before the return, whether deliverFrame succeeded or
  // not.
  const uint32_t rc = deliverFrame(wrapped.data(), wrapped.size(), out, outLength);
  // Loader payloads may be key material or firmware secrets.
  OPENSSL_cleanse(wrapped.data(), wrapped.size());
  return rc;
}

uint32_t CmdProtocal_SimpleDisk::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                           const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  (void)crypt;
  (void)params;
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  if (findCmdSet(reply, kNames, 1) < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  return reply->storeReplyData(in, inLength);
}
