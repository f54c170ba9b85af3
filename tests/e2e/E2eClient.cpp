/*
 * Calls the service's D-Bus methods and records their outcomes and its status signals. Each call
 * yields a shared CallResult that fill() completes from either a reply or a GError: call()
 * completes it before returning, and callAsync() only once onReply is dispatched. onSignal decodes
 * status signals into m_signals. Replies and signals arrive only while the default main context is
 * iterated, which waitFor() does, so the wait helpers are how results become visible.
 */
#include "E2eClient.h"

#include <unistd.h>

#include "CommUtil_Time.h"

namespace kotest {

namespace {

constexpr const char* kName = "com.korvane.ko210";
constexpr const char* kPath = "/com/korvane/ko210";
constexpr const char* kInterface = "com.korvane.ko210.fprint";

struct Pending {
  std::shared_ptr<CallResult> result;
};

// Marks the result answered and takes ownership of either argument. A reply is kept and released
// by ~CallResult. An error is read and then freed: errorName gets its remote D-Bus name, and
// message gets the text with that name's prefix stripped.
void fill(CallResult* r, GVariant* reply, GError* error) {
  r->done = true;
  if (reply != nullptr) {
    r->ok = true;
    r->reply = reply;
    return;
  }
  // With neither a reply nor an error, the result is done but not ok, with an empty message.
  if (error == nullptr) return;
  gchar* remote = g_dbus_error_get_remote_error(error);
  if (remote != nullptr) r->errorName = remote;
  g_free(remote);
  r->ioFailed = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED);
  g_dbus_error_strip_remote_error(error);
  r->message = error->message;
  g_error_free(error);
}

}  // namespace

CallResult::~CallResult() {
  if (reply != nullptr) g_variant_unref(reply);
}

E2eClient::E2eClient(GDBusConnection* connection) : m_connection(connection) {
  // Matches signals from any sender and of any member name on kInterface at kPath, with this
  // object as the callback's data.
  m_subscription = g_dbus_connection_signal_subscribe(m_connection, nullptr, kInterface, nullptr, kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  // The match rule reaches the bus with the next message; a round trip makes
  // sure it is in force before the test calls anything.
  GVariant* r = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

E2eClient::~E2eClient() {
  if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
  // Drop what is still queued for this client before it goes away.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void E2eClient::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sis)"))) return;
  StatusSignal s;
  s.name = signal;
  const gchar* id = nullptr;
  const gchar* msg = nullptr;
  // The &s formats borrow strings from `parameters`, so they are copied into std::string before
  // the callback returns.
  g_variant_get(parameters, "(&si&s)", &id, &s.code, &msg);
  s.id = id;
  s.msg = msg;
  static_cast<E2eClient*>(self)->m_signals.push_back(s);
}

void E2eClient::onReply(GObject* source, GAsyncResult* res, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  // The Pending's shared reference keeps the CallResult valid here even if the caller has dropped
  // its own.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  fill(pending->result.get(), reply, error);
  delete pending;
}

std::shared_ptr<CallResult> E2eClient::call(const char* method, GVariant* parameters, int timeoutMs) {
  auto result = std::make_shared<CallResult>();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(m_connection, kName, kPath, kInterface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  fill(result.get(), reply, error);
  return result;
}

std::shared_ptr<CallResult> E2eClient::start(const char* method, GVariant* parameters, int timeoutMs) {
  return call(method, parameters, timeoutMs);
}

std::shared_ptr<CallResult> E2eClient::callAsync(const char* method, GVariant* parameters, int timeoutMs) {
  auto result = std::make_shared<CallResult>();
  auto* pending = new Pending{result};
  g_dbus_connection_call(m_connection, kName, kPath, kInterface, method, parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, onReply, pending);
  return result;
}

// Each round first dispatches everything ready without blocking, then tests the condition, so a
// condition already met returns true even with a zero timeout. Rounds are 5 ms apart.
bool E2eClient::waitFor(const std::function<bool()>& done, uint64_t timeoutMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (deadline.expired()) return false;
    usleep(5000);
  }
}

bool E2eClient::waitForReply(const std::shared_ptr<CallResult>& result, uint64_t timeoutMs) {
  return waitFor([&] { return result->done; }, timeoutMs);
}

// Returns the first match at index `from` or later. For example, with signals [enrollStatusChanged
// 1, enrollStatusChanged 0] and from 0, waiting for code 0 returns 1.
int E2eClient::waitForSignal(const char* name, int code, uint64_t timeoutMs, size_t from) {
  int found = -1;
  waitFor(
      [&] {
        for (size_t i = from; i < m_signals.size(); ++i) {
          if (m_signals[i].name == name && m_signals[i].code == code) {
            found = static_cast<int>(i);
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

std::vector<std::string> E2eClient::listFingers(const char* userId, bool* ok, std::string* error) {
  std::vector<std::string> names;
  auto r = call("listfingers", g_variant_new("(s)", userId));
  *ok = r->ok;
  if (!r->ok) {
    if (error != nullptr) *error = r->message;
    return names;
  }
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  // Each &s string is borrowed from the reply and copied into `names` before the iterator is
  // freed.
  g_variant_get(r->reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) names.push_back(name);
  g_variant_iter_free(iter);
  return names;
}

}  // namespace kotest
