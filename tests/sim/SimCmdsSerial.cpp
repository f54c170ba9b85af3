// Serial-only commands of the simulated module.
#include "SimCmdsSerial.h"

#include <string>

#include "SimCommands.h"
#include "SimFpModule.h"

namespace {
SimReply status(uint8_t s) {
  SimReply r;
  r.status = s;
  return r;
}

SimReply calibrate(SimFpModule& module, const SimRequest& request) {
  if (request.data.size() != 200) return status(kSimStatusBadCommand);
  for (size_t i = 0; i < request.data.size(); ++i) {
    // Byte i must be 0x55 at even i and 0xAA at odd i; one wrong byte rejects the request and
    // leaves the calibrated mark unset.
    if (request.data[i] != (i % 2 == 0 ? 0x55 : 0xAA)) return status(kSimStatusBadCommand);
  }
  module.config().extra["serial.calibrated"] = "1";
  return status(kSimStatusOk);
}

SimReply speed(SimFpModule& module, const SimRequest& request) {
  if (request.data.size() != 1 || request.data[0] > 4) return status(kSimStatusBadCommand);
  // Stored as decimal text, so code 3 becomes "3".
  module.config().extra["serial.speed_code"] = std::to_string(request.data[0]);
  return status(kSimStatusOk);
}

SimReply writeSerial(SimFpModule& module, const SimRequest& request) {
  if (request.data.empty() || request.data.size() > 32) return status(kSimStatusBadCommand);
  // The bytes replace the serial number as characters; A1 pads it with zeros to 32.
  module.config().serial.assign(request.data.begin(), request.data.end());
  return status(kSimStatusOk);
}

SimReply erase80(SimFpModule&, const SimRequest& request) {
  return status(request.data == SimSerial80EraseGuard() ? kSimStatusOk : kSimStatusBadCommand);
}
}  // namespace

SimBytes SimSerial80EraseGuard() {
  SimBytes guard(128);
  // For i = 0 this is 0x3C xor 0x96 = 0xAA; for i = 1 it is 0x49 xor 0x96 = 0xDF.
  for (size_t i = 0; i < guard.size(); ++i) guard[i] = static_cast<uint8_t>(((0x3C + 13 * i) % 256) ^ 0x96);
  return guard;
}

void SimRegisterSerialCommands(SimCommandTable& table) {
  table.set(0xA5, calibrate);
  table.set(0xA0, speed);
  table.set(0xA2, writeSerial);
}

void SimRegisterSerial80Erase(SimCommandTable& table) {
  table.set(0xFE, erase80);
  // Must follow the line above, because the self-test registration takes the FE then in the table
  // as its fallback for any other data.
  SimRegisterSelfTestCommands(table);  // FE [00], [01], [02] stay the self-tests
}
