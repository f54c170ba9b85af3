/*
 * DiskVendorChannel: the vendor channel of the fingerprint, secure, Plover
 * and tax disks, over a sector-disk link (BaseAPIEx_SectorDisk: SCSI
 * generic or Bulk-Only). Four kinds of exchange:
 *
 *   command      a framed disk-COS (Marrow) packet: write 3B 02 05, read
 *                3C 01 05 (the link's sendCommand), polling while the disk
 *                answers idle (bounded by the link); the status byte with
 *                the echoed command byte mapped by RecvParser_Marrow;
 *   rawWrite     one vendor CDB and a block of exactly 512 bytes (shorter
 *                blocks zero-padded, longer ones cut), or whole sectors
 *                (writeSectors);
 *   rawRead      one vendor CDB, the whole data-in as the reply data (512
 *                bytes unless a length is given), never polled;
 *   split        a framed packet written with the caller's CDB now, and its
 *                answer read later with a second CDB without polling: a
 *                disk still at work answers DEV_RETURN_IDLE at once.
 *
 * Every exchange takes the crypt record the caller chooses: the transport's
 * own (own()), an object's, or null for plaintext. Reply sets are given
 * their buffer here. Results: the link's codes unchanged, then the mapped
 * status. The channel keeps no state and takes no lock: callers use one
 * disk from one thread at a time.
 */
#ifndef COSAPI_DEVICES_DISKVENDORCHANNEL_H
#define COSAPI_DEVICES_DISKVENDORCHANNEL_H

#include <array>
#include <cstdint>

class BaseAPIEx_SectorDisk;
class CmdCryptParam;
class CmdSet_Marrow;

/* The 16-byte vendor command blocks. */
namespace DiskCdb {

using Cdb = std::array<uint8_t, 16>;

inline constexpr Cdb kConnect = {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
inline constexpr Cdb kBootLoader = {0x3B, 0x01};
inline constexpr Cdb kWriteSerial = {0x3B, 0x04};
inline constexpr Cdb kWritePartitionTable = {0x3B, 0x08};
inline constexpr Cdb kLock = {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
inline constexpr Cdb kReadSerial = {0x3C, 0x03};
inline constexpr Cdb kReadIdentification = {0x3C, 0x05, 0x01};
inline constexpr Cdb kReadChallenge = {0x3C, 0x06, 0x01};
inline constexpr Cdb kReadPartitionTable = {0x3C, 0x04, 0x02};

/* 3B 07 01 k. */
Cdb externalAuth(uint8_t keyIndex);
/* 3C 04 05 00 00 00 sel 00 01, byte 14 4F. */
Cdb readLockState(uint8_t selector);
/* 3B 05 00 / 3C 02 00, then the first sector and the count, little-endian u32. */
Cdb writeIso(uint32_t sector, uint32_t count);
Cdb readIso(uint32_t sector, uint32_t count);

}  // namespace DiskCdb

class DiskVendorChannel {
 public:
  static constexpr uint64_t kBlockLength = 512;
  /* Blocks with their own trailer: content up to here, then F6 28 55 AA. */
  static constexpr uint64_t kTrailerOffset = 508;
  /* Sectors one read can bring back, and one write can carry after its
   * length byte and CDB, within the link's 102400-byte buffers. */
  static constexpr uint64_t kMaxReadSectors = 200;
  static constexpr uint64_t kMaxWriteSectors = 199;

  explicit DiskVendorChannel(BaseAPIEx_SectorDisk* transport) : m_transport(transport) {}

  BaseAPIEx_SectorDisk* transport() const { return m_transport; }
  /* The transport's own record; null without a transport. */
  const CmdCryptParam* own() const;

  /* Marrow command `code` with `length` bytes of data (none: null, 0). The
   * reply set receives the echoed command, the status and the reply data. */
  uint32_t command(void* handle, const void* context, const CmdCryptParam* crypt, uint8_t code, const uint8_t* data,
                   uint64_t length, CmdSet_Marrow& reply) const;
  /* A 512-byte block: `length` bytes of `block`, zero-padded or cut. */
  uint32_t rawWrite(void* handle, const void* context, const CmdCryptParam* crypt, const DiskCdb::Cdb& cdb,
                    const uint8_t* block, uint64_t length) const;
  /* `length` bytes as they are (whole sectors), plaintext. */
  uint32_t writeSectors(void* handle, const void* context, const DiskCdb::Cdb& cdb, const uint8_t* data,
                        uint64_t length) const;
  /* Reads `length` bytes (at most the link's buffer) into the reply set;
   * reply.m_length is the number received. */
  uint32_t rawRead(void* handle, const void* context, const CmdCryptParam* crypt, const DiskCdb::Cdb& cdb,
                   CmdSet_Marrow& reply, uint64_t length = kBlockLength) const;
  /* First half of a split command: the framed packet under `writeCdb`. */
  uint32_t splitSend(void* handle, const void* context, const CmdCryptParam* crypt, const DiskCdb::Cdb& writeCdb,
                     uint8_t code, const uint8_t* data, uint64_t length) const;
  /* Second half: one read under `readCdb`; DEV_RETURN_IDLE while the disk
   * works, else the mapped status. */
  uint32_t splitReceive(void* handle, const void* context, const CmdCryptParam* crypt, const DiskCdb::Cdb& readCdb,
                        CmdSet_Marrow& reply) const;

  /* A 512-byte block of `length` bytes of `head` (cut at 508), zeros, then
   * F6 28 55 AA. */
  static std::array<uint8_t, kBlockLength> trailerBlock(const uint8_t* head, uint64_t length);

 private:
  BaseAPIEx_SectorDisk* m_transport;
};

#endif
