/*
 * A simulated USB SCSI disk on an umockdev testbed: a SCSI device under
 * /sys/bus/scsi/devices with its vendor, model and peripheral type, an
 * optional block child and an optional scsi_generic child with their nodes
 * under /dev, and an SG_IO handler on those nodes that serves the module's
 * vendor commands (a SimScsiTarget) and records every request header.
 *
 * The process must run under umockdev-wrapper. The ioctl handler runs on
 * umockdev's thread, through the disk's gate (SimIoctlGate): the destructor
 * waits for a request under way, so the target is called no more once the
 * disk is gone. The public functions may be called from any thread.
 */
#ifndef KO_SIM_SCSIDISK_H
#define KO_SIM_SCSIDISK_H

#include <umockdev.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimIoctlGate.h"
#include "SimScsiTarget.h"

struct SimScsiDiskLayout {
  unsigned host = 6, channel = 0, target = 0, lun = 0;
  std::string vendor = "KRVN    ";  // as sysfs shows it: padded to 8 characters
  std::string model = "Veltor R834     ";
  int type = 0;  // peripheral device type
  bool block = true;
  std::string blockName = "sda";
  unsigned blockMajor = 8, blockMinor = 0;
  bool generic = false;
  std::string genericName = "sg1";
  unsigned genericMajor = 21, genericMinor = 1;
  bool genericFirst = false;  // add the scsi_generic child before the block child

  std::string hctl() const;
};

/* One SG_IO request header as the disk received it. */
struct SimSgRequest {
  std::string node;
  int interfaceId = 0;
  int direction = 0;
  unsigned cmdLen = 0;
  unsigned mxSbLen = 0;
  unsigned iovecCount = 0;
  unsigned dxferLen = 0;
  bool dxferp = false;  // a data pointer was given
  bool sbp = false;     // a sense pointer was given
  unsigned timeout = 0;
  unsigned flags = 0;
  int packId = 0;
  bool usrPtr = false;
  SimBytes cdb;
};

class SimScsiDisk {
 public:
  enum class Fault { None, IoctlError, CheckCondition, InfoCheckOnly, StatusOnly };

  SimScsiDisk(UMockdevTestbed* testbed, SimScsiDiskLayout layout, SimScsiTarget* scsi);
  ~SimScsiDisk();
  SimScsiDisk(const SimScsiDisk&) = delete;
  SimScsiDisk& operator=(const SimScsiDisk&) = delete;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  std::string blockNode() const { return "/dev/" + m_layout.blockName; }
  std::string genericNode() const { return "/dev/" + m_layout.genericName; }

  /* The next `count` requests fail as `fault` says. */
  void setFault(Fault fault, int count);
  std::vector<SimSgRequest> requests() const;

  /* Adds a block node `name` with the numbers of this disk's block node, as a
   * copy of it, whose modification time lies `ageSeconds` from now (negative:
   * older). False when the testbed refused it. */
  bool addBlockNodeCopy(const std::string& name, long ageSeconds);

 private:
  void handle(UMockdevIoctlClient* client);
  bool attach(const std::string& node);

  UMockdevTestbed* m_testbed;
  SimScsiDiskLayout m_layout;
  SimScsiTarget* m_scsi;
  std::shared_ptr<SimIoctlGate> m_gate = std::make_shared<SimIoctlGate>();
  UMockdevIoctlBase* m_handler = nullptr;
  gulong m_connection = 0;  // m_handler's "handle-ioctl" signal
  std::vector<std::string> m_attached;
  std::string m_error;

  mutable std::mutex m_mutex;
  Fault m_fault = Fault::None;
  int m_faultCount = 0;
  std::vector<SimSgRequest> m_requests;
};

#endif
