/*
 * ko_fpsim: runs a program against simulated fingerprint modules on the USB
 * bus or on serial ports.
 *
 *   ko_fpsim [--config FILE] [--set KEY=VALUE]... [--serial NAME] [--device] ... [--history FILE]
 *            [--exchanges FILE] [--reloaded FILE] [--idle-port NAME]...
 *            -- PROGRAM [ARGS...]
 *
 * Sets up an umockdev testbed with one simulated module per device group,
 * starts PROGRAM under it (PROGRAM inherits the testbed, so its libusb and its
 * serial-port discovery see the modules and nothing else), serves the modules
 * until PROGRAM ends, and exits with PROGRAM's status (128 + signal when it
 * was killed).
 *
 * Device groups: the options before the first --device (or with no --device
 * at all) describe the first module; each --device starts the next one.
 * --config reads "key = value" lines (see SimModuleConfig.h), --set applies one
 * pair after the files. Without any option one default module is served.
 *
 * A group is a vendor-class module on the USB bus unless it has --serial NAME:
 * then its module sits behind the emulated tty /dev/NAME (a USB serial
 * adapter bound to "ftdi_sio", found through /sys/class/tty), speaks module
 * frames on the line, answers the serial-only commands (A0, A2, A5) and has
 * 256 slots unless its settings say otherwise (the serial host reads a
 * 32-byte slot list). Its usb.* settings are not used.
 *
 * --idle-port NAME adds /dev/NAME as a machine's own serial port with nothing
 * attached: a "serial8250" port with a UART (16550A), which discovery lists
 * like any serial port and which answers no frame.
 *
 * --history FILE appends one line per request a module receives:
 *   dev=N cmd=XX frame=ok|bad enciphered=0|1 answered=0|1 data=HEX wire=HEX
 * --exchanges FILE appends one line per exchange with a USB module:
 *   dev=N start_us=T0 end_us=T1
 * T0 is when the request's first OUT transfer arrived, T1 when the host
 * reaped the IN transfer with the last reply bytes, both in microseconds of
 * CLOCK_MONOTONIC.
 * SIGUSR1 reloads every group's files and pairs (fault switches included)
 * and re-arms each module's touch script from them (enrolled slots stay);
 * SIGINT, SIGTERM and SIGHUP are passed on to PROGRAM.
 * A reload that places a USB module elsewhere (another usb.bus or
 * usb.address) replugs it: the device leaves its old place as an unplugged
 * one does (also when it has vanished already) and the same module, its slots
 * kept and its session key gone as after a power cycle, is plugged in at the
 * new place under a new device name.
 * --reloaded FILE confirms each load: once the modules serve their settings,
 * at start and after every reload, FILE is replaced (written aside and
 * renamed) by one line per module:
 *   dev=N generation=G       the module serves the settings that hold
 *                            "sim.generation = G" (empty without that key)
 *   dev=N refused            its settings did not load; it keeps the old ones
 * A caller that changes the settings writes a new generation, sends SIGUSR1
 * and waits until every line names it.
 *
 * Started outside umockdev-wrapper, ko_fpsim starts itself again under it.
 */
#include <glib-unix.h>
#include <linux/serial.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SimCmdsSerial.h"
#include "SimSerialPort.h"
#include "SimSerialTestbed.h"
#include "SimUsbTestbed.h"

namespace {

struct Group {
  std::vector<std::string> files;
  std::vector<std::string> sets;
  std::string serialPort;  // empty: the module is on the USB bus
};

struct State {
  std::vector<Group> groups;
  std::vector<SimFpModule*> modules;
  SimUsbTestbed* testbed = nullptr;
  std::vector<SimUsbDevice*> usbDevices;  // per group; null for a serial module
  FILE* history = nullptr;
  FILE* exchanges = nullptr;
  std::string reloadedPath;
  GPid child = 0;
  int exitCode = 1;
  GMainLoop* loop = nullptr;
};

bool buildConfig(const Group& g, SimModuleConfig* out, std::string* error) {
  SimModuleConfig c;
  if (!g.serialPort.empty() && !c.set("finger.capacity", "256", error)) return false;
  for (const auto& f : g.files)
    if (!c.load(f, error)) return false;
  for (const auto& s : g.sets)
    if (!c.setArgument(s, error)) return false;
  *out = c;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: ko_fpsim [--config FILE] [--set KEY=VALUE]... [--serial NAME] [--device ...] [--history FILE] "
               "[--exchanges FILE] [--reloaded FILE] [--idle-port NAME]... -- PROGRAM [ARGS...]\n");
  return 2;
}

/* Confirms what each module serves now (--reloaded); `lines` has one line per
 * module. */
void confirmLoad(const State& s, const std::vector<std::string>& lines) {
  if (s.reloadedPath.empty()) return;
  const std::string aside = s.reloadedPath + ".new";
  FILE* f = std::fopen(aside.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "ko_fpsim: cannot write %s: %s\n", aside.c_str(), std::strerror(errno));
    return;
  }
  for (const auto& line : lines) std::fprintf(f, "%s\n", line.c_str());
  if (std::fclose(f) != 0 || std::rename(aside.c_str(), s.reloadedPath.c_str()) != 0)
    std::fprintf(stderr, "ko_fpsim: cannot confirm in %s: %s\n", s.reloadedPath.c_str(), std::strerror(errno));
}

std::string servedLine(size_t device, const SimModuleConfig& c) {
  return "dev=" + std::to_string(device) + " generation=" + c.get("sim.generation");
}

/* Appends one line per exchange of group `g`'s USB device (--exchanges). */
void recordExchanges(State* s, size_t g, SimUsbDevice* d) {
  if (s->exchanges == nullptr) return;
  d->setExchangeSink([s, g](int64_t start, int64_t end) {
    std::fprintf(s->exchanges, "dev=%zu start_us=%lld end_us=%lld\n", g, static_cast<long long>(start),
                 static_cast<long long>(end));
    std::fflush(s->exchanges);
  });
}

/* Group `g`'s USB module placed as `c` says: unplugged from its old place and
 * plugged in at the new one when they differ. False when the testbed refused
 * the new place: the module stays unplugged, and the next reload tries again. */
bool place(State* s, size_t g, const SimModuleConfig& c) {
  SimUsbDevice* old = s->usbDevices[g];
  const SimUsbLayout layout = SimUsbLayout::fingerprintModule(c);
  if (old == nullptr || (old->layout().bus == layout.bus && old->layout().address == layout.address)) return true;
  old->setExchangeSink(nullptr);
  old->vanish();
  s->modules[g]->update([](SimFpModule& m) { m.clearSessionKey(); });
  SimUsbDevice* fresh = s->testbed->addDevice(layout, s->modules[g]);
  if (fresh == nullptr) {
    std::fprintf(stderr, "ko_fpsim: device %zu could not be plugged in at %s\n", g, layout.path().c_str());
    return false;
  }
  s->usbDevices[g] = fresh;
  recordExchanges(s, g, fresh);
  return true;
}

gboolean onReload(gpointer data) {
  auto* s = static_cast<State*>(data);
  std::vector<std::string> lines;
  for (size_t i = 0; i < s->groups.size(); ++i) {
    SimModuleConfig c;
    std::string error;
    if (!buildConfig(s->groups[i], &c, &error)) {
      std::fprintf(stderr, "ko_fpsim: reload of device %zu refused: %s\n", i, error.c_str());
      lines.push_back("dev=" + std::to_string(i) + " refused");
      continue;
    }
    // Under the module's lock: the next request is served with these settings.
    s->modules[i]->update([&](SimFpModule& m) {
      m.config() = c;
      m.fingers().rearm(c);
    });
    lines.push_back(place(s, i, c) ? servedLine(i, c) : "dev=" + std::to_string(i) + " refused");
  }
  confirmLoad(*s, lines);
  return G_SOURCE_CONTINUE;
}

gboolean onForward(gpointer data) {
  // The signal number is not passed to the callback: each source carries its own.
  auto* pair = static_cast<std::pair<State*, int>*>(data);
  if (pair->first->child > 0) kill(pair->first->child, pair->second);
  return G_SOURCE_CONTINUE;
}

void onChildExit(GPid pid, gint status, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (WIFEXITED(status)) s->exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) s->exitCode = 128 + WTERMSIG(status);
  g_spawn_close_pid(pid);
  s->child = 0;
  g_main_loop_quit(s->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (!SimUsbTestbed::available()) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>("umockdev-wrapper"));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "ko_fpsim: cannot start umockdev-wrapper: %s\n", std::strerror(errno));
    return 127;
  }

  State state;
  state.groups.emplace_back();
  std::string historyPath;
  std::string exchangesPath;
  std::vector<std::string> idlePorts;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--device") {
      state.groups.emplace_back();
    } else if (a == "--idle-port" && i + 1 < argc) {
      std::string v = argv[++i];
      if (v.empty() || v.find('/') != std::string::npos) return usage();
      idlePorts.push_back(v);
    } else if ((a == "--config" || a == "--set" || a == "--history" || a == "--exchanges" || a == "--serial" ||
                a == "--reloaded") &&
               i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--config") state.groups.back().files.push_back(v);
      else if (a == "--set") state.groups.back().sets.push_back(v);
      else if (a == "--history") historyPath = v;
      else if (a == "--exchanges") exchangesPath = v;
      else if (a == "--reloaded") state.reloadedPath = v;
      else if (v.empty() || v.find('/') != std::string::npos || !state.groups.back().serialPort.empty()) return usage();
      else state.groups.back().serialPort = v;
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();

  // The serial ports go onto the USB testbed's umockdev testbed, so PROGRAM
  // sees both kinds of device. Declared in this order, the ports stop before
  // their modules and the testbeds go last.
  SimUsbTestbed testbed;
  SimSerialTestbed serialBed(testbed.testbed());
  std::vector<std::unique_ptr<SimFpModule>> serialModules;
  std::vector<std::unique_ptr<SimSerialPort>> serialPorts;
  state.testbed = &testbed;
  std::vector<std::string> served;
  for (const std::string& port : idlePorts) {
    if (!serialBed.addPort(port, "serial8250", PORT_16550A)) {
      std::fprintf(stderr, "ko_fpsim: idle port %s: %s\n", port.c_str(), serialBed.error().c_str());
      return 2;
    }
  }
  for (size_t g = 0; g < state.groups.size(); ++g) {
    SimModuleConfig c;
    std::string error;
    if (!buildConfig(state.groups[g], &c, &error)) {
      std::fprintf(stderr, "ko_fpsim: device %zu: %s\n", g, error.c_str());
      return 2;
    }
    served.push_back(servedLine(g, c));
    const std::string& port = state.groups[g].serialPort;
    if (!port.empty()) {
      if (!serialBed.addPort(port, "ftdi_sio")) {
        std::fprintf(stderr, "ko_fpsim: device %zu: port %s: %s\n", g, port.c_str(), serialBed.error().c_str());
        return 2;
      }
      serialModules.push_back(std::make_unique<SimFpModule>(c));
      SimFpModule& module = *serialModules.back();
      module.update([](SimFpModule& m) { SimRegisterSerialCommands(m.commands()); });
      serialPorts.push_back(SimSerialPort::attach(serialBed.masterFd(port), SimSerialPort::moduleFramer(),
                                                  SimSerialPort::moduleResponder(module)));
      if (!serialPorts.back()) {
        std::fprintf(stderr, "ko_fpsim: device %zu: no pseudo-terminal behind %s\n", g, port.c_str());
        return 2;
      }
      state.modules.push_back(&module);
      state.usbDevices.push_back(nullptr);
      continue;
    }
    SimUsbDevice* d = testbed.addModule(c);
    if (!d) {
      std::fprintf(stderr, "ko_fpsim: device %zu could not be added to the testbed\n", g);
      return 2;
    }
    state.modules.push_back(testbed.moduleOf(d));
    state.usbDevices.push_back(d);
  }

  if (!historyPath.empty()) {
    state.history = std::fopen(historyPath.c_str(), "a");
    if (!state.history) {
      std::fprintf(stderr, "ko_fpsim: cannot open %s\n", historyPath.c_str());
      return 2;
    }
    for (size_t g = 0; g < state.modules.size(); ++g) {
      state.modules[g]->setHistorySink([&state, g](const SimRequestRecord& r) {
        std::fprintf(state.history, "dev=%zu cmd=%02X frame=%s enciphered=%d answered=%d data=%s wire=%s\n", g,
                     r.command, r.frameOk ? "ok" : "bad", r.enciphered ? 1 : 0, r.answered ? 1 : 0,
                     SimToHex(r.data).c_str(), SimToHex(r.wire).c_str());
        std::fflush(state.history);
      });
    }
  }

  if (!exchangesPath.empty()) {
    state.exchanges = std::fopen(exchangesPath.c_str(), "a");
    if (!state.exchanges) {
      std::fprintf(stderr, "ko_fpsim: cannot open %s\n", exchangesPath.c_str());
      return 2;
    }
    for (size_t g = 0; g < state.usbDevices.size(); ++g)
      if (state.usbDevices[g] != nullptr) recordExchanges(&state, g, state.usbDevices[g]);
  }

  state.loop = g_main_loop_new(nullptr, FALSE);
  // Reloads are taken from here on; the first confirmation says so.
  g_unix_signal_add(SIGUSR1, onReload, &state);
  confirmLoad(state, served);

  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv + i, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, &state.child, &error)) {
    std::fprintf(stderr, "ko_fpsim: cannot start %s: %s\n", argv[i], error->message);
    g_error_free(error);
    return 127;
  }
  g_child_watch_add(state.child, onChildExit, &state);
  std::pair<State*, int> forwards[] = {{&state, SIGINT}, {&state, SIGTERM}, {&state, SIGHUP}};
  for (auto& f : forwards) g_unix_signal_add(f.second, onForward, &f);

  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  for (auto* m : state.modules) m->setHistorySink(nullptr);
  for (SimUsbDevice* d : state.usbDevices)
    if (d != nullptr) d->setExchangeSink(nullptr);
  if (state.history) std::fclose(state.history);
  if (state.exchanges) std::fclose(state.exchanges);
  return state.exitCode;
}
