// Maintenance commands of the simulated module: format, hand-over to the boot
// loader and erase of the user firmware. The module only acknowledges them;
// tests read what was asked from the request history.
#include "SimCommands.h"
#include "SimFpModule.h"

namespace {
SimReply status(uint8_t s) {
  SimReply r;
  r.status = s;
  return r;
}

SimReply format(SimFpModule&, const SimRequest& request) {
  return status(request.data.empty() ? kSimStatusOk : kSimStatusBadCommand);
}

SimReply toLoader(SimFpModule&, const SimRequest& request) {
  return status(request.data == kSimLoaderGuard ? kSimStatusOk : kSimStatusBadCommand);
}

SimReply erase(SimFpModule&, const SimRequest& request) {
  return status(request.data == SimEraseGuard() ? kSimStatusOk : kSimStatusBadCommand);
}
}  // namespace

void SimRegisterMaintenanceCommands(SimCommandTable& table) {
  table.set(0xB2, format);
  table.set(0xFD, toLoader);
  table.set(0xFE, erase);
}
