// Device information commands of the simulated module.
#include "SimCommands.h"
#include "SimFpModule.h"

namespace {
SimReply badCommand() {
  SimReply r;
  r.status = kSimStatusBadCommand;
  return r;
}

/* A1: version (4 bytes), two 1-byte device values, serial number (32 bytes,
 * zero-padded): 38 bytes; 37 under the truncation fault. */
SimReply deviceInfo(SimFpModule& module, const SimRequest& request) {
  if (!request.data.empty()) return badCommand();
  SimModuleConfig& c = module.config();
  SimReply r;
  r.data = c.version;
  r.data.resize(4, 0);
  r.data.push_back(c.value1);
  r.data.push_back(c.value2);
  SimBytes sn(32, 0);
  for (size_t i = 0; i < c.serial.size() && i < sn.size(); ++i) sn[i] = static_cast<uint8_t>(c.serial[i]);
  r.data.insert(r.data.end(), sn.begin(), sn.end());
  if (SimTakeFault(c.faults.truncatedA1)) r.data.pop_back();
  return r;
}

/* A7: 64 bytes, the product identifier big-endian in bytes 0-1. */
SimReply productId(SimFpModule& module, const SimRequest& request) {
  if (!request.data.empty()) return badCommand();
  SimReply r;
  SimPutBe16(r.data, module.config().productId);
  r.data.resize(64, 0);
  return r;
}

/* A9: the information text, no terminator. */
SimReply infoText(SimFpModule& module, const SimRequest& request) {
  if (!request.data.empty()) return badCommand();
  SimReply r;
  r.data.assign(module.config().text.begin(), module.config().text.end());
  return r;
}

/* B7: one byte, the enrolment touch count; empty under the fault. */
SimReply enrollCount(SimFpModule& module, const SimRequest& request) {
  if (!request.data.empty()) return badCommand();
  SimReply r;
  if (!SimTakeFault(module.config().faults.emptyB7)) r.data.push_back(module.config().enrollCount);
  return r;
}

/* FC: the device data block as configured. */
SimReply dataBlock(SimFpModule& module, const SimRequest& request) {
  if (!request.data.empty()) return badCommand();
  SimReply r;
  r.data = module.config().dataBlock;
  return r;
}
}  // namespace

void SimRegisterDeviceInfoCommands(SimCommandTable& table) {
  table.set(0xA1, deviceInfo);
  table.set(0xA7, productId);
  table.set(0xA9, infoText);
  table.set(0xB7, enrollCount);
  table.set(0xFC, dataBlock);
}
