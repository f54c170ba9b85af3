/*
 * A simulated secure disk behind the device I/O dispatch (a user device
 * type) or, as a SimScsiTarget, behind a simulated SCSI device (SimScsiDisk,
 * SG_IO), speaking the sector packets of the disks' vendor SCSI commands
 * with a codec of its own:
 *   write 3B 02 05 ... 01 4F 00, data-out: a 512-byte command packet, plain
 *         or AES-256-ECB under the disk's key when one is set, checked for
 *         its length field, 55 AA, CRC and F6 28 55 AA trailer; the handler
 *         answers it and the reply packet is kept for the next read, unless
 *         the answer says there is none (a start command the host polls);
 *   read  (any block), data-in: first `idleReads` idle packets
 *         (00 D0 00 01 ...), then the kept reply, else what the poll source
 *         gives (the idle packet when it gives nothing), padded with zeros
 *         (or cut) to the length asked for, enciphered when the last command
 *         packet was (before any: when a key is set).
 * Other write blocks are only recorded. A read with no reply waiting and no
 * poll source, or a command packet that does not check out, fails with
 * COMMUNICATE_FAIL (a check condition on SCSI generic).
 *
 * Every call is recorded (block, direction, data, length asked). One
 * instance at a time per code; methods are thread-safe.
 */
#ifndef KO_SIM_SECTORDISK_H
#define KO_SIM_SECTORDISK_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "SimBytes.h"
#include "SimScsiTarget.h"

/* One SCSI command as the disk saw it. */
struct SimSectorCall {
  SimBytes cdb;
  bool write = false;
  SimBytes data;       // data-out as it travelled
  SimBytes packet;     // data-out deciphered (write of a 512-byte packet)
  bool packetOk = false;
  bool enciphered = false;  // the packet came under the disk's key
  uint8_t command = 0;  // command byte of a valid packet
  SimBytes payload;     // payload of a valid packet
  uint32_t asked = 0;   // data-in length asked for (reads)
  SimBytes delivered;   // data-in as it travelled
};

/* What the handler answers to a command packet. */
struct SimSectorAnswer {
  uint8_t status = 0x00;
  SimBytes payload;
  bool reply = true;  // false: no reply packet is kept (the host polls)
};

/* A reply packet that a read with no reply waiting delivers. */
struct SimSectorReply {
  uint8_t command = 0x00;
  uint8_t status = 0x00;
  SimBytes payload;
};

class SimSectorDisk : public SimScsiTarget {
 public:
  static constexpr uint32_t kDefaultCode = 230;
  static const SimBytes kWriteBlock;
  static const SimBytes kReadBlock;

  explicit SimSectorDisk(uint32_t code = kDefaultCode);
  ~SimSectorDisk() override;
  SimSectorDisk(const SimSectorDisk&) = delete;
  SimSectorDisk& operator=(const SimSectorDisk&) = delete;

  uint32_t registerStatus() const { return m_registerStatus; }
  /* Connects through the dispatch; the handle is kept for handle(). */
  uint32_t connect();
  void* handle() const { return m_handle; }

  /* The disk's AES-256 key (32 bytes); none: plain packets. */
  void setKey(std::optional<SimBytes> key);
  /* Idle packets answered before the next real reply; -1: idle for ever. */
  void setIdleReads(int count);
  /* Answers command packets (command byte, payload); default: status 0, no payload. */
  void setHandler(std::function<SimSectorAnswer(uint8_t command, const SimBytes& payload)> handler);
  /* The next read delivers these plain bytes (padded or cut as usual) in
   * place of a built reply. */
  void setRawReply(SimBytes bytes);
  /* What a read with no reply waiting delivers: a reply packet, or the idle
   * packet when the source gives nothing. Runs under the disk's lock. */
  void setPollSource(std::function<std::optional<SimSectorReply>()> source);
  /* Runs f() under the disk's lock, the lock the handler and the poll source
   * run under. */
  template <class F>
  auto update(F&& f) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return f();
  }
  void clearCalls();

  std::vector<SimSectorCall> calls() const;
  /* Number of read commands served. */
  size_t reads() const;

  /* Builds the reply packet of the disk (plain): 55 AA 00 cmd 00 status N payload CRC, zeros to 512. */
  static SimBytes replyPacket(uint8_t command, uint8_t status, const SimBytes& payload);

  uint32_t onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t* replyLength);

  /* SimScsiTarget: the same commands behind a simulated SCSI device. */
  SimScsiOutcome write(const SimBytes& cdb, const SimBytes& data) override;
  SimScsiOutcome read(const SimBytes& cdb, uint32_t length) override;

 private:
  bool aes(SimBytes& data, bool encrypt) const;

  uint32_t m_code;
  std::string m_path;
  uint32_t m_registerStatus = DEVIO_ERR_UNKOWN;
  void* m_handle = nullptr;

  mutable std::mutex m_mutex;
  std::optional<SimBytes> m_key;
  int m_idleReads = 0;
  std::function<SimSectorAnswer(uint8_t, const SimBytes&)> m_handler;
  std::optional<SimBytes> m_pending;
  std::optional<SimBytes> m_raw;
  std::function<std::optional<SimSectorReply>()> m_pollSource;
  std::optional<bool> m_replyEnciphered;  // as the last command packet; unset: as the key
  std::vector<SimSectorCall> m_calls;
  size_t m_reads = 0;
};

#endif
