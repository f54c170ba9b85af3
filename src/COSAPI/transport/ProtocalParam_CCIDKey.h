/*
 * ProtocalParam_CCIDKey: frame parameter record of the CCID key link. It has
 * no fields; the APDU treatments only require one to be passed (callers build
 * it on the stack).
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_CCIDKEY_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_CCIDKEY_H

#include "ProtocalParam.h"

class ProtocalParam_CCIDKey : public ProtocalParam {
 public:
  ProtocalParam_CCIDKey() = default;
  ~ProtocalParam_CCIDKey() override = default;
};

#endif
