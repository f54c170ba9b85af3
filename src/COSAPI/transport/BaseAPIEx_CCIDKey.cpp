/*
 * CCID transport for one APDU exchange. The request is framed by CmdProtocal_CCIDKey into a
 * malloc'd buffer and sent through DeviceIo, and the answer is unwrapped into the reply set. The
 * anonymous-namespace helpers allocate the buffers, run one exchange with error conversion, find
 * where an APDU's Le field lies and rewrite it. sendCommand chains them to handle the 6C xx and 61
 * xx answers. resetReader is independent of the framing.
 */
#include "BaseAPIEx_CCIDKey.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CmdProtocal_CCIDKey.h"
#include "CmdSet_Apdu.h"
#include "COSCommon.h"
#include "DeviceIo.h"

namespace {

// Both the command and the answer buffer have this size, and patchLe and the GET RESPONSE
// gathering are bounded by it.
constexpr uint32_t kBufferSize = static_cast<uint32_t>(CmdSet::kReplyBufferSize);

// Lets unique_ptr release malloc'd memory with free on every early return of sendCommand.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Yields an empty Buffer when malloc fails; sendCommand checks for it and returns HOST_MEMORY.
Buffer allocate() { return Buffer(static_cast<uint8_t*>(std::malloc(kBufferSize))); }

uint32_t exchange(void* dev, const _deviceContext* ctx, const uint8_t* command, uint32_t commandLength,
                  uint8_t* reply, uint32_t* replyLength) {
  *replyLength = kBufferSize;
  uint32_t code = DeviceIo_SendCmd_Ex(dev, ctx, command, commandLength, reply, replyLength);
  return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code);
}

/* Where the Le field of a serialised APDU lies: `append` when the APDU has
 * none (it is added), else at the end with `width` bytes. */
struct LeField {
  bool append;
  unsigned width;
};

/* The Le field as the set's own form writes it. */
LeField leOfSet(const CmdSet_Apdu& set) {
  // Only cases 2 and 4 already carry an Le. For cases 1 and 3 the field is marked to be appended.
  bool hasLe = set.m_case == 2 || set.m_case == 4;
  // A short APDU uses one byte and any other length form uses two.
  unsigned width = set.lengthForm() == CmdSet_Apdu::LENGTH_SHORT ? 1 : 2;
  return {!hasLe, width};
}

/* The Le field of raw APDU bytes, read from the ISO 7816 structure; bytes of
 * no recognisable case are treated as ending in a one-byte Le. */
LeField leOfBytes(const uint8_t* a, uint32_t n) {
  // The ISO 7816 cases are recognised by total length. For example, 00 A4 04 00 02 3F 00 has n=7
  // and a[4]=2, so n==5+2 marks case 3 short and one Le byte is appended.
  if (n == 4) return {true, 1};                                   // case 1
  if (n == 5) return {false, 1};                                  // case 2 short
  if (n > 5 && a[4] != 0) {
    if (n == 5u + a[4]) return {true, 1};                         // case 3 short
    if (n == 6u + a[4]) return {false, 1};                        // case 4 short
  }
  // 00 at offset 4 followed by two bytes is an extended Le alone.
  if (n == 7 && a[4] == 0) return {false, 2};                     // case 2 extended
  if (n > 7 && a[4] == 0) {
    // The extended Lc is big-endian in bytes 5 and 6. An Lc of zero matches no extended case.
    uint32_t lc = static_cast<uint32_t>(a[5]) << 8 | a[6];
    if (lc != 0 && n == 7 + lc) return {true, 2};                 // case 3 extended
    if (lc != 0 && n == 9 + lc) return {false, 2};                // case 4 extended
  }
  // Unrecognised bytes fall back to overwriting the last byte.
  return {false, 1};
}

/* Rewrites the Le of command[0, *length) to `le` (6C's SW2; 0 means 256). */
uint32_t patchLe(uint8_t* command, uint32_t* length, LeField field, uint8_t le, bool littleEndian) {
  uint32_t n = *length;
  if (field.append) {
    // An appended Le must still fit in the command buffer.
    if (n + field.width > kBufferSize) return COS_ERR_ARGUMENTBAD;
    n += field.width;
  } else if (n < field.width) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (field.width == 1) {
    // SW2 is written as it is; in a short Le, 0 already stands for 256.
    command[n - 1] = le;
  } else {
    // Two-byte form: 0 becomes 256 (0x0100). For example, le=0x20 gives 00 20, or 20 00 when
    // little-endian.
    uint16_t value = le == 0 ? 256 : le;
    uint8_t hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value & 0xFF);
    command[n - 2] = littleEndian ? lo : hi;
    command[n - 1] = littleEndian ? hi : lo;
  }
  *length = n;
  return COS_OK;
}

}  // namespace

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() { m_protocal.reset(new (std::nothrow) CmdProtocal_CCIDKey); }

uint32_t BaseAPIEx_CCIDKey::resetReader(void* dev, const _cosDeviceContext* ctx, uint8_t* atr, uint32_t* atrLength) {
  _deviceContext context;
  // A null context stays null for the transport instead of being converted.
  const _deviceContext* pass = nullptr;
  if (ctx != nullptr) {
    init_devctx(ctx, &context);
    pass = &context;
  }
  uint32_t code = DeviceIo_Reset_Ex(dev, pass, atr, atrLength);
  return code == DEVIO_OK ? COS_OK : COSCommon_DeviceIoRetConvert(code);
}

uint32_t BaseAPIEx_CCIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                       const ProtocalParam_CCIDKey*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      const ProtocalParam_CCIDKey*, const CmdSet*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam*, const ProtocalParam_CCIDKey* params,
                                        const CmdSet* request, CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  // Null when the nothrow allocation in the constructor failed.
  if (protocal == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  _deviceContext context;
  // Converted once and reused by every exchange of this call, resends and GET RESPONSE included.
  init_devctx(ctx, &context);

  Buffer command = allocate();
  Buffer answer = allocate();
  if (!command || !answer) {
    return COS_ERR_HOST_MEMORY;
  }
  // In: the buffer's capacity. Out: the framed length.
  uint64_t wrapped = kBufferSize;
  uint32_t code = protocal->wrapCmd(crypt, params, request, command.get(), &wrapped);
  if (code != COS_OK) {
    return code;
  }
  uint32_t commandLength = static_cast<uint32_t>(wrapped);
  uint32_t answerLength = 0;
  code = exchange(dev, &context, command.get(), commandLength, answer.get(), &answerLength);
  if (code != COS_OK) {
    return code;
  }
  // Fewer than two bytes cannot hold a status word.
  if (answerLength < 2) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  uint8_t sw1 = answer.get()[answerLength - 2];
  uint8_t sw2 = answer.get()[answerLength - 1];

  // 6C xx: the command is resent once with Le = SW2. That second answer is unwrapped as it is,
  // even if it is again 6C or 61.
  if (sw1 == 0x6C) {
    const auto* apdu = dynamic_cast<const CmdSet_Apdu*>(request);
    // The set's own length form is preferred. The raw bytes are parsed only when the request is
    // not an APDU set.
    LeField field = apdu != nullptr ? leOfSet(*apdu) : leOfBytes(command.get(), commandLength);
    // Little-endian Le applies only to the LENGTH_EXTENDED_LE form; raw bytes are always
    // big-endian.
    bool littleEndian = apdu != nullptr && apdu->lengthForm() == CmdSet_Apdu::LENGTH_EXTENDED_LE;
    code = patchLe(command.get(), &commandLength, field, sw2, littleEndian);
    if (code != COS_OK) {
      return code;
    }
    code = exchange(dev, &context, command.get(), commandLength, answer.get(), &answerLength);
    if (code != COS_OK) {
      return code;
    }
    return protocal->unwrapCmd(crypt, params, answer.get(), answerLength, reply);
  }

  // Any status other than 61 or 6C, success and errors alike, is unwrapped without a further
  // exchange.
  if (sw1 != 0x61) {
    return protocal->unwrapCmd(crypt, params, answer.get(), answerLength, reply);
  }

  // 61 xx: gather the rest with GET RESPONSE. The collected data goes into
  // `command`, which is no longer needed; each answer into `answer`.
  uint8_t* collected = command.get();
  uint64_t collectedLength = 0;
  // The first GET RESPONSE asks for the SW2 of the 61 answer.
  uint8_t le = sw2;
  for (uint32_t requests = 0;; ++requests) {
    // Stops a device that keeps answering 61 after kMaxGetResponse requests.
    if (requests == kMaxGetResponse) {
      return COS_ERR_RECEIVE_DATA_INVALID;
    }
    // Each request's Le is the SW2 of the previous answer.
    const uint8_t getResponse[5] = {0x00, 0xC0, 0x00, 0x00, le};
    code = exchange(dev, &context, getResponse, sizeof getResponse, answer.get(), &answerLength);
    if (code != COS_OK) {
      return code;
    }
    if (answerLength < 2) {
      return COS_ERR_RECEIVE_DATA_INVALID;
    }
    uint32_t data = answerLength - 2;
    // Two bytes stay reserved so the final status word still fits after the data.
    if (collectedLength + data + 2 > kBufferSize) {
      return COS_ERR_RECEIVE_DATA_INVALID;
    }
    // Only the data is kept; each intermediate 61 status word is dropped.
    std::memcpy(collected + collectedLength, answer.get(), data);
    collectedLength += data;
    sw1 = answer.get()[answerLength - 2];
    sw2 = answer.get()[answerLength - 1];
    if (sw1 != 0x61) {
      break;
    }
    le = sw2;
  }
  // The last status word is appended after the gathered data, so unwrapCmd receives an ordinary
  // answer.
  collected[collectedLength] = sw1;
  collected[collectedLength + 1] = sw2;
  return protocal->unwrapCmd(crypt, params, collected, collectedLength + 2, reply);
}
