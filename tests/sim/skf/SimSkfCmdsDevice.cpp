// Device commands of the simulated token: label (02), device information
// (04), PIN state (14) and clearing the security state (1C).
#include "SimSkfToken.h"

namespace {

constexpr size_t kLabelAt = 132;
constexpr size_t kLabelMax = 32;

/* 02: at most 32 bytes, stored zero-padded in the record. */
SimSkfAnswer setLabel(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.data.size() > kLabelMax) return SimSkfStatus(0x6700);
  SimBytes& info = t.state().devInfo;
  std::fill(info.begin() + kLabelAt, info.begin() + kLabelAt + kLabelMax, 0);
  std::copy(a.data.begin(), a.data.end(), info.begin() + kLabelAt);
  return SimSkfStatus(0x9000);
}

/* 04: the 234-byte record. */
SimSkfAnswer getDevInfo(SimSkfToken& t, const SimSkfApdu&) { return SimSkfAnswer{t.state().devInfo, 0x9000}; }

/* 14: maximum retries, remaining retries, 0. */
SimSkfAnswer getPinInfo(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.data.size() != 2) return SimSkfStatus(0x6700);
  if (a.p2 > 1) return SimSkfStatus(0x6A86);
  SimSkfApp* app = t.state().app(SimGetBe16(a.data.data()));
  if (!app) return SimSkfStatus(0x6A8B);
  const SimSkfPin& pin = a.p2 == 0 ? app->admin : app->user;
  return SimSkfAnswer{{pin.maxRetries, pin.remaining, 0x00}, 0x9000};
}

/* 1C: the application's PINs count as not verified. */
SimSkfAnswer clearSecureState(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.data.size() != 2) return SimSkfStatus(0x6700);
  SimSkfApp* app = t.state().app(SimGetBe16(a.data.data()));
  if (!app) return SimSkfStatus(0x6A8B);
  app->adminVerified = app->userVerified = false;
  return SimSkfStatus(0x9000);
}

}  // namespace

void SimSkfRegisterDeviceCommands(SimSkfToken& token) {
  token.setHandler(0x02, setLabel);
  token.setHandler(0x04, getDevInfo);
  token.setHandler(0x14, getPinInfo);
  token.setHandler(0x1C, clearSecureState);
}
