#include "SimCommands.h"

void SimRegisterModuleCommands(SimCommandTable& table) {
  SimRegisterDeviceInfoCommands(table);
}
