/*
 * Builds a simulated SCSI disk in an umockdev testbed and serves ioctls on its nodes. The
 * constructor adds udev records for the SCSI device and for its optional block and scsi_generic
 * children, then attaches one ioctl handler, wrapped by the gate, to each node it created. The
 * handler answers the sg version query and SG_IO. For SG_IO it logs each request header, forwards
 * the data to the SimScsiTarget by direction, and fills in the sg result fields, possibly bent by
 * the fault set through setFault. Construction stops at the first testbed failure and leaves the
 * reason in m_error.
 */
#include "SimScsiDisk.h"

#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

std::string SimScsiDiskLayout::hctl() const {
  char b[64];
  std::snprintf(b, sizeof b, "%u:%u:%u:%u", host, channel, target, lun);
  return b;
}

SimScsiDisk::SimScsiDisk(UMockdevTestbed* testbed, SimScsiDiskLayout layout, SimScsiTarget* scsi)
    : m_testbed(testbed), m_layout(std::move(layout)), m_scsi(scsi) {
  char base[256];
  // Every bus and host number in the path comes from host: host 6 yields
  // .../usb6/6-1/6-1:1.0/host6/target6:0:0/6:0:0:0.
  std::snprintf(base, sizeof base, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-1/%u-1:1.0/host%u/target%u:%u:%u/%s",
                m_layout.host, m_layout.host, m_layout.host, m_layout.host, m_layout.host, m_layout.channel,
                m_layout.target, m_layout.hctl().c_str());
  // Attribute values end in an escaped newline, as sysfs attribute files do.
  std::string device = std::string("P: ") + base +
                       "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nE: DRIVER=sd\n"
                       "A: vendor=" + m_layout.vendor + "\\n\nA: model=" + m_layout.model +
                       "\\n\nA: rev=1.00\\n\nA: type=" + std::to_string(m_layout.type) + "\\n\n";
  char child[1024];
  std::snprintf(child, sizeof child,
                "P: %s/block/%s\nN: %s\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/%s\n"
                "E: MAJOR=%u\nE: MINOR=%u\nA: dev=%u:%u\\n\nA: size=2048\\n\nA: removable=1\\n\n",
                base, m_layout.blockName.c_str(), m_layout.blockName.c_str(), m_layout.blockName.c_str(),
                m_layout.blockMajor, m_layout.blockMinor, m_layout.blockMajor, m_layout.blockMinor);
  std::string blockRecord = child;
  std::snprintf(child, sizeof child,
                "P: %s/scsi_generic/%s\nN: %s\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/%s\n"
                "E: MAJOR=%u\nE: MINOR=%u\nA: dev=%u:%u\\n\n",
                base, m_layout.genericName.c_str(), m_layout.genericName.c_str(), m_layout.genericName.c_str(),
                m_layout.genericMajor, m_layout.genericMinor, m_layout.genericMajor, m_layout.genericMinor);
  std::string genericRecord = child;

  // The SCSI device goes first because both children's paths lie under it; genericFirst only swaps
  // the order of the two children.
  std::vector<std::string> records{device};
  if (m_layout.generic && m_layout.genericFirst) records.push_back(genericRecord);
  if (m_layout.block) records.push_back(blockRecord);
  if (m_layout.generic && !m_layout.genericFirst) records.push_back(genericRecord);
  for (const std::string& r : records) {
    GError* error = nullptr;
    // The first record the testbed refuses stops construction with m_error set, before any handler
    // is created.
    if (!umockdev_testbed_add_from_string(m_testbed, r.c_str(), &error)) {
      m_error = error ? error->message : "cannot add the device";
      g_clear_error(&error);
      return;
    }
  }
  m_handler = umockdev_ioctl_base_new();
  // The gate wraps the handler so the destructor can shut requests out before the disk's members
  // go away.
  m_connection = SimIoctlGate::connect(m_gate, m_handler, [this](UMockdevIoctlClient* client) { handle(client); });
  // A failed block attach leaves the generic node unattached.
  if (m_layout.block && !attach(blockNode())) return;
  if (m_layout.generic) attach(genericNode());
}

bool SimScsiDisk::attach(const std::string& node) {
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(m_testbed, node.c_str(), m_handler, &error)) {
    m_error = error ? error->message : "cannot attach the ioctl handler";
    g_clear_error(&error);
    return false;
  }
  m_attached.push_back(node);
  return true;
}

SimScsiDisk::~SimScsiDisk() {
  // First the gate: a request under way ends here, and none comes in after.
  m_gate->close();
  for (const std::string& n : m_attached) umockdev_testbed_detach_ioctl(m_testbed, n.c_str(), nullptr);
  if (m_handler) {
    g_signal_handler_disconnect(m_handler, m_connection);
    g_object_unref(m_handler);
  }
}

void SimScsiDisk::setFault(Fault fault, int count) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_fault = fault;
  // A negative count makes every later request fault, since the count is only decremented while
  // positive; a count of 0 turns faulting off.
  m_faultCount = count;
}

std::vector<SimSgRequest> SimScsiDisk::requests() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

bool SimScsiDisk::addBlockNodeCopy(const std::string& name, long ageSeconds) {
  // The testbed keeps a block node as an empty sticky file and its numbers in
  // a link under dev/.node.
  std::string root = umockdev_testbed_get_root_dir(m_testbed);
  std::string file = root + "/dev/" + name;
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  std::fclose(f);
  // Mode 01644 sets the sticky bit by which the testbed marks the file as a block node.
  if (chmod(file.c_str(), 01644) != 0) return false;
  std::string numbers = std::to_string(m_layout.blockMajor) + ":" + std::to_string(m_layout.blockMinor);
  // The link's target is the node's numbers, which is "8:0" with the default layout.
  if (symlink(numbers.c_str(), (root + "/dev/.node/" + name).c_str()) != 0) return false;
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  // Both access and modification time are set to now plus ageSeconds, so -3600 makes the copy an
  // hour old.
  times[0].tv_sec += ageSeconds;
  times[1] = times[0];
  return utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

void SimScsiDisk::handle(UMockdevIoctlClient* client) {
  gulong req = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* e = nullptr;
  // The version query writes a fixed int through the caller's pointer. Every request other than
  // this one and SG_IO gets ENOTTY.
  if (req == SG_GET_VERSION_NUM) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &e);
    g_clear_error(&e);
    if (!d) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    *reinterpret_cast<int*>(d->data) = 30527;
    g_object_unref(d);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  if (req != SG_IO) {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return;
  }
  // SG_IO is not _IOC-encoded: every size is given by hand.
  UMockdevIoctlData* hd = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &e);
  g_clear_error(&e);
  if (!hd) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* io = reinterpret_cast<sg_io_hdr_t*>(hd->data);
  SimSgRequest r;
  r.node = umockdev_ioctl_client_get_devnode(client);
  r.interfaceId = io->interface_id;
  r.direction = io->dxfer_direction;
  r.cmdLen = io->cmd_len;
  r.mxSbLen = io->mx_sb_len;
  r.iovecCount = io->iovec_count;
  r.dxferLen = io->dxfer_len;
  r.dxferp = io->dxferp != nullptr;
  r.sbp = io->sbp != nullptr;
  r.timeout = io->timeout;
  r.flags = io->flags;
  r.packId = io->pack_id;
  r.usrPtr = io->usr_ptr != nullptr;

  // The command block, data buffer and sense buffer are resolved through the header's pointer
  // fields, each only when both its pointer and its length are nonzero.
  UMockdevIoctlData* cdbd =
      io->cmdp && io->cmd_len ? umockdev_ioctl_data_resolve(hd, offsetof(sg_io_hdr_t, cmdp), io->cmd_len, &e) : nullptr;
  g_clear_error(&e);
  UMockdevIoctlData* xd = io->dxferp && io->dxfer_len
                              ? umockdev_ioctl_data_resolve(hd, offsetof(sg_io_hdr_t, dxferp), io->dxfer_len, &e)
                              : nullptr;
  g_clear_error(&e);
  UMockdevIoctlData* sbd = io->sbp && io->mx_sb_len
                               ? umockdev_ioctl_data_resolve(hd, offsetof(sg_io_hdr_t, sbp), io->mx_sb_len, &e)
                               : nullptr;
  g_clear_error(&e);
  // Without a resolved command block, the recorded cdb stays empty.
  if (cdbd) r.cdb.assign(cdbd->data, cdbd->data + io->cmd_len);

  Fault fault = Fault::None;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back(r);
    // The request is logged before the fault is taken, so a faulted request still shows up in
    // requests().
    if (m_faultCount != 0) {
      fault = m_fault;
      if (m_faultCount > 0) --m_faultCount;
    }
  }

  // The result fields are cleared first, so only what is set below reaches the caller.
  io->status = 0;
  io->masked_status = 0;
  io->host_status = 0;
  io->driver_status = 0;
  io->sb_len_wr = 0;
  io->resid = 0;
  io->info = 0;
  io->duration = 1;
  long ret = 0;
  int err = 0;
  bool ok = false;
  // An ioctl error skips the target entirely, so the command has no effect there.
  if (fault == Fault::IoctlError) {
    ret = -1;
    err = EIO;
  } else if (m_scsi && io->dxfer_direction == SG_DXFER_TO_DEV) {
    SimBytes data;
    if (xd) data.assign(xd->data, xd->data + io->dxfer_len);
    ok = m_scsi->write(r.cdb, data).ok;
  } else if (m_scsi && io->dxfer_direction == SG_DXFER_FROM_DEV) {
    SimScsiOutcome o = m_scsi->read(r.cdb, io->dxfer_len);
    ok = o.ok;
    // At most dxfer_len bytes are copied; a shorter reply leaves the rest of the caller's buffer
    // as it was.
    if (ok && xd) std::memcpy(xd->data, o.dataIn.data(), std::min<size_t>(o.dataIn.size(), io->dxfer_len));
  }
  if (ret == 0) {
    // Any other direction, or a missing target, leaves ok false and ends in the same check
    // condition as a failed command.
    if (!ok || fault == Fault::CheckCondition) {
      static const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
      io->status = 0x02;
      // masked_status is status shifted right by one, as the sg driver reports it: 0x02 gives 0x01
      // here, and 0x08 gives 0x04 below.
      io->masked_status = 0x01;
      io->driver_status = 0x08;
      io->info = SG_INFO_CHECK;
      // The sense length written is the smaller of the caller's buffer size and the 18 sense
      // bytes: a 32-byte buffer gets 18, an 8-byte buffer gets 8.
      io->sb_len_wr = static_cast<unsigned char>(std::min<unsigned>(io->mx_sb_len, sizeof sense));
      if (sbd) std::memcpy(sbd->data, sense, io->sb_len_wr);
    } else if (fault == Fault::InfoCheckOnly) {
      // This fault signals a check through info and host_status alone and leaves status at 0.
      io->info = SG_INFO_CHECK;
      io->host_status = 0x07;
    } else if (fault == Fault::StatusOnly) {
      io->status = 0x08;  // BUSY
      io->masked_status = 0x04;
    }
  }
  umockdev_ioctl_client_complete(client, ret, err);
  // The resolved buffers are released only after the client has been completed.
  if (cdbd) g_object_unref(cdbd);
  if (xd) g_object_unref(xd);
  if (sbd) g_object_unref(sbd);
  g_object_unref(hd);
}
