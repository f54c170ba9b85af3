/*
 * SimUserDevice: a simulated device behind the device I/O dispatch as a user
 * device type: `code` is registered with an enumerator that lists nothing (or,
 * for a `listed` device, its one path; at most kListedDevices listed devices
 * at a time, a further one lists nothing), a connect that finds the device by its path ("<prefix>:<code>") and a send
 * that hands each request to `send`. One instance per code at a time; the
 * destructor closes the handle and removes the type.
 */
#ifndef KO_SIM_USERDEVICE_H
#define KO_SIM_USERDEVICE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "DeviceIo.h"

class SimUserDevice {
 public:
  using Send = std::function<uint32_t(const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                                      uint8_t* reply, uint32_t* replyLength)>;

  static constexpr size_t kListedDevices = 8;

  SimUserDevice(const std::string& prefix, uint32_t code, Send send, bool listed = false);
  ~SimUserDevice();
  SimUserDevice(const SimUserDevice&) = delete;
  SimUserDevice& operator=(const SimUserDevice&) = delete;

  uint32_t registerStatus() const { return m_registerStatus; }
  const std::string& path() const { return m_path; }
  /* Connects through the dispatch; the handle is kept for handle(). */
  uint32_t connect();
  void* handle() const { return m_handle; }

  uint32_t send(const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                uint32_t* replyLength) const {
    return m_send(context, command, commandLength, reply, replyLength);
  }

 private:
  uint32_t m_code;
  std::string m_path;
  Send m_send;
  uint32_t m_registerStatus = DEVIO_ERR_UNKOWN;
  int m_listSlot = -1;
  void* m_handle = nullptr;
};

#endif
