/*
 * A scripted device behind the device I/O dispatch.
 *
 * ScriptedTransport registers a user device type (DeviceIo_AddUserDeviceType)
 * whose one device plays a script: the writes it expects, the replies it
 * gives, the errors and delays it injects. Code above the dispatch (links,
 * device families, the entry layer) then runs unchanged against it through
 * DeviceIo_Connect_Ex / DeviceIo_SendCmd_Ex, and the test asserts on the
 * history of what was sent.
 *
 *   kosim::ScriptedTransport dev;                 // user type 200+, path "scripted:<code>"
 *   dev.expect({0xEF, 0x01, ...})                 // the frame the link must write
 *      .reply({0xEF, 0x01, ...});                 // the frame the device answers
 *   ASSERT_EQ(dev.connect(), DEVIO_OK);
 *   ... code under test calls DeviceIo_SendCmd_Ex(dev.handle(), ...) ...
 *   EXPECT_TRUE(dev.done());                      // every step consumed
 *   EXPECT_THAT(dev.errors(), testing::IsEmpty()); // no mismatch
 *
 * Exchange model. Each DeviceIo_SendCmd_Ex call has a write phase and a read
 * phase, chosen by the context's mode like the real transports: mode 1 write
 * only, mode 2 read only, any other mode (or a null context) write then read.
 * Each phase consumes script steps from the front:
 *   - write phase: expect(bytes) / expectAny() / expectThat(check, what) match
 *     the written bytes;
 *   - read phase:  reply(bytes) / respond(fn) deliver bytes; a reply larger
 *     than the caller's capacity is split: the caller gets what fits and the
 *     rest stays for the next read (as a serial line or a stream of USB
 *     packets would deliver it);
 *   - either phase: fail(code) ends the call with that transport code;
 *     delay(ms) waits first, and when the context carries a shorter time-out
 *     it waits that long and ends the call with DEVIO_ERR_TIMEOUT instead.
 * A write that differs from its expectation, a phase whose next step is of the
 * other kind, or an empty script is a script error: it is recorded in errors()
 * and the call ends with DEVIO_ERR_COMMUNICATE_FAIL (a mismatching expect step
 * is consumed, a step of the other kind is not).
 *
 * Enumeration lists the device's path under the type (unless failEnum is set).
 * Connect accepts the path only. Reset answers 0 and nothing, or the bytes set
 * with setResetReply using the size-query convention.
 *
 * Types and paths: every live instance needs its own type code. The default
 * code is 200 plus a free slot number (outside the built-in codes); pass a
 * built-in code of a row at 32 or later (64..115 for instance) to stand in for
 * that transport type: the row's functions are put back (as a user type's
 * copy) when the instance dies. At most kMaxInstances instances live at once.
 *
 * All methods are thread-safe; the script may be extended while the code
 * under test runs. Delays sleep without holding the lock.
 */
#ifndef KO_SIM_SCRIPTEDTRANSPORT_H
#define KO_SIM_SCRIPTEDTRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceIo.h"

namespace kosim {

using Bytes = std::vector<uint8_t>;

class ScriptedTransport {
 public:
  static constexpr size_t kMaxInstances = 8;
  static constexpr uint32_t kDefaultCodeBase = 200;

  /* One SendCmd call as the device saw it. */
  struct Call {
    bool wrote = false;      // the call had a write phase
    bool read = false;       // the call had a read phase
    Bytes written;           // bytes of the write phase
    Bytes delivered;         // bytes handed back by the read phase
    bool hadContext = false;
    uint32_t mode = 0;
    uint32_t command = 0;
    bool timeoutValid = false;
    uint64_t timeout = 0;
    uint32_t replyCapacity = 0;  // *replyLength on entry (0 when null)
    uint32_t result = 0;         // the code the call returned
  };

  /* Registers the user type; code 0 picks kDefaultCodeBase + slot. Check registerStatus(). */
  explicit ScriptedTransport(uint32_t code = 0, std::string path = std::string());
  /* Disconnects a handle connect() made, removes the user type, forgets the device. */
  ~ScriptedTransport();
  ScriptedTransport(const ScriptedTransport&) = delete;
  ScriptedTransport& operator=(const ScriptedTransport&) = delete;

  /* Result of the registration: DEVIO_OK, or the code that refused it. */
  uint32_t registerStatus() const { return m_registerStatus; }
  _DEV_DEVTYPE code() const { return m_code; }
  const std::string& path() const { return m_path; }
  /* An enumeration record naming this device. */
  _DEV_ENUM_ELEMENT record() const;

  /* ---- Script steps, consumed in order ---- */
  ScriptedTransport& expect(Bytes bytes);
  ScriptedTransport& expectAny();
  /* A write that check accepts (for frames with random parts); what names it in errors(). */
  ScriptedTransport& expectThat(std::function<bool(const Bytes& written)> check, std::string what);
  ScriptedTransport& reply(Bytes bytes);
  /* A reply computed, at read time, from the bytes of the latest write. */
  ScriptedTransport& respond(std::function<Bytes(const Bytes& lastWrite)> fn);
  ScriptedTransport& fail(uint32_t code);
  ScriptedTransport& delay(uint32_t ms);

  /* ---- Faults outside the exchange ---- */
  /* The next connect (disconnect, reset) returns code; one-shot. */
  void failConnect(uint32_t code);
  void failDisconnect(uint32_t code);
  void failReset(uint32_t code);
  /* Enumeration of the type fails with code while it is nonzero. */
  void failEnum(uint32_t code);
  /* What Reset hands back (size-query convention); empty: nothing, 0. */
  void setResetReply(Bytes bytes);

  /* ---- A handle of the fixture's own ---- */
  /* DeviceIo_Connect_Ex on record(); the handle is kept for handle(). */
  uint32_t connect(const _deviceContext* context = nullptr);
  void* handle() const { return m_handle; }
  /* DeviceIo_DisConnect_Ex of that handle; forgets it on success. */
  uint32_t disconnect(const _deviceContext* context = nullptr);

  /* ---- What happened ---- */
  std::vector<Call> calls() const;
  /* The bytes of every write phase, in order. */
  std::vector<Bytes> sent() const;
  std::vector<std::string> errors() const;
  /* Steps not consumed yet. */
  size_t pending() const;
  /* Every step consumed and no script error. */
  bool done() const;
  /* Number of live transport handles (connected and not yet disconnected). */
  size_t openConnections() const;
  /* Drops the script, the history and the errors. */
  void clear();

  /* ---- Transport operations (called by the dispatch through the trampolines) ---- */
  uint32_t onEnum(char* list, uint32_t* length, uint32_t* count);
  uint32_t onConnect(const char* path);
  uint32_t onDisconnect();
  uint32_t onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t* replyLength);
  uint32_t onReset(uint8_t* buffer, uint32_t* length);

 private:
  enum class Kind { Expect, ExpectAny, ExpectThat, Reply, Respond, Fail, Delay };
  struct Step {
    Kind kind;
    Bytes bytes;
    std::function<Bytes(const Bytes&)> fn;
    std::function<bool(const Bytes&)> check;
    std::string what;
    uint32_t value = 0;  // code of Fail, milliseconds of Delay
  };

  ScriptedTransport& push(Step step);
  /* Runs leading Fail / Delay steps; nonzero ends the call. */
  uint32_t runControlSteps(std::unique_lock<std::mutex>& lock, const _deviceContext* context);
  uint32_t writePhase(std::unique_lock<std::mutex>& lock, const _deviceContext* context, const Bytes& written);
  uint32_t readPhase(std::unique_lock<std::mutex>& lock, const _deviceContext* context, uint8_t* reply,
                     uint32_t* replyLength, Bytes* delivered);
  void scriptError(const std::string& what);

  size_t m_slot = kMaxInstances;
  _DEV_DEVTYPE m_code = DEV_DEVTYPE_FREE;
  std::string m_path;
  uint32_t m_registerStatus = DEVIO_ERR_UNKOWN;
  bool m_replaced = false;        // the code had a row at 32 or later before
  _DEV_FUNCLIST m_replacedList{};  // and these functions
  void* m_handle = nullptr;

  mutable std::mutex m_mutex;
  std::deque<Step> m_steps;
  std::vector<Call> m_calls;
  std::vector<std::string> m_errors;
  Bytes m_lastWrite;
  uint32_t m_failConnect = 0;
  uint32_t m_failDisconnect = 0;
  uint32_t m_failReset = 0;
  uint32_t m_failEnum = 0;
  Bytes m_resetReply;
  size_t m_openConnections = 0;
};

/* Hex text of bytes ("EF 01 FF"), for messages. */
std::string toHex(const Bytes& bytes);

}  // namespace kosim

#endif
