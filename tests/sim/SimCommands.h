/*
 * Registration of the simulated module's command families. Each family lives
 * in a file of its own (SimCmds*.cpp) and adds its handlers to a table;
 * SimRegisterModuleCommands installs every family, and is what a new
 * SimFpModule starts with.
 *
 * Return bytes the handlers use: 0x00 success, 0xFC command not understood
 * (also for missing or malformed data), 0xFF CRC error in the request.
 */
#ifndef KO_SIM_COMMANDS_H
#define KO_SIM_COMMANDS_H

#include "SimCommandTable.h"

constexpr uint8_t kSimStatusOk = 0x00;
constexpr uint8_t kSimStatusBadCommand = 0xFC;
constexpr uint8_t kSimStatusCrcError = 0xFF;

void SimRegisterModuleCommands(SimCommandTable& table);

/* Device information: A1. */
void SimRegisterDeviceInfoCommands(SimCommandTable& table);

#endif
