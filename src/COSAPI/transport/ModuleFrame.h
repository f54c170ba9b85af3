/*
 * ModuleFrame: the frame of the fingerprint modules' command vocabulary, the
 * same on every link that carries it ("CMDSET_SMODULE" and the caller-built
 * "CMDSET_SMODULEBIN"). Links call these functions from their wrapCmd and
 * unwrapCmd and put their own wrapper around the frame where they have one.
 *
 *   offset 0   EF 01 FF FF           synchronisation bytes
 *          4   00
 *          5   flag                  bit 0: body enciphered
 *          6   N (2 bytes, big-endian) body bytes as sent
 *          8   body (N bytes)        request: command byte + data;
 *                                    reply: return byte + reply data
 *          8+N CRC-16/KERMIT of the N body bytes as sent, high byte first
 *
 * With a session key record the body is enciphered with SM4-CBC and PKCS#7
 * padding under the first 16 bytes of the record's key and IV; every frame
 * starts from the same IV. Replies in plaintext are accepted while a key is in
 * force (modules answer some commands in plain). Nothing authenticates a
 * reply, enciphered or plain: its CRC guards against line errors, not against
 * tampering. The plaintext copy of an enciphered body is wiped before its
 * buffer is freed.
 *
 * All functions are pure: no I/O, no state; the record is only read. The
 * parsers never read outside in[0, inLength).
 */
#ifndef COSAPI_TRANSPORT_MODULEFRAME_H
#define COSAPI_TRANSPORT_MODULEFRAME_H

#include <cstdint>
#include <vector>

class CmdCryptParam;
class CmdSet;
class CmdSet_SModule;
class CmdSet_SModuleBin;

class ModuleFrame {
 public:
  static constexpr uint64_t kHeaderLength = 8;
  static constexpr uint64_t kCrcLength = 2;
  static constexpr uint64_t kMaxBodyLength = 65535;
  /* SM4 key and IV bytes taken from the session key record. */
  static constexpr uint64_t kSessionKeyLength = 16;

  /* Builds the frame of a "CMDSET_SMODULE" request into `frame`.
   *   data length without data -> ARGUMENTBAD;
   *   body (after padding) over kMaxBodyLength bytes -> ARGUMENTBAD;
   *   record with key or IV shorter than 16 bytes -> ARGUMENTBAD;
   *   cipher failure -> the utility code converted to a library code. */
  static uint32_t build(const CmdCryptParam* crypt, const CmdSet_SModule& request, std::vector<uint8_t>& frame);

  /* Builds a "CMDSET_SMODULEBIN" frame: the caller's bytes (header and body,
   * sent unchanged, not enciphered) followed by the CRC of the bytes from
   * offset 8. Fewer than 9 bytes or no data -> ARGUMENTBAD. */
  static uint32_t buildBin(const CmdSet_SModuleBin& request, std::vector<uint8_t>& frame);

  /* Where a reply's CRC is read: the last two bytes received (the rule; the
   * received length is the frame's as the link delimits it), or the two bytes
   * right after the N body bytes (for links whose reads run past the frame,
   * such as fixed-length reads). */
  enum class CrcAt { End, AfterBody };

  /* Checks a "CMDSET_SMODULE" reply frame and fills `reply` (return byte and
   * reply data). The CRC is taken where `crcAt` says, so with CrcAt::End a
   * reply longer than its frame fails the check.
   *   null input or reply -> ARGUMENTBAD;
   *   10 bytes or fewer, N + 10 beyond inLength, CRC mismatch, empty body
   *   (plain, or after deciphering) -> RECEIVE_DATA_INVALID;
   *   enciphered body without a record (or with a short key/IV) -> ARGUMENTBAD;
   *   cipher or padding failure -> converted utility code (CRYPTO_FAIL);
   *   reply data over the reply set's capacity -> BUFFER_TOO_SMALL.
   * The synchronisation bytes and byte 4 are not examined. */
  static uint32_t parse(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet_SModule* reply,
                        CrcAt crcAt = CrcAt::End);

  /* Checks a "CMDSET_SMODULEBIN" reply: fewer than 11 bytes or null
   * arguments -> ARGUMENTBAD; N + 10 beyond inLength or a mismatch of the CRC
   * in the last two bytes -> RECEIVE_DATA_INVALID. The header and body (N + 8
   * bytes, undeciphered) go to the reply buffer. */
  static uint32_t parseBin(const uint8_t* in, uint64_t inLength, CmdSet* reply);

  /* wrapCmd treatment of the two module-frame names, with wrapCmd's output
   * rules (size query, BUFFER_TOO_SMALL). Null set or outLength ->
   * ARGUMENTBAD; any other name -> CMDSET_NOT_SUPPORT. */
  static uint32_t wrap(const CmdCryptParam* crypt, const CmdSet* request, uint8_t* out, uint64_t* outLength);

  /* unwrapCmd treatment of the two module-frame names. Null set ->
   * ARGUMENTBAD; any other name -> CMDSET_NOT_SUPPORT. */
  static uint32_t unwrap(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLength, CmdSet* reply);
};

#endif
