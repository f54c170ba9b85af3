/*
 * Simulates a disk's command interface behind 16-byte vendor SCSI CDBs. write() and read() take
 * m_mutex, sort the CDB into a Row for the current mode with classify(), ask
 * cryptOf()/enciphered() whether the data travels under the link key, and log one SimDiskEvent per
 * call. A COS command packet written on the CosWrite row is parsed and run by runCommand(), an
 * override, or runTaxApdu() for the tax applet; its reply waits in m_pendingReply until a CosRead
 * row fetches it. Other rows go to onRawWrite() or rawAnswer(), which read and change m_state.
 * Tests configure through update() and inspect history(), sharing the same mutex.
 */
#include "SimDiskCos.h"

#include <openssl/rand.h>

#include <algorithm>

#include "SimDiskPacket.h"

namespace {

// Default link keys that setMode() copies into the state, one per mode family, 32 characters each
// as State::linkKey expects.
const std::string kSecureLinkKey = "GLENMORAVCIRTUWBLOQSZENDHYKAP739";
const std::string kPloverLinkKey = "MNBVPOIULKJHYTGQWEASDZXC13579246";
// Every raw block is this size, and so is each unit counted by the block and ISO-sector CDBs.
constexpr size_t kBlock = SimDiskPacket::kLength;

/* True when `cdb` is 16 bytes, starts with `head`, has `more` at their
 * places and zeros everywhere else, except at the `free` places. */
bool matches(const SimBytes& cdb, std::initializer_list<uint8_t> head,
             std::initializer_list<std::pair<int, uint8_t>> more = {}, std::initializer_list<int> free = {}) {
  // Only a 16-byte CDB can match a table row; shorter or longer ones fall through to Unknown (the
  // Loader check in classify() does not use this).
  if (cdb.size() != 16) return false;
  SimBytes expected = SimDiskCos::cdb(head, more);
  // Copying the CDB's own bytes into the free places makes them compare equal whatever they hold.
  // For ReadBlocks, for example, the LBA at bytes 3-6 and the count at 7-10 may take any value.
  for (int i : free) expected[static_cast<size_t>(i)] = cdb[static_cast<size_t>(i)];
  return expected == cdb;
}

// Little-endian: bytes 00 10 00 00 give 0x1000, which is 4096.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// False when `b` is shorter than `to`, so callers reject short blocks by this check as well.
bool zerosFrom(const SimBytes& b, size_t from, size_t to) {
  return b.size() >= to && std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                                       [](uint8_t x) { return x == 0; });
}

}  // namespace

// `more` is applied after `head`, so one of its entries overrides a head byte at the same place;
// bytes past the head stay 0.
SimBytes SimDiskCos::cdb(std::initializer_list<uint8_t> head, std::initializer_list<std::pair<int, uint8_t>> more) {
  SimBytes c(16, 0x00);
  std::copy(head.begin(), head.end(), c.begin());
  for (const auto& [at, value] : more) c[static_cast<size_t>(at)] = value;
  return c;
}

// Goes through setMode() so the link key matches the mode from the start.
SimDiskCos::SimDiskCos(Mode mode) { setMode(mode); }

void SimDiskCos::setMode(Mode mode) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_state.mode = mode;
  // Fingerprint mode shares the secure key; only Plover has a key of its own.
  const std::string& key = mode == Mode::Plover ? kPloverLinkKey : kSecureLinkKey;
  m_state.linkKey.assign(key.begin(), key.end());
}

// Mode-specific rows are tried first, so they shadow the generic ones. In Plover mode, 3C 06 01
// with byte 8 = 01 and byte 14 = 4F is PloverRandom, while the same head with zeros there falls
// through to ReadChallenge. In Secure mode, 3C 02 05 is ReadBlocks; ReadIso needs byte 2 = 00, so
// they never clash.
SimDiskCos::Row SimDiskCos::classify(const SimBytes& c) const {
  const std::initializer_list<std::pair<int, uint8_t>> channel = {{13, 0x01}, {14, 0x4F}};
  const std::initializer_list<std::pair<int, uint8_t>> plover = {{8, 0x01}, {14, 0x4F}};
  if (m_state.mode == Mode::Secure) {
    if (matches(c, {0x3C, 0x02, 0x05}, {}, {3, 4, 5, 6, 7, 8, 9, 10})) return Row::ReadBlocks;
    if (matches(c, {0x3B, 0x05, 0x05}, {}, {3, 4, 5, 6, 7, 8, 9, 10})) return Row::WriteBlocks;
  }
  if (m_state.mode == Mode::Plover) {
    if (matches(c, {0x3C, 0x06, 0x01}, plover)) return Row::PloverRandom;
    if (matches(c, {0x3B, 0x07, 0x01}, plover)) return Row::PloverAuth;
    if (matches(c, {0x3C, 0x05, 0x01}, plover)) return Row::PloverDiskInfo;
    if (matches(c, {0x3C, 0x04, 0x02}, plover)) return Row::PloverPartitions;
  }
  if (matches(c, {0x3B, 0x02, 0x05}, channel)) return Row::CosWrite;
  if (matches(c, {0x3C, 0x01, 0x05}, channel)) return Row::CosRead;
  if (matches(c, {0x3B, 0x03, 0x05}, channel)) return Row::Connect;
  if (matches(c, {0x3B, 0x01})) return Row::BootLoader;
  if (matches(c, {0x3B, 0x04})) return Row::WriteSerial;
  if (matches(c, {0x3B, 0x05, 0x00}, {}, {3, 4, 5, 6, 7, 8, 9, 10})) return Row::WriteIso;
  if (matches(c, {0x3C, 0x02, 0x00}, {}, {3, 4, 5, 6, 7, 8, 9, 10})) return Row::ReadIso;
  if (matches(c, {0x3C, 0x03})) return Row::ReadSerial;
  if (matches(c, {0x3C, 0x05, 0x01})) return Row::ReadIdent;
  if (matches(c, {0x3C, 0x06, 0x01})) return Row::ReadChallenge;
  if (matches(c, {0x3B, 0x07, 0x01}, {}, {3})) return Row::ExternalAuth;
  if (matches(c, {0x3B, 0x08})) return Row::WritePartitions;
  if (matches(c, {0x3C, 0x04, 0x02})) return Row::ReadPartitions;
  // Byte 6 is left free because it carries the selector that rawAnswer() looks up in lockPairs.
  if (matches(c, {0x3C, 0x04, 0x05}, {{8, 0x01}, {14, 0x4F}}, {6})) return Row::ReadLockState;
  if (matches(c, {0x3B, 0x09, 0x03}, {{8, 0x01}, {14, 0x4F}})) return Row::Lock;
  // A loader command only needs a first byte of FC and two bytes in all; its length is not
  // checked.
  if (c.size() >= 2 && c[0] == 0xFC) return Row::Loader;
  return Row::Unknown;
}

// Fingerprint mode leaves the mode switch and uses the last table, where WhenCrypted rows follow
// m_state.crypted.
SimDiskCos::Crypt SimDiskCos::cryptOf(Row row) const {
  switch (m_state.mode) {
    case Mode::Secure:
      switch (row) {
        case Row::CosWrite:
        case Row::CosRead:
          return Crypt::AsTheRequest;
        case Row::ExternalAuth:
        case Row::BootLoader:
        case Row::ReadPartitions:
        case Row::WritePartitions:
          return Crypt::Always;
        default:
          return Crypt::Never;
      }
    case Mode::Plover:
      switch (row) {
        case Row::CosWrite:
        case Row::CosRead:
        case Row::Connect:
        case Row::PloverDiskInfo:
        case Row::PloverPartitions:
        case Row::ReadLockState:
        case Row::Lock:
          return Crypt::Always;
        default:
          return Crypt::Never;  // the authentication block has a key of its own
      }
    case Mode::Fingerprint:
      break;
  }
  switch (row) {
    case Row::CosWrite:
    case Row::CosRead:
    case Row::Connect:
    case Row::BootLoader:
    case Row::ExternalAuth:
    case Row::ReadPartitions:
    case Row::ReadLockState:
    case Row::Lock:
      return Crypt::WhenCrypted;
    case Row::WritePartitions:
      return Crypt::Always;
    default:
      return Crypt::Never;
  }
}

bool SimDiskCos::enciphered(Row row) const {
  const Crypt c = cryptOf(row);
  // For AsTheRequest rows a CosWrite gets false here, so write() first tries the data as plain and
  // deciphers only when parsing fails. A CosRead reply is enciphered exactly when the last command
  // packet was.
  if (c == Crypt::AsTheRequest) return row == Row::CosRead && m_pendingEnciphered;
  return c == Crypt::Always || (c == Crypt::WhenCrypted && m_state.crypted);
}

// `change` runs with m_mutex held, so it must not call members of this object that lock it.
void SimDiskCos::update(const std::function<void(State&)>& change) {
  std::lock_guard<std::mutex> g(m_mutex);
  change(m_state);
}

// Returns a copy, so later changes made by the simulator threads do not show in it.
SimDiskCos::State SimDiskCos::state() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_state;
}

// A handler replaces a command's answer in every mode and runs with m_mutex held, so it must not
// call back into this object.
void SimDiskCos::overrideCommand(uint8_t code, Handler handler) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_overrides[code] = std::move(handler);
}

std::vector<SimDiskEvent> SimDiskCos::history() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_history;
}

void SimDiskCos::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_history.clear();
}

// history() takes the lock once; the filtering runs on that copy.
std::vector<SimDiskEvent> SimDiskCos::commands() const {
  std::vector<SimDiskEvent> out;
  for (const auto& e : history())
    if (e.cos) out.push_back(e);
  return out;
}

SimScsiOutcome SimDiskCos::write(const SimBytes& cdb, const SimBytes& data) {
  std::lock_guard<std::mutex> g(m_mutex);
  SimDiskEvent e;
  e.cdb = cdb;
  e.write = true;
  e.length = static_cast<uint32_t>(data.size());
  e.wire = data;
  const Row row = classify(cdb);
  e.enciphered = enciphered(row);
  SimBytes plain = data;
  // An Unknown row fails before any deciphering. A failed decipher also fails the call, and
  // e.plain then holds whatever `plain` was left as.
  bool ok = row != Row::Unknown && (!e.enciphered || SimDiskPacket::aes(m_state.linkKey, plain, false));
  e.plain = plain;
  if (ok && row == Row::CosWrite) {
    auto parsed = SimDiskPacket::parseCommand(plain);
    // Secure COS packets: when the packet as sent does not parse, it is deciphered in place and
    // parsed again. e.enciphered records which of the two forms worked.
    if (!parsed && cryptOf(row) == Crypt::AsTheRequest && SimDiskPacket::aes(m_state.linkKey, plain, false)) {
      parsed = SimDiskPacket::parseCommand(plain);
      e.enciphered = parsed.has_value();
      e.plain = plain;
    }
    // Set even when parsing fails, so the next CosRead's ciphering follows this packet.
    m_pendingEnciphered = e.enciphered;
    ok = parsed.has_value();
    if (ok) {
      e.cos = true;
      e.command = parsed->command;
      e.data = parsed->payload;
      const SimDiskAnswer answer = runCommand(parsed->command, parsed->payload);
      // Replaces any reply not yet read, so only the latest command's reply can be fetched.
      m_pendingReply = SimDiskPacket::reply(parsed->command, answer.status, answer.payload);
    } else if (m_state.mode == Mode::Fingerprint) {
      // A firmware record of the inner module, as a stream packet: its first
      // byte echoed, the status scripted for its place.
      const auto stream = SimDiskPacket::parseStream(plain);
      // A stream that fails to parse or is empty leaves ok false.
      if (stream && !stream->empty()) {
        const size_t index = m_state.firmwareRecords.size();
        m_state.firmwareRecords.push_back(*stream);
        // With firmwareStatuses {00, 31}, the second record is answered 31, and the third and
        // later records 00.
        const uint8_t status = index < m_state.firmwareStatuses.size() ? m_state.firmwareStatuses[index] : 0x00;
        m_pendingReply = SimDiskPacket::reply((*stream)[0], status, {});
        e.data = *stream;
        ok = true;
      }
    }
  } else if (ok) {
    // A read-only row sent in the write direction lands in onRawWrite()'s default case and fails.
    ok = onRawWrite(row, cdb, plain);
  }
  e.ok = ok;
  m_history.push_back(std::move(e));
  return SimScsiOutcome{ok, {}};
}

SimScsiOutcome SimDiskCos::read(const SimBytes& cdb, uint32_t length) {
  std::lock_guard<std::mutex> g(m_mutex);
  SimDiskEvent e;
  e.cdb = cdb;
  e.length = length;
  const Row row = classify(cdb);
  e.enciphered = enciphered(row);
  std::optional<SimBytes> answer;
  bool raw = false;
  if (row == Row::CosRead) {
    // With idleReplies at -1 the counter never runs down, so every CosRead answers idle. A
    // positive count answers that many idle packets while the pending reply stays held.
    if (m_state.idleReplies != 0) {
      if (m_state.idleReplies > 0) --m_state.idleReplies;
      answer = SimDiskPacket::idle();
    } else if (m_pendingReply) {
      answer = std::move(m_pendingReply);
      // A moved-from optional stays engaged, so the reset is what makes a second read find nothing
      // waiting.
      m_pendingReply.reset();
    }
  } else if (row != Row::Unknown) {
    answer = rawAnswer(row, cdb, length);
    raw = true;
  }
  SimScsiOutcome out;
  if (answer) {
    // The answer is padded with zeros or truncated to exactly the asked length before ciphering;
    // e.plain keeps that plain form.
    answer->resize(length, 0x00);
    e.plain = *answer;
    out.ok = !e.enciphered || SimDiskPacket::aes(m_state.linkKey, *answer, true);
    // The cut comes after ciphering, so an enciphered raw answer can reach the host shortened
    // mid-block. COS replies are never cut.
    if (raw && m_state.cutRawAnswer && *m_state.cutRawAnswer < answer->size()) answer->resize(*m_state.cutRawAnswer);
    if (out.ok) out.dataIn = *answer;
  }
  e.ok = out.ok;
  // Empty when the read failed.
  e.wire = out.dataIn;
  m_history.push_back(std::move(e));
  return out;
}

// Called from write() with m_mutex held and with the block already deciphered.
bool SimDiskCos::onRawWrite(Row row, const SimBytes& cdb, const SimBytes& block) {
  State& s = m_state;
  switch (row) {
    case Row::Connect:
      if (block.size() != kBlock || !zerosFrom(block, 2, kBlock)) return false;
      // AA 55 connects and 55 AA disconnects; any other first two bytes fail without changing the
      // state.
      if (block[0] == 0xAA && block[1] == 0x55) s.connected = true;
      else if (block[0] == 0x55 && block[1] == 0xAA) s.connected = false;
      else return false;
      return true;
    case Row::BootLoader:
      if (block.size() != kBlock || !zerosFrom(block, 7, kBlock)) return false;
      // Only the first seven bytes are recorded; bytes 7 to the end must be zeros.
      s.bootWords.emplace_back(block.begin(), block.begin() + 7);
      return true;
    case Row::WriteSerial:
      if (!SimDiskPacket::hasTrailer(block)) return false;
      s.serialBlocks.push_back(block);
      return true;
    case Row::WritePartitions:
      if (!SimDiskPacket::hasTrailer(block)) return false;
      s.partitionTables.push_back(block);
      return true;
    case Row::Lock: {
      // Plover lock blocks have no trailer and must be zero from byte 2 to the end. In other modes
      // they carry a trailer and are zero only up to kTrailerOffset. Byte 1 is free in both.
      const bool trailer = s.mode != Mode::Plover;
      if (block.size() != kBlock || block[0] != 0xFE || (trailer && !SimDiskPacket::hasTrailer(block)) ||
          !zerosFrom(block, 2, trailer ? SimDiskPacket::kTrailerOffset : kBlock))
        return false;
      s.lockBlocks.push_back(block);
      return true;
    }
    case Row::WriteBlocks: {
      // classify() guarantees 16 CDB bytes, so bytes 3-10 are in range. The data must hold exactly
      // count blocks; block i is stored under lba + i and replaces earlier content.
      const uint32_t lba = le32(&cdb[3]), count = le32(&cdb[7]);
      if (block.size() != static_cast<size_t>(count) * kBlock || count == 0) return false;
      for (uint32_t i = 0; i < count; ++i)
        s.blocks[lba + i] = SimBytes(block.begin() + i * kBlock, block.begin() + (i + 1) * kBlock);
      return true;
    }
    case Row::PloverAuth: {
      if (block.size() != kBlock || s.randoms.empty()) return false;
      // The key is the last random handed out by PloverRandom in reversed byte order: random
      // r0..r31 gives key r31..r0. With no random handed out yet, the block fails.
      SimBytes key(s.randoms.back().rbegin(), s.randoms.back().rend());
      SimBytes plain = block;
      if (!SimDiskPacket::aes(key, plain, false)) return false;
      SimBytes expected(kBlock, 0x00);
      // The expected plain block holds the marker from byte 0, the first authByte at 32, authWord
      // from 33, and zeros elsewhere.
      std::copy(s.authMarker.begin(), s.authMarker.end(), expected.begin());
      if (!s.authByte.empty()) expected[32] = s.authByte[0];
      std::copy(s.authWord.begin(), s.authWord.end(), expected.begin() + 33);
      const bool good = plain == expected;
      // Recorded before rejectAuth applies, so deviceAuths shows whether the block was right even
      // when it is refused.
      s.deviceAuths.push_back(good);
      return good && !s.rejectAuth;
    }
    case Row::WriteIso: {
      const uint32_t sector = le32(&cdb[3]), count = le32(&cdb[7]);
      if (block.size() != static_cast<size_t>(count) * kBlock || count == 0) return false;
      for (uint32_t i = 0; i < count; ++i)
        s.isoSectors[sector + i] = SimBytes(block.begin() + i * kBlock, block.begin() + (i + 1) * kBlock);
      return true;
    }
    case Row::ExternalAuth: {
      // The block is R at 0-31 and E at 32-63, then zeros. CDB byte 3 selects the key; an index
      // above 1 or an unknown key leaves verified false.
      if (block.size() != kBlock || !zerosFrom(block, 64, kBlock)) return false;
      const int k = cdb[3];
      bool verified = false;
      if (k < 2 && s.authKeys[k].size() == 32 && !s.challenges.empty()) {
        SimBytes x(block.begin() + 32, block.begin() + 64);
        // Verified when E deciphered under the key and XORed with R equals the last challenge. The
        // write is accepted either way; the result goes to authentications.
        if (SimDiskPacket::aes(s.authKeys[k], x, false)) {
          for (size_t i = 0; i < 32; ++i) x[i] ^= block[i];
          verified = x == s.challenges.back();
        }
      }
      s.authentications.emplace_back(k, verified);
      return true;
    }
    case Row::Loader: {
      // Records the CDB followed by the data, whatever its size.
      SimBytes record = cdb;
      record.insert(record.end(), block.begin(), block.end());
      s.loaderCommands.push_back(record);
      return true;
    }
    default:
      return false;
  }
}

// A nullopt fails the read.
std::optional<SimBytes> SimDiskCos::rawAnswer(Row row, const SimBytes& cdb, uint32_t length) {
  State& s = m_state;
  SimBytes a;
  switch (row) {
    case Row::ReadSerial:
      // An 8-byte serial gives 9 bytes: 08, then the serial. serialLengthByte lets a test send a
      // length that disagrees.
      a.push_back(s.serialLengthByte ? *s.serialLengthByte : static_cast<uint8_t>(s.serial.size()));
      a.insert(a.end(), s.serial.begin(), s.serial.end());
      break;
    case Row::ReadIdent:
      // The identifier is the word in little-endian order, then 24 UTF-16LE units padded with
      // zeros: 52 bytes in all. Characters past 24 are dropped.
      for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(s.identWord >> (8 * i)));
      for (size_t i = 0; i < 24; ++i) {
        const char16_t c = i < s.identChars.size() ? s.identChars[i] : u'\0';
        a.push_back(static_cast<uint8_t>(c & 0xFF));
        a.push_back(static_cast<uint8_t>(c >> 8));
      }
      break;
    case Row::ReadChallenge: {
      SimBytes challenge(32);
      // Each challenge is recorded so that ExternalAuth checks against the latest; the answer is
      // 32 zeros followed by the challenge.
      if (RAND_bytes(challenge.data(), 32) != 1) return std::nullopt;
      s.challenges.push_back(challenge);
      a.assign(32, 0x00);
      a.insert(a.end(), challenge.begin(), challenge.end());
      break;
    }
    case Row::ReadPartitions:
      a.assign(7, 0x00);
      // The count comes from 24-byte entries: 48 entry bytes give n = 2.
      a.push_back(s.partitionCount ? *s.partitionCount : static_cast<uint8_t>(s.partitions.size() / 24));
      a.insert(a.end(), s.partitions.begin(), s.partitions.end());
      break;
    case Row::ReadLockState: {
      auto it = s.lockPairs.find(cdb[6]);
      // A selector not configured answers 55 AA.
      const auto pair = it != s.lockPairs.end() ? it->second : std::make_pair<uint8_t, uint8_t>(0x55, 0xAA);
      a = {pair.first, pair.second};
      break;
    }
    case Row::PloverRandom: {
      SimBytes random(32);
      if (RAND_bytes(random.data(), 32) != 1) return std::nullopt;
      s.randoms.push_back(random);
      // 0x20 is the random's length, 32.
      a = {0x00, 0x20};
      a.insert(a.end(), random.begin(), random.end());
      break;
    }
    case Row::PloverDiskInfo:
      a = s.rawDiskInfo;
      break;
    case Row::PloverPartitions:
      a.assign(7, 0x00);
      // Plover entries are 28 bytes each, so 56 entry bytes give n = 2.
      a.push_back(s.partitionCount ? *s.partitionCount : static_cast<uint8_t>(s.partitions.size() / 28));
      a.insert(a.end(), s.partitions.begin(), s.partitions.end());
      break;
    case Row::ReadBlocks: {
      const uint32_t lba = le32(&cdb[3]), count = le32(&cdb[7]);
      // count × kBlock must equal the asked length exactly; the 64-bit product cannot overflow.
      // Blocks never written read as zeros.
      if (static_cast<uint64_t>(count) * kBlock != length) return std::nullopt;
      for (uint32_t i = 0; i < count; ++i) {
        auto it = s.blocks.find(lba + i);
        const SimBytes block = it != s.blocks.end() ? it->second : SimBytes(kBlock, 0x00);
        a.insert(a.end(), block.begin(), block.end());
      }
      break;
    }
    case Row::ReadIso: {
      const uint32_t sector = le32(&cdb[3]), count = le32(&cdb[7]);
      if (static_cast<uint64_t>(count) * kBlock != length) return std::nullopt;
      for (uint32_t i = 0; i < count; ++i) {
        auto it = s.isoSectors.find(sector + i);
        const SimBytes block = it != s.isoSectors.end() ? it->second : SimBytes(kBlock, 0x00);
        a.insert(a.end(), block.begin(), block.end());
      }
      break;
    }
    default:
      return std::nullopt;
  }
  return a;
}

// With typedPins the first data byte selects the PIN and `at` becomes 1; otherwise type 1 is used
// and `at` stays 0. Empty data with typedPins gives null.
SimDiskPin* SimDiskCos::pinFor(const SimBytes& data, size_t& at) {
  uint8_t type = 1;
  at = 0;
  if (m_state.typedPins) {
    if (data.empty()) return nullptr;
    type = data[0];
    at = 1;
  }
  auto it = m_state.pins.find(type);
  return it != m_state.pins.end() ? &it->second : nullptr;
}

SimDiskAnswer SimDiskCos::runCommand(uint8_t code, const SimBytes& data) {
  SimDiskAnswer answer;
  auto custom = m_overrides.find(code);
  if (custom != m_overrides.end()) {
    answer = custom->second(data);
  } else {
    const uint8_t kWrong = 0x0D, kBlocked = 0x0F, kInvalid = 0x0E, kBadData = 0x0B;
    // A null PIN or one with no retries is blocked without counting. A match restores the retries;
    // a miss costs one. From 3 retries a miss gives 0D with 2 left; at 1 it gives 0F, and later
    // tries stay blocked even with the right PIN.
    auto check = [&](SimDiskPin* pin, const SimBytes& offered) -> uint8_t {
      if (pin == nullptr || pin->retries <= 0) return kBlocked;
      if (offered == pin->value) {
        pin->verified = true;
        pin->retries = pin->maxRetries;
        return 0x00;
      }
      pin->verified = false;
      return --pin->retries > 0 ? kWrong : kBlocked;
    };
    size_t at = 0;
    switch (code) {
      case 0x7A:
        ++m_state.moduleLoaderSwitches;
        // Counted before the check, so failed switches count too.
        answer.status = !m_state.guardBlock.empty() && data == m_state.guardBlock ? 0x00 : kBadData;
        break;
      case 0x00:
        if (m_state.mode == Mode::Fingerprint) {
          m_state.apdus.push_back(data);
          answer = runTaxApdu(data);
          break;
        }
        // In Plover mode, command 00 is invalid.
        if (m_state.mode != Mode::Secure) {
          answer.status = kInvalid;
          break;
        }
        m_state.apdus.push_back(data);
        // With no scripted answer left, the card answers 6F 00.
        if (m_state.cardAnswers.empty()) {
          answer.payload = {0x6F, 0x00};
        } else {
          answer.payload = m_state.cardAnswers.front();
          m_state.cardAnswers.erase(m_state.cardAnswers.begin());
        }
        break;
      case 0x51: {
        if (data.size() != 1) {
          answer.status = kBadData;
          break;
        }
        // The high nibble picks the PIN and the low nibble must be 1: 0x21 asks whether PIN 2 is
        // verified.
        auto it = m_state.pins.find(static_cast<uint8_t>(data[0] >> 4));
        const bool pinKind = (data[0] & 0x0F) == 1;
        answer.status = pinKind && it != m_state.pins.end() && it->second.verified ? 0x00 : kWrong;
        break;
      }
      case 0x52: {
        SimDiskPin* pin = pinFor(data, at);
        // The first byte is 0 when the PIN type exists in pins, else 1 with 0 retries.
        answer.payload = {static_cast<uint8_t>(pin ? 0 : 1), static_cast<uint8_t>(pin ? pin->retries : 0)};
        break;
      }
      case 0x53: {
        SimDiskPin* pin = pinFor(data, at);
        answer.status = check(pin, SimBytes(data.begin() + static_cast<long>(at), data.end()));
        break;
      }
      case 0x54: {
        SimDiskPin* pin = pinFor(data, at);
        // Old and new PINs are split at the first FF: with type 1, the data 01 31 32 FF 33 34
        // checks 31 32 and sets 33 34.
        auto sep = std::find(data.begin() + static_cast<long>(at), data.end(), 0xFF);
        if (sep == data.end()) {
          answer.status = kBadData;
          break;
        }
        answer.status = check(pin, SimBytes(data.begin() + static_cast<long>(at), sep));
        // `pin` cannot be null here, because check() blocks a null PIN.
        if (answer.status == 0x00) pin->value.assign(sep + 1, data.end());
        break;
      }
      case 0x58: {
        SimDiskPin* pin = pinFor(data, at);
        if (pin == nullptr) {
          answer.status = kBlocked;
          break;
        }
        // Sets the new PIN without checking the old one, restores the retries and clears verified.
        pin->value.assign(data.begin() + static_cast<long>(at), data.end());
        pin->retries = pin->maxRetries;
        pin->verified = false;
        break;
      }
      case 0x55:
        break;
      case 0x7E:
        answer.payload = m_state.diskInfo;
        break;
      case 0x7F:
        answer.payload = m_state.deviceText;
        break;
      default:
        answer.status = kInvalid;
    }
  }
  // One-shot: it replaces any command's answer, overrides included, and drops the payload.
  if (m_state.nextStatus) {
    answer = SimDiskAnswer{*m_state.nextStatus, {}};
    m_state.nextStatus.reset();
  }
  return answer;
}

SimDiskAnswer SimDiskCos::runTaxApdu(const SimBytes& apdu) {
  State& s = m_state;
  SimDiskAnswer answer;
  auto reply = [&](SimBytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw & 0xFF));
    answer.payload = data;
  };
  // Answers before the class is even checked, and only once.
  if (s.nextStatusWord) {
    reply({}, *s.nextStatusWord);
    s.nextStatusWord.reset();
    return answer;
  }
  // At least four bytes with class 80 are needed, else 6E00.
  if (apdu.size() < 4 || apdu[0] != 0x80) {
    reply({}, 0x6E00);
    return answer;
  }
  const uint8_t ins = apdu[1], p1 = apdu[2];
  // Case 3 / 4 data: Lc at 4, then Lc bytes.
  SimBytes data;
  // Data is taken only when the APDU holds 5 + Lc bytes: 80 A0 00 00 40 followed by 64 bytes gives
  // 64 bytes of data; a shorter APDU leaves it empty.
  if (apdu.size() > 5 && static_cast<size_t>(apdu[4]) + 5 <= apdu.size())
    data.assign(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
  switch (ins) {
    case 0x84: {
      // Only a 5-byte APDU asks for a challenge, and Le 00 means 256; any other length gives an
      // empty challenge, which is still recorded.
      const size_t le = apdu.size() == 5 ? (apdu[4] ? apdu[4] : 256) : 0;
      SimBytes random(le);
      if (le != 0 && RAND_bytes(random.data(), static_cast<int>(le)) != 1) random.assign(le, 0x42);
      s.challenges.push_back(random);
      reply(random, 0x9000);
      break;
    }
    case 0xA0:
      // The key is stored whatever its length; SW 6700 signals that it is not 64 bytes.
      s.taxKey = data;
      reply({}, data.size() == 64 ? 0x9000 : 0x6700);
      break;
    case 0xA2:
      reply(s.protectPubKey, 0x9000);
      break;
    case 0xA4:
      // P1 above 3 answers 6A86 with no data.
      reply(p1 < 4 ? s.exportedKeys[p1] : SimBytes{}, p1 < 4 ? 0x9000 : 0x6A86);
      break;
    case 0xA6:
    case 0xA8:
    case 0xAC:
      reply(s.authAnswer, 0x9000);
      break;
    case 0xAE:
    case 0xAF:
      reply({}, 0x9000);
      break;
    case 0xB0:
      reply(s.authState, 0x9000);
      break;
    case 0xB6:
      // Zeroes the state while keeping its length.
      s.authState.assign(s.authState.size(), 0x00);
      reply({}, 0x9000);
      break;
    case 0xB8:
      // Only a single data byte sets the work mode; any other length leaves it and answers 6700.
      if (data.size() == 1) s.workMode = data[0];
      reply({}, data.size() == 1 ? 0x9000 : 0x6700);
      break;
    case 0xBA:
      reply({s.workMode}, 0x9000);
      break;
    default:
      reply({}, 0x6D00);
  }
  return answer;
}
