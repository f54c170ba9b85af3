/*
 * ProtocalParam_SerialLockFPModule: frame parameters of the serial
 * lock-module link. A plain record; the link reads no field of it.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_SERIALLOCKFPMODULE_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_SERIALLOCKFPMODULE_H

struct ProtocalParam_SerialLockFPModule {};

#endif
