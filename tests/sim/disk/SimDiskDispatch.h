/*
 * SimDiskDispatch: a SimScsiTarget behind the device I/O dispatch as a user
 * device type. A write request (mode 1) carries [CDB length][CDB][data-out];
 * a read request (mode 2) carries [CDB length][CDB] and gets exactly the
 * data-in the target gives, which may be shorter than asked: the one road on
 * which a disk's short answer reaches the library (SCSI generic and
 * Bulk-Only deliver the length asked). One instance per code at a time.
 */
#ifndef KO_SIM_DISKDISPATCH_H
#define KO_SIM_DISKDISPATCH_H

#include <cstdint>
#include <string>

#include "DeviceIo.h"
#include "SimScsiTarget.h"

class SimDiskDispatch {
 public:
  static constexpr uint32_t kDefaultCode = 231;

  explicit SimDiskDispatch(SimScsiTarget* target, uint32_t code = kDefaultCode);
  ~SimDiskDispatch();
  SimDiskDispatch(const SimDiskDispatch&) = delete;
  SimDiskDispatch& operator=(const SimDiskDispatch&) = delete;

  uint32_t registerStatus() const { return m_registerStatus; }
  /* Connects through the dispatch; the handle is kept. */
  uint32_t connect();
  void* handle() const { return m_handle; }

  uint32_t onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t* replyLength);

 private:
  SimScsiTarget* m_target;
  uint32_t m_code;
  std::string m_path;
  uint32_t m_registerStatus = DEVIO_ERR_UNKOWN;
  void* m_handle = nullptr;
};

#endif
