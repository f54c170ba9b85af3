/*
 * The serial side of the simulated devices: a device on the master end of a
 * pseudo-terminal. The code under test opens the slave end by path, as it
 * would open a real UART (SimSerialPort::openPty), or finds it by discovery
 * when the pty is one that umockdev made for an emulated tty node
 * (SimSerialPort::attach with umockdev_testbed_get_dev_fd).
 *
 * A thread reads what the host writes, cuts it into frames with the device's
 * framer (bytes before a frame opening are dropped, as a real module's UART
 * hunt does), hands each frame to the device and writes the answer back.
 * Every frame received is logged with its arrival time, so a test can see the
 * host's pauses, retries and time-outs from the device's side.
 *
 * Serial faults, beside the module's own (SimFaults: no_reply, bad_crc,
 * reply_delay_ms, late_reply, cancel_on_frame, split, applied here to module
 * replies):
 *   - stray bytes written before the next reply(s);
 *   - a per-frame override that answers with raw bytes of the test's choice;
 *   - chatter: one byte written over and over, as fast as the line takes it,
 *     so that the host never finds the line quiet.
 */
#ifndef KO_SIM_SERIALPORT_H
#define KO_SIM_SERIALPORT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimBytes.h"

class SimFpModule;
class SimLockModule;

/* One frame as the serial device received it. */
struct SimSerialFrame {
  SimBytes bytes;
  uint64_t arrivalMs = 0; /* monotonic milliseconds */
  bool answered = false;
};

/* What the port does with one received frame. */
struct SimSerialAnswer {
  std::vector<SimBytes> writes; /* written one after another; empty: silence */
  unsigned delayMs = 0;         /* before the first write */
  unsigned gapMs = 0;           /* between writes */
  bool cancelOnFrame = false;   /* bytes from the host during the delay drop the answer */
};

class SimSerialPort {
 public:
  /* Finds the length of the first complete frame at the start of `buffer`
   * after dropping the bytes before a frame opening: returns the number of
   * bytes to drop in *drop and the frame length, 0 while incomplete. */
  using Framer = std::function<size_t(const SimBytes& buffer, size_t* drop)>;
  using Responder = std::function<SimSerialAnswer(const SimBytes& frame)>;
  /* Returns true and fills `out` to answer a frame with raw bytes itself. */
  using Override = std::function<bool(const SimBytes& frame, SimSerialAnswer& out)>;

  ~SimSerialPort();
  SimSerialPort(const SimSerialPort&) = delete;
  SimSerialPort& operator=(const SimSerialPort&) = delete;

  /* A new pty pair whose slave is set raw and kept open by the port; null
   * on failure. */
  static std::unique_ptr<SimSerialPort> openPty(Framer framer, Responder responder);
  /* Serves an existing master descriptor (not owned), e.g. umockdev's. */
  static std::unique_ptr<SimSerialPort> attach(int masterFd, Framer framer, Responder responder);

  /* Module-frame framing (EF 01 FF FF hunt, N at offset 6). */
  static Framer moduleFramer();
  /* Lock packets (EF 01, L at offset 7). */
  static Framer lockFramer();
  /* A fingerprint module behind the port, its SimFaults applied; each frame
   * goes into the module's history (answered: a reply was written). */
  static Responder moduleResponder(SimFpModule& module);
  static Responder lockResponder(SimLockModule& module);

  /* Path of the slave end (openPty only). */
  const std::string& path() const { return m_path; }
  int masterFd() const { return m_master; }

  /* Bytes written before each of the next `times` replies. */
  void setStrayPrefix(SimBytes bytes, int times = 1);
  void setOverride(Override override);
  /* Writes bytes to the host at once, outside any exchange. */
  bool writeRaw(const SimBytes& bytes);
  /* From now on `byte` goes to the host without pause, whenever the line has
   * room, until stopChatter() (or the port goes). The master end is made
   * non-blocking for good, so that the chatter never holds a write. */
  void startChatter(uint8_t byte);
  void stopChatter();

  std::vector<SimSerialFrame> frames() const;
  /* The frames once at least `count` have arrived, or what arrived within
   * `timeoutMs`: the reader thread may lag behind a host that already gave up
   * waiting for an answer. */
  std::vector<SimSerialFrame> waitForFrames(size_t count, unsigned timeoutMs = 5000) const;
  void clearFrames();
  /* Every byte received from the host so far, frames and junk alike. */
  SimBytes received() const;

 private:
  SimSerialPort(int master, int slave, bool ownMaster, std::string path, Framer framer, Responder responder);
  void run();
  void serve(const SimBytes& frame);
  bool writeAll(const uint8_t* data, size_t length);

  int m_master;
  int m_slave;
  bool m_ownMaster;
  std::string m_path;
  Framer m_framer;
  Responder m_responder;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
  std::thread m_chatter;
  std::atomic<bool> m_chattering{false};

  mutable std::mutex m_mutex;
  SimBytes m_stray;
  int m_strayTimes = 0;
  Override m_override;
  std::vector<SimSerialFrame> m_frames;
  SimBytes m_received;
};

#endif
