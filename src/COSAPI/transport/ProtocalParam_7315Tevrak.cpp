/*
 * Defines the two four-byte frame markers, stored without terminators.
 */
#include "ProtocalParam_7315Tevrak.h"

const uint8_t ProtocalParam_7315Tevrak::m_magic_number_send[4] = {'S', 'A', 'F', 'E'};
const uint8_t ProtocalParam_7315Tevrak::m_magic_number_recv[4] = {'E', 'F', 'A', 'S'};
