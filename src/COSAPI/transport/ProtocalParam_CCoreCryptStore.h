/*
 * ProtocalParam_CCoreCryptStore: frame parameter record of the TF-card block-store link. It has no fields the
 * link reads; callers pass one built on the stack.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_CCORECRYPTSTORE_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_CCORECRYPTSTORE_H

#include "ProtocalParam.h"

class ProtocalParam_CCoreCryptStore : public ProtocalParam {
 public:
  ProtocalParam_CCoreCryptStore() = default;
  ~ProtocalParam_CCoreCryptStore() override = default;
};

#endif
