/*
 * CRC-16/KERMIT (reflected polynomial 0x1021, initial value 0, no final xor),
 * the check of the module frame. Computed bit by bit here, independently of
 * the table-driven code of the library.
 */
#ifndef KO_SIM_CRC16_H
#define KO_SIM_CRC16_H

#include <cstddef>
#include <cstdint>

uint16_t SimCrc16Kermit(const uint8_t* data, size_t length);

#endif
