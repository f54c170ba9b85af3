// Self-test commands of the simulated module, on top of the maintenance
// family's FE (erase):
//   FE [01] / FE [02]  SM4 self-test: the status `selftest.test_status`
//   FE [00]            SM2 self-test: that status and, on success, the bytes
//                      of `selftest.sm2` (hex)
//   08                 device check: the status `selftest.check_status`
// Statuses are hex bytes, 00 by default. FE with any other data is the erase.
#include <optional>
#include <string>

#include "SimCommands.h"
#include "SimFpModule.h"

namespace {
/* The default SM2 self-test answer: 32 bytes 0x20 0x21 ... */
SimBytes defaultSm2() {
  SimBytes b(32);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x20 + i);
  return b;
}

uint8_t configuredStatus(SimFpModule& m, const char* key) {
  const auto bytes = SimFromHex(m.config().get(key, "00"));
  return bytes && bytes->size() == 1 ? (*bytes)[0] : kSimStatusBadCommand;
}

SimReply deviceCheck(SimFpModule& m, const SimRequest& q) {
  if (!q.data.empty()) return SimStatusReply(kSimStatusBadCommand);
  return SimStatusReply(configuredStatus(m, "selftest.check_status"));
}
}  // namespace

void SimRegisterSelfTestCommands(SimCommandTable& table) {
  const SimCommandHandler* found = table.find(0xFE);
  const SimCommandHandler erase = found ? *found : SimCommandHandler{};
  table.set(0xFE, [erase](SimFpModule& m, const SimRequest& q) {
    if (q.data.size() != 1 || q.data[0] > 0x02) {
      return erase ? erase(m, q) : SimStatusReply(kSimStatusBadCommand);
    }
    SimReply r = SimStatusReply(configuredStatus(m, "selftest.test_status"));
    if (q.data[0] == 0x00 && r.status == kSimStatusOk) {
      const std::string text = m.config().get("selftest.sm2");
      const std::optional<SimBytes> data = text.empty() ? defaultSm2() : SimFromHex(text);
      if (!data) return SimStatusReply(kSimStatusBadCommand);
      r.data = *data;
    }
    return r;
  });
  table.set(0x08, deviceCheck);
}
