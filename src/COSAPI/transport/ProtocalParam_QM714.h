/*
 * ProtocalParam_QM714: report parameters of the HID lock module and its
 * loader: as ProtocalParam_HIDKey but without the extra read.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_QM714_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_QM714_H

#include "ProtocalParam_HIDKey.h"

class ProtocalParam_QM714 : public ProtocalParam_HIDKey {
 public:
  ProtocalParam_QM714() { m_extraRead = 0; }
};

#endif
