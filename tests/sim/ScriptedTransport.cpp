/*
 * Plays a script for a fake device plugged into the device I/O dispatch as a user device type. A
 * process-wide registry maps fixed slots to live instances and tracks every open link; per-slot
 * enumeration trampolines and the free connect, disconnect, send and reset functions go through it
 * to reach the owning instance. Each send runs a write phase and then a read phase that consume
 * steps from the front of a deque, recording every call and each mismatch. The registry mutex is
 * always taken before an instance's m_mutex, and the destructor unregisters the type, restores a
 * replaced row and detaches any links still open.
 */
#include "ScriptedTransport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "TestHex.h"

namespace kosim {
namespace {

// A transport handle: the device it belongs to, or null once that device is gone.
struct Link {
  // Set to null by the owner's destructor; the Link itself is freed only by disconnectLink.
  ScriptedTransport* owner;
};

// Process-wide registry of live instances and their links. Lock order:
// registry first, then an instance's own mutex.
struct Registry {
  // Guards slots, links and every Link's owner field.
  std::mutex mutex;
  // Index is the instance's slot; null marks a free slot.
  std::array<ScriptedTransport*, ScriptedTransport::kMaxInstances> slots{};
  std::vector<Link*> links;
};

// Function-local static, built on first use.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Enumeration gets no pointer naming an instance, so one instantiation per slot fixes which slot
// it reads; an empty slot fails with DEVIO_ERR_ENUM_FAIL.
template <size_t N>
uint32_t enumSlot(void*, char* list, uint32_t* length, uint32_t* count) {
  std::lock_guard<std::mutex> guard(registry().mutex);
  ScriptedTransport* owner = registry().slots[N];
  if (owner == nullptr) return DEVIO_ERR_ENUM_FAIL;
  return owner->onEnum(list, length, count);
}

// Handle is cleared first so every failure leaves it null; the first live instance whose path
// equals path gets the connection.
uint32_t connectLink(const char* path, const _deviceContext*, void** handle) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  *handle = nullptr;
  if (path == nullptr || path[0] == '\0') return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(registry().mutex);
  for (ScriptedTransport* owner : registry().slots) {
    if (owner == nullptr || owner->path() != path) continue;
    uint32_t rc = owner->onConnect(path);
    // A refusal from onConnect creates no link.
    if (rc != DEVIO_OK) return rc;
    Link* link = new Link{owner};
    // The link is recorded so the owner's destructor can detach it later.
    registry().links.push_back(link);
    *handle = link;
    return DEVIO_OK;
  }
  return DEVIO_ERR_UNKOWN;  // no device matches the path
}

// The owner of a live link, or null for a link whose device is gone.
ScriptedTransport* ownerOf(void* handle) {
  // handle must be non-null; a Link whose owner was destroyed yields null.
  std::lock_guard<std::mutex> guard(registry().mutex);
  return static_cast<Link*>(handle)->owner;
}

// Runs onDisconnect under the registry lock (registry before instance); if it refuses, the link is
// kept so the disconnect can be retried, while a link whose device is gone is just freed.
uint32_t disconnectLink(void* handle, const _deviceContext*) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(registry().mutex);
  Link* link = static_cast<Link*>(handle);
  if (link->owner != nullptr) {
    uint32_t rc = link->owner->onDisconnect();
    if (rc != DEVIO_OK) return rc;
  }
  auto& links = registry().links;
  links.erase(std::remove(links.begin(), links.end(), link), links.end());
  delete link;
  return DEVIO_OK;
}

uint32_t sendLink(void* handle, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                  uint8_t* reply, uint32_t* replyLength) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  // onSendCmd runs outside the registry lock, so a delay step does not hold up enumeration or
  // connection of other instances.
  ScriptedTransport* owner = ownerOf(handle);
  if (owner == nullptr) return DEVIO_ERR_COMMUNICATE_FAIL;  // the device went away
  return owner->onSendCmd(context, command, commandLength, reply, replyLength);
}

uint32_t resetLink(void* handle, const _deviceContext*, uint8_t* buffer, uint32_t* length) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  ScriptedTransport* owner = ownerOf(handle);
  if (owner == nullptr) return DEVIO_ERR_COMMUNICATE_FAIL;
  return owner->onReset(buffer, length);
}

// Expands to {enumSlot<0>, …, enumSlot<kMaxInstances-1>}; kEnumBySlot[m_slot] is each instance's
// enumeration function.
template <size_t... N>
constexpr std::array<DEV_ENUM_FUNC, sizeof...(N)> enumTrampolines(std::index_sequence<N...>) {
  return {enumSlot<N>...};
}
constexpr auto kEnumBySlot = enumTrampolines(std::make_index_sequence<ScriptedTransport::kMaxInstances>());

void sleepFor(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string toHex(const Bytes& bytes) { return spacedHex(bytes.data(), bytes.size()); }

// Takes the first free slot under the registry lock; with every slot taken, m_slot stays
// kMaxInstances and nothing is registered.
ScriptedTransport::ScriptedTransport(uint32_t code, std::string path) {
  {
    std::lock_guard<std::mutex> guard(registry().mutex);
    auto& slots = registry().slots;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot] == nullptr) {
        m_slot = slot;
        break;
      }
    }
    if (m_slot == kMaxInstances) {
      m_registerStatus = DEVIO_ERR_DEVTYPE_INVALID;
      return;
    }
    // Code 0 derives the type from the slot: slot 3 gives 203 and the default path "scripted:203".
    m_code = static_cast<_DEV_DEVTYPE>(code != 0 ? code : kDefaultCodeBase + static_cast<uint32_t>(m_slot));
    m_path = path.empty() ? "scripted:" + std::to_string(static_cast<uint32_t>(m_code)) : std::move(path);
    slots[m_slot] = this;
  }
  const _DEV_FUNCLIST list = {kEnumBySlot[m_slot], connectLink, disconnectLink, sendLink, resetLink};
  // Saves whatever function list the code already had, so the destructor can put it back.
  m_replaced = DeviceIo_GetUserDevFuncList(m_code, &m_replacedList) == DEVIO_OK;
  m_registerStatus = DeviceIo_AddUserDeviceType(m_code, &list);
}

ScriptedTransport::~ScriptedTransport() {
  // An instance that never got a slot registered nothing and has nothing to undo.
  if (m_slot == kMaxInstances) return;
  if (m_handle != nullptr) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Clears a pending one-shot disconnect failure so the fixture's own handle really closes.
      m_failDisconnect = 0;
    }
    DeviceIo_DisConnect_Ex(m_handle, nullptr);
  }
  if (m_registerStatus == DEVIO_OK) {
    // Removal leaves the row free: a row this instance took over gets its
    // functions back.
    DeviceIo_DeleteUserDeviceType(m_code);
    if (m_replaced) DeviceIo_AddUserDeviceType(m_code, &m_replacedList);
  }
  std::lock_guard<std::mutex> guard(registry().mutex);
  // Freeing the slot and nulling owners makes later sends on leftover links return
  // DEVIO_ERR_COMMUNICATE_FAIL instead of reaching a destroyed object.
  registry().slots[m_slot] = nullptr;
  for (Link* link : registry().links) {
    if (link->owner == this) link->owner = nullptr;
  }
}

_DEV_ENUM_ELEMENT ScriptedTransport::record() const {
  // Zero-filled so a shorter path is NUL-terminated; at most DEVIO_PATH_MAX bytes of the path are
  // copied.
  _DEV_ENUM_ELEMENT element{};
  element.devType = m_code;
  std::memcpy(element.path, m_path.data(), std::min<size_t>(m_path.size(), DEVIO_PATH_MAX));
  return element;
}

// Appends under the lock, so steps can be added while a call is running; returns *this for
// chaining.
ScriptedTransport& ScriptedTransport::push(Step step) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_steps.push_back(std::move(step));
  return *this;
}

ScriptedTransport& ScriptedTransport::expect(Bytes bytes) {
  Step step{Kind::Expect};
  step.bytes = std::move(bytes);
  return push(std::move(step));
}
ScriptedTransport& ScriptedTransport::expectAny() { return push(Step{Kind::ExpectAny}); }
ScriptedTransport& ScriptedTransport::expectThat(std::function<bool(const Bytes&)> check, std::string what) {
  Step step{Kind::ExpectThat};
  step.check = std::move(check);
  step.what = std::move(what);
  return push(std::move(step));
}
ScriptedTransport& ScriptedTransport::reply(Bytes bytes) {
  Step step{Kind::Reply};
  step.bytes = std::move(bytes);
  return push(std::move(step));
}
ScriptedTransport& ScriptedTransport::respond(std::function<Bytes(const Bytes&)> fn) {
  Step step{Kind::Respond};
  step.fn = std::move(fn);
  return push(std::move(step));
}
// value holds the transport code for Fail and the milliseconds for Delay.
ScriptedTransport& ScriptedTransport::fail(uint32_t code) {
  Step step{Kind::Fail};
  step.value = code;
  return push(std::move(step));
}
ScriptedTransport& ScriptedTransport::delay(uint32_t ms) {
  Step step{Kind::Delay};
  step.value = ms;
  return push(std::move(step));
}

// The connect, disconnect and reset failures are cleared when they fire; the enumeration one stays
// until set back to 0.
void ScriptedTransport::failConnect(uint32_t code) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failConnect = code;
}
void ScriptedTransport::failDisconnect(uint32_t code) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failDisconnect = code;
}
void ScriptedTransport::failReset(uint32_t code) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failReset = code;
}
void ScriptedTransport::failEnum(uint32_t code) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failEnum = code;
}
void ScriptedTransport::setResetReply(Bytes bytes) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_resetReply = std::move(bytes);
}

uint32_t ScriptedTransport::connect(const _deviceContext* context) {
  // Only one fixture handle at a time; a second connect is refused without reaching the dispatch.
  if (m_handle != nullptr) return DEVIO_ERR_DEV_BUSY;
  const _DEV_ENUM_ELEMENT element = record();
  return DeviceIo_Connect_Ex(&element, context, &m_handle);
}

uint32_t ScriptedTransport::disconnect(const _deviceContext* context) {
  if (m_handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  uint32_t rc = DeviceIo_DisConnect_Ex(m_handle, context);
  // On failure the handle is kept so the disconnect can be retried.
  if (rc == DEVIO_OK) m_handle = nullptr;
  return rc;
}

std::vector<ScriptedTransport::Call> ScriptedTransport::calls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_calls;
}

std::vector<Bytes> ScriptedTransport::sent() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<Bytes> writes;
  for (const Call& call : m_calls) {
    // Every call with a write phase counts, including one whose write failed to match.
    if (call.wrote) writes.push_back(call.written);
  }
  return writes;
}

std::vector<std::string> ScriptedTransport::errors() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_errors;
}

size_t ScriptedTransport::pending() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_steps.size();
}

bool ScriptedTransport::done() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_steps.empty() && m_errors.empty();
}

size_t ScriptedTransport::openConnections() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_openConnections;
}

void ScriptedTransport::clear() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Fault settings, the reset reply and the connection count survive a clear.
  m_steps.clear();
  m_calls.clear();
  m_errors.clear();
  m_lastWrite.clear();
}

// The list is the path, its NUL and a closing NUL; "scripted:200" (12 chars) needs 14 bytes. A
// null list is a size query, and a short buffer gets the size back with
// DEVIO_ERR_BUFFER_TOO_SMALL.
uint32_t ScriptedTransport::onEnum(char* list, uint32_t* length, uint32_t* count) {
  if (length == nullptr || count == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_failEnum != 0) return m_failEnum;
  const uint32_t needed = static_cast<uint32_t>(m_path.size()) + 2;  // path, its NUL, the closing NUL
  *count = 1;
  if (list == nullptr) {
    *length = needed;
    return DEVIO_OK;
  }
  if (*length < needed) {
    *length = needed;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(list, m_path.c_str(), m_path.size() + 1);
  list[m_path.size() + 1] = '\0';
  *length = needed;
  return DEVIO_OK;
}

uint32_t ScriptedTransport::onConnect(const char*) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_failConnect != 0) return std::exchange(m_failConnect, 0u);
  ++m_openConnections;
  return DEVIO_OK;
}

uint32_t ScriptedTransport::onDisconnect() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_failDisconnect != 0) return std::exchange(m_failDisconnect, 0u);
  // The count never goes below zero.
  if (m_openConnections > 0) --m_openConnections;
  return DEVIO_OK;
}

uint32_t ScriptedTransport::onReset(uint8_t* buffer, uint32_t* length) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_failReset != 0) return std::exchange(m_failReset, 0u);
  // With no reset reply set, length and buffer are left untouched.
  if (m_resetReply.empty()) return DEVIO_OK;
  if (length == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  const uint32_t needed = static_cast<uint32_t>(m_resetReply.size());
  if (buffer == nullptr) {
    *length = needed;
    return DEVIO_OK;
  }
  if (*length < needed) {
    *length = needed;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, m_resetReply.data(), needed);
  *length = needed;
  return DEVIO_OK;
}

void ScriptedTransport::scriptError(const std::string& what) {
  // The current call is appended only after its phases, so size() + 1 is its 1-based number;
  // callers hold m_mutex.
  m_errors.push_back("call " + std::to_string(m_calls.size() + 1) + ": " + what);
}

// Consumes leading Fail and Delay steps and stops at the first other step; each step is popped
// before the lock is dropped, so no reference into the deque outlives the unlock.
uint32_t ScriptedTransport::runControlSteps(std::unique_lock<std::mutex>& lock, const _deviceContext* context) {
  while (!m_steps.empty()) {
    Step& step = m_steps.front();
    if (step.kind == Kind::Fail) {
      uint32_t code = step.value;
      m_steps.pop_front();
      return code;
    }
    if (step.kind != Kind::Delay) return DEVIO_OK;
    const uint32_t ms = step.value;
    m_steps.pop_front();
    // A valid context time-out shorter than the delay caps it: delay 500 with time-out 100 sleeps
    // 100 and returns DEVIO_ERR_TIMEOUT, while delay 50 sleeps 50 and goes on to the next step.
    const bool limited = context != nullptr && context->timeoutValid != 0 && context->timeout < ms;
    const uint32_t wait = limited ? static_cast<uint32_t>(context->timeout) : ms;
    // Sleeping unlocked lets other threads add steps or read the history meanwhile.
    lock.unlock();
    sleepFor(wait);
    lock.lock();
    if (limited) return DEVIO_ERR_TIMEOUT;
  }
  return DEVIO_OK;
}

uint32_t ScriptedTransport::writePhase(std::unique_lock<std::mutex>& lock, const _deviceContext* context,
                                       const Bytes& written) {
  // Saved before matching so a later respond step sees this write even when control steps end the
  // call.
  m_lastWrite = written;
  uint32_t rc = runControlSteps(lock, context);
  if (rc != DEVIO_OK) return rc;
  if (m_steps.empty()) {
    scriptError("unexpected write " + toHex(written));
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  Step& step = m_steps.front();
  // A step of the read kind is left in place; only a matching or mismatching write step is
  // consumed.
  if (step.kind != Kind::Expect && step.kind != Kind::ExpectAny && step.kind != Kind::ExpectThat) {
    scriptError("write " + toHex(written) + " while the script waits for a read");
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  bool matches = true;
  if (step.kind == Kind::Expect) {
    matches = step.bytes == written;
    if (!matches) scriptError("expected write " + toHex(step.bytes) + ", got " + toHex(written));
  } else if (step.kind == Kind::ExpectThat) {
    matches = step.check(written);
    if (!matches) scriptError("expected a write that is " + step.what + ", got " + toHex(written));
  }
  m_steps.pop_front();
  return matches ? DEVIO_OK : DEVIO_ERR_COMMUNICATE_FAIL;
}

uint32_t ScriptedTransport::readPhase(std::unique_lock<std::mutex>& lock, const _deviceContext* context,
                                      uint8_t* reply, uint32_t* replyLength, Bytes* delivered) {
  // delivered must be non-null as well.
  if (reply == nullptr || replyLength == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  uint32_t rc = runControlSteps(lock, context);
  if (rc != DEVIO_OK) return rc;
  if (m_steps.empty()) {
    scriptError("unexpected read");
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  Step& step = m_steps.front();
  if (step.kind == Kind::Respond) {
    // Turned into a Reply in place, so fn runs once even when its answer is split over several
    // reads.
    step.bytes = step.fn(m_lastWrite);
    step.kind = Kind::Reply;
  }
  if (step.kind != Kind::Reply) {
    scriptError("read while the script waits for a write");
    return DEVIO_ERR_COMMUNICATE_FAIL;
  }
  // A reply longer than the capacity is split: 10 bytes read with capacity 4 deliver 4 and leave 6
  // for the next read; capacity 0 delivers nothing and keeps the step.
  const size_t n = std::min<size_t>(*replyLength, step.bytes.size());
  if (n > 0) std::memcpy(reply, step.bytes.data(), n);
  delivered->assign(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  *replyLength = static_cast<uint32_t>(n);
  if (n == step.bytes.size()) {
    m_steps.pop_front();
  } else {
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return DEVIO_OK;
}

uint32_t ScriptedTransport::onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                                      uint8_t* reply, uint32_t* replyLength) {
  // Mode 1 writes only, mode 2 reads only, any other mode or a null context writes then reads.
  const uint32_t mode = context != nullptr ? context->mode : 0;
  Call call;
  call.wrote = mode != 2;
  call.read = mode != 1;
  call.hadContext = context != nullptr;
  if (context != nullptr) {
    call.mode = context->mode;
    call.command = context->command;
    call.timeoutValid = context->timeoutValid != 0;
    call.timeout = context->timeout;
  }
  // Context fields and the reply capacity are captured before any phase changes *replyLength.
  call.replyCapacity = replyLength != nullptr ? *replyLength : 0;

  std::unique_lock<std::mutex> lock(m_mutex);
  uint32_t rc = DEVIO_OK;
  if (call.wrote) {
    if (command == nullptr && commandLength != 0) {
      rc = DEVIO_ERR_ARGUMENTBAD;
    } else {
      call.written.assign(command, command + commandLength);
      rc = writePhase(lock, context, call.written);
    }
  }
  // A failed write skips the read phase; the call is recorded whatever the result.
  if (rc == DEVIO_OK && call.read) rc = readPhase(lock, context, reply, replyLength, &call.delivered);
  call.result = rc;
  m_calls.push_back(std::move(call));
  return rc;
}

}  // namespace kosim
