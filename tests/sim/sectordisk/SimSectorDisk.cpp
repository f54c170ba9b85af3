/*
 * Simulates the sector disk behind two front ends that share one path. The first is a user device
 * type: its registered function list routes connect and send through a process-wide map from path
 * to instance. The second is a SimScsiTarget: its write and read repack the CDB and data into the
 * same buffer layout and call onSendCmd. Under the disk's mutex, onSendCmd decodes and answers
 * command packets on writes, picks what each read delivers, and records every call. The key,
 * together with the cipher mode of the last good packet, decides whether replies go out
 * enciphered.
 */
#include "SimSectorDisk.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "SimCrc16.h"

namespace {

// Function-local statics make the registry exist before any disk constructor uses it, whatever the
// order of static initialisation.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, SimSectorDisk*>& registry() {
  static std::map<std::string, SimSectorDisk*> r;
  return r;
}

// Reports an empty list: a single NUL byte, length 1, count 0. Disks are reached by path through
// connectDisk.
uint32_t enumNone(void*, char* list, uint32_t* length, uint32_t* count) {
  if (length == nullptr || count == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  *count = 0;
  if (list != nullptr && *length >= 1) list[0] = '\0';
  *length = 1;
  return DEVIO_OK;
}

// The handle returned is the instance itself, which sendDisk casts back; an unknown path fails to
// connect.
uint32_t connectDisk(const char* path, const _deviceContext*, void** handle) {
  if (path == nullptr || handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = registry().find(path);
  if (it == registry().end()) return DEVIO_ERR_CONNECT_FAIL;
  *handle = it->second;
  return DEVIO_OK;
}

uint32_t disconnectDisk(void*, const _deviceContext*) { return DEVIO_OK; }

uint32_t sendDisk(void* handle, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                  uint8_t* reply, uint32_t* replyLength) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  return static_cast<SimSectorDisk*>(handle)->onSendCmd(context, command, commandLength, reply, replyLength);
}

/* A command packet's checks: size, length field, 55 AA, CRC, trailer, zero fill. */
bool packetChecks(const SimBytes& p) {
  // Layout: BE16 total n + 10 at 0, 55 AA at 2, payload length n at 8, payload from 10, and a
  // Kermit CRC over bytes 2 to 9 + n stored at 10 + n. Zeros follow up to 508, then the trailer.
  // For n = 3: 00 0D at 0, CRC at 13-14, zeros from 15 to 507.
  if (p.size() != 512) return false;
  const size_t n = SimGetBe16(&p[8]);
  // n <= 496 keeps the CRC and the zero fill inside the 508 bytes before the trailer, so the read
  // at 10 + n stays in the packet.
  return n <= 496 && SimGetBe16(&p[0]) == n + 10 && p[2] == 0x55 && p[3] == 0xAA &&
         SimGetBe16(&p[10 + n]) == SimCrc16Kermit(&p[2], 8 + n) && p[508] == 0xF6 && p[509] == 0x28 &&
         p[510] == 0x55 && p[511] == 0xAA &&
         std::all_of(p.begin() + 12 + static_cast<long>(n), p.begin() + 508, [](uint8_t b) { return b == 0; });
}

// The two blocks differ only in their first two bytes; the rest is fixed.
SimBytes block(uint8_t a, uint8_t b) {
  SimBytes cdb = {a, b, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
  return cdb;
}

}  // namespace

const SimBytes SimSectorDisk::kWriteBlock = block(0x3B, 0x02);
const SimBytes SimSectorDisk::kReadBlock = block(0x3C, 0x01);

// The registry entry goes in before the type is registered, so a connect through the dispatch
// finds this instance.
SimSectorDisk::SimSectorDisk(uint32_t code) : m_code(code), m_path("simsectordisk:" + std::to_string(code)) {
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    registry()[m_path] = this;
  }
  // The function list ends in null. The dispatch's status is kept for registerStatus() instead of
  // failing construction.
  const _DEV_FUNCLIST list = {enumNone, connectDisk, disconnectDisk, sendDisk, nullptr};
  m_registerStatus = DeviceIo_AddUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code), &list);
}

// Undoes the constructor in reverse order: first the held connection, then the device type, then
// the registry entry.
SimSectorDisk::~SimSectorDisk() {
  if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  DeviceIo_DeleteUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code));
  std::lock_guard<std::mutex> guard(registryMutex());
  registry().erase(m_path);
}

uint32_t SimSectorDisk::connect() {
  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(m_code);
  // strncpy leaves the last byte alone, and value-initialisation of the record has already made it
  // NUL.
  std::strncpy(record.path, m_path.c_str(), sizeof record.path - 1);
  return DeviceIo_Connect_Ex(&record, nullptr, &m_handle);
}

void SimSectorDisk::setKey(std::optional<SimBytes> key) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_key = std::move(key);
}

void SimSectorDisk::setIdleReads(int count) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_idleReads = count;
}

void SimSectorDisk::setHandler(std::function<SimSectorAnswer(uint8_t, const SimBytes&)> handler) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_handler = std::move(handler);
}

void SimSectorDisk::setRawReply(SimBytes bytes) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_raw = std::move(bytes);
}

void SimSectorDisk::setPollSource(std::function<std::optional<SimSectorReply>()> source) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_pollSource = std::move(source);
}

void SimSectorDisk::clearCalls() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_calls.clear();
}

SimScsiOutcome SimSectorDisk::write(const SimBytes& cdb, const SimBytes& data) {
  // The CDB length must fit in the single length byte that leads the buffer onSendCmd parses.
  if (cdb.empty() || cdb.size() > 255) return {};
  SimBytes command = {static_cast<uint8_t>(cdb.size())};
  command.insert(command.end(), cdb.begin(), cdb.end());
  command.insert(command.end(), data.begin(), data.end());
  _deviceContext context{};
  // Mode 1 is a write and mode 2 a read; onSendCmd refuses any other mode.
  context.mode = 1;
  uint32_t none = 0;
  const uint32_t rc =
      onSendCmd(&context, command.data(), static_cast<uint32_t>(command.size()), nullptr, &none);
  return SimScsiOutcome{rc == DEVIO_OK, {}};
}

SimScsiOutcome SimSectorDisk::read(const SimBytes& cdb, uint32_t length) {
  if (cdb.empty() || cdb.size() > 255) return {};
  SimBytes command = {static_cast<uint8_t>(cdb.size())};
  command.insert(command.end(), cdb.begin(), cdb.end());
  _deviceContext context{};
  context.mode = 2;
  SimScsiOutcome outcome;
  // dataIn is sized to the length asked so onSendCmd can copy the whole padded reply into it. On
  // failure it is emptied.
  outcome.dataIn.assign(length, 0);
  uint32_t replyLength = length;
  const uint32_t rc = onSendCmd(&context, command.data(), static_cast<uint32_t>(command.size()),
                                outcome.dataIn.data(), &replyLength);
  outcome.ok = rc == DEVIO_OK;
  outcome.dataIn.resize(outcome.ok ? replyLength : 0);
  return outcome;
}

std::vector<SimSectorCall> SimSectorDisk::calls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_calls;
}

size_t SimSectorDisk::reads() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_reads;
}

SimBytes SimSectorDisk::replyPacket(uint8_t command, uint8_t status, const SimBytes& payload) {
  SimBytes p = {0x55, 0xAA, 0x00, command, 0x00, status};
  // The length field is N. The CRC covers every byte before it, starting at 55 AA, unlike a
  // command packet's CRC, which starts after the leading total.
  SimPutBe16(p, payload.size());
  p.insert(p.end(), payload.begin(), payload.end());
  SimPutBe16(p, SimCrc16Kermit(p.data(), p.size()));
  // A payload over 502 bytes gives a packet longer than 512, which a read then cuts to the length
  // asked.
  if (p.size() < 512) p.resize(512, 0x00);
  return p;
}

bool SimSectorDisk::aes(SimBytes& data, bool encrypt) const {
  // Without a key the data passes through unchanged and the call succeeds, so reads can call this
  // whatever the key.
  if (!m_key) return true;
  if (m_key->size() != 32 || data.size() % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // Padding is off, so the output has the input's length; the spare block only gives
  // EVP_CipherFinal_ex room to write.
  SimBytes out(data.size() + 16);
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, m_key->data(), nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  out.resize(static_cast<size_t>(n + m));
  data = out;
  return true;
}

uint32_t SimSectorDisk::onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                                  uint8_t* reply, uint32_t* replyLength) {
  if (context == nullptr || (context->mode != 1 && context->mode != 2)) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  // command[0] is the CDB length, and the data follows the CDB.
  if (command == nullptr || commandLength == 0 || commandLength < 1u + command[0]) return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(m_mutex);
  SimSectorCall call;
  call.cdb.assign(command + 1, command + 1 + command[0]);
  call.write = context->mode == 1;
  const uint8_t* data = command + 1 + command[0];
  const size_t dataLength = commandLength - 1 - command[0];

  if (call.write) {
    call.data.assign(data, data + dataLength);
    uint32_t rc = DEVIO_OK;
    // Other write blocks are only recorded, and they succeed.
    if (call.cdb == kWriteBlock) {
      SimBytes p = call.data;
      // A packet that checks out as it came is plain; any other must check
      // out under the key.
      const bool plain = packetChecks(p);
      // A 512-byte packet that fails its checks in plain is deciphered in place and checked again.
      // Without a key it fails outright.
      bool ok = plain || (p.size() == 512 && m_key && aes(p, false));
      if (ok) {
        call.packet = p;
        const size_t n = SimGetBe16(&p[8]);
        ok = packetChecks(p);
        if (ok) {
          call.packetOk = true;
          call.enciphered = !plain;
          // Following replies match this packet: enciphered if it came enciphered, plain if not.
          m_replyEnciphered = !plain;
          call.command = p[5];
          call.payload.assign(p.begin() + 10, p.begin() + 10 + static_cast<long>(n));
          // Without a handler the answer is status 0 with no payload, and a reply is kept.
          SimSectorAnswer answer = m_handler ? m_handler(call.command, call.payload) : SimSectorAnswer{};
          // A reply kept from an earlier command and not yet read is replaced here, or dropped
          // when the command is a polling start.
          if (answer.reply) m_pending = replyPacket(call.command, answer.status, answer.payload);
          else m_pending.reset();
        }
      }
      // A rejected packet leaves the kept reply and the cipher mode as they were.
      if (!ok) rc = DEVIO_ERR_COMMUNICATE_FAIL;
    }
    m_calls.push_back(call);
    return rc;
  }

  if (dataLength != 0 || reply == nullptr || replyLength == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  call.asked = *replyLength;
  // A read is counted before it is known whether it succeeds.
  ++m_reads;
  SimBytes out;
  // Sources are tried in this order: idle packets, a raw reply, the kept reply, then the poll
  // source. Each of the first three is used up once delivered, but a negative idle count never
  // runs out.
  if (m_idleReads != 0) {
    if (m_idleReads > 0) --m_idleReads;
    out = {0x00, 0xD0, 0x00, 0x01};
  } else if (m_raw) {
    out = *m_raw;
    m_raw.reset();
  } else if (m_pending) {
    out = *m_pending;
    m_pending.reset();
  } else if (m_pollSource) {
    // The poll source runs with m_mutex held, so it must not call update() or any other locking
    // method of this disk.
    std::optional<SimSectorReply> r = m_pollSource();
    out = r ? replyPacket(r->command, r->status, r->payload) : SimBytes{0x00, 0xD0, 0x00, 0x01};
  } else {
    m_calls.push_back(call);
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  // Pads with zeros or cuts to the length asked; a 512-byte reply read with 256 asked delivers its
  // first 256 bytes.
  out.resize(call.asked, 0x00);
  // Before any command packet the mode is unset, so value_or(true) lets the key decide. With a key
  // set, the asked length must be a multiple of 16 or the read fails.
  if (m_replyEnciphered.value_or(true) && !aes(out, true)) {
    m_calls.push_back(call);
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  // The caller's buffer must hold the length it asked for, since out is exactly that long.
  std::memcpy(reply, out.data(), out.size());
  *replyLength = static_cast<uint32_t>(out.size());
  call.delivered = out;
  m_calls.push_back(call);
  return DEVIO_OK;
}
