// Channel and identity commands of the simulated module: the IV, the session
// key wrapped with the module's SM2 public key, the plain key import and the
// module's SM2 signature.
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimSm2.h"

namespace {
/* Signs under the fault switch with this scalar instead of the module's. */
constexpr const char* kWrongSigningKey = "1F2E3D4C5B6A79881F2E3D4C5B6A79881F2E3D4C5B6A79881F2E3D4C5B6A7988";

SimReply status(uint8_t s) {
  SimReply r;
  r.status = s;
  return r;
}

/* B1: the channel IV. */
SimReply channelIv(SimFpModule& module, const SimRequest& request) {
  if (!request.data.empty()) return status(kSimStatusBadCommand);
  SimReply r;
  r.data = module.config().sessionIv;
  return r;
}

/* B5: C1 || C3 || C2 of a 16-byte key under the module's public key. The
 * module decrypts it with its private key; from the next request on, frames
 * marked enciphered are read and answered under that key (this reply still
 * goes in the request's mode). */
SimReply wrappedKey(SimFpModule& module, const SimRequest& request) {
  SimModuleConfig& c = module.config();
  if (SimTakeFault(c.faults.badCiphertext)) return status(kSimStatusBadCommand);
  auto key = SimSm2::decrypt(c.sm2Private, request.data);
  if (!key || key->size() != 16) return status(kSimStatusBadCommand);
  module.setSessionKey(*key, c.sessionIv);
  return status(kSimStatusOk);
}

/* B0: a key in plain. Accepted and kept nowhere the channel uses. */
SimReply importKey(SimFpModule&, const SimRequest& request) {
  return status(request.data.empty() ? kSimStatusBadCommand : kSimStatusOk);
}

/* B4: SM2 signature of the 32 data bytes taken as the digest, r || s. */
SimReply sign(SimFpModule& module, const SimRequest& request) {
  SimModuleConfig& c = module.config();
  SimBytes key = SimTakeFault(c.faults.wrongSigningKey) ? *SimFromHex(kWrongSigningKey) : c.sm2Private;
  auto sig = SimSm2::signDigest(key, request.data);
  if (!sig) return status(kSimStatusBadCommand);
  SimReply r;
  r.data = *sig;
  return r;
}
}  // namespace

void SimRegisterSessionCommands(SimCommandTable& table) {
  table.set(0xB1, channelIv);
  table.set(0xB5, wrappedKey);
  table.set(0xB0, importKey);
  table.set(0xB4, sign);
}
