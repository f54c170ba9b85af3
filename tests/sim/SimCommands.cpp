/*
 * Defines the guard words, the fault-counter rule and the order in which the standard command
 * families fill a table.
 */
#include "SimCommands.h"

const SimBytes kSimLoaderGuard = {0x4B, 0x4C, 0x44, 0x52};

SimBytes SimEraseGuard() {
  SimBytes g(128);
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(((0x5A + 7 * i) & 0xFF) ^ 0xC3);
  return g;
}

bool SimTakeFault(int& counter) {
  if (counter < 0) return true;
  if (counter == 0) return false;
  // A counter of 2 fires on two calls and then rests at 0.
  --counter;
  return true;
}

void SimRegisterModuleCommands(SimCommandTable& table) {
  SimRegisterDeviceInfoCommands(table);
  SimRegisterSessionCommands(table);
  SimRegisterMaintenanceCommands(table);
  // Runs after maintenance because it wraps the FE erase registered there.
  SimRegisterSelfTestCommands(table);
  SimRegisterFingerprintCommands(table);
}
