/*
 * SimDiskDispatch: a SimScsiTarget behind the device I/O dispatch as a user
 * device type (SimUserDevice). A write request (mode 1) carries
 * [CDB length][CDB][data-out]; a read request (mode 2) carries
 * [CDB length][CDB] and gets exactly the data-in the target gives, which may
 * be shorter than asked: the one road on which a disk's short answer reaches
 * the library (SCSI generic and Bulk-Only deliver the length asked).
 */
#ifndef KO_SIM_DISKDISPATCH_H
#define KO_SIM_DISKDISPATCH_H

#include <cstdint>

#include "SimScsiTarget.h"
#include "SimUserDevice.h"

class SimDiskDispatch {
 public:
  static constexpr uint32_t kDefaultCode = 231;

  explicit SimDiskDispatch(SimScsiTarget* target, uint32_t code = kDefaultCode);

  uint32_t registerStatus() const { return m_device.registerStatus(); }
  uint32_t connect() { return m_device.connect(); }
  void* handle() const { return m_device.handle(); }

 private:
  uint32_t onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t* replyLength);

  SimScsiTarget* m_target;
  SimUserDevice m_device;
};

#endif
