/*
 * Carries one command and its answer over the security-element link. sendCommand wraps the request
 * through the link's framing object and writes it once. It then polls with reads until a tagged
 * answer unwraps to a result other than busy, or until the read budget runs out. The other two
 * sends are refused outright. Buffers are allocated for each call, so calls share no buffer state.
 */
#include "BaseAPIEx_7315Tevrak.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "CmdProtocal_7315Tevrak.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "DeviceIo.h"

// Nothrow allocation: if it fails, the framing object stays null and every sendCommand answers
// ARGUMENTBAD.
BaseAPIEx_7315Tevrak::BaseAPIEx_7315Tevrak() { m_protocal.reset(new (std::nothrow) CmdProtocal_7315Tevrak); }

uint32_t BaseAPIEx_7315Tevrak::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                          const CmdControlParam*, const ProtocalParam_7315Tevrak*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_7315Tevrak::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                         const CmdControlParam*, const ProtocalParam_7315Tevrak*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_7315Tevrak::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, const ProtocalParam_7315Tevrak* params,
                                           const CmdSet* request, CmdSet* reply) {
  CmdProtocal* protocal = m_protocal.get();
  if (protocal == nullptr || params == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  _deviceContext context;
  init_devctx(ctx, &context);

  std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kFrameSize]);
  std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kReadSize]);
  if (!frame || !answer) {
    return COS_ERR_HOST_MEMORY;
  }
  // In-out: the room on entry and the real frame length on return, which is the length written.
  uint64_t frameLength = kFrameSize;
  uint32_t code = protocal->wrapCmd(crypt, params, request, frame.get(), &frameLength);
  if (code != COS_OK) {
    return code;
  }

  context.mode = 1;
  code = DeviceIo_SendCmd_Ex(dev, &context, frame.get(), static_cast<uint32_t>(frameLength), nullptr, nullptr);
  if (code != DEVIO_OK) {
    return COSCommon_DeviceIoRetConvert(code);
  }

  context.mode = 2;
  for (uint32_t read = 1;; ++read) {
    // Reset every round because the transport overwrites it with the received count.
    uint32_t answerLength = kReadSize;
    code = DeviceIo_SendCmd_Ex(dev, &context, nullptr, 0, answer.get(), &answerLength);
    if (code != DEVIO_OK) {
      return COSCommon_DeviceIoRetConvert(code);
    }
    // Clamped so that the magic check, the unwrap and the hex dump stay inside the answer buffer.
    if (answerLength > kReadSize) {
      answerLength = kReadSize;
    }
    if (answerLength >= 4 && std::memcmp(answer.get(), ProtocalParam_7315Tevrak::m_magic_number_recv, 4) == 0) {
      code = protocal->unwrapCmd(crypt, params, answer.get(), answerLength, reply);
      if (code != COS_ERR_DEV_BUSY) {
        return code;
      }
    } else {
      // Sized 44: 18 for the prefix, 24 for up to 12 hex pairs, then one line feed and the
      // terminator.
      char line[18 + 12 * 2 + 2] = "invalid response: ";
      size_t at = std::strlen(line);
      for (uint32_t i = 0; i < answerLength && i < 12; ++i) {
        std::snprintf(line + at, sizeof line - at, "%02x", answer.get()[i]);
        at += 2;
      }
      line[at++] = '\n';
      line[at] = '\0';
      std::fputs(line, stdout);
      std::fflush(stdout);
    }
    if (read == kMaxReads) {
      return COS_ERR_DEV_TIMEOUT;
    }
    CommUtil_Sleep(static_cast<int32_t>(read));
  }
}
