/*
 * BaseAPIEx_CCoreCryptStore: transport of the TF-card block store. It owns a
 * CmdProtocal_CCoreCryptStore but never calls it: sendCommand hands the
 * caller's per-call context, which carries the sector request as its command
 * and argument, to the transport layer with no request and no reply bytes,
 * and returns the result as a library code. The records and sets are not
 * read. sendOutput and sendInput are not carried: NOT_SUPPORTED.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_CCORECRYPTSTORE_H
#define COSAPI_TRANSPORT_BASEAPIEX_CCORECRYPTSTORE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_CCoreCryptStore.h"

class CmdSet;

class BaseAPIEx_CCoreCryptStore : public BaseAPIEx {
 public:
  BaseAPIEx_CCoreCryptStore();
  ~BaseAPIEx_CCoreCryptStore() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_CCoreCryptStore* params,
                      const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_CCoreCryptStore* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_CCoreCryptStore* params,
                       const CmdSet* request, CmdSet* reply);
};

#endif
