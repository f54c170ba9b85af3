/*
 * Picks the command-set type for a raw HID pass-through by kind and hands the bytes to
 * RawPassThrough over the given transport. No crypt record is passed, so the request goes out
 * plain.
 */
#include "HidPassThrough.h"

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"
#include "ProtocalParam_HIDKey.h"
#include "RawPassThrough.h"

uint32_t HidPassThrough::send(BaseAPIEx_HIDKey* transport, void* handle, const void* context,
                              const ProtocalParam_HIDKey& params, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                              uint64_t length, uint8_t* reply, uint64_t* replyLength) {
  // The transport and reply length are checked again here with ARGUMENTBAD, so a caller that skips
  // its own check still gets an error code.
  if (!transport || !replyLength) return COS_ERR_ARGUMENTBAD;
  switch (kind) {
    case COSAPI_CMDSET_SMODULE:
      return RawPassThrough<CmdSet_SModuleBin>(transport, handle, context, nullptr, params, command, length, reply,
                                               replyLength);
    case COSAPI_CMDSET_BINSTREAM:
      return RawPassThrough<CmdSet_BinStream>(transport, handle, context, nullptr, params, command, length, reply,
                                              replyLength);
    default:
      // Every other kind, the APDU command sets included, is refused before anything is sent.
      return COS_ERR_NOT_SUPPORTED;
  }
}
