/*
 * Builds and checks module frames: build and buildBin produce a request frame in a vector, parse
 * and parseBin validate a received frame and store its body in a reply set, and wrap and unwrap
 * choose between them by the set's name. All paths share the 8-byte header, the length field at
 * offsets 6 and 7, and the CRC helpers in the anonymous namespace. Enciphered bodies go through
 * CommUtil_sm4_cbc with the record's key and IV, and their plaintext copies live in vectors
 * guarded by WipeOnExit. No function keeps state between calls.
 */
#include "ModuleFrame.h"

#include <cstring>

#include "CmdCryptParam.h"
#include "CmdProtocal.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Wipe.h"

namespace {

constexpr uint8_t kSync[4] = {0xEF, 0x01, 0xFF, 0xFF};
constexpr uint8_t kFlagEnciphered = 0x01;
constexpr uint64_t kBlock = 16;

// Only the first kSessionKeyLength bytes are used, so longer key or IV buffers pass; a null
// pointer or a length below 16 fails.
bool usableKey(const CmdCryptParam* crypt) {
  return crypt->m_key != nullptr && crypt->m_iv != nullptr && crypt->m_keyLen >= ModuleFrame::kSessionKeyLength &&
         crypt->m_ivLen >= ModuleFrame::kSessionKeyLength;
}

// Appends the CRC high byte first, right after the body it covers, so it must be called once the
// body is complete.
void putCrc(std::vector<uint8_t>& frame, const uint8_t* body, uint64_t length) {
  const uint16_t crc = CmdProtocal::crc16_calc(body, length);
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
}

/* N, after checking that the frame holds its header, N body bytes and CRC. */
bool announcedBody(const uint8_t* in, uint64_t inLength, uint64_t* n) {
  // Rejects input too short for header and CRC before bytes 6 and 7 are read.
  if (inLength < ModuleFrame::kHeaderLength + ModuleFrame::kCrcLength) {
    return false;
  }
  *n = (static_cast<uint64_t>(in[6]) << 8) | in[7];
  // N is at most 65535 and the sum is 64-bit, so it cannot wrap; for example, N = 5 needs at least
  // 15 bytes.
  return *n + ModuleFrame::kHeaderLength + ModuleFrame::kCrcLength <= inLength;
}

/* The received CRC against the CRC of the N body bytes. `in` holds at least
 * N + 10 bytes (announcedBody). */
bool crcMatches(const uint8_t* in, uint64_t inLength, uint64_t n, ModuleFrame::CrcAt at) {
  const uint8_t* body = in + ModuleFrame::kHeaderLength;
  // With End the CRC is taken from the last two bytes, so trailing bytes after the frame make it
  // mismatch; AfterBody reads offsets 8+N and 9+N instead.
  const uint8_t* crc = at == ModuleFrame::CrcAt::End ? in + inLength - ModuleFrame::kCrcLength : body + n;
  const uint16_t got = static_cast<uint16_t>((crc[0] << 8) | crc[1]);
  return got == CmdProtocal::crc16_calc(body, n);
}

}  // namespace

uint32_t ModuleFrame::build(const CmdCryptParam* crypt, const CmdSet_SModule& request, std::vector<uint8_t>& frame) {
  if (request.m_dataLen != 0 && request.m_data == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  // A data length of 65535 would make plainLength 65536, more than the 2-byte length field holds.
  if (request.m_dataLen >= kMaxBodyLength) {
    return COS_ERR_ARGUMENTBAD;
  }
  const uint64_t plainLength = 1 + request.m_dataLen;
  // PKCS#7 always adds 1 to 16 bytes, so the body rounds up to the next multiple of 16 even when
  // already aligned: 20 data bytes give plainLength 21 and sentLength 32, and 15 data bytes give
  // 16 and then 32.
  const uint64_t sentLength = crypt ? (plainLength / kBlock + 1) * kBlock : plainLength;
  if (sentLength > kMaxBodyLength) {
    return COS_ERR_ARGUMENTBAD;
  }
  // Checked before frame is cleared, so argument failures leave the caller's vector as it was.
  if (crypt != nullptr && !usableKey(crypt)) {
    return COS_ERR_ARGUMENTBAD;
  }

  frame.clear();
  frame.reserve(kHeaderLength + sentLength + kCrcLength);
  frame.insert(frame.end(), kSync, kSync + sizeof(kSync));
  frame.push_back(0x00);
  frame.push_back(crypt ? kFlagEnciphered : 0x00);
  // The length is written from the predicted sentLength before enciphering; the check after the
  // cipher call keeps header and body in agreement.
  frame.push_back(static_cast<uint8_t>(sentLength >> 8));
  frame.push_back(static_cast<uint8_t>(sentLength & 0xFF));

  if (crypt == nullptr) {
    frame.push_back(request.m_command);
    if (request.m_dataLen != 0) {
      frame.insert(frame.end(), request.m_data, request.m_data + request.m_dataLen);
    }
  } else {
    std::vector<uint8_t> plain;
    WipeOnExit wipePlain(plain);
    plain.reserve(plainLength);
    plain.push_back(request.m_command);
    if (request.m_dataLen != 0) {
      plain.insert(plain.end(), request.m_data, request.m_data + request.m_dataLen);
    }
    // Leaves room for the plaintext plus one padding block; cipherLength goes in as that capacity
    // and comes back as the bytes written.
    frame.resize(kHeaderLength + plainLength + kBlock);
    uint64_t cipherLength = plainLength + kBlock;
    const uint32_t rc = CommUtil_sm4_cbc(crypt->m_key, crypt->m_iv, plain.data(), plainLength,
                                         frame.data() + kHeaderLength, &cipherLength, 1, 1);
    if (rc != 0) {
      // Cleared so the caller is not left with a half-built frame.
      frame.clear();
      return COSCommon_CommUtilRetConvert(rc);
    }
    if (cipherLength != sentLength) {
      frame.clear();
      return COS_ERR_CRYPTO_FAIL;
    }
    frame.resize(kHeaderLength + sentLength);
  }
  // The CRC covers the body as sent, which is the ciphertext when enciphered.
  putCrc(frame, frame.data() + kHeaderLength, sentLength);
  return COS_OK;
}

uint32_t ModuleFrame::buildBin(const CmdSet_SModuleBin& request, std::vector<uint8_t>& frame) {
  // The caller's bytes must hold the 8-byte header and at least one body byte; the header's length
  // field is sent as given.
  if (request.m_data == nullptr || request.m_dataLen <= kHeaderLength) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (request.m_dataLen > kHeaderLength + kMaxBodyLength) {
    return COS_ERR_ARGUMENTBAD;
  }
  frame.assign(request.m_data, request.m_data + request.m_dataLen);
  // For example, 20 caller bytes give a 12-byte CRC input and a 22-byte frame.
  putCrc(frame, request.m_data + kHeaderLength, request.m_dataLen - kHeaderLength);
  return COS_OK;
}

uint32_t ModuleFrame::parse(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet_SModule* reply,
                            CrcAt crcAt) {
  if (in == nullptr || reply == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  uint64_t n = 0;
  // Frames of 10 bytes or fewer are refused before the length field is read.
  if (inLength <= kHeaderLength + kCrcLength || !announcedBody(in, inLength, &n)) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  if (!crcMatches(in, inLength, n, crcAt)) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  const uint8_t* body = in + kHeaderLength;

  // Bit 0 of byte 5 decides; a plain reply is accepted even when a record is passed, and the
  // record is not checked on this path.
  if ((in[5] & kFlagEnciphered) == 0) {
    if (n == 0) {
      return COS_ERR_RECEIVE_DATA_INVALID;
    }
    reply->m_returnByte = body[0];
    return reply->storeReplyData(body + 1, n - 1);
  }

  // Only an enciphered reply requires a usable record.
  if (crypt == nullptr || !usableKey(crypt)) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (n == 0) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  // One spare block over the ciphertext length as output room; plainLength carries the capacity in
  // and the deciphered length out.
  std::vector<uint8_t> plain(n + kBlock);
  WipeOnExit wipePlain(plain);
  uint64_t plainLength = plain.size();
  const uint32_t rc = CommUtil_sm4_cbc(crypt->m_key, crypt->m_iv, body, n, plain.data(), &plainLength, 1, 0);
  if (rc != 0) {
    return COSCommon_CommUtilRetConvert(rc);
  }
  // Removing padding can only shrink the body, so a longer or empty result is rejected before
  // plain[0] is read.
  if (plainLength == 0 || plainLength > n) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  reply->m_returnByte = plain[0];
  return reply->storeReplyData(plain.data() + 1, plainLength - 1);
}

uint32_t ModuleFrame::parseBin(const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  // 11 bytes is the least that holds header, one body byte and CRC.
  if (in == nullptr || reply == nullptr || inLength < kHeaderLength + kCrcLength + 1) {
    return COS_ERR_ARGUMENTBAD;
  }
  uint64_t n = 0;
  if (!announcedBody(in, inLength, &n) || !crcMatches(in, inLength, n, CrcAt::End)) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  // Header and body, N + 8 bytes, go to the reply and the CRC is dropped; for example, N = 5 in 15
  // bytes stores 13.
  return reply->storeReplyData(in, kHeaderLength + n);
}

uint32_t ModuleFrame::wrap(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  if (request == nullptr || outLength == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  std::vector<uint8_t> frame;
  uint32_t rc;
  // The name selects the path and dynamic_cast confirms the type; a name on a set of another type
  // gives ARGUMENTBAD instead of a wrong cast.
  if (request->isNamed(CmdSet_SModule::NAME)) {
    const auto* set = dynamic_cast<const CmdSet_SModule*>(request);
    if (set == nullptr) {
      return COS_ERR_ARGUMENTBAD;
    }
    rc = build(crypt, *set, frame);
  } else if (request->isNamed(CmdSet_SModuleBin::NAME)) {
    const auto* set = dynamic_cast<const CmdSet_SModuleBin*>(request);
    if (set == nullptr) {
      return COS_ERR_ARGUMENTBAD;
    }
    rc = buildBin(*set, frame);
  } else {
    return COS_ERR_CMDSET_NOT_SUPPORT;
  }
  if (rc != COS_OK) {
    return rc;
  }
  // The frame is local and freed on return; its bytes reach the caller only through deliverFrame's
  // out and outLength.
  return CmdProtocal::deliverFrame(frame.data(), frame.size(), out, outLength);
}

uint32_t ModuleFrame::unwrap(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (reply->isNamed(CmdSet_SModule::NAME)) {
    auto* set = dynamic_cast<CmdSet_SModule*>(reply);
    if (set == nullptr) {
      return COS_ERR_ARGUMENTBAD;
    }
    return parse(crypt, in, inLength, set);
  }
  // No cast is needed here, since parseBin takes the base CmdSet.
  if (reply->isNamed(CmdSet_SModuleBin::NAME)) {
    return parseBin(in, inLength, reply);
  }
  return COS_ERR_CMDSET_NOT_SUPPORT;
}
