/*
 * ProtocalParam_CCore: frame parameter record of the TF-card secure-element link. It has no fields the
 * link reads; callers pass one built on the stack.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_CCORE_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_CCORE_H

#include "ProtocalParam.h"

class ProtocalParam_CCore : public ProtocalParam {
 public:
  ProtocalParam_CCore() = default;
  ~ProtocalParam_CCore() override = default;
};

#endif
