/*
 * SerialLoaderExchange: one module command of a serial loader through the
 * serial module link's generic exchange (one attempt, plain, the context
 * given). Returns the link's code, else the reply's return byte mapped with
 * RecvParser_SModule. `reply` receives its reply buffer here.
 */
#ifndef COSAPI_MODULES_SERIALLOADEREXCHANGE_H
#define COSAPI_MODULES_SERIALLOADEREXCHANGE_H

#include <cstdint>

#include "COSDeviceContext.h"

class BaseAPIEx_SerialFPModule;
class CmdSet_SModule;

class SerialLoaderExchange {
 public:
  static uint32_t send(BaseAPIEx_SerialFPModule* link, void* handle, const _cosDeviceContext* context,
                       uint8_t command, const uint8_t* data, uint64_t length, CmdSet_SModule& reply);
};

#endif
