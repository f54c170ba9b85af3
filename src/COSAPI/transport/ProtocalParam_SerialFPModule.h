/*
 * ProtocalParam_SerialFPModule: frame parameters of the serial module link.
 * A plain record; the link reads no field of it. Callers pass one or null.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_SERIALFPMODULE_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_SERIALFPMODULE_H

struct ProtocalParam_SerialFPModule {};

#endif
