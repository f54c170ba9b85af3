// Commands of the simulated match-on-host module (module.kind = moh); the
// sensor state behind them is SimMohSensor's. They replace the match-on-card
// meanings of 46, 47 and F2.
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimMohSensor.h"

namespace {
const SimReply kBadData = SimStatusReply(kSimStatusBadCommand);

// Recomputed from the module's config on every request, so a test that changes the config between
// requests affects the next one.
SimMohSensor::Settings settings(SimFpModule& m) { return SimMohSensor::settingsOf(m.config()); }

SimReply arm(SimFpModule& m, const SimRequest& q) {
  // Only the single byte 01 arms the sensor; empty or any other data answers FC and leaves the
  // sensor as it was.
  if (q.data != SimBytes{0x01}) return kBadData;
  m.moh().arm();
  return SimStatusReply(kSimStatusOk);
}

SimReply fetch(SimFpModule& m, const SimRequest& q) {
  if (!q.data.empty()) return kBadData;
  SimReply r;
  r.status = m.moh().fetch(m.fingers(), settings(m), &r.data);
  return r;
}

SimReply frame(SimFpModule& m, const SimRequest& q) {
  // One data byte is required, but its value is not used.
  if (q.data.size() != 1) return kBadData;
  SimReply r;
  r.data = m.moh().frame(m.fingers(), settings(m));
  return r;
}

SimReply readParams(SimFpModule& m, const SimRequest& q) {
  if (!q.data.empty()) return kBadData;
  const auto& p = m.moh().params();
  SimReply r;
  r.data.assign(p.begin(), p.end());
  // Under shortParams the reply is exactly two bytes.
  if (settings(m).shortParams) r.data.resize(2);
  return r;
}

SimReply writeParams(SimFpModule& m, const SimRequest& q) {
  if (q.data.size() != 16) return kBadData;
  // All 16 bytes must be present, yet only the first three are kept.
  m.moh().setParams({q.data[0], q.data[1], q.data[2]});
  return SimStatusReply(kSimStatusOk);
}

SimReply stop(SimFpModule& m, const SimRequest& q) {
  if (!q.data.empty()) return kBadData;
  m.moh().disarm();
  // Also aborts the finger state; that status is dropped, and the reply is always success.
  m.fingers().abort();
  return SimStatusReply(kSimStatusOk);
}
}  // namespace

void SimRegisterMohCommands(SimCommandTable& table) {
  table.set(0x20, arm);
  table.set(0x21, fetch);
  table.set(0x22, frame);
  table.set(0x46, readParams);
  table.set(0x47, writeParams);
  table.set(0xF2, stop);
}
