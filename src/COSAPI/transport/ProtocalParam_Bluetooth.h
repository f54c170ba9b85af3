/*
 * ProtocalParam_Bluetooth: frame parameter record of the Bluetooth e-wallet link. It has no fields the
 * link reads; callers pass one built on the stack.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_BLUETOOTH_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_BLUETOOTH_H

#include "ProtocalParam.h"

class ProtocalParam_Bluetooth : public ProtocalParam {
 public:
  ProtocalParam_Bluetooth() = default;
  ~ProtocalParam_Bluetooth() override = default;
};

#endif
