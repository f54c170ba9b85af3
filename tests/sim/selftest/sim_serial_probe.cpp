// A plain termios program for the launcher's self-test: finds the serial
// module's port through /sys/class/tty, asks it for A1, the slot list (1F)
// and a link calibration (A5), and checks what a serial host relies on.
//   sim_serial_probe NAME SERIAL    exit 0 when /dev/NAME is a USB serial
//                                   port whose module answers with SERIAL,
//                                   a 32-byte slot list and calibrates
//   sim_serial_probe NAME SERIAL moh  the same, then a match-on-host capture:
//                                   20 [01], 21 (a 64 x 80 image), F2
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "SimBytes.h"
#include "SimModuleFrame.h"

namespace {

uint64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

/* Sends one command and reads its reply frame within two seconds; the reply
 * body (status first), or nothing. */
std::optional<SimBytes> exchange(int fd, const SimBytes& body) {
  SimBytes request = *SimModuleFrame::build(body);
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return std::nullopt;
  SimBytes in;
  const uint64_t deadline = nowMs() + 2000;
  for (;;) {
    if (in.size() >= 8 && in.size() >= SimGetBe16(&in[6]) + SimModuleFrame::kOverhead) break;
    const uint64_t now = nowMs();
    if (now >= deadline) return std::nullopt;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) continue;
    uint8_t chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) in.insert(in.end(), chunk, chunk + n);
  }
  auto parsed = SimModuleFrame::parse(in);
  if (parsed.error != SimModuleFrame::Error::None) return std::nullopt;
  return parsed.body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "moh")) return 2;
  const std::string name = argv[1];
  char driver[256] = {0};
  const ssize_t n = readlink(("/sys/class/tty/" + name + "/device/driver").c_str(), driver, sizeof driver - 1);
  const std::string link = n > 0 ? std::string(driver, static_cast<size_t>(n)) : "";
  if (link.size() < 9 || link.substr(link.size() - 9) != "/ftdi_sio") {
    std::fprintf(stderr, "probe: %s has no USB serial driver link (%s)\n", name.c_str(), link.c_str());
    return 1;
  }
  const int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 3;
  struct termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);

  int rc = 1;
  SimBytes calibration = {0xA5};
  for (int i = 0; i < 200; ++i) calibration.push_back(i % 2 ? 0xAA : 0x55);
  auto info = exchange(fd, {0xA1});
  auto slots = info ? exchange(fd, {0x1F}) : std::nullopt;
  auto calibrated = slots ? exchange(fd, calibration) : std::nullopt;
  if (info && info->size() == 39 && slots && calibrated) {
    std::string serial(info->begin() + 7, info->end());
    serial.resize(serial.find('\0') == std::string::npos ? serial.size() : serial.find('\0'));
    std::printf("probe: serial %s, slot list %zu bytes, calibration status %02X\n", serial.c_str(),
                slots->size() - 1, (*calibrated)[0]);
    rc = serial == argv[2] && slots->size() == 33 && (*slots)[0] == 0 && (*calibrated)[0] == 0 ? 0 : 1;
  } else {
    std::fprintf(stderr, "probe: the module on %s did not answer\n", name.c_str());
  }
  if (rc == 0 && argc == 4) {
    auto armed = exchange(fd, {0x20, 0x01});
    auto image = armed ? exchange(fd, {0x21}) : std::nullopt;
    auto stopped = image ? exchange(fd, {0xF2}) : std::nullopt;
    const bool ok = armed && (*armed)[0] == 0 && image && (*image)[0] == 0 && image->size() == 1 + 64 * 80 &&
                    stopped && (*stopped)[0] == 0;
    std::printf("probe: match-on-host capture %s\n", ok ? "ok" : "failed");
    rc = ok ? 0 : 1;
  }
  close(fd);
  return rc;
}
