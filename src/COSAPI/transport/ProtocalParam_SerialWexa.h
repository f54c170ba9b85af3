/*
 * ProtocalParam_SerialWexa: frame parameter record of the serial text link. It has no fields the
 * link reads; callers pass one built on the stack.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_SERIALWEXA_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_SERIALWEXA_H

#include "ProtocalParam.h"

class ProtocalParam_SerialWexa : public ProtocalParam {
 public:
  ProtocalParam_SerialWexa() = default;
  ~ProtocalParam_SerialWexa() override = default;
};

#endif
