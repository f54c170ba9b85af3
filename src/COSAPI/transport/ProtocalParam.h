/*
 * ProtocalParam: polymorphic base of the per-call frame parameter records
 * (ProtocalParam_ + link name). API objects build them on the stack for each
 * call; the transport hands them to its framing object. No members.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_H

class ProtocalParam {
 public:
  ProtocalParam() = default;
  virtual ~ProtocalParam() = default;
};

#endif
