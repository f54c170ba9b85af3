/*
 * ProtocalParam_Plover: frame parameter record of the Plover sector links;
 * the fields and rules of ProtocalParam_SafeDisk, with the reply-length flag
 * read: a read asks for m_replyLength bytes when the flag is nonzero, else
 * for one 512-byte packet.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_PLOVER_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_PLOVER_H

#include "ProtocalParam_SafeDisk.h"

class ProtocalParam_Plover : public ProtocalParam_SafeDisk {};

#endif
