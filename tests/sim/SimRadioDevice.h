/*
 * SimRadioDevice: the radio device's security element behind a SimDeviceLayer
 * (its transport type has no built-in row), with a frame codec of its own.
 *
 * A write (context mode 1) must be one request frame: "SAFE", tag (BE16),
 * command word (LE16), payload length P (BE16), checksum (BE16: low 16 bits of
 * the one's complement of the byte sum of bytes 0..11+P, taken with the
 * checksum field zero), payload, zeros up to a multiple of 8192 bytes. The
 * device records it (with what its checks found) and queues its answer;
 * a write it cannot parse is recorded and answered with status 1.
 *
 * Each read (mode 2) hands out the next queued frame: first the junk replies
 * and busy frames (status 4) the faults ask for, then the answer: "EFAS", the
 * request's tag (BE16), status (BE16), P (BE16), checksum (BE16, the sum
 * without bytes 10 and 11), payload. A read with nothing queued fails with
 * DEVIO_ERR_TIMEOUT.
 *
 * The answer's payload comes from the handler (default: 90 00 for any
 * request). Thread-safe.
 */
#ifndef KO_SIM_RADIODEVICE_H
#define KO_SIM_RADIODEVICE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "SimBytes.h"
#include "SimDeviceLayer.h"

class SimRadioDevice {
 public:
  static constexpr uint32_t kBlock = 8192;

  struct Request {
    SimBytes frame;             // as written
    bool wellFormed = false;    // magic, length and padding as required
    bool checksumOk = false;
    uint16_t tag = 0;
    uint16_t command = 0;       // the command word (the frame carries it LE)
    SimBytes payload;
  };
  struct Reply {
    uint16_t status = 0;
    SimBytes payload;
  };
  using Handler = std::function<Reply(const Request& request)>;
  struct Faults {
    unsigned busyBefore = 0;   // status-4 frames before each answer
    unsigned junkBefore = 0;   // replies without "EFAS" before each answer
    bool wrongTag = false;     // the answer carries another tag
    bool badChecksum = false;  // the answer's checksum is off by one
  };

  explicit SimRadioDevice(uint32_t code = 114, Handler handler = nullptr);

  SimDeviceLayer& layer() { return *m_layer; }
  void setHandler(Handler handler);
  void setFaults(const Faults& faults);
  std::vector<Request> requests() const;
  void clearHistory();

  /* The device's frames, built by its own codec. */
  static SimBytes replyFrame(uint16_t tag, uint16_t status, const SimBytes& payload, bool badChecksum = false);
  static Request parseRequest(const SimBytes& frame);

 private:
  uint32_t serve(const SimDeviceLayer::Call& call, uint8_t* reply, uint32_t* replyLength);

  mutable std::mutex m_mutex;
  Handler m_handler;
  Faults m_faults;
  std::vector<Request> m_requests;
  std::deque<SimBytes> m_queue;
  std::unique_ptr<SimDeviceLayer> m_layer;
};

#endif
