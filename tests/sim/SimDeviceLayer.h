/*
 * SimDeviceLayer: a device layer a caller registers for a device type that
 * has no built-in transport. It registers `code` with the device I/O
 * dispatch (DeviceIo_AddUserDeviceType), lists one path ("simlayer:<code>")
 * so that enumeration finds the device, and answers every DeviceIo_SendCmd_Ex
 * through a handler that sees the context (mode, command, argument, time-out,
 * LUN), the bytes written and the caller's reply buffer. Every call is
 * recorded. One layer per code at a time; the destructor removes the type.
 *
 * The handler runs on the caller's thread; the record is guarded, so a test
 * may read it from another.
 */
#ifndef KO_SIM_DEVICELAYER_H
#define KO_SIM_DEVICELAYER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "SimBytes.h"

class SimUserDevice;

class SimDeviceLayer {
 public:
  struct Call {
    bool hasContext = false;
    _deviceContext context{};  // zero when the caller passed none
    SimBytes written;          // the command bytes (empty for none)
    bool hasReply = false;     // a reply buffer and length were offered
    uint32_t replyCapacity = 0;
    uint32_t result = DEVIO_OK;
    uint32_t replyLength = 0;  // the length reported back on success
  };
  /* Answers one call: the transport code; on success the reply bytes are in
   * `reply` and their number in *replyLength (both may be null). */
  using Handler = std::function<uint32_t(const Call& call, uint8_t* reply, uint32_t* replyLength)>;

  SimDeviceLayer(uint32_t code, Handler handler);
  ~SimDeviceLayer();
  SimDeviceLayer(const SimDeviceLayer&) = delete;
  SimDeviceLayer& operator=(const SimDeviceLayer&) = delete;

  uint32_t registerStatus() const;
  const std::string& path() const;
  /* The enumeration record of the device. */
  _DEV_ENUM_ELEMENT element() const;

  /* Copies `bytes` into the caller's reply under the transport's rules: no
   * buffer or length: DEVIO_OK without data; a short buffer:
   * BUFFER_TOO_SMALL with the needed length. */
  static uint32_t put(const SimBytes& bytes, uint8_t* reply, uint32_t* replyLength);

  std::vector<Call> calls() const;
  void clearCalls();

 private:
  uint32_t serve(const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                 uint32_t* replyLength);

  uint32_t m_code;
  Handler m_handler;
  std::unique_ptr<SimUserDevice> m_device;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

#endif
