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
 * Secure mode (the secure-disk link key): blocks 3C 02 05 / 3B 05 05 [LBA]
 * [count] on the block store, plain; the challenge, external authentication
 * and boot word as above with the authentication block and boot word always
 * enciphered, the partition table always enciphered; COS packets go as the
 * request came (plain or enciphered); command 00 carries an APDU answered by
 * the next scripted card answer.
 * Plover mode (the Plover link key; CDBs with byte 8 01 and byte 14 4F): a
 * random number at answer bytes 2-33 (plain); the authentication block
 * deciphered under the reversed random and checked against the marker, byte
 * and word (rejectAuth refuses it); the raw disk-information record; 28-byte
 * partition entries; lock state and lock blocks FE xx with zeros; COS
 * packets, channel blocks and these always enciphered.
 *
 * Tamsk and tax disks (Fingerprint mode): 7A carries the guard block (status
 * 0 when it matches, else 0x0B); a stream packet on the COS write CDB is a
 * firmware record, answered with its first byte echoed at 3 and the
 * record's scripted status at 5; command 00 carries a class-80 APDU for the
 * tax applet (84 challenge, A0 key, A2 public key, A4 exported key, A6 / A8 /
 * AC the configured answer, AE / AF external authentication, B0 state, B6
 * clear, B8 / BA work mode), answered data || SW.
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

  /* Which disk the COS is: its CDB table, ciphering rules and blocks. */
  enum class Mode { Fingerprint, Secure, Plover };

  /* Configuration and state; change it through update(). */
  struct State {
    Mode mode = Mode::Fingerprint;
    SimBytes linkKey;  // the disk's link key (32 bytes); setMode() sets the mode's default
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

    // Secure disks: the block store by LBA (the hidden area lies below
    // 524288), and the card behind the UKeyBin packets: one scripted answer
    // (data || SW) per APDU, in order.
    std::map<uint32_t, SimBytes> blocks;
    std::vector<SimBytes> cardAnswers;
    std::vector<SimBytes> apdus;
    // Plover disks: the authentication block's parts, a switch that refuses
    // it, the raw disk-information record (48 bytes) and the random numbers
    // handed out (bytes 2-33 of each answer).
    SimBytes authMarker, authByte, authWord;
    bool rejectAuth = false;
    SimBytes rawDiskInfo;
    std::vector<SimBytes> randoms;
    std::vector<bool> deviceAuths;  // whether each block checked out

    // Tamsk and tax disks: the guard block that 7A must carry, the firmware
    // records received as stream packets and the status scripted for each
    // (by position; default 0), and the tax applet behind command 00.
    SimBytes guardBlock;
    int moduleLoaderSwitches = 0;
    std::vector<SimBytes> firmwareRecords;
    std::vector<uint8_t> firmwareStatuses;
    SimBytes taxKey, protectPubKey, exportedKeys[4], authAnswer;
    SimBytes authState = {0x00, 0x00, 0x00};
    uint8_t workMode = 0;
    std::optional<uint16_t> nextStatusWord;  // the tax applet's next answer is this status word alone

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

  explicit SimDiskCos(Mode mode = Mode::Fingerprint);
  /* Switches the mode and sets its default link key. */
  void setMode(Mode mode);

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
  enum class Crypt { Never, Always, WhenCrypted, AsTheRequest };
  enum class Row {
    Unknown, CosWrite, CosRead, Connect, BootLoader, WriteSerial, WriteIso, ReadIso, ReadSerial, ReadIdent,
    ReadChallenge, ExternalAuth, WritePartitions, ReadPartitions, ReadLockState, Lock, Loader, ReadBlocks,
    WriteBlocks, PloverRandom, PloverAuth, PloverDiskInfo, PloverPartitions
  };
  Row classify(const SimBytes& cdb) const;
  Crypt cryptOf(Row row) const;
  bool enciphered(Row row) const;
  SimDiskAnswer runCommand(uint8_t code, const SimBytes& data);
  SimDiskAnswer runTaxApdu(const SimBytes& apdu);
  bool onRawWrite(Row row, const SimBytes& cdb, const SimBytes& block);
  std::optional<SimBytes> rawAnswer(Row row, const SimBytes& cdb, uint32_t length);
  SimDiskPin* pinFor(const SimBytes& data, size_t& at);

  mutable std::mutex m_mutex;
  State m_state;
  std::map<uint8_t, Handler> m_overrides;
  std::optional<SimBytes> m_pendingReply;
  bool m_pendingEnciphered = false;
  std::vector<SimDiskEvent> m_history;
};

#endif
