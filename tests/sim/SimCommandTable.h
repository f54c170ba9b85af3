/*
 * The command vocabulary of a simulated fingerprint module: one handler per
 * command byte. Families register their handlers (SimCommands.h); a test may
 * replace or remove any entry of its own module's table to script a reply.
 */
#ifndef KO_SIM_COMMANDTABLE_H
#define KO_SIM_COMMANDTABLE_H

#include <cstdint>
#include <functional>
#include <map>

#include "SimBytes.h"

class SimFpModule;

/* A deciphered request: command byte and data. */
struct SimRequest {
  uint8_t command = 0;
  SimBytes data;
  bool enciphered = false;
};

/* The module's answer: return byte and data. `silent` sends nothing back. */
struct SimReply {
  uint8_t status = 0x00;
  SimBytes data;
  bool silent = false;
};

/* Handlers run on the simulator's thread with the module locked; they may read
 * and change the module's state (config, session key) freely. */
using SimCommandHandler = std::function<SimReply(SimFpModule&, const SimRequest&)>;

class SimCommandTable {
 public:
  void set(uint8_t command, SimCommandHandler handler) { m_handlers[command] = std::move(handler); }
  void erase(uint8_t command) { m_handlers.erase(command); }
  const SimCommandHandler* find(uint8_t command) const {
    auto it = m_handlers.find(command);
    return it == m_handlers.end() ? nullptr : &it->second;
  }

 private:
  std::map<uint8_t, SimCommandHandler> m_handlers;
};

#endif
