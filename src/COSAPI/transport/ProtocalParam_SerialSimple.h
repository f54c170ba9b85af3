/*
 * ProtocalParam_SerialSimple: frame parameter record of the raw serial link. It has no fields the
 * link reads; callers pass one built on the stack.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_SERIALSIMPLE_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_SERIALSIMPLE_H

#include "ProtocalParam.h"

class ProtocalParam_SerialSimple : public ProtocalParam {
 public:
  ProtocalParam_SerialSimple() = default;
  ~ProtocalParam_SerialSimple() override = default;
};

#endif
