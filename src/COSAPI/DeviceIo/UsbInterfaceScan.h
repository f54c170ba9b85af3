/*
 * The libusb plumbing the vendor-class, HID and Bulk-Only transports share:
 * listing the interfaces a transport drives as path texts, finding the
 * interface a path names with its endpoints, and claiming an interface with
 * the kernel driver moved aside (and giving it back).
 *
 * A transport describes what it drives with a UsbInterfaceRule and keeps its
 * own libusb-to-library code conversion: the transports map a few libusb
 * results differently.
 */
#ifndef USB_INTERFACE_SCAN_H
#define USB_INTERFACE_SCAN_H

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <functional>

/* Converts a libusb result into the transport's library code. */
using UsbRetConvert = uint32_t (*)(int libusbResult);

struct UsbInterfaceRule {
  /* Whether the transport drives this interface setting. */
  bool (*takes)(const libusb_interface_descriptor& setting);
  /* Whether an endpoint of a driven setting carries the exchanges. */
  bool (*carries)(const libusb_endpoint_descriptor& endpoint);
  UsbRetConvert convert;
};

/* One enumeration pass over the device types: while the object lives, the
 * USB enumerators that run on its thread share one libusb context and one
 * device list, made when the first of them asks, instead of setting up a
 * context each (that set-up costs far more than walking the list). Every
 * enumerator still walks the whole list in libusb's order, so the devices
 * and their order are those of separate contexts. Passes do not nest: an
 * inner one leaves the outer one in charge. */
class UsbEnumPass {
 public:
  UsbEnumPass();
  ~UsbEnumPass();
  UsbEnumPass(const UsbEnumPass&) = delete;
  UsbEnumPass& operator=(const UsbEnumPass&) = delete;

  /* The pass running on this thread, or null. */
  static UsbEnumPass* current();
  /* The pass's devices: OK, the converted result of a failed libusb set-up,
   * or ENUM_FAIL when the list cannot be had (the same answer on every call
   * of the pass). */
  uint32_t devices(UsbRetConvert convert, libusb_device*** list, ssize_t* total);

 private:
  bool m_active = false;  // false for an inner pass
  bool m_loaded = false;
  int m_initResult = LIBUSB_SUCCESS;
  libusb_context* m_context = nullptr;
  libusb_device** m_list = nullptr;
  ssize_t m_total = -1;
};

/* The devices one enumerator walks: those of the pass running on this
 * thread, or outside a pass those of a private context that lives as long
 * as the object. */
class UsbDeviceList {
 public:
  UsbDeviceList() = default;
  ~UsbDeviceList();
  UsbDeviceList(const UsbDeviceList&) = delete;
  UsbDeviceList& operator=(const UsbDeviceList&) = delete;

  /* OK, the converted result of a failed libusb set-up, or ENUM_FAIL when
   * the list cannot be had. */
  uint32_t open(UsbRetConvert convert);
  ssize_t size() const { return m_total < 0 ? 0 : m_total; }
  libusb_device* at(ssize_t i) const { return m_devices[i]; }

 private:
  libusb_context* m_context = nullptr;  // own context, outside a pass
  libusb_device** m_devices = nullptr;
  ssize_t m_total = 0;
};

/* "%04x:%04x:%02x" of bus number, device address and interface number with
 * its terminator. A null text asks for the size; a short one gets
 * BUFFER_TOO_SMALL with *length set to the size. */
uint32_t UsbScan_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length);

/* Lists the path of the first driven setting of every device `wanted`
 * accepts: the paths one after another with their terminators, and one more
 * terminator when at least one was found and room is left within listLimit.
 * A null list asks for the size; a short one gets BUFFER_TOO_SMALL with the
 * size and count set; a list past listLimit is BUFFER_TOO_SMALL as well. */
uint32_t UsbScan_Enumerate(const std::function<bool(const libusb_device_descriptor&)>& wanted,
                           const UsbInterfaceRule& rule, size_t listLimit, char* list, uint32_t* length,
                           uint32_t* count);

/* Finds the driven setting whose path is `path` on `device` and gives its
 * identifiers and first carrying IN and OUT endpoints. ENUM_FAIL when the
 * path is not this device's or an endpoint is missing. */
uint32_t UsbScan_ComparePath(libusb_device* device, const char* path, const UsbInterfaceRule& rule,
                             uint16_t* vendorId, uint16_t* productId, uint8_t* interfaceNumber,
                             uint8_t* inEndpoint, uint8_t* outEndpoint);

/* Whether the descriptor's vendor and product are one of the `number` pairs:
 * OK, UNKOWN when not, ARGUMENTBAD without a table. */
uint32_t UsbScan_MatchPair(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                           const uint16_t* productIds, uint32_t number);

/* Claims the interface; when a kernel driver holds it, detaches the driver,
 * notes the interface in *detached and claims again. *detached is left as it
 * was otherwise. */
uint32_t UsbScan_ClaimInterface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached,
                                UsbRetConvert convert);

/* Releases the interface and gives a detached kernel driver back, then sets
 * *detached to `none`. */
uint32_t UsbScan_ReleaseInterface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached,
                                  uint8_t none, UsbRetConvert convert);

#endif
