/* CCID reader transport: error mapping, enumeration, paths and their comparison. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CCID_Inner.h"
#include "DeviceIo_CCID.h"
#include "UsbInterfaceScan.h"

// Maps a libusb result to a transport code. Only LIBUSB_SUCCESS gives DEVIO_OK, so callers test
// against DEVIO_OK alone.
uint32_t CCID_Inner_Ret_Libusb2DeviceIo(int result) {
  switch (result) {
    case LIBUSB_SUCCESS:
      return DEVIO_OK;
    case LIBUSB_ERROR_IO:
      return DEVIO_ERR_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM:
      return DEVIO_ERR_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS:
      return DEVIO_ERR_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY:
      return DEVIO_ERR_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT:
      return DEVIO_ERR_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED:
      return DEVIO_ERR_DEV_COMMUNICATE_INTER;
    case LIBUSB_ERROR_NO_MEM:
      return DEVIO_ERR_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return DEVIO_ERR_CALL_NOT_SUPPORTED;
    default:  // NO_DEVICE, NOT_FOUND, OVERFLOW, PIPE, OTHER and every other value
      return DEVIO_ERR_UNKOWN;
  }
}

// vendorIds and productIds are parallel arrays of pairs entries; a device matches only when both
// ids sit at the same index. DEVIO_ERR_UNKOWN here means no match rather than a fault.
uint32_t CCID_Inner_IsTargetDevice(const libusb_device_descriptor* descriptor, const uint16_t* vendorIds,
                                   const uint16_t* productIds, uint32_t pairs) {
  if (descriptor == nullptr || vendorIds == nullptr || productIds == nullptr || pairs == 0) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  for (uint32_t i = 0; i < pairs; ++i) {
    if (descriptor->idVendor == vendorIds[i] && descriptor->idProduct == productIds[i]) {
      return DEVIO_OK;
    }
  }
  return DEVIO_ERR_UNKOWN;
}

// A handle of its own is opened only when the caller gives none, and it is closed before any
// result is returned.
uint32_t CCID_Inner_GetStringDescriptor(libusb_device* device, libusb_device_handle* handle, uint8_t index,
                                        char* text, uint32_t size) {
  if (text == nullptr || size == 0 || (device == nullptr && handle == nullptr)) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  if (index == 0) {
    return DEVIO_ERR_UNKOWN;  // the setting names no string
  }
  libusb_device_handle* own = nullptr;
  if (handle == nullptr) {
    int r = libusb_open(device, &own);
    if (r != LIBUSB_SUCCESS) {
      return CCID_Inner_Ret_Libusb2DeviceIo(r);
    }
    handle = own;
  }
  unsigned char ascii[CCID_TEXT_SIZE];
  // libusb is given the smaller of the caller's size and the local buffer, so neither can be
  // overrun.
  int length = size < sizeof ascii ? static_cast<int>(size) : static_cast<int>(sizeof ascii);
  int r = libusb_get_string_descriptor_ascii(handle, index, ascii, length);
  if (own != nullptr) {
    libusb_close(own);
  }
  if (r < 0) {
    return CCID_Inner_Ret_Libusb2DeviceIo(r);
  }
  // libusb terminates the text within the given length; keep it that way even
  // if a descriptor carries a NUL character of its own.
  size_t n = static_cast<size_t>(r) < size ? static_cast<size_t>(r) : size - 1;
  std::memcpy(text, ascii, n);
  text[n] = '\0';
  return DEVIO_OK;
}

// Builds bus:address:interface: in hex, then the interface text. Example: bus 1, address 5,
// interface 0 and text X give 0001:0005:00:X, which needs 15 bytes with its terminator. A null
// path is a size query; a short buffer gets DEVIO_ERR_BUFFER_TOO_SMALL. Both report the needed
// size.
uint32_t CCID_Inner_MakePath(libusb_device* device, uint8_t interfaceNumber, const char* text, char* path,
                             uint32_t* size) {
  if (device == nullptr || size == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  char head[32];
  int headLength = std::snprintf(head, sizeof head, "%04x:%04x:%02x:", libusb_get_bus_number(device),
                                 libusb_get_device_address(device), interfaceNumber);
  size_t textLength = text == nullptr ? 0 : strnlen(text, DEVIO_PATH_MAX);
  // The text is cut so that head and text together never exceed DEVIO_PATH_MAX characters.
  if (textLength > DEVIO_PATH_MAX - static_cast<size_t>(headLength)) {
    textLength = DEVIO_PATH_MAX - static_cast<size_t>(headLength);
  }
  uint32_t needed = static_cast<uint32_t>(headLength) + static_cast<uint32_t>(textLength) + 1;
  if (path == nullptr) {
    *size = needed;
    return DEVIO_OK;
  }
  if (*size < needed) {
    *size = needed;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(path, head, static_cast<size_t>(headLength));
  if (textLength != 0) {
    std::memcpy(path + headLength, text, textLength);
  }
  path[needed - 1] = '\0';
  *size = needed;
  return DEVIO_OK;
}

namespace {

/* Length of the part of a path that names an interface: up to and including
 * its third ':', or 0 when it has fewer. */
size_t identifyingLength(const char* path) {
  // Example: 0001:0005:00:Reader gives 13, so any text after the third colon plays no part in
  // matching. The scan stops after DEVIO_PATH_SIZE characters.
  unsigned colons = 0;
  for (size_t i = 0; path[i] != '\0' && i < DEVIO_PATH_SIZE; ++i) {
    if (path[i] == ':' && ++colons == 3) {
      return i + 1;
    }
  }
  return 0;
}

/* Takes the endpoints, the string index and the class descriptor of a
 * matching setting. */
void takeSetting(const libusb_interface_descriptor* setting, CCID_MATCH* match) {
  match->interfaceNumber = setting->bInterfaceNumber;
  match->stringIndex = setting->iInterface;
  match->bulkInEndpoint = 0;
  match->bulkOutEndpoint = 0;
  match->interruptEndpoint = 0;
  for (uint8_t e = 0; e < setting->bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor& ep = setting->endpoint[e];
    bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
    if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
      if (in) {
        match->interruptEndpoint = ep.bEndpointAddress;  // the last one counts
      }
      continue;
    }
    // Of the remaining endpoints, only the first IN and the first OUT are kept.
    if (in && match->bulkInEndpoint == 0) {
      match->bulkInEndpoint = ep.bEndpointAddress;
    } else if (!in && match->bulkOutEndpoint == 0) {
      match->bulkOutEndpoint = ep.bEndpointAddress;
    }
  }
  // Zeroing first leaves an all-zero descriptor when the setting carries none.
  std::memset(match->classDescriptor, 0, sizeof match->classDescriptor);
  const unsigned char* extra = setting->extra;
  int left = setting->extra_length;
  // Each extra descriptor starts with its length and type bytes. The walk stops at a length below
  // 2 or beyond the bytes left, so it never reads past extra_length. The copy is cut to
  // CCID_CLASS_DESCRIPTOR_SIZE.
  while (extra != nullptr && left >= 2 && extra[0] >= 2 && extra[0] <= left) {
    if (extra[1] == 0x21) {  // the smart-card class descriptor
      size_t n = extra[0] < CCID_CLASS_DESCRIPTOR_SIZE ? extra[0] : CCID_CLASS_DESCRIPTOR_SIZE;
      std::memcpy(match->classDescriptor, extra, n);
      break;
    }
    left -= extra[0];
    extra += extra[0];
  }
}

}  // namespace

// For every smart-card setting, builds that setting's own path with empty text and compares only
// the part of the caller's path up to its third colon. The equal-length test makes
// 0001:0005:00:anything match interface 0 at bus 1, address 5, and nothing else. A match without
// both bulk endpoints still fails with DEVIO_ERR_ENUM_FAIL.
uint32_t CCID_Inner_ComparePath(libusb_device* device, const char* path, CCID_MATCH* match) {
  if (device == nullptr || path == nullptr || path[0] == '\0' || match == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  size_t wanted = identifyingLength(path);
  if (wanted == 0) {
    return DEVIO_ERR_DEVNAME_PARSE_FAIL;
  }
  libusb_device_descriptor descriptor;
  int r = libusb_get_device_descriptor(device, &descriptor);
  if (r != LIBUSB_SUCCESS) {
    return CCID_Inner_Ret_Libusb2DeviceIo(r);
  }
  libusb_config_descriptor* config = nullptr;
  r = libusb_get_config_descriptor(device, 0, &config);
  if (r != LIBUSB_SUCCESS) {
    return CCID_Inner_Ret_Libusb2DeviceIo(r);
  }
  bool matched = false;
  // The outer loop ends at the first matching setting of any interface.
  for (uint8_t i = 0; i < config->bNumInterfaces && !matched; ++i) {
    const libusb_interface& iface = config->interface[i];
    for (int a = 0; a < iface.num_altsetting; ++a) {
      const libusb_interface_descriptor* setting = &iface.altsetting[a];
      if (setting->bInterfaceClass != CCID_INTERFACE_CLASS) {
        continue;
      }
      char own[DEVIO_PATH_SIZE];
      uint32_t size = sizeof own;
      if (CCID_Inner_MakePath(device, setting->bInterfaceNumber, "", own, &size) != DEVIO_OK) {
        continue;
      }
      if (std::strlen(own) == wanted && std::strncmp(own, path, wanted) == 0) {
        takeSetting(setting, match);
        match->vendorId = descriptor.idVendor;
        match->productId = descriptor.idProduct;
        matched = true;
        break;
      }
    }
  }
  libusb_free_config_descriptor(config);
  if (!matched || match->bulkInEndpoint == 0 || match->bulkOutEndpoint == 0) {
    return DEVIO_ERR_ENUM_FAIL;
  }
  return DEVIO_OK;
}

// Paths are written one after another into a local buffer of CCID_ENUM_LIST_SIZE bytes, each with
// its own terminator. After at least one path, one more terminator ends the list if there is room.
// Example: two paths of 15 bytes each give used = 31 and count 2.
uint32_t CCID_Inner_EnumDevice_Ex(const uint16_t* vendorIds, const uint16_t* productIds, uint32_t pairs, char* list,
                                  uint32_t* length, uint32_t* count) {
  if (vendorIds == nullptr || productIds == nullptr || length == nullptr || count == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  UsbDeviceList devices;
  uint32_t opened = devices.open(CCID_Inner_Ret_Libusb2DeviceIo);
  if (opened != DEVIO_OK) {
    return opened;
  }
  const ssize_t n = devices.size();
  char* local = static_cast<char*>(std::malloc(CCID_ENUM_LIST_SIZE));
  if (local == nullptr) {
    return DEVIO_ERR_HOST_MEMORY;
  }
  int r = LIBUSB_SUCCESS;
  uint32_t used = 0;
  uint32_t found = 0;
  uint32_t code = DEVIO_OK;
  for (ssize_t d = 0; d < n && code == DEVIO_OK; ++d) {
    libusb_device_descriptor descriptor;
    r = libusb_get_device_descriptor(devices.at(d), &descriptor);
    if (r != LIBUSB_SUCCESS) {
      // A descriptor failure on any listed device ends the whole enumeration with that code.
      code = CCID_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    if (CCID_Inner_IsTargetDevice(&descriptor, vendorIds, productIds, pairs) != DEVIO_OK) {
      continue;
    }
    libusb_config_descriptor* config = nullptr;
    r = libusb_get_config_descriptor(devices.at(d), 0, &config);
    if (r != LIBUSB_SUCCESS) {
      code = CCID_Inner_Ret_Libusb2DeviceIo(r);
      break;
    }
    for (uint8_t i = 0; i < config->bNumInterfaces && code == DEVIO_OK; ++i) {
      const libusb_interface& iface = config->interface[i];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const libusb_interface_descriptor* setting = &iface.altsetting[a];
        if (setting->bInterfaceClass != CCID_INTERFACE_CLASS) {
          continue;
        }
        char text[CCID_TEXT_SIZE] = {};
        CCID_Inner_GetStringDescriptor(devices.at(d), nullptr, setting->iInterface, text, sizeof text);
        uint32_t room = CCID_ENUM_LIST_SIZE - used;
        // room enters as the space left and returns as the bytes written, terminator included. A
        // full local buffer ends the enumeration with DEVIO_ERR_BUFFER_TOO_SMALL, and *length and
        // *count are then left untouched.
        code = CCID_Inner_MakePath(devices.at(d), setting->bInterfaceNumber, text, local + used, &room);
        if (code == DEVIO_OK) {
          used += room;
          ++found;
        }
        break;  // the first smart-card setting of an interface gives its path
      }
    }
    libusb_free_config_descriptor(config);
  }
  if (code == DEVIO_OK) {
    if (found != 0 && used < CCID_ENUM_LIST_SIZE) {
      local[used++] = '\0';
    }
    // A null list is a size query. A short list gets DEVIO_ERR_BUFFER_TOO_SMALL, yet *length and
    // *count are still set, so the caller can retry with that size.
    if (list != nullptr && *length < used) {
      code = DEVIO_ERR_BUFFER_TOO_SMALL;
    } else if (list != nullptr && used != 0) {
      std::memcpy(list, local, used);
    }
    *length = used;
    *count = found;
  }
  std::free(local);
  return code;
}

namespace {
// Parallel tables: the i-th vendor goes with the i-th product, and the pair counts passed below
// equal the table lengths.
const uint16_t kReaderVendors[] = {0x1122, 0x04E6, 0x23A4};
const uint16_t kReaderProducts[] = {0x0010, 0x5720, 0x020B};
const uint16_t kLoaderVendors[] = {0x0925};
const uint16_t kLoaderProducts[] = {0x9026};
}  // namespace

uint32_t CCID_EnumDevice_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  (void)reserved;
  // Lists the readers named by the three-pair table.
  return CCID_Inner_EnumDevice_Ex(kReaderVendors, kReaderProducts, 3, list, length, count);
}

uint32_t CCID_EnumDevice_THMLoader_Ex(void* reserved, char* list, uint32_t* length, uint32_t* count) {
  (void)reserved;
  // Lists the single device named by the one-pair loader table.
  return CCID_Inner_EnumDevice_Ex(kLoaderVendors, kLoaderProducts, 1, list, length, count);
}
