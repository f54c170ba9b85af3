/*
 * A simulated fingerprint module: its configuration, session key, command
 * table, fault switches and a history of every request it received.
 *
 * The module speaks module frames (onFrame); onUsbRequest adds the wrapper of
 * the vendor-class USB link and the faults that live on the wire. It is not
 * tied to any transport: SimUsbDevice serves it over an emulated usbdevfs
 * node, other links can serve it the same way.
 *
 * Thread use: the simulator's thread calls onUsbRequest/onFrame; tests read the
 * history and change the configuration from their own thread through the
 * locking accessors (history(), update()). Command handlers already run under
 * the lock and use config()/setSessionKey() directly.
 */
#ifndef KO_SIM_FPMODULE_H
#define KO_SIM_FPMODULE_H

#include <functional>
#include <mutex>
#include <vector>

#include "SimCommandTable.h"
#include "SimFingerState.h"
#include "SimModuleConfig.h"
#include "SimModuleFrame.h"
#include "SimUsbAnswer.h"
#include "SimMohSensor.h"

/* One request as the module saw it. */
struct SimRequestRecord {
  SimBytes wire;            // the bytes as received (wrapper included on USB)
  bool wrapperOk = false;   // magic and length of the wrapper were right
  SimModuleFrame::Error frameError = SimModuleFrame::Error::None;
  bool frameOk = false;     // the frame parsed and deciphered
  uint8_t command = 0;      // valid when frameOk
  SimBytes data;            // deciphered command data, valid when frameOk
  bool enciphered = false;  // the request's body was enciphered
  bool answered = false;    // a reply went back
};

class SimFpModule {
 public:
  explicit SimFpModule(SimModuleConfig config = {});

  /* One complete request from the bulk OUT endpoint. */
  SimUsbAnswer onUsbRequest(const SimBytes& wire);
  /* One module frame; the reply frame, or nothing when the module stays silent.
   * Fills `record` (which may be null). */
  std::optional<SimBytes> onFrame(const SimBytes& frame, SimRequestRecord* record);
  /* One module frame from a link that carries frames without the USB
   * wrapper (HID reports): the reply frame or nothing, and the request goes
   * into the history (wrapperOk set, `wire` the frame). */
  std::optional<SimBytes> onLinkFrame(const SimBytes& frame);
  /* Adds a request that a link served with onFrame to the history (and the
   * sink), once the link knows whether a reply went back. */
  void recordRequest(const SimRequestRecord& record);
  /* How long the reply to the request just served is held back:
   * fault.reply_delay_ms, and touch.delay_ms more when serving it took a
   * touch off the script. `touchesBefore` is fingers().touchesTaken() from
   * before the request was served. */
  unsigned replyDelayMs(uint64_t touchesBefore) const;

  /* For command handlers (module locked). */
  SimModuleConfig& config() { return m_config; }
  /* The key in force, null for a plaintext channel. */
  const SimSessionKey* sessionKey() const { return m_key.key.empty() ? nullptr : &m_key; }
  void setSessionKey(SimBytes key, SimBytes iv);
  void clearSessionKey();
  SimCommandTable& commands() { return m_commands; }
  /* Slots, capture and touch script; they live as long as the module. */
  SimFingerState& fingers() { return m_fingers; }
  /* The match-on-host sensor (used when module.kind is moh). */
  SimMohSensor& moh() { return m_moh; }

  /* From any thread. */
  std::vector<SimRequestRecord> history() const;
  void clearHistory();
  /* Runs f(module) under the module's lock: change faults, config, the table. */
  template <class F>
  auto update(F&& f) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return f(*this);
  }
  /* Called (under the lock) with each finished record, e.g. to log it. */
  void setHistorySink(std::function<void(const SimRequestRecord&)> sink);

 private:
  mutable std::recursive_mutex m_mutex;
  SimModuleConfig m_config;
  SimSessionKey m_key;
  SimCommandTable m_commands;
  SimFingerState m_fingers;
  SimMohSensor m_moh;
  std::vector<SimRequestRecord> m_history;
  std::function<void(const SimRequestRecord&)> m_sink;
};

#endif
