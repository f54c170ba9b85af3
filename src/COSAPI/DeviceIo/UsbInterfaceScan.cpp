/*
 * Shared libusb scanning helpers: path text, enumeration of matching interfaces, path-to-endpoint
 * lookup, and interface claim and release. A UsbEnumPass on the stack makes every UsbDeviceList
 * opened on the same thread during its life reuse one libusb context and device list, loaded on
 * first use. Without a pass, each UsbDeviceList creates and frees its own. A UsbInterfaceRule
 * supplies the interface test, the endpoint test and the code converter, so every transport reuses
 * the same walks.
 */
#include "UsbInterfaceScan.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DeviceIo.h"

namespace {

// Frees the configuration descriptor on every return from the walks, early error returns included.
struct ConfigGuard {
  libusb_config_descriptor* config = nullptr;
  ~ConfigGuard() {
    if (config) libusb_free_config_descriptor(config);
  }
};

thread_local UsbEnumPass* t_pass = nullptr;

}  // namespace

UsbEnumPass::UsbEnumPass() {
  // Only the outermost pass on a thread becomes current; a nested one stays inactive, its
  // destructor does nothing, and the outer pass's list serves both.
  if (t_pass != nullptr) return;
  t_pass = this;
  m_active = true;
}

UsbEnumPass::~UsbEnumPass() {
  if (!m_active) return;
  t_pass = nullptr;
  if (m_list) libusb_free_device_list(m_list, 1);
  if (m_context) libusb_exit(m_context);
}

UsbEnumPass* UsbEnumPass::current() { return t_pass; }

uint32_t UsbEnumPass::devices(UsbRetConvert convert, libusb_device*** list, ssize_t* total) {
  // The list is loaded once: the init result and device count, failures included, are cached, so
  // later calls return the same outcome without touching libusb again.
  if (!m_loaded) {
    m_loaded = true;
    m_initResult = libusb_init(&m_context);
    if (m_initResult != LIBUSB_SUCCESS) m_context = nullptr;
    else m_total = libusb_get_device_list(m_context, &m_list);
  }
  if (m_initResult != LIBUSB_SUCCESS) return convert(m_initResult);
  if (m_total < 0) return DEVIO_ERR_ENUM_FAIL;
  *list = m_list;
  *total = m_total;
  return DEVIO_OK;
}

UsbDeviceList::~UsbDeviceList() {
  if (!m_context) return;  // the pass's list stays with the pass
  if (m_devices) libusb_free_device_list(m_devices, 1);
  libusb_exit(m_context);
}

uint32_t UsbDeviceList::open(UsbRetConvert convert) {
  // With a pass active, m_context stays null, which tells the destructor to leave the pass's list
  // alone.
  if (UsbEnumPass* pass = UsbEnumPass::current()) return pass->devices(convert, &m_devices, &m_total);
  int r = libusb_init(&m_context);
  if (r != LIBUSB_SUCCESS) {
    m_context = nullptr;
    return convert(r);
  }
  m_total = libusb_get_device_list(m_context, &m_devices);
  return m_total < 0 ? DEVIO_ERR_ENUM_FAIL : DEVIO_OK;
}

uint32_t UsbScan_MakePath(libusb_device* device, uint8_t interfaceNumber, char* text, uint32_t* length) {
  if (!device || !length) return DEVIO_ERR_ARGUMENTBAD;
  char path[32];
  // Bus and address are one byte each, so the text is always 12 characters: bus 1, address 5,
  // interface 0 give "0001:0005:00" and needed 13.
  int n = std::snprintf(path, sizeof path, "%04x:%04x:%02x", libusb_get_bus_number(device),
                        libusb_get_device_address(device), interfaceNumber);
  uint32_t needed = static_cast<uint32_t>(n) + 1;
  if (!text) {
    *length = needed;
    return DEVIO_OK;
  }
  if (*length < needed) {
    *length = needed;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, path, needed);
  *length = needed;
  return DEVIO_OK;
}

uint32_t UsbScan_Enumerate(const std::function<bool(const libusb_device_descriptor&)>& wanted,
                           const UsbInterfaceRule& rule, size_t listLimit, char* list, uint32_t* length,
                           uint32_t* count) {
  if (!length || !count) return DEVIO_ERR_ARGUMENTBAD;
  UsbDeviceList devices;
  uint32_t rc = devices.open(rule.convert);
  if (rc != DEVIO_OK) return rc;
  int r = LIBUSB_SUCCESS;

  std::string local;  // the paths with their terminators, at most listLimit bytes
  uint32_t found = 0;
  try {
    for (ssize_t i = 0; i < devices.size(); ++i) {
      libusb_device_descriptor dd{};
      r = libusb_get_device_descriptor(devices.at(i), &dd);
      // A descriptor failure on any device ends the whole enumeration with that code, leaving
      // *length and *count as they were.
      if (r != LIBUSB_SUCCESS) return rule.convert(r);
      if (!wanted(dd)) continue;
      ConfigGuard cfg;
      r = libusb_get_config_descriptor(devices.at(i), 0, &cfg.config);
      if (r != LIBUSB_SUCCESS) return rule.convert(r);
      bool listed = false;
      // The !listed tests stop at the first alternate setting the rule takes, giving at most one
      // path per device.
      for (int k = 0; k < cfg.config->bNumInterfaces && !listed; ++k) {
        const libusb_interface& itf = cfg.config->interface[k];
        for (int a = 0; a < itf.num_altsetting && !listed; ++a) {
          if (!rule.takes(itf.altsetting[a])) continue;
          char path[32];
          uint32_t plen = sizeof path;
          UsbScan_MakePath(devices.at(i), itf.altsetting[a].bInterfaceNumber, path, &plen);
          // plen counts the terminator, so local holds NUL-separated paths; once the next one
          // would pass listLimit, the whole enumeration fails.
          if (local.size() + plen > listLimit) return DEVIO_ERR_BUFFER_TOO_SMALL;
          local.append(path, plen);
          ++found;
          listed = true;
        }
      }
    }
    // The closing extra NUL is added only after at least one path, so an empty result reports
    // length 0; two 13-byte paths give 27.
    if (found != 0 && local.size() + 2 <= listLimit) local.push_back('\0');
  } catch (const std::bad_alloc&) {
    return DEVIO_ERR_HOST_MEMORY;
  }

  const uint32_t used = static_cast<uint32_t>(local.size());
  // A null list asks for sizes only; a short list gets BUFFER_TOO_SMALL with the needed length and
  // count, and nothing is copied.
  rc = list && *length < used ? DEVIO_ERR_BUFFER_TOO_SMALL : DEVIO_OK;
  if (rc == DEVIO_OK && list && used) std::memcpy(list, local.data(), used);
  *length = used;
  *count = found;
  return rc;
}

uint32_t UsbScan_ComparePath(libusb_device* device, const char* path, const UsbInterfaceRule& rule,
                             uint16_t* vendorId, uint16_t* productId, uint8_t* interfaceNumber,
                             uint8_t* inEndpoint, uint8_t* outEndpoint) {
  if (!device || !path || !*path || !vendorId || !productId || !interfaceNumber || !inEndpoint || !outEndpoint)
    return DEVIO_ERR_ARGUMENTBAD;
  libusb_device_descriptor dd{};
  int r = libusb_get_device_descriptor(device, &dd);
  if (r != LIBUSB_SUCCESS) return rule.convert(r);
  ConfigGuard cfg;
  r = libusb_get_config_descriptor(device, 0, &cfg.config);
  if (r != LIBUSB_SUCCESS) return rule.convert(r);

  bool matched = false, haveIn = false, haveOut = false;
  for (int k = 0; k < cfg.config->bNumInterfaces; ++k) {
    const libusb_interface& itf = cfg.config->interface[k];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = itf.altsetting[a];
      if (!rule.takes(alt)) continue;
      char made[32];
      uint32_t plen = sizeof made;
      UsbScan_MakePath(device, alt.bInterfaceNumber, made, &plen);
      // The path names one interface number, so only alternate settings of that interface get past
      // here.
      if (std::strcmp(made, path) != 0) continue;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        if (!rule.carries(ep)) continue;
        // The first carried IN and the first carried OUT endpoint are kept; later ones of the same
        // direction are ignored.
        if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
          if (!haveIn) *inEndpoint = ep.bEndpointAddress;
          haveIn = true;
        } else {
          if (!haveOut) *outEndpoint = ep.bEndpointAddress;
          haveOut = true;
        }
      }
      *vendorId = dd.idVendor;
      *productId = dd.idProduct;
      *interfaceNumber = alt.bInterfaceNumber;
      matched = true;
      break;  // the next interface
    }
  }
  // A path match without an endpoint in both directions is ENUM_FAIL as well.
  return matched && haveIn && haveOut ? DEVIO_OK : DEVIO_ERR_ENUM_FAIL;
}

uint32_t UsbScan_MatchPair(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                           const uint16_t* productIds, uint32_t number) {
  if (!descriptor || !vendorIds || !productIds || number == 0) return DEVIO_ERR_ARGUMENTBAD;
  // Pairs are matched by index: vendorIds[i] goes with productIds[i], never across entries.
  for (uint32_t i = 0; i < number; ++i)
    if (descriptor->idVendor == vendorIds[i] && descriptor->idProduct == productIds[i]) return DEVIO_OK;
  return DEVIO_ERR_UNKOWN;
}

uint32_t UsbScan_ClaimInterface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached,
                                UsbRetConvert convert) {
  if (!handle || !detached) return DEVIO_ERR_ARGUMENTBAD;
  int r = libusb_claim_interface(handle, interfaceNumber);
  if (r == LIBUSB_ERROR_BUSY) {
    // *detached records the interface only when the detach worked; either way, the second claim's
    // result is what is returned.
    if (libusb_detach_kernel_driver(handle, interfaceNumber) == LIBUSB_SUCCESS) *detached = interfaceNumber;
    r = libusb_claim_interface(handle, interfaceNumber);
  }
  return convert(r);
}

uint32_t UsbScan_ReleaseInterface(libusb_device_handle* handle, uint8_t interfaceNumber, uint8_t* detached,
                                  uint8_t none, UsbRetConvert convert) {
  if (!handle || !detached) return DEVIO_ERR_ARGUMENTBAD;
  int r = libusb_release_interface(handle, interfaceNumber);
  if (r != LIBUSB_SUCCESS) return convert(r);
  // none is the caller's value for no detached driver; after a reattach it is written back, so a
  // second release does not reattach again.
  if (*detached != none) {
    r = libusb_attach_kernel_driver(handle, *detached);
    if (r != LIBUSB_SUCCESS) return convert(r);
    *detached = none;
  }
  return DEVIO_OK;
}
