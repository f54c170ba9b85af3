/*
 * CmdProtocal: the frame format of one link. Each link has one subclass
 * (CmdProtocal_ + link name), created and owned by the link's transport.
 *
 * wrapCmd and unwrapCmd are pure functions of their arguments: no I/O, no
 * state kept between calls, the session key record only read. Any number of
 * calls may run at once.
 *
 * Dispatch (both operations): a null command set gives ARGUMENTBAD; otherwise
 * the set's name is compared for exact equality with the link's list of names
 * in order and the matching treatment runs; a name in no list gives
 * CMDSET_NOT_SUPPORT.
 *
 * wrapCmd(crypt, params, request, out, outLength): `crypt` is the session key
 * record in force or null; `outLength` in: capacity of `out`, out: the frame
 * length. A null `out` asks for the size only. A capacity below the frame
 * length gives BUFFER_TOO_SMALL and leaves outLength as it was.
 *
 * unwrapCmd(crypt, params, in, inLength, reply): checks the received frame and
 * fills the reply set's status field and reply data (CmdSet::storeReplyData).
 * Never reads outside in[0, inLength).
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_H

#include <cstddef>
#include <cstdint>
#include <string>

class CmdCryptParam;
class CmdSet;
class ProtocalParam;

class CmdProtocal {
 public:
  CmdProtocal() = default;
  virtual ~CmdProtocal() = default;

  CmdProtocal(const CmdProtocal&) = delete;
  CmdProtocal& operator=(const CmdProtocal&) = delete;

  /* The framing's name; empty for every framing of the library. */
  const char* getName() const { return m_name.c_str(); }

  /* Byte-stream links: number of synchronisation bytes that open a frame,
   * whether some bytes are a frame opening, whether one byte is the one
   * expected at a position. The base answers NOT_SUPPORTED. */
  virtual uint32_t getSyncByteLen(uint64_t* length);
  virtual uint32_t checkSyncBytes(const uint8_t* bytes, uint64_t length);
  virtual uint32_t checkSyncByte(uint8_t byte, uint64_t position);

  virtual uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                           uint64_t* outLength) = 0;
  virtual uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in,
                             uint64_t inLength, CmdSet* reply) = 0;

  /* CRC-16/KERMIT (reflected polynomial 0x1021, initial 0, no final xor):
   * crc = (crc >> 8) ^ crc16_ccitt_table[(crc ^ byte) & 0xFF], computed
   * eight bytes a step with derived tables (same result).
   * crc16_calc("123456789", 9) == 0x2189. */
  static uint16_t crc16_calc(const uint8_t* bytes, uint64_t length);

  /* Index of the set's name in `names`, or -1 (also for a null set). */
  static int findCmdSet(const CmdSet* set, const char* const* names, size_t count);

  /* Delivers a built frame under wrapCmd's output rules. A null outLength
   * gives ARGUMENTBAD. */
  static uint32_t deliverFrame(const uint8_t* frame, uint64_t frameLength, uint8_t* out, uint64_t* outLength);

 private:
  std::string m_name;
};

#endif
