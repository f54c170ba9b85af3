/*
 * Commands that only the serial fingerprint modules answer:
 *   A5  link calibration: exactly 200 bytes alternating 55 AA (from 55);
 *       remembered as extra["serial.calibrated"] = "1";
 *   A0  serial speed: one code byte 0..4 (9600 .. 115200 bit/s), remembered
 *       as extra["serial.speed_code"];
 *   A2  serial number: 1 to 32 bytes, become the module's serial number.
 * Anything else in their data is answered 0xFC. A test adds them to a
 * module's table (they are not part of SimRegisterModuleCommands, a USB
 * module does not know them).
 *
 * The serial 80 match-on-host module erases (FE) only with an erase guard of
 * its own: byte i is (0x3C + 13 * i) mod 256 xor 0x96, 128 bytes.
 */
#ifndef KO_SIM_CMDSSERIAL_H
#define KO_SIM_CMDSSERIAL_H

#include "SimCommandTable.h"

void SimRegisterSerialCommands(SimCommandTable& table);
/* FE as the serial 80 module answers it (replaces the family's). */
void SimRegisterSerial80Erase(SimCommandTable& table);
SimBytes SimSerial80EraseGuard();

#endif
