// FIDO-authenticator data of the simulated module (a module made with
// `qdrn = 1`; on other modules A5 and A6 keep their meaning). Everything lives
// in the module's settings as hex text, so a test can preset a reply or look
// at what the host stored:
//   qdrn.self            50 [32 bytes]
//   qdrn.template.N      51 [N, template] / 52 [N]
//   qdrn.hash.N          53 [N, 32 bytes] / 54 [N]
//   qdrn.name.N          55 [N, 96 bytes] / 56 [N]: answered as stored
//   qdrn.multi_finger    A6 [55 or FF] / A5: answered as stored (FF at first)
// 5F answers its own data (an echo of the FIDO command). A slot never written
// answers no data; malformed requests answer FC.
#include <string>

#include "SimCommands.h"
#include "SimFpModule.h"

namespace {
const SimReply kBadData = SimStatusReply(kSimStatusBadCommand);

std::string slotKey(const char* what, uint8_t slot) { return std::string("qdrn.") + what + "." + std::to_string(slot); }

void store(SimFpModule& m, const std::string& key, SimBytes::const_iterator from, SimBytes::const_iterator to) {
  m.config().extra[key] = SimToHex(SimBytes(from, to));
}

SimReply stored(SimFpModule& m, const std::string& key, const char* fallback = "") {
  SimReply r;
  const auto bytes = SimFromHex(m.config().get(key, fallback));
  if (!bytes) return kBadData;
  r.data = *bytes;
  return r;
}

/* 51, 53, 55: [slot] + exactly `size` bytes (any number above 0 when 0). */
SimCommandHandler setter(const char* what, size_t size) {
  return [what, size](SimFpModule& m, const SimRequest& q) {
    if (q.data.size() < 2 || (size != 0 && q.data.size() != size + 1)) return kBadData;
    store(m, slotKey(what, q.data[0]), q.data.begin() + 1, q.data.end());
    return SimStatusReply(kSimStatusOk);
  };
}

/* 52, 54, 56: [slot]. */
SimCommandHandler getter(const char* what) {
  return [what](SimFpModule& m, const SimRequest& q) {
    if (q.data.size() != 1) return kBadData;
    return stored(m, slotKey(what, q.data[0]));
  };
}
}  // namespace

void SimRegisterQdrnCommands(SimCommandTable& table) {
  table.set(0x50, [](SimFpModule& m, const SimRequest& q) {
    if (q.data.size() != 32) return kBadData;
    store(m, "qdrn.self", q.data.begin(), q.data.end());
    return SimStatusReply(kSimStatusOk);
  });
  table.set(0x51, setter("template", 0));
  table.set(0x52, getter("template"));
  table.set(0x53, setter("hash", 32));
  table.set(0x54, getter("hash"));
  table.set(0x55, setter("name", 96));
  table.set(0x56, getter("name"));
  table.set(0x5F, [](SimFpModule&, const SimRequest& q) {
    SimReply r;
    r.data = q.data;
    return r;
  });
  table.set(0xA6, [](SimFpModule& m, const SimRequest& q) {
    if (q.data.size() != 1 || (q.data[0] != 0x55 && q.data[0] != 0xFF)) return kBadData;
    store(m, "qdrn.multi_finger", q.data.begin(), q.data.end());
    return SimStatusReply(kSimStatusOk);
  });
  table.set(0xA5, [](SimFpModule& m, const SimRequest& q) {
    if (!q.data.empty()) return kBadData;
    return stored(m, "qdrn.multi_finger", "FF");
  });
}

bool SimIsQdrnModule(const SimModuleConfig& config) { return config.get("qdrn") == "1"; }
