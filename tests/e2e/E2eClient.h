/*
 * A client of the service on a private bus: calls the methods of
 * com.korvane.ko210.fprint (synchronously, or asynchronously when the reply
 * may wait) and collects the three status signals in arrival order.
 *
 * Signals and asynchronous replies are dispatched in the default main
 * context of the thread that made the client; waitFor() iterates it until a
 * condition holds or its deadline passes.
 */
#ifndef E2E_CLIENT_H
#define E2E_CLIENT_H

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kotest {

struct StatusSignal {
  std::string name;  // enrollStatusChanged, verifyStatusChanged or resetStatus
  std::string id;
  int code = 0;
  std::string msg;
};

/* The outcome of one call: `done` once answered; `ok` with `reply`, or the
 * error's D-Bus name and message (for the service's own errors the message
 * is the return code's name). */
struct CallResult {
  bool done = false;
  bool ok = false;
  GVariant* reply = nullptr;  // owned
  std::string errorName;
  std::string message;
  bool ioFailed = false;  // the error is G_IO_ERROR / G_IO_ERROR_FAILED
  ~CallResult();
};

class E2eClient {
 public:
  explicit E2eClient(GDBusConnection* connection);
  ~E2eClient();
  E2eClient(const E2eClient&) = delete;
  E2eClient& operator=(const E2eClient&) = delete;

  /* Calls `method` and waits for its answer up to `timeoutMs`. */
  std::shared_ptr<CallResult> call(const char* method, GVariant* parameters, int timeoutMs = 30000);
  /* Starts an enrolment, verification or reset: one call, made as soon as
   * the caller likes (also at once after the previous operation's final
   * signal, which the service must serve). */
  std::shared_ptr<CallResult> start(const char* method, GVariant* parameters, int timeoutMs = 30000);
  /* Sends the call; the result fills in while waitFor() iterates. */
  std::shared_ptr<CallResult> callAsync(const char* method, GVariant* parameters, int timeoutMs = 60000);

  /* Iterates the main context until `done()` holds (true) or the deadline
   * passes (false). */
  bool waitFor(const std::function<bool()>& done, uint64_t timeoutMs);
  /* Waits for the answer of an asynchronous call. */
  bool waitForReply(const std::shared_ptr<CallResult>& result, uint64_t timeoutMs);
  /* Waits until a signal named `name` with code `code` has arrived (counting
   * from signal index `from`); its index, or -1 at the deadline. */
  int waitForSignal(const char* name, int code, uint64_t timeoutMs, size_t from = 0);

  const std::vector<StatusSignal>& signals() const { return m_signals; }
  void clearSignals() { m_signals.clear(); }

  /* listfingers' names; `ok` false with the error in `error`. */
  std::vector<std::string> listFingers(const char* userId, bool* ok, std::string* error = nullptr);

 private:
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer self);
  static void onReply(GObject* source, GAsyncResult* res, gpointer data);

  GDBusConnection* m_connection;
  guint m_subscription = 0;
  std::vector<StatusSignal> m_signals;
};

}  // namespace kotest

#endif
