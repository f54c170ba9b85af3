/*
 * ProtocalParam_7315TevrakCustom: the radio-device record of the self-test
 * commands (command word 0x0570). Adds no field.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_7315TEVRAKCUSTOM_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_7315TEVRAKCUSTOM_H

#include "ProtocalParam_7315Tevrak.h"

class ProtocalParam_7315TevrakCustom : public ProtocalParam_7315Tevrak {
 public:
  using ProtocalParam_7315Tevrak::ProtocalParam_7315Tevrak;
  ~ProtocalParam_7315TevrakCustom() override = default;
};

#endif
