/*
 * Registration of the simulated module's command families. Each family lives
 * in a file of its own (SimCmds*.cpp) and adds its handlers to a table;
 * SimRegisterModuleCommands installs every family, and is what a new
 * SimFpModule starts with.
 *
 * Return bytes the handlers use: 0x00 success, 0xFC command not understood
 * (also for missing or malformed data, a wrong guard word and a session key
 * that does not decrypt), 0xFF CRC error in the request.
 *
 * Every handler answers in the mode of its request (SimFpModule enciphers the
 * reply exactly when the request was enciphered), and any command may come at
 * any time: a fresh A1 / B1 / B5 handshake on a keyed module simply starts
 * over.
 */
#ifndef KO_SIM_COMMANDS_H
#define KO_SIM_COMMANDS_H

#include "SimCommandTable.h"

constexpr uint8_t kSimStatusOk = 0x00;
constexpr uint8_t kSimStatusBadCommand = 0xFC;
constexpr uint8_t kSimStatusCrcError = 0xFF;

/* The module's guard words: FD (boot loader) wants the 4 loader bytes, FE
 * (erase) the 128 erase bytes, exactly. Byte i of the erase guard is
 * (0x5A + 7 * i) mod 256 xor 0xC3. */
extern const SimBytes kSimLoaderGuard;
SimBytes SimEraseGuard();

/* A reply of a return byte and no data. */
inline SimReply SimStatusReply(uint8_t status) {
  SimReply r;
  r.status = status;
  return r;
}

void SimRegisterModuleCommands(SimCommandTable& table);

/* Consumes one use of a fault counter: -1 fires always, N > 0 fires N times. */
bool SimTakeFault(int& counter);

/* Device information: A1, A7, A9, B7, FC. */
void SimRegisterDeviceInfoCommands(SimCommandTable& table);
/* Channel and identity: B1 (IV), B5 (SM2-wrapped session key), B0 (plain key
 * import), B4 (SM2 signature). */
void SimRegisterSessionCommands(SimCommandTable& table);
/* Maintenance: B2 (format), FD (boot loader), FE (erase). */
void SimRegisterMaintenanceCommands(SimCommandTable& table);
/* Self-tests: FE [00], [01], [02] (other FE data: the erase above), 08
 * (SimCmdsSelfTest.cpp). */
void SimRegisterSelfTestCommands(SimCommandTable& table);
/* FIDO-authenticator data: 50-56, 5F, and A5 / A6 as the multi-finger flag
 * (SimCmdsQdrn.cpp); SimFpModule adds it, over the slot data area's A5 / A6,
 * when the module is made with `qdrn = 1`. */
void SimRegisterQdrnCommands(SimCommandTable& table);
struct SimModuleConfig;
bool SimIsQdrnModule(const SimModuleConfig& config);
/* Fingerprint slots and captures: 1F, 31, 32, 33, F1, F2, 0C, 0D, 40,
 * 43-45, A3 (SimFingerState). */
void SimRegisterFingerprintCommands(SimCommandTable& table);
/* The match-on-host sensor (SimMohSensor): 20, 21, 22, 46, 47, F2 over the
 * match-on-card family; SimFpModule adds it when module.kind is moh. */
void SimRegisterMohCommands(SimCommandTable& table);

#endif
