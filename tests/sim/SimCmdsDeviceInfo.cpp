// Device information commands of the simulated module.
#include "SimCommands.h"
#include "SimFpModule.h"

namespace {
/* A1: version (4 bytes), two 1-byte device values, serial number (32 bytes,
 * zero-padded): 38 bytes. */
SimReply deviceInfo(SimFpModule& module, const SimRequest&) {
  const SimModuleConfig& c = module.config();
  SimReply r;
  r.data = c.version;
  r.data.resize(4, 0);
  r.data.push_back(c.value1);
  r.data.push_back(c.value2);
  SimBytes sn(32, 0);
  for (size_t i = 0; i < c.serial.size() && i < sn.size(); ++i) sn[i] = static_cast<uint8_t>(c.serial[i]);
  r.data.insert(r.data.end(), sn.begin(), sn.end());
  return r;
}
}  // namespace

void SimRegisterDeviceInfoCommands(SimCommandTable& table) {
  table.set(0xA1, deviceInfo);
}
