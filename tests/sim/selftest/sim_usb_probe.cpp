// A plain libusb program for the launcher's self-test: finds the simulated
// module by its identifiers, asks it for A1 and checks the serial number.
//   sim_usb_probe VID PID SERIAL    exit 0 when the module answered with SERIAL
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto vid = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 16));
  auto pid = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 16));
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx)) return 3;
  int rc = 1;
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, vid, pid);
  if (h && libusb_claim_interface(h, 0) == 0) {
    SimBytes req = *SimKrvnWrapper::wrap(*SimModuleFrame::build({0xA1}));
    SimBytes reply(4096);
    int n = 0;
    if (libusb_bulk_transfer(h, 0x01, req.data(), static_cast<int>(req.size()), &n, 1000) == 0 &&
        libusb_bulk_transfer(h, 0x81, reply.data(), static_cast<int>(reply.size()), &n, 1000) == 0) {
      reply.resize(static_cast<size_t>(n));
      auto payload = SimKrvnWrapper::unwrap(reply);
      auto frame = SimModuleFrame::parse(payload.value_or(SimBytes{}));
      if (frame.error == SimModuleFrame::Error::None && frame.body.size() == 39) {
        std::string serial(frame.body.begin() + 7, frame.body.end());
        serial.resize(serial.find('\0') == std::string::npos ? serial.size() : serial.find('\0'));
        std::printf("probe: serial %s\n", serial.c_str());
        rc = serial == argv[3] ? 0 : 1;
      }
    }
  } else {
    std::fprintf(stderr, "probe: module %04x:%04x not found\n", vid, pid);
  }
  if (h) libusb_close(h);
  libusb_exit(ctx);
  return rc;
}
