/*
 * SimSpiBridge: a USB-to-SPI bridge with a sensor on its bus, as the framer
 * and handler of a vendor-class SimUsbDevice. Requests are a command byte,
 * then (for A1, A2, A3) a 16-bit big-endian length and (A1) that many data
 * bytes. Replies are a status byte and data.
 *
 *   91 / 92   reset line low / high; no reply
 *   93 / 94   chip select low / high; no reply
 *   A1        SPI write: the bytes go to the sensor; status
 *   A2        SPI read: status and the next `length` bytes the sensor
 *             script gives (zeros once it runs out)
 *   A3        interrupt level: status and one byte
 * Other command bytes: status 1.
 *
 * The status of the next replies can be chosen (one each, in order), and a
 * reply can be cut to its status byte. Every request is recorded. Thread-safe.
 */
#ifndef KO_SIM_SPIBRIDGE_H
#define KO_SIM_SPIBRIDGE_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "SimBytes.h"
#include "SimUsbDevice.h"

class SimSpiBridge {
 public:
  SimUsbDevice::Framer framer() const;
  SimUsbDevice::Handler handler();

  void scriptRead(const SimBytes& bytes);
  void setIntLevel(uint8_t level);
  void nextStatus(uint8_t status);
  void statusOnlyNext();

  bool resetHigh() const;
  bool selectHigh() const;
  SimBytes written() const;  // bytes the sensor received through A1
  std::vector<SimBytes> requests() const;
  void clearHistory();

  /* The framer's rule: the length of the request at the start of `stream`, 0
   * while it is incomplete. */
  static size_t requestLength(const SimBytes& stream);

 private:
  SimUsbAnswer answer(const SimBytes& request);

  mutable std::mutex m_mutex;
  bool m_reset = false;
  bool m_select = true;
  uint8_t m_intLevel = 0;
  std::deque<uint8_t> m_sensor;
  std::deque<uint8_t> m_status;
  bool m_statusOnly = false;
  SimBytes m_written;
  std::vector<SimBytes> m_requests;
};

#endif
