/*
 * WBFLoaderLink: the exchanges of the loaders on the WBF key link. Every
 * command goes through the transport's sendCommand without session key and
 * without control record, with a default ProtocalParam_WBFKey, and the
 * caller's context.
 *
 * Pass-through replies follow the library's size-query rule: a null output
 * buffer returns 0 with the reply's length; a buffer shorter than the reply
 * returns BUFFER_TOO_SMALL with the needed length; otherwise the reply is
 * copied and its length stored.
 */
#ifndef COSAPI_MODULES_WBFLOADERLINK_H
#define COSAPI_MODULES_WBFLOADERLINK_H

#include <cstdint>

#include "COSAPI_Records.h"

class BaseAPIEx_WBFKey;
class CmdSet;

class WBFLoaderLink {
 public:
  /* One exchange; `reply` receives its reply buffer here. No transport:
   * BASEAPI_INVALID. */
  static uint32_t exchange(BaseAPIEx_WBFKey* transport, void* handle, const void* context, const CmdSet& request,
                           CmdSet& reply);
  /* The caller's bytes as a caller-built module frame (COSAPI_CMDSET_SMODULE)
   * or a raw byte stream (COSAPI_CMDSET_BINSTREAM); other kinds
   * NOT_SUPPORTED. A missing transport, command or reply length:
   * BASEAPI_INVALID. */
  static uint32_t passThrough(BaseAPIEx_WBFKey* transport, void* handle, const void* context,
                              _COSAPI_CMDSET_TYPE kind, const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                              uint64_t* replyLength);
};

#endif
