/*
 * SimDiskCos: a fingerprint disk's COS behind its vendor SCSI commands,
 * written from the disks' vendor CDB table apart from the library. It is a
 * SimScsiTarget: SimScsiDisk serves it through SG_IO, SimBotDevice through
 * Bulk-Only, SimDiskDispatch as a user device type.
 *
 * The CDB table (16-byte blocks; crypt: whether the data is enciphered under
 * the disk's link key — never, always, or when the disk is configured
 * "crypted" — so a library that enciphers the wrong packet fails):
 *   3B 02 05 .. 01 4F  COS command packet          when crypted
 *   3C 01 05 .. 01 4F  COS reply packet            when crypted
 *   3B 03 05 .. 01 4F  AA 55 connect / 55 AA disconnect block   when crypted
 *   3B 01              boot word, zeros            when crypted
 *   3B 04              serial block with trailer   never
 *   3B 05 00 s c       ISO sectors                 never
 *   3C 02 00 s c       ISO sectors                 never
 *   3C 03              [L][serial]                 never
 *   3C 05 01           u32 word, 24 UTF-16LE characters   never
 *   3C 06 01           a fresh 32-byte challenge at offset 32   never
 *   3B 07 01 k         R || E, zeros               when crypted
 *   3B 08              partition table, trailer    always
 *   3C 04 02           [7 zeros][n][n x 24 bytes]  when crypted
 *   3C 04 05 .. sel .. 01, 14 4F  lock pair of sel when crypted
 *   3B 09 03 .. 8 01 .. 14 4F     FE action, trailer     when crypted
 *   FC ...             a disk-loader command (recorded, accepted)   never
 * Any other block, a block that does not check out after deciphering, or a
 * reply read with nothing waiting fails the command.
 *
 * COS commands (the command byte is echoed unchanged, also in failures):
 *   51 [id x 16 + kind]  status 0 when PIN `id` is verified, else 0x0D
 *   52 [type]   [0 when the PIN is set, else 1][retries left]
 *   53 [type] PIN, 54 [type] old FF new, 58 [type] new   (the type byte only
 *               with typedPins; without it the PIN is type 1). A wrong PIN
 *               costs a retry (0x0D); none left: 0x0F.
 *   55          format: status 0
 *   7E / 7F     disk information / device text as configured
 * Others: status 0x0E. `overrideCommand` replaces one command's answer.
 *
 * Thread use: the transports' simulator threads call write()/read(); tests
 * configure and read the history from their own thread.
 */
#ifndef KO_SIM_DISKCOS_H
#define KO_SIM_DISKCOS_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimScsiTarget.h"

/* One vendor command as the disk saw it. */
struct SimDiskEvent {
  SimBytes cdb;
  bool write = false;
  uint32_t length = 0;  // data-out length, or data-in length asked
  SimBytes wire;        // data as it travelled (either direction)
  SimBytes plain;       // data deciphered (writes) or before ciphering (reads)
  bool enciphered = false;
  bool ok = false;
  bool cos = false;     // a COS command packet
  uint8_t command = 0;  // its command byte
  SimBytes data;        // its data
};

struct SimDiskAnswer {
  uint8_t status = 0x00;
  SimBytes payload;
};

struct SimDiskPin {
  SimBytes value;
  int retries = 3;
  int maxRetries = 3;
  bool verified = false;
};

class SimDiskCos : public SimScsiTarget {
 public:
  using Handler = std::function<SimDiskAnswer(const SimBytes& data)>;

  /* Configuration and state; change it through update(). */
  struct State {
    SimBytes linkKey;  // the disk's link key (32 bytes)
    bool crypted = true;
    bool typedPins = false;

    SimBytes serial;
    std::optional<uint8_t> serialLengthByte;  // overrides the length byte
    uint32_t identWord = 0;
    std::u16string identChars;  // up to 24
    SimBytes deviceText;        // the 7F reply as it is
    SimBytes diskInfo;          // the 7E reply
    SimBytes authKeys[2];       // 32 bytes each; empty: that key is unknown
    std::map<uint8_t, SimDiskPin> pins;
    std::map<uint8_t, std::pair<uint8_t, uint8_t>> lockPairs;  // selector -> first two bytes
    SimBytes partitions;        // the n x 24 entry bytes
    std::optional<uint8_t> partitionCount;  // overrides n
    std::map<uint32_t, SimBytes> isoSectors;
    int idleReplies = 0;        // idle packets before the next COS reply; -1: for ever

    // Fault switches.
    std::optional<size_t> cutRawAnswer;  // raw answers keep only this many bytes
    std::optional<uint8_t> nextStatus;   // the next COS reply carries this status

    // What the disk recorded.
    bool connected = false;
    std::vector<SimBytes> challenges;               // every challenge handed out
    std::vector<std::pair<int, bool>> authentications;  // key index, verified
    std::vector<SimBytes> bootWords;                // boot loader switches
    std::vector<SimBytes> serialBlocks, partitionTables, lockBlocks, loaderCommands;
  };

  SimDiskCos();

  SimScsiOutcome write(const SimBytes& cdb, const SimBytes& data) override;
  SimScsiOutcome read(const SimBytes& cdb, uint32_t length) override;

  void update(const std::function<void(State&)>& change);
  State state() const;
  /* Replaces COS command `code`'s answer. */
  void overrideCommand(uint8_t code, Handler handler);

  std::vector<SimDiskEvent> history() const;
  void clearHistory();
  /* The COS commands received, in order. */
  std::vector<SimDiskEvent> commands() const;

  /* The vendor blocks of the table (16 bytes). */
  static SimBytes cdb(std::initializer_list<uint8_t> head, std::initializer_list<std::pair<int, uint8_t>> more = {});

 private:
  enum class Crypt { Never, Always, WhenCrypted };
  enum class Row {
    Unknown, CosWrite, CosRead, Connect, BootLoader, WriteSerial, WriteIso, ReadIso, ReadSerial, ReadIdent,
    ReadChallenge, ExternalAuth, WritePartitions, ReadPartitions, ReadLockState, Lock, Loader
  };
  static Row classify(const SimBytes& cdb);
  static Crypt cryptOf(Row row);
  bool enciphered(Row row) const;
  SimDiskAnswer runCommand(uint8_t code, const SimBytes& data);
  bool onRawWrite(Row row, const SimBytes& cdb, const SimBytes& block);
  std::optional<SimBytes> rawAnswer(Row row, const SimBytes& cdb, uint32_t length);
  SimDiskPin* pinFor(const SimBytes& data, size_t& at);

  mutable std::mutex m_mutex;
  State m_state;
  std::map<uint8_t, Handler> m_overrides;
  std::optional<SimBytes> m_pendingReply;
  std::vector<SimDiskEvent> m_history;
};

#endif
