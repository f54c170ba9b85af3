/*
 * What a simulated fingerprint module looks like and how it misbehaves.
 *
 * Set from "key = value" lines (a file, '#' starts a comment) or one pair at a
 * time. Known keys:
 *   usb.vid, usb.pid            hex identifiers (default: the maker's id, 0x0201)
 *   usb.bus, usb.address        decimal bus number and device address (1, 7)
 *   usb.interface               interface number of the vendor interface (0)
 *   info.version                4 hex bytes of the A1 reply (01 02 03 04)
 *   info.value1, info.value2    A1 reply bytes 4 and 5, decimal or 0x-hex
 *   info.serial                 serial number text, at most 32 characters
 *   session.key, session.iv     16 hex bytes each; a key set here is in force from the start
 *   info.product_id             A7 reply bytes 0-1, 16-bit number (0x0102)
 *   info.text                   A9 reply text (at most 200 characters)
 *   info.enroll_count           B7 reply byte (6)
 *   info.data_block             FC reply, hex bytes (at most 64)
 *   sm2.private                 the module's SM2 private key, 32 hex bytes
 *   fault.wrong_signing_key     next N B4 replies are signed with another key
 *   fault.truncated_a1          next N A1 replies lose their last byte (37 bytes)
 *   fault.empty_b7              next N B7 replies carry no data
 *   fault.bad_ciphertext        next N B5 requests are refused as undecryptable
 *   fault.no_reply              next N requests get no reply (-1: all)
 *   fault.bad_crc               next N replies carry a damaged CRC
 *   fault.bad_magic             next N replies carry a wrong wrapper magic
 *   fault.split                 next N replies arrive over several reads ...
 *   fault.split_size            ... of this many bytes each (8)
 *   fault.vanish                the device disappears at the next N-th request (1: the next one)
 *   fault.drop_write            next N bulk OUT transfers are never completed (the host times out)
 *   fault.reply_delay_ms        every reply is held back this long
 *   fault.late_reply            serial line: the next N requests of the late command
 *                               are answered fault.late_reply_ms late (the module
 *                               takes up the frames that came meanwhile after that
 *                               reply) ...
 *   fault.late_reply_command    ... the command byte, hex, or any (default any)
 *   fault.late_reply_ms         ... the delay (1000)
 *   fault.cancel_on_frame       1: a held-back reply is dropped when another frame
 *                               arrives first (the module takes up the new
 *                               command; serial line)
 * Any other key is kept as text for command families that read their own
 * settings (`extra`); the fingerprint keys (finger.*, touch.*) are checked
 * when set (SimFingerState.h lists them), and so are the match-on-host keys
 * (module.kind, moh.*, fault.short_image, fault.short_params: SimMohSensor.h).
 */
#ifndef KO_SIM_MODULECONFIG_H
#define KO_SIM_MODULECONFIG_H

#include <cstdint>
#include <map>
#include <string>

#include "SimBytes.h"

/* The maker's USB vendor identifier as the simulated devices announce it. */
constexpr uint16_t kSimMakerVendorId = 0x3B57;

struct SimFaults {
  int noReply = 0;
  int badCrc = 0;
  int badMagic = 0;
  int split = 0;
  size_t splitSize = 8;
  int vanish = 0;
  int dropWrite = 0;
  unsigned replyDelayMs = 0;
  bool cancelOnFrame = false;
  int lateReply = 0;
  int lateReplyCommand = -1;  // -1: any command
  unsigned lateReplyMs = 1000;
  int wrongSigningKey = 0;
  int truncatedA1 = 0;
  int emptyB7 = 0;
  int badCiphertext = 0;
};

/* The module's SM2 private key unless configured otherwise. */
constexpr const char* kSimDefaultSm2Private =
    "6C5B1A2F93D0E4871F2A3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F7081";

struct SimModuleConfig {
  uint16_t vid = kSimMakerVendorId;
  uint16_t pid = 0x0201;
  uint8_t bus = 1;
  uint8_t address = 7;
  uint8_t interfaceNumber = 0;

  SimBytes version = {0x01, 0x02, 0x03, 0x04};
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  std::string serial = "SIMFP0000000001";
  uint16_t productId = 0x0102;
  std::string text = "KO SIMULATED MODULE";
  uint8_t enrollCount = 6;
  SimBytes dataBlock = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  SimBytes sm2Private = *SimFromHex(kSimDefaultSm2Private);

  SimBytes sessionKey;  // empty: plaintext channel
  SimBytes sessionIv = SimBytes(16, 0);

  SimFaults faults;
  std::map<std::string, std::string> extra;

  /* False with a message for a malformed value of a known key. */
  bool set(const std::string& key, const std::string& value, std::string* error);
  /* Reads every line of a file; stops at the first bad line. */
  bool load(const std::string& path, std::string* error);
  /* A "key=value" argument. */
  bool setArgument(const std::string& argument, std::string* error);

  std::string get(const std::string& key, const std::string& fallback = "") const;
};

#endif
