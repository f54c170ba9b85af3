// Device commands of the simulated token: label (02), device information
// (04), PIN state (14) and clearing the security state (1C).
#include "SimSkfToken.h"

void SimSkfRegisterDeviceCommands(SimSkfToken&) {}
