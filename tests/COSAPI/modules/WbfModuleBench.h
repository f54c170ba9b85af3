/*
 * A vendor-class USB fingerprint module for device-management tests without
 * a USB bus: the simulated module answers behind a scripted device of the
 * I/O dispatch, and the library's own link (BaseAPIEx_WBFKey with its framing)
 * runs unchanged in between. The module's request history shows what the
 * library sent, plain or enciphered.
 *
 * Each exchange consumes one armed script step pair; arm() adds them.
 */
#ifndef KO_TESTS_WBFMODULEBENCH_H
#define KO_TESTS_WBFMODULEBENCH_H

#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "FPModulePublicKey.h"
#include "ScriptedTransport.h"
#include "SimFpModule.h"
#include "SimSm2.h"

struct SentCommand {
  uint8_t command;
  bool enciphered;
  SimBytes data;
};

class WbfModuleBench {
 public:
  explicit WbfModuleBench(SimModuleConfig config = {}, uint32_t exchanges = 32) : module(std::move(config)) {
    arm(exchanges);
    connected = device.connect();
  }

  /* Answers the next `n` exchanges with the simulated module. */
  void arm(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      device.expectAny().respond([this](const kosim::Bytes& written) {
        SimUsbAnswer a = module.onUsbRequest(written);
        kosim::Bytes out;
        for (const auto& r : a.reads) out.insert(out.end(), r.begin(), r.end());
        return out;
      });
    }
  }

  /* Makes the library trust this module's key (or none). */
  void trustModuleKey() {
    SimBytes pub = *SimSm2::publicKey(module.update([](SimFpModule& m) { return m.config().sm2Private; }));
    FPModulePublicKey::set(pub.data(), pub.size());
  }

  std::vector<SentCommand> sent() const {
    std::vector<SentCommand> out;
    for (const auto& r : module.history())
      if (r.frameOk) out.push_back({r.command, r.enciphered, r.data});
    return out;
  }
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& s : sent()) out.push_back(s.command);
    return out;
  }
  void forget() { module.clearHistory(); }

  void* handle() const { return device.handle(); }

  SimFpModule module;
  kosim::ScriptedTransport device;
  uint32_t connected = 0;
  BaseAPIEx_WBFKey transport;
};

#endif
