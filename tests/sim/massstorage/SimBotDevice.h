/*
 * A simulated USB mass-storage device that speaks the Bulk-Only Transport on
 * an umockdev testbed, answering the usbdevfs ioctls of its node so that
 * unmodified libusb code enumerates, opens, claims and exchanges with it.
 *
 * Wire: a 31-byte command block wrapper ("USBC", tag, data length, flags,
 * LUN, block length, block; little-endian) on the bulk OUT endpoint, the data
 * phase, and a 13-byte status wrapper ("USBS", tag, residue, status) on the
 * bulk IN endpoint. The vendor commands go to a SimScsiTarget: a failed command
 * gets status 1. A data-in phase followed by the status wrapper arrives as
 * separate transfers unless the data fills whole 512-byte packets.
 *
 * The kernel's storage driver can be bound to the interface: then claims fail
 * with EBUSY and so do transfers of a handle that has not claimed it, until a
 * detach; an attach binds it again.
 *
 * The ioctl handler runs on umockdev's thread; the public functions may be
 * called from any thread.
 */
#ifndef KO_SIM_BOTDEVICE_H
#define KO_SIM_BOTDEVICE_H

#include <deque>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimModuleConfig.h"
#include "SimUsbdevfs.h"
#include "SimScsiTarget.h"

struct SimBotLayout {
  uint16_t vid = kSimMakerVendorId;
  uint16_t pid = 0x0D10;
  uint8_t bus = 2;
  uint8_t address = 5;
  uint8_t interfaceNumber = 0;
  uint8_t interfaceClass = 0x08;
  uint8_t subclass = 0x06;
  uint8_t protocol = 0x50;
  uint8_t inEndpoint = 0x81;
  uint8_t outEndpoint = 0x02;
  bool kernelDriverBound = true;

  SimBytes descriptors() const;
  std::string sysfsRecord() const;
  std::string sysfsPath() const;
  std::string devNode() const;
  /* "%04x:%04x:%02x" of bus, address and interface. */
  std::string path() const;
};

/* Faults of the wire; each counter fires on that many of the next events. */
struct SimBotFaults {
  int stallCbw = 0;      // wrapper submissions answered with a stall
  int stallDataOut = 0;  // data-out submissions answered with a stall
  int stallIn = 0;       // bulk IN submissions answered with a stall
  int wrongTag = 0;      // status wrappers carrying the tag + 1
  int status = -1;       // >= 0: the next status wrapper carries this status
  size_t shortData = 0;  // the next data-in phase lacks this many bytes
  bool silent = false;   // status wrappers never come
};

/* One wrapper as the device received it. */
struct SimCbw {
  SimBytes raw;     // the 31 bytes as sent
  bool valid = false;
  uint32_t tag = 0;
  uint32_t dataLength = 0;
  uint8_t flags = 0;
  uint8_t lun = 0;
  SimBytes cdb;     // the block (length from the wrapper)
};

class SimBotDevice : public SimUsbdevfs {
 public:
  SimBotDevice(UMockdevTestbed* testbed, SimBotLayout layout, SimScsiTarget* scsi);
  ~SimBotDevice() override;

  const SimBotLayout& layout() const { return m_layout; }

  void setFaults(const SimBotFaults& faults);
  std::vector<SimCbw> wrappers() const;
  /* Halt clearings per endpoint address, in order. */
  std::vector<uint8_t> clearedHalts() const;
  unsigned claims() const;
  unsigned releases() const;
  unsigned detaches() const;
  unsigned attaches() const;
  bool driverBound() const;
  /* Transfers refused with EBUSY because the driver held the interface. */
  unsigned busyRefusals() const;

 private:
  void onSubmit(Urb* urb) override;
  int admit(const usbdevfs_urb& urb) override;
  int onClaim(bool detachDriver) override;
  int onRelease() override {
    ++m_releases;
    return 0;
  }
  void onClearHalt(uint8_t endpoint) override { m_clearedHalts.push_back(endpoint); }
  void onOut(Urb* urb);
  void onIn(Urb* urb);
  void serveReads();
  void onWrapper(const SimBytes& bytes);
  void complete(const SimCbw& cbw, const SimBytes& dataOut);

  SimBotLayout m_layout;
  SimScsiTarget* m_scsi;

  SimBotFaults m_faults;
  std::deque<SimBytes> m_inSegments;  // data-in phases and status wrappers
  bool m_expectData = false;
  SimCbw m_current;
  SimBytes m_dataOut;
  std::vector<SimCbw> m_wrappers;
  std::vector<uint8_t> m_clearedHalts;
  unsigned m_claims = 0, m_releases = 0, m_busy = 0;
};

#endif
